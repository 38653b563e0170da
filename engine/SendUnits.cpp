// The shared reverb and chorus, block by block: no division or transcendental function per sample.

#include "engine/SendUnits.h"

#include <algorithm>
#include <cmath>

namespace
{
// Delay lengths at 44.1 kHz: the combs', the all-passes', and how much longer the right side's are.
constexpr int combTunings[SendReverb::numCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int allPassTunings[SendReverb::numAllPasses] = {556, 441, 341, 225};
constexpr int stereoSpread = 23;
// The reverb's input gain and its all-passes' coefficient.
constexpr float inputGain = 0.015f;
constexpr float allPassGain = 0.5f;
constexpr double shapeRampSeconds = 0.01, chorusRampSeconds = 0.05;
// The chorus sweeps at most this many milliseconds each way per unit of sweep; a depth of 1 is a sweep of
// 0.5.
constexpr float modulationMs = 20.0f, sweepPerDepth = 0.5f;
constexpr float twoPi = juce::MathConstants<float>::twoPi, pi = juce::MathConstants<float>::pi;

// Keeps a feedback value out of the denormal range (and the tail from lingering there): rounds it to the
// precision of a number near 0.1.
inline float undenormalise(float x)
{
    x += 0.1f;
    return x - 0.1f;
}

// sin(x) for x in [-pi, pi], to about 1e-7: folded into [-pi/2, pi/2], then an odd polynomial. Written
// without branches so a loop of it vectorises.
inline float sinOfPhase(float x)
{
    const float halfPi = 0.5f * pi;
    x = x > halfPi ? pi - x : (x < -halfPi ? -pi - x : x);
    const float x2 = x * x;
    return x * (1.0f +
                x2 * (-1.0f / 6.0f +
                      x2 * (1.0f / 120.0f +
                            x2 * (-1.0f / 5040.0f + x2 * (1.0f / 362880.0f + x2 * (-1.0f / 39916800.0f))))));
}

void resize(std::vector<float>& buffer, int size)
{
    buffer.assign((size_t)std::max(1, size), 0.0f);
}
} // namespace

// ---- reverb ----

void SendReverb::prepare(double sampleRate)
{
    const int rate = (int)sampleRate;
    maxChunk = chunkFrames;
    for (int side = 0; side < 2; ++side)
    {
        for (int i = 0; i < numCombs; ++i)
        {
            Line& line = comb[side * numCombs + i];
            resize(line.buffer, (rate * (combTunings[i] + side * stereoSpread)) / 44100);
            maxChunk = std::min(maxChunk, (int)line.buffer.size());
        }
        for (int i = 0; i < numAllPasses; ++i)
        {
            resize(allPass[side][i].buffer, (rate * (allPassTunings[i] + side * stereoSpread)) / 44100);
            maxChunk = std::min(maxChunk, (int)allPass[side][i].buffer.size());
        }
    }
    damping.reset(sampleRate, shapeRampSeconds);
    feedback.reset(sampleRate, shapeRampSeconds);
    reset();
}

void SendReverb::reset()
{
    for (Line& line : comb)
    {
        std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
        line.index = 0;
    }
    for (auto& side : allPass)
        for (Line& line : side)
        {
            std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
            line.index = 0;
        }
    std::fill(std::begin(damped), std::end(damped), 0.0f);
}

void SendReverb::setShape(float newDamping, float newFeedback)
{
    damping.setTargetValue(newDamping);
    feedback.setTargetValue(newFeedback);
}

void SendReverb::process(float* left, float* right, int count) noexcept
{
    if (comb[0].buffer.empty())
        return;
    for (int done = 0; done < count;)
    {
        const int n = std::min(maxChunk, count - done);
        processChunk(left + done, right + done, n);
        done += n;
    }
}

void SendReverb::processChunk(float* left, float* right, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        input[i] = (left[i] + right[i]) * inputGain;
    const bool ramping = damping.isSmoothing() || feedback.isSmoothing();
    for (int i = 0; i < n; ++i)
    {
        dampRamp[i] = ramping ? damping.getNextValue() : damping.getCurrentValue();
        feedbackRamp[i] = ramping ? feedback.getNextValue() : feedback.getCurrentValue();
    }

    // Each comb's output over the chunk is what it stored a whole delay ago: read it as a run.
    for (int c = 0; c < lanes; ++c)
    {
        Line& line = comb[c];
        const int size = (int)line.buffer.size();
        const float* buffer = line.buffer.data();
        const int first = std::min(n, size - line.index);
        for (int i = 0; i < first; ++i)
            taps[i][c] = buffer[line.index + i];
        for (int i = first; i < n; ++i)
            taps[i][c] = buffer[i - first];
    }
    // The damping low-pass in each comb's loop, all combs side by side.
    float state[lanes];
    std::copy(std::begin(damped), std::end(damped), state);
    for (int i = 0; i < n; ++i)
    {
        const float d = dampRamp[i], keep = 1.0f - d;
        for (int c = 0; c < lanes; ++c)
        {
            state[c] = undenormalise(taps[i][c] * keep + state[c] * d);
            loops[i][c] = state[c];
        }
    }
    std::copy(std::begin(state), std::end(state), damped);
    // Store the input plus the damped feedback, and sum the outputs per side in comb order.
    for (int i = 0; i < n; ++i)
    {
        left[i] = 0.0f;
        right[i] = 0.0f;
    }
    for (int c = 0; c < lanes; ++c)
    {
        Line& line = comb[c];
        const int size = (int)line.buffer.size();
        float* buffer = line.buffer.data();
        float* out = c < numCombs ? left : right;
        int at = line.index;
        for (int i = 0; i < n; ++i)
        {
            buffer[at] = undenormalise(input[i] + loops[i][c] * feedbackRamp[i]);
            out[i] += taps[i][c];
            if (++at == size)
                at = 0;
        }
        line.index = at;
    }

    // The all-passes in series, each over the chunk as a run.
    for (int side = 0; side < 2; ++side)
    {
        float* x = side == 0 ? left : right;
        for (Line& line : allPass[side])
        {
            const int size = (int)line.buffer.size();
            float* buffer = line.buffer.data();
            int at = line.index;
            for (int i = 0; i < n;)
            {
                const int run = std::min(n - i, size - at);
                for (int k = 0; k < run; ++k)
                {
                    const float stored = buffer[at + k];
                    buffer[at + k] = undenormalise(x[i + k] + stored * allPassGain);
                    x[i + k] = stored - x[i + k];
                }
                i += run;
                at += run;
                if (at == size)
                    at = 0;
            }
            line.index = at;
        }
    }
}

// ---- chorus ----

void SendChorus::prepare(double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    // Room for the longest delay (the centre at its top plus a full sweep), one guard frame and a block.
    const int longest = (int)std::ceil((modulationMs * sweepPerDepth + 10.0) * sampleRate / 1000.0) + 2;
    const int size = (int)juce::nextPowerOfTwo(longest + std::max(1, maximumBlockSize));
    for (auto& side : line)
        resize(side, size);
    mask = size - 1;
    rate.reset(sampleRate, chorusRampSeconds);
    sweep.reset(sampleRate, chorusRampSeconds);
    reset();
}

void SendChorus::reset()
{
    for (auto& side : line)
        std::fill(side.begin(), side.end(), 0.0f);
    writeAt = 0;
    phase = 0.0f;
}

void SendChorus::setRate(float hz)
{
    rate.setTargetValue(hz);
}

void SendChorus::setDepth(float depth)
{
    sweep.setTargetValue(depth * sweepPerDepth);
}

void SendChorus::setCentreDelay(float ms)
{
    centreDelayMs = juce::jlimit(1.0f, 10.0f, ms);
}

void SendChorus::process(float* left, float* right, int count) noexcept
{
    if (line[0].empty() || count > mask)
        return;
    float* sides[2] = {left, right};
    for (int side = 0; side < 2; ++side)
    {
        float* buffer = line[side].data();
        for (int i = 0; i < count; ++i)
            buffer[(writeAt + i) & mask] = sides[side][i];
    }
    const float baseIncrement = twoPi / (float)sampleRate;
    for (int done = 0; done < count;)
    {
        const int n = std::min(chunkFrames, count - done);
        // The sweep's phase steps exactly as a running float sum, so long renders keep their tempo.
        const bool rateMoving = rate.isSmoothing();
        const float steady = baseIncrement * rate.getCurrentValue();
        for (int i = 0; i < n; ++i)
        {
            delays[i] = phase - pi;
            float next = phase + (rateMoving ? baseIncrement * rate.getNextValue() : steady);
            while (next >= twoPi)
                next -= twoPi;
            phase = next;
        }
        const bool sweepMoving = sweep.isSmoothing();
        const float sweepNow = sweep.getCurrentValue();
        for (int i = 0; i < n; ++i)
        {
            const float amount = sinOfPhase(delays[i]) * (sweepMoving ? sweep.getNextValue() : sweepNow);
            const float ms = std::max(1.0f, modulationMs * amount + centreDelayMs);
            delays[i] = (float)((double)ms * sampleRate / 1000.0);
        }
        const int base = writeAt + done;
        for (int side = 0; side < 2; ++side)
        {
            const float* buffer = line[side].data();
            float* out = sides[side] + done;
            for (int i = 0; i < n; ++i)
            {
                const int whole = (int)delays[i];
                const float frac = delays[i] - (float)whole;
                const float newer = buffer[(base + i - whole) & mask];
                const float older = buffer[(base + i - whole - 1) & mask];
                out[i] = newer + frac * (older - newer);
            }
        }
        done += n;
    }
    writeAt = (writeAt + count) & mask;
}
