#include "core/RegularFile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile
{
namespace
{
std::atomic<OpenHook> openHook{nullptr};

// A stream over a descriptor this object owns; positioned reads, so no shared file offset is relied on.
class DescriptorStream final : public juce::InputStream
{
  public:
    DescriptorStream(int fd, juce::int64 size) : descriptor(fd), length(size) {}
    ~DescriptorStream() override { ::close(descriptor); }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition(juce::int64 newPosition) override
    {
        position = juce::jlimit((juce::int64)0, length, newPosition);
        return true;
    }

    int read(void* destination, int bytes) override
    {
        if (bytes <= 0)
            return 0;
        auto* out = static_cast<char*>(destination);
        int done = 0;
        while (done < bytes)
        {
            const auto got = ::pread(descriptor, out + done, (size_t)(bytes - done), (off_t)(position + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += (int)got;
        }
        position += done;
        return done;
    }

  private:
    int descriptor;
    juce::int64 length;
    juce::int64 position = 0;
};
} // namespace

void setOpenHook(OpenHook hook)
{
    openHook.store(hook);
}

int openDescriptor(const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return -1;
    if (const auto hook = openHook.load())
        hook(file);
    // O_NONBLOCK keeps the open of a pipe with no writer from waiting; the type is then read from the
    // descriptor itself, not from the path.
    const int descriptor = ::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    struct stat info;
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(descriptor);
        return -1;
    }
    // Reads of a regular file block as usual; the flag only kept the open itself from waiting.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

std::FILE* open(const juce::File& file)
{
    const int descriptor = openDescriptor(file);
    if (descriptor < 0)
        return nullptr;
    std::FILE* handle = ::fdopen(descriptor, "rb");
    if (handle == nullptr)
        ::close(descriptor);
    return handle;
}

std::unique_ptr<juce::InputStream> openStream(const juce::File& file)
{
    const int descriptor = openDescriptor(file);
    if (descriptor < 0)
        return nullptr;
    struct stat info;
    if (::fstat(descriptor, &info) != 0)
    {
        ::close(descriptor);
        return nullptr;
    }
    return std::make_unique<DescriptorStream>(descriptor, (juce::int64)info.st_size);
}
} // namespace RegularFile
