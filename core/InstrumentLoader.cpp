/*
 * Runs instrument loads one at a time on a worker thread, with later requests queued behind it.
 * The loader and its thread share a Link, which holds the owner pointer under ownerMutex, the
 * cancel flag and the objects kept alive. A thread that outlives its loader therefore finds the
 * owner cleared and stops without touching it. Each job goes beginLoad, then the slow read with no
 * lock held, then finishLoad, then takeNext, which either chains the queued job or ends the
 * thread. shutDown cancels, waits up to 300 ms, and detaches a thread that is still reading.
 */
#include "core/InstrumentLoader.h"

#include "core/DebugLog.h"
#include "core/KeepCodeLoaded.h"
#include "engine/LoadGuards.h"
#include "engine/Retirement.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// How long a closing instance waits for a load that does not stop.
constexpr double abandonLoadAfterMs = 300.0;

// run sets this, so onLoaderThread is true only on a loader thread.
thread_local bool onRestoreThread = false;
} // namespace

InstrumentLoader::InstrumentLoader(Hooks hooksToUse, std::vector<std::shared_ptr<void>> keepAlive)
    : hooks(std::move(hooksToUse))
{
    link->owner = this;
    link->keepAlive = std::move(keepAlive);
}

InstrumentLoader::~InstrumentLoader()
{
    shutDown();
}

bool InstrumentLoader::onLoaderThread()
{
    return onRestoreThread;
}

juce::String InstrumentLoader::newestPath() const
{
    const std::lock_guard<std::mutex> guard(requestMutex);
    return newest;
}

void InstrumentLoader::request(const juce::String& path, int bank, int program, bool presetChoice)
{
    appendDebugLog("startBackgroundRestore path=" + path + " bank=" + juce::String(bank) +
                   " program=" + juce::String(program));
    Job job;
    job.path = path;
    job.bank = bank;
    job.program = program;
    job.presetChoice = presetChoice;
    bool queued = false;
    {
        const std::lock_guard<std::mutex> guard(requestMutex);
        newest = path;
        // takeNext clears inProgress under this same lock, so a request either queues for a
        // running thread or starts a new one, never neither.
        queued = inProgress.load();
        if (queued)
        {
            pending = true;
            // Only the newest queued request is kept; an earlier one that has not started is
            // replaced.
            next = std::move(job);
            // The load in flight stops at its next chunk and this one runs next; a preset chosen within the
            // file being loaded lets that load finish.
            if (!presetChoice)
                link->cancel.store(true);
        }
        else
        {
            pending = false;
            link->cancel.store(false);
            inProgress = true;
        }
    }
    if (queued)
    {
        appendDebugLog("Queued pending background restore request");
        return;
    }

    const std::lock_guard<std::mutex> guard(threadMutex);
    if (thread.joinable())
    {
        appendDebugLog("Joining previous restore thread");
        // A thread that is still joinable has already cleared inProgress in takeNext, so the join
        // only waits for it to return.
        thread.join();
    }
    thread = std::thread(run, link, std::move(job));
}

void InstrumentLoader::run(std::shared_ptr<Link> link, Job job)
{
    onRestoreThread = true;
    // Loading can always wait for playing and for the window.
    setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 10);
    for (;;)
    {
        const ScopedDebugTimer timer("restoreSoundFontInBackground path=" + job.path);
        {
            const std::lock_guard<std::mutex> guard(link->ownerMutex);
            if (link->owner == nullptr)
                return;
            link->owner->hooks.beginLoad(job);
        }
        // The slow part, with no owner: an instance closing meanwhile may leave this thread behind.
        if (job.read)
        {
            // Nothing a file holds ends this thread: whatever escapes the load is a failed load.
            try
            {
                if (!job.file.existsAsFile())
                    job.missing = true;
                else
                    job.prepared = SoundFontEngine::prepareInstrument(job.file, job.voices, &job.knownPresets,
                                                                      job.settings, &link->cancel, job.error);
            }
            catch (const std::bad_alloc&)
            {
                job.prepared.reset();
                job.error = LoadGuards::tooLargeText(job.file);
            }
            catch (...)
            {
                job.prepared.reset();
                job.error = "The instrument could not be loaded: " + job.file.getFileName();
            }
        }
        // Cancel is read after the read, so finishLoad learns whether a newer request stopped this
        // load.
        const bool cancelled = link->cancel.load();
        {
            const std::lock_guard<std::mutex> guard(link->ownerMutex);
            if (link->owner == nullptr)
                return;
            link->owner->hooks.finishLoad(job, cancelled);
            if (!link->owner->takeNext(job))
                return;
        }
        appendDebugLog("Processing queued background restore request path=" + job.path);
    }
}

bool InstrumentLoader::takeNext(Job& job)
{
    const std::lock_guard<std::mutex> guard(requestMutex);
    if (!pending)
    {
        // Cleared under the lock that queues requests: a later request starts a new thread.
        inProgress = false;
        hooks.loadsEnded();
        return false;
    }
    pending = false;
    link->cancel.store(false);
    Retirement::retire(job.prepared.release()); // read, then cancelled: freed away from this lock
    job = std::move(next);
    next = {};
    return true;
}

bool InstrumentLoader::waitUntilIdle(int timeoutMs)
{
    // The loop polls every millisecond; a false result leaves the thread running and does not join
    // it.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (inProgress.load())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        juce::Thread::sleep(1);
    }
    const std::lock_guard<std::mutex> guard(threadMutex);
    if (thread.joinable())
        thread.join();
    return true;
}

void InstrumentLoader::shutDown()
{
    {
        const std::lock_guard<std::mutex> guard(requestMutex);
        // The exchange lets shutDown run only once, whether it is called directly or from the
        // destructor.
        if (std::exchange(shutDownDone, true))
            return;
        pending = false;
        link->cancel.store(true);
    }
    const std::lock_guard<std::mutex> guard(threadMutex);
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + abandonLoadAfterMs;
    while (inProgress.load() && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep(1);
    if (!inProgress.load())
    {
        if (thread.joinable())
            thread.join();
        return;
    }
    {
        const std::lock_guard<std::mutex> ownerGuard(link->ownerMutex);
        // With the owner cleared under ownerMutex, the left-behind thread returns at its next
        // check; its own shared_ptr keeps the Link and keepAlive alive.
        link->owner = nullptr;
    }
    keepCodeLoaded();
    thread.detach();
    appendDebugLog("A load still reading was left behind by its closing processor");
}
