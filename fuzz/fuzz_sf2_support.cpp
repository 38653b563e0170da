// Link-time stand-ins for the scan fuzzer, which builds only juce_core and the SF2 sources: the diagnostics
// log does nothing (no file writes per input, nothing in anyone's home folder) and the SFZ parser is never
// reached because the fuzzer only writes ".sf2" files.

#include "core/DebugLog.h"
#include "sfz/SfzParser.h"

#include <cstdlib>

void appendDebugLog(const juce::String&)
{
}

juce::File getDebugLogFile()
{
    return {};
}

ScopedDebugTimer::ScopedDebugTimer(juce::String text) : label(std::move(text)), startMs(0.0)
{
}

ScopedDebugTimer::~ScopedDebugTimer() = default;

double ScopedDebugTimer::monotonicMilliseconds()
{
    return 0.0;
}

bool parseSfzFile(const juce::File&, ParsedSfzDocument&, juce::String&, const std::atomic<bool>*)
{
    std::abort(); // the scan fuzzer never writes an .sfz file
}
