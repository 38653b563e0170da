#pragma once

// Message-loop helpers for tests: the test main runs on the message thread, and with modal loops off the
// framework's dispatch loop is not available, so tests deliver messages themselves.

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

namespace juce
{
// The platform message pump behind the framework's dispatch loop.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

// Delivers every message already waiting.
inline void pumpPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
}

// Delivers messages until `done` holds or `timeoutMs` passes; true when it held.
template <typename Predicate> bool pumpMessagesUntil(Predicate done, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
    }
    return true;
}

inline void pumpMessagesFor(int milliseconds)
{
    pumpMessagesUntil([] { return false; }, milliseconds);
}

// A named pipe posing as a big instrument file: a writer keeps feeding zeros in chunks until stopped, so a
// copy from it runs as long as the test wants.
class EndlessFifo
{
  public:
    EndlessFifo(const juce::File& path, size_t chunkBytes) : file(path)
    {
        ::signal(SIGPIPE, SIG_IGN); // the writer outlives the reader it feeds
        created = ::mkfifo(file.getFullPathName().toRawUTF8(), 0600) == 0;
        if (created)
            writer = std::thread(
                [this, chunkBytes]
                {
                    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY);
                    if (fd < 0)
                        return;
                    std::vector<char> chunk(chunkBytes, 0);
                    while (!stopped && ::write(fd, chunk.data(), chunk.size()) > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    ::close(fd);
                });
    }
    ~EndlessFifo() { stop(); }

    // Stops the writer; a reader then sees the end of the file.
    void stop()
    {
        stopped = true;
        if (writer.joinable())
            writer.join();
    }

    const juce::File file;
    bool created = false;

  private:
    std::atomic<bool> stopped{false};
    std::thread writer;
};
