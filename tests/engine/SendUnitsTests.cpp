// The shared reverb and chorus units on their own: where their first output lands, and the same output
// whatever the block sizes they are handed.

#include "engine/SendUnits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int length = 12000;

// A click on the left, a slow sine on the right.
void fillInput(std::vector<float>& left, std::vector<float>& right)
{
    left.assign(length, 0.0f);
    right.assign(length, 0.0f);
    left[0] = 1.0f;
    for (int i = 0; i < 3000; ++i)
        right[(size_t)i] = 0.5f * (float)std::sin(2.0 * 3.14159265358979 * 220.0 * i / rate);
}

// Runs `process` over the input in blocks of the given sizes (repeated), in place.
template <typename Process>
void runInBlocks(std::vector<float>& left, std::vector<float>& right, const std::vector<int>& sizes,
                 Process&& process)
{
    size_t k = 0;
    for (int at = 0; at < length;)
    {
        const int n = std::min(sizes[k++ % sizes.size()], length - at);
        process(left.data() + at, right.data() + at, n);
        at += n;
    }
}

// Keeps the first plan's output (both sides) and expects every later plan's to equal it.
void expectSameAsFirst(std::vector<float>& reference, const std::vector<float>& left,
                       const std::vector<float>& right)
{
    std::vector<float> both(left);
    both.insert(both.end(), right.begin(), right.end());
    if (reference.empty())
        reference = both;
    else
        EXPECT_EQ(both, reference);
}

const std::vector<std::vector<int>> blockPlans = {{length}, {1}, {7, 64, 65, 500}, {512}, {63, 1, 200}};
} // namespace

TEST(SendUnits, ReverbIsSilentUntilItsShortestCombAndTheSameForAnyBlockSizes)
{
    std::vector<float> reference;
    for (const auto& plan : blockPlans)
    {
        SCOPED_TRACE(plan.size());
        SendReverb reverb;
        reverb.setShape(0.2f, 0.84f); // before prepare: no ramp from the defaults
        reverb.prepare(rate);
        std::vector<float> left, right;
        fillInput(left, right);
        runInBlocks(left, right, plan, [&](float* l, float* r, int n) { reverb.process(l, r, n); });
        // The shortest comb delays 1116 frames at 44.1 kHz; nothing comes out before it.
        for (int i = 0; i < 1116; ++i)
            ASSERT_EQ(left[(size_t)i], 0.0f) << i;
        double energy = 0.0;
        for (int i = 1116; i < length; ++i)
            energy += (double)left[(size_t)i] * left[(size_t)i] + (double)right[(size_t)i] * right[(size_t)i];
        EXPECT_GT(energy, 1e-6);
        expectSameAsFirst(reference, left, right);
    }
}

TEST(SendUnits, ChorusWithoutSweepDelaysByItsCentreDelayForAnyBlockSizes)
{
    std::vector<float> reference;
    for (const auto& plan : blockPlans)
    {
        SCOPED_TRACE(plan.size());
        SendChorus chorus;
        chorus.setDepth(0.0f); // before prepare: no ramp from the defaults
        chorus.setCentreDelay(7.0f);
        chorus.prepare(rate, length);
        std::vector<float> left, right;
        fillInput(left, right);
        runInBlocks(left, right, plan, [&](float* l, float* r, int n) { chorus.process(l, r, n); });
        // 7 ms is 308.7 frames: the click lands between frames 308 and 309, split by the fraction.
        for (int i = 0; i < length; ++i)
        {
            if (i == 308 || i == 309)
                continue;
            ASSERT_EQ(left[(size_t)i], 0.0f) << i;
        }
        EXPECT_NEAR(left[308], 0.3f, 1e-3f);
        EXPECT_NEAR(left[309], 0.7f, 1e-3f);
        expectSameAsFirst(reference, left, right);
    }
}

TEST(SendUnits, ChorusSweepMovesTheDelayWithinItsDepth)
{
    // A depth of 1 sweeps 10 ms each way around the centre, never under 1 ms: a click every 2000 frames comes
    // out between 1 ms and 17 ms later, and not always at the same distance.
    SendChorus chorus;
    chorus.setRate(5.0f);
    chorus.setDepth(1.0f);
    chorus.setCentreDelay(7.0f);
    chorus.prepare(rate, 64);
    std::vector<float> left(40000, 0.0f), right(40000, 0.0f);
    for (size_t i = 0; i < left.size(); i += 2000)
        left[i] = 1.0f;
    for (size_t at = 0; at < left.size(); at += 64)
        chorus.process(left.data() + at, right.data() + at, (int)std::min<size_t>(64, left.size() - at));
    std::vector<int> lags;
    for (size_t click = 0; click + 2000 <= left.size(); click += 2000)
    {
        int first = -1;
        for (int i = 0; i < 2000 && first < 0; ++i)
            if (left[click + (size_t)i] != 0.0f)
                first = i;
        ASSERT_GE(first, (int)(0.001 * rate) - 1);
        ASSERT_LE(first, (int)(0.017 * rate) + 2);
        lags.push_back(first);
    }
    EXPECT_GT(*std::max_element(lags.begin(), lags.end()) - *std::min_element(lags.begin(), lags.end()), 100);
}
