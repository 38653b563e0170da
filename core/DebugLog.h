#pragma once

#include <juce_core/juce_core.h>

// Appends one line to debug.log in the per-user data folder: "YYYY-mm-dd HH:MM:SS [thread N] message".
// The file stays open between lines; past 1 MB it becomes debug.log.1 (replacing the older copy) and a
// new one starts. Never throws; a line that cannot be written is lost. Never call it from the audio thread.
void appendDebugLog(const juce::String& message);

// Where the log goes (the per-user data folder's debug.log).
juce::File getDebugLogFile();

// Holds the open log alive past static destruction, for a thread left behind that may still write a line.
std::shared_ptr<void> keepDebugLogAlive();

// Writes "BEGIN label" now and "END label (x.y ms)" when the scope ends, on every path out.
class ScopedDebugTimer
{
public:
    explicit ScopedDebugTimer(juce::String label);
    ~ScopedDebugTimer();

    ScopedDebugTimer(const ScopedDebugTimer&) = delete;
    ScopedDebugTimer& operator=(const ScopedDebugTimer&) = delete;

    // Milliseconds of the monotonic clock, with microsecond resolution.
    static double monotonicMilliseconds();

private:
    juce::String label;
    double startMs;
};
