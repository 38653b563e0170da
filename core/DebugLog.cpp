#include "core/DebugLog.h"

#include "library/AppDataPaths.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <pthread.h>

namespace
{
std::mutex& logMutex()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

juce::File getDebugLogFile()
{
    return AppDataPaths::getPreferredUserProductDataDirectory("Tallowmere").getChildFile("debug.log");
}

void appendDebugLog(const juce::String& message)
{
    try
    {
        std::lock_guard<std::mutex> guard(logMutex());

        const auto file = getDebugLogFile();
        const auto folder = file.getParentDirectory();
        if (!folder.isDirectory() && !folder.createDirectory().wasOk())
            return;

        const auto line = juce::Time::getCurrentTime().formatted("%Y-%m-%d %H:%M:%S") + " [thread " +
                          juce::String((juce::uint64) (uintptr_t) pthread_self()) + "] " + message + "\n";

        if (auto* handle = std::fopen(file.getFullPathName().toRawUTF8(), "ab"))
        {
            const auto utf8 = line.toUTF8();
            std::fwrite(utf8.getAddress(), 1, utf8.sizeInBytes() - 1, handle);
            std::fclose(handle);
        }
    }
    catch (...)
    {
        // Logging must never disturb the caller.
    }
}

double ScopedDebugTimer::monotonicMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long micros = (long long) now.tv_sec * 1000000LL + now.tv_nsec / 1000;
    return (double) micros * 0.001;
}

ScopedDebugTimer::ScopedDebugTimer(juce::String labelToUse) : label(std::move(labelToUse)), startMs(monotonicMilliseconds())
{
    appendDebugLog("BEGIN " + label);
}

ScopedDebugTimer::~ScopedDebugTimer()
{
    const double elapsed = monotonicMilliseconds() - startMs;
    appendDebugLog("END " + label + " (" + juce::String(elapsed, 1) + " ms)");
}
