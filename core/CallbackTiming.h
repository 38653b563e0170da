#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

// How the host's audio callbacks went: how long the processor took for a block, and how often the host
// called late. A late call is an xrun in the making, and one that falls during a load points at the load.
// The audio thread writes with plain atomic stores (no lock, no allocation); anyone may read.
class CallbackTiming
{
  public:
    struct Figures
    {
        uint64_t blocks = 0;
        uint32_t lateDuringLoads = 0; // while a load ran, or just after it
        uint32_t lateOtherwise = 0;
        double worstBlockMs = 0.0;   // processing time of the slowest block
        uint32_t overruns = 0;       // blocks that took longer to process than they last
        double periodMs = 0.0;       // the last block's length in time
        double worstLateGapMs = 0.0; // the longest wait between two calls that counted as late
    };

    // A call counts as late when it starts more than this many of the previous block's lengths after it.
    static constexpr double lateFactor = 1.5;
    // Longer gaps mean the host stopped calling (transport, device change), not that it was late.
    static constexpr double pauseSeconds = 1.0;
    // A load's after-effects (freeing the previous instrument) come just after the audio resumes.
    static constexpr double loadTailSeconds = 0.05;

    // Audio thread only. `now` is the monotonic clock in seconds; `loading` tells whether a load runs.
    void blockStarted(double now, int numSamples, double sampleRate, bool loading) noexcept;
    void blockFinished(double now) noexcept;
    // The loading thread, when the audio resumes after a load: a late call whose wait spans this moment
    // came during the load, even when no block ran while it did.
    void loadFinished(double now) noexcept { lastLoadEnd.store(now, std::memory_order_relaxed); }

    Figures read() const noexcept;
    // One line for the debug log.
    static juce::String describe(const Figures& figures);

    // The monotonic clock the processor passes in.
    static double now() noexcept;

  private:
    // Audio thread only.
    double previousStart = -1.0;
    double previousLength = 0.0;
    double currentStart = 0.0;

    std::atomic<double> lastLoadEnd{-1.0e9};

    std::atomic<uint64_t> blocks{0};
    std::atomic<uint32_t> lateDuringLoads{0}, lateOtherwise{0}, overruns{0};
    std::atomic<double> worstBlockMs{0.0}, periodMs{0.0}, worstLateGapMs{0.0};
};
