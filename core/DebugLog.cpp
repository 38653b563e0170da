#include "core/DebugLog.h"

#include "core/SharedSingleton.h"
#include "library/AppDataPaths.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>

namespace
{
// Past this size (of the file, whoever wrote it) the log becomes debug.log.1 (replacing the older copy) and a new one starts.
constexpr long maximumLogBytes = 1024 * 1024;

// The log file kept open between lines; all of it guarded by the mutex.
struct OpenLog
{
    std::mutex mutex;
    std::string path;
    std::FILE* handle = nullptr;

    void close()
    {
        if (handle != nullptr)
            std::fclose(handle);
        handle = nullptr;
    }

    // The handle still names the file at `path` (nobody deleted or replaced it meanwhile).
    bool stillCurrent() const
    {
        struct stat onDisk
        {
        }, open{};
        return handle != nullptr && ::stat(path.c_str(), &onDisk) == 0 && ::fstat(::fileno(handle), &open) == 0 &&
               onDisk.st_ino == open.st_ino && onDisk.st_dev == open.st_dev;
    }

    bool ensureOpen()
    {
        if (stillCurrent())
            return true;
        close();
        const auto file = juce::File(juce::String::fromUTF8(path.c_str()));
        const auto folder = file.getParentDirectory();
        if (!folder.isDirectory() && !folder.createDirectory().wasOk() && !folder.isDirectory())
            return false;
        handle = std::fopen(path.c_str(), "ab");
        return handle != nullptr;
    }

    // By the file's own size: several processes append to one log, and each writes only part of it.
    void rollIfFull()
    {
        struct stat open
        {
        };
        if (handle == nullptr || ::fstat(::fileno(handle), &open) != 0 || open.st_size < maximumLogBytes)
            return;
        // Only while the name still holds this file: another process may have rolled it already, and a
        // second rename would put the fresh log over the older copy.
        const bool current = stillCurrent();
        close();
        if (current)
            std::rename(path.c_str(), (path + ".1").c_str());
    }
};

OpenLog& openLog()
{
    return SharedSingleton<OpenLog>::get();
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
        auto& log = openLog();
        std::lock_guard<std::mutex> guard(log.mutex);
        // Resolved once: finding the per-user folder reads a settings file.
        if (log.path.empty())
            log.path = getDebugLogFile().getFullPathName().toStdString();
        if (!log.ensureOpen())
            return;

        const auto line = juce::Time::getCurrentTime().formatted("%Y-%m-%d %H:%M:%S") + " [thread " +
                          juce::String((juce::uint64) (uintptr_t) pthread_self()) + "] " + message + "\n";
        const auto utf8 = line.toUTF8();
        const auto bytes = utf8.sizeInBytes() - 1;
        // Flushed at once, so a crash loses no line and a reader sees every line written.
        if (std::fwrite(utf8.getAddress(), 1, bytes, log.handle) != bytes || std::fflush(log.handle) != 0)
            log.close();
        log.rollIfFull();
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

std::shared_ptr<void> keepDebugLogAlive()
{
    return SharedSingleton<OpenLog>::keepAlive();
}
