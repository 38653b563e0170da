#include "engine/LoadGuards.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return nullptr;
    const int descriptor = ::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat info;
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(descriptor);
        return nullptr;
    }
    // Reads of a regular file block as usual; the flag only kept the open itself from waiting.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    std::FILE* handle = ::fdopen(descriptor, "rb");
    if (handle == nullptr)
        ::close(descriptor);
    return handle;
}

juce::String notRegularText(const juce::File& file)
{
    return "The instrument could not be opened: " + file.getFileName() + " is not a regular file.";
}

juce::int64 memoryLimit()
{
    if (const auto set = configuredLimit.load(); set > 0)
        return set;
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
