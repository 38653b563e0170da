// The note-on index of SFZ regions answers exactly what looking at every region would, in region order.

#include "sfz/SfzRegionIndex.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace
{
std::vector<uint32_t> byScan(const std::vector<SfzRegionIndex::Range>& ranges, int key, int velocity)
{
    std::vector<uint32_t> found;
    for (size_t i = 0; i < ranges.size(); ++i)
    {
        const auto& r = ranges[i];
        if (key >= r.loKey && key <= r.hiKey && velocity >= r.loVel && velocity <= r.hiVel)
            found.push_back((uint32_t)i);
    }
    return found;
}
} // namespace

TEST(SfzRegionIndex, FindsWhatAScanFindsInRegionOrder)
{
    // Ranges of every width at every place, empty ones, and ones reaching past the keyboard.
    juce::Random random(99);
    std::vector<SfzRegionIndex::Range> ranges;
    for (int i = 0; i < 3000; ++i)
    {
        const int keySpan = random.nextInt(4) == 0 ? random.nextInt(129) : random.nextInt(5);
        const int velSpan = random.nextInt(3) == 0 ? random.nextInt(129) : random.nextInt(17);
        const int loKey = random.nextInt(140) - 6, loVel = random.nextInt(140) - 6;
        ranges.push_back(
            {loKey, loKey + keySpan - 1 + (random.nextInt(20) == 0 ? -3 : 0), loVel, loVel + velSpan - 1});
    }
    ranges.push_back({0, 127, 0, 127});
    ranges.push_back({64, 64, 1, 127});
    ranges.push_back({0, 127, 100, 100});

    SfzRegionIndex index;
    index.build(ranges);
    std::vector<uint32_t> out(ranges.size());
    for (int key = 0; key < 128; ++key)
        for (int velocity = 0; velocity < 128; ++velocity)
        {
            const size_t count = index.find(key, velocity, out.data());
            const std::vector<uint32_t> found(out.begin(), out.begin() + (long)count);
            ASSERT_EQ(found, byScan(ranges, key, velocity)) << "key " << key << " velocity " << velocity;
        }
    // Notes off the keyboard find nothing.
    for (const auto& [key, velocity] : {std::pair{-1, 64}, {128, 64}, {60, 128}, {60, -1}})
        EXPECT_EQ(index.find(key, velocity, out.data()), 0u);
}

TEST(SfzRegionIndex, EmptyAndUnbuiltIndexesFindNothing)
{
    SfzRegionIndex index;
    uint32_t out[1];
    EXPECT_EQ(index.find(60, 100, out), 0u);
    index.build({{10, 5, 1, 127}, {60, 60, 90, 80}});
    EXPECT_EQ(index.regionCount(), 2u);
    EXPECT_EQ(index.find(60, 100, out), 0u);
    EXPECT_EQ(index.find(7, 100, out), 0u);
}
