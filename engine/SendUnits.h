#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The two shared effect units, processed a block at a time. Both return the wet signal only.

// A stereo reverb: eight parallel damped feedback combs per side summed into four all-passes in series, the
// right side's delays a little longer than the left's for width. Its input is the mean of both sides.
// Runs in chunks shorter than every delay, so within a chunk each delay line is read, and then written, as
// whole runs: only the combs' one-pole damping is a per-sample recursion, and it runs across all sixteen
// combs at once.
class SendReverb
{
  public:
    // Sizes the delay lines for the rate and clears them; allocates, not on the audio thread.
    void prepare(double sampleRate);
    void reset();
    // damping 0..1 (high frequencies fade faster), feedback below 1 (the room's size). Changes ramp over
    // 10 ms once prepared.
    void setShape(float damping, float feedback);
    // Replaces both sides with the reverb's return of their mean.
    void process(float* left, float* right, int count) noexcept;

    static constexpr int numCombs = 8, numAllPasses = 4;

  private:
    struct Line
    {
        std::vector<float> buffer;
        int index = 0;
    };
    static constexpr int chunkFrames = 64;
    static constexpr int lanes = 2 * numCombs; // left combs, then right combs

    void processChunk(float* left, float* right, int count) noexcept;

    Line comb[lanes];
    Line allPass[2][numAllPasses];
    float damped[lanes] = {};
    int maxChunk = chunkFrames;
    juce::SmoothedValue<float> damping, feedback;
    // Per-chunk scratch: the input, each comb's output and its damped feedback, frame-major.
    alignas(32) float input[chunkFrames] = {};
    alignas(32) float taps[chunkFrames][lanes] = {};
    alignas(32) float loops[chunkFrames][lanes] = {};
    float dampRamp[chunkFrames] = {}, feedbackRamp[chunkFrames] = {};
};

// A stereo chorus: each side delayed by a line whose length a slow sine sweeps around a centre delay, read
// with linear interpolation; no feedback.
class SendChorus
{
  public:
    // Allocates the delay lines for the rate and the longest block; not on the audio thread.
    void prepare(double sampleRate, int maximumBlockSize);
    void reset();
    void setRate(float hz);
    void setDepth(float depth);    // 0..1
    void setCentreDelay(float ms); // 1..10 ms
    // Replaces both sides with their delayed copies; count at most the prepared block size.
    void process(float* left, float* right, int count) noexcept;

  private:
    static constexpr float maxDepthMs = 20.0f * 0.5f; // a depth of 1 sweeps this far each way
    static constexpr int chunkFrames = 64;

    std::vector<float> line[2];
    int mask = 0, writeAt = 0;
    double sampleRate = 44100.0;
    float phase = 0.0f, centreDelayMs = 7.0f;
    juce::SmoothedValue<float> rate{0.3f}, sweep{0.15f};
    float delays[chunkFrames] = {};
};
