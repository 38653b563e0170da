/*
 * Measures the host's audio callbacks from the audio thread, which calls blockStarted when a
 * callback begins and blockFinished when it ends. blockStarted compares the wait since the
 * previous start with that block's duration to count late calls, and sorts each one by whether a
 * load was running or ended recently. blockFinished compares the processing time with the block's
 * duration. Only the audio thread writes the relaxed atomic counters; read copies them out for any
 * thread, and describe turns the copy into one log line.
 */
#include "core/CallbackTiming.h"

#include <chrono>

void CallbackTiming::blockStarted(double now, int numSamples, double sampleRate, bool loading) noexcept
{
    currentStart = now;
    if (previousStart >= 0.0 && previousLength > 0.0)
    {
        const double gap = now - previousStart;
        // Worked example: a previous block of 512 samples at 48000 Hz lasts about 10.67 ms, so
        // this call counts as late when the gap exceeds about 16 ms but stays under a second.
        if (gap > lateFactor * previousLength && gap < pauseSeconds)
        {
            // Loads run one at a time: one that ended after the previous call started (or just before it)
            // overlapped this wait.
            const bool nearLoad =
                loading || lastLoadEnd.load(std::memory_order_relaxed) >= previousStart - loadTailSeconds;
            auto& counter = nearLoad ? lateDuringLoads : lateOtherwise;
            // A plain load and store is enough here because the audio thread is the only writer,
            // so no count is lost.
            counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            if (gap * 1000.0 > worstLateGapMs.load(std::memory_order_relaxed))
                worstLateGapMs.store(gap * 1000.0, std::memory_order_relaxed);
        }
    }
    previousStart = now;
    // A zero sample rate gives a length of zero, and that turns off both the late check on the
    // next call and the overrun check in blockFinished.
    previousLength = sampleRate > 0.0 ? numSamples / sampleRate : 0.0;
    periodMs.store(previousLength * 1000.0, std::memory_order_relaxed);
}

void CallbackTiming::blockFinished(double now) noexcept
{
    const double ms = (now - currentStart) * 1000.0;
    if (ms > worstBlockMs.load(std::memory_order_relaxed))
        worstBlockMs.store(ms, std::memory_order_relaxed);
    if (previousLength > 0.0 && ms > previousLength * 1000.0) // previousLength is this block's by now
        overruns.store(overruns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    blocks.store(blocks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

CallbackTiming::Figures CallbackTiming::read() const noexcept
{
    Figures f;
    f.blocks = blocks.load(std::memory_order_relaxed);
    f.lateDuringLoads = lateDuringLoads.load(std::memory_order_relaxed);
    f.lateOtherwise = lateOtherwise.load(std::memory_order_relaxed);
    f.worstBlockMs = worstBlockMs.load(std::memory_order_relaxed);
    f.overruns = overruns.load(std::memory_order_relaxed);
    f.periodMs = periodMs.load(std::memory_order_relaxed);
    f.worstLateGapMs = worstLateGapMs.load(std::memory_order_relaxed);
    return f;
}

juce::String CallbackTiming::describe(const Figures& f)
{
    return "audio callbacks: " + juce::String((juce::int64)f.blocks) + " blocks of " +
           juce::String(f.periodMs, 2) + " ms, the slowest processed in " + juce::String(f.worstBlockMs, 2) +
           " ms, " + juce::String(f.overruns) +
           " longer than a block; late host calls: " + juce::String(f.lateDuringLoads) + " during loads, " +
           juce::String(f.lateOtherwise) + " otherwise (longest wait " + juce::String(f.worstLateGapMs, 2) +
           " ms)";
}

double CallbackTiming::now() noexcept
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
