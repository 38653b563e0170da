#pragma once

#include "engine/LoadGuards.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

// A regular file whose reads by the loading code (loads and scans) are held until released, the way a hung
// disk or network mount holds them. One at a time; the file is empty unless given bytes.
class HeldRead
{
  public:
    explicit HeldRead(const juce::File& f, const juce::MemoryBlock& bytes = {}) : file(f)
    {
        f.getParentDirectory().createDirectory();
        f.deleteFile();
        f.create();
        f.appendData(bytes.getData(), bytes.getSize());
        {
            const std::lock_guard<std::mutex> guard(state().mutex);
            state().path = f.getFullPathName();
            state().released = false;
        }
        LoadGuards::setReadHook(hold);
    }

    ~HeldRead()
    {
        release();
        std::unique_lock<std::mutex> guard(state().mutex);
        state().changed.wait_for(guard, std::chrono::seconds(10), [] { return state().held == 0; });
        state().path.clear();
        guard.unlock();
        LoadGuards::setReadHook(nullptr);
        file.deleteFile();
    }

    void release()
    {
        {
            const std::lock_guard<std::mutex> guard(state().mutex);
            state().released = true;
        }
        state().changed.notify_all();
    }

    // True once some thread is held in a read of the file.
    bool waitUntilHeld(int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> guard(state().mutex);
        return state().changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                        [] { return state().held > 0; });
    }

    // How many threads are held in a read of the file now.
    int heldCount()
    {
        const std::lock_guard<std::mutex> guard(state().mutex);
        return state().held;
    }

    const juce::File file;

    HeldRead(const HeldRead&) = delete;
    HeldRead& operator=(const HeldRead&) = delete;

  private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        juce::String path;
        bool released = true;
        int held = 0;
    };
    static State& state()
    {
        static State instance;
        return instance;
    }
    static void hold(const juce::File& read)
    {
        std::unique_lock<std::mutex> guard(state().mutex);
        if (state().released || read.getFullPathName() != state().path)
            return;
        ++state().held;
        state().changed.notify_all();
        state().changed.wait(guard, [] { return state().released; });
        --state().held;
        state().changed.notify_all();
    }
};
