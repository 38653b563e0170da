/*
 * Carries out the load guards its header declares: a stat-based test for regular files, opening
 * through RegularFile, a sample memory limit that falls back to half the machine's memory, and a
 * read hook with a cancellation check run before each chunk. The limit and the hook are
 * process-wide atomics, so any thread may set them while loads run on others.
 */
#include "engine/LoadGuards.h"

#include "core/RegularFile.h"

#include <sys/stat.h>

namespace LoadGuards
{
namespace
{
std::atomic<juce::int64> configuredLimit{0};
std::atomic<ReadHook> readHook{nullptr};
} // namespace

bool isRegularFile(const juce::File& file)
{
    struct stat info;
    const auto path = file.getFullPathName();
    return path.isNotEmpty() && ::stat(path.toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

std::FILE* openRegularFile(const juce::File& file)
{
    return RegularFile::open(file);
}

juce::String notRegularText(const juce::File& file)
{
    return "The instrument could not be opened: " + file.getFileName() + " is not a regular file.";
}

juce::int64 memoryLimit()
{
    if (const auto set = configuredLimit.load(); set > 0)
        return set;
    // The product is taken in 64 bits; a 16384 MB machine gives 8 GiB, and a reported size of 0 is
    // raised to 1 MB, giving 524288 bytes.
    const juce::int64 megabytes = juce::jmax(1, juce::SystemStats::getMemorySizeInMegabytes());
    return megabytes * 1024 * 1024 / 2;
}

void setMemoryLimit(juce::int64 bytes)
{
    configuredLimit.store(juce::jmax((juce::int64)0, bytes));
}

juce::String tooLargeText(const juce::File& file)
{
    return file.getFileName() + " is too large to load.";
}

void setReadHook(ReadHook hook)
{
    readHook.store(hook);
}

void beforeReading(const juce::File& file)
{
    if (const auto hook = readHook.load())
        hook(file);
}

bool continueLoad(const std::atomic<bool>* cancel, const juce::File& file)
{
    beforeReading(file);
    return cancel == nullptr || !cancel->load(std::memory_order_relaxed);
}
} // namespace LoadGuards
