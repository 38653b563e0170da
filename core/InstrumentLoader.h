#pragma once

#include "engine/SoundFontEngine.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// An instance's restore thread: every instrument load runs on it, one at a time, at a lowered priority.
// A request made during a load cancels that load (it stops at its next chunk) and waits in a one-deep
// queue where the newest wins; a preset chosen within the file being loaded lets that load finish. What a
// load reads and what it does with the result are the instance's (its hooks); this part only runs loads
// and keeps their order.
class InstrumentLoader
{
  public:
    // One load request as the restore thread carries it from its start to its end.
    struct Job
    {
        juce::String path;
        int bank = 0;
        int program = 0;
        bool presetChoice = false;
        bool read = false;       // false when the request needed no reading (an unload, a preset choice)
        bool selectOnly = false; // a preset chosen while its file loaded: that file plays now
        juce::File file;
        std::vector<SoundFontEngine::PresetInfo> knownPresets;
        int voices = 64;
        SoundFontEngine::LoadSettings settings;
        bool missing = false;
        std::unique_ptr<SoundFontEngine::PreparedInstrument> prepared;
        juce::String error;
        uint32_t epoch = 0;
    };

    struct Hooks
    {
        // Restore thread, quick and free of disk access: fills in what to read (`read`, `file`...).
        std::function<void(Job&)> beginLoad;
        // Restore thread: what to do with what was read; `cancelled` when a newer request replaced it.
        std::function<void(Job&, bool cancelled)> finishLoad;
        // The last request ended: nothing runs or waits (any window last looked while one did).
        std::function<void()> loadsEnded;
    };

    // `keepAlive`: the process-wide records a load uses (the pool cache, the sample registry, the log). A
    // thread left behind holds them, so the process's exit or the plug-in's unloading does not destroy them
    // under it.
    InstrumentLoader(Hooks hooks, std::vector<std::shared_ptr<void>> keepAlive);
    ~InstrumentLoader();

    // Starts a load, or queues it behind the one running (cancelling that one unless this only chooses a
    // preset). `presetChoice`: when that file is already playing by the time it runs, only the preset
    // changes.
    void request(const juce::String& path, int bank, int program, bool presetChoice);
    bool isLoading() const { return inProgress.load(); }
    // Blocks until no load is running or queued; false when the time ran out.
    bool waitUntilIdle(int timeoutMs);
    // The file of the newest request, in flight or pending: a preset chosen during a load belongs to it.
    juce::String newestPath() const;
    // True on a restore thread: a preset chosen there is the one its load asked for, not a new choice.
    static bool onLoaderThread();
    // Cancels the load in flight and drops what is queued; a load stuck in a read (a hung network mount) is
    // waited for only briefly, then left behind with its own link, and finds no owner when it comes back.
    // Called by a closing instance before it lets go of what the hooks use.
    void shutDown();

  private:
    // What the restore thread shares with its loader. The thread holds it too, so a thread still blocked in a
    // read when the loader goes can be left behind: it finds no owner and ends.
    struct Link
    {
        std::mutex ownerMutex; // held while the thread uses the loader
        InstrumentLoader* owner = nullptr;
        std::atomic<bool> cancel{false}; // the load in flight is no longer wanted (a newer request came)
        std::vector<std::shared_ptr<void>> keepAlive;
    };
    static void run(std::shared_ptr<Link> link, Job job);
    // After a job: the next queued request in `job`, or false (and no load in progress) when none is left.
    bool takeNext(Job& job);

    const Hooks hooks;
    mutable std::mutex requestMutex;
    std::atomic<bool> inProgress{false};
    bool pending = false;
    Job next;
    juce::String newest;
    std::mutex threadMutex; // the thread object, which the host and message threads may both start
    std::thread thread;
    bool shutDownDone = false;
    const std::shared_ptr<Link> link = std::make_shared<Link>();

    JUCE_DECLARE_NON_COPYABLE(InstrumentLoader)
};
