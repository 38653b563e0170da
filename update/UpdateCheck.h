#pragma once

#include "core/Version.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Asks the version endpoint which release is current, remembers the answer in update_check.json and
// hands it to the window. The request is a plain GET with nothing that identifies the user or machine.
namespace UpdateCheck
{
// The running release, as the Settings view shows it ("v" + this); the package has the same version.
constexpr const char* currentVersion = sondrelVersion;

// Placeholders under a reserved domain, so nothing reaches a real server unless a user points
// TALLOWMERE_VERSION_URL at one.
constexpr const char* defaultVersionUrl = "https://updates.sondrel.example.com/sondrel/version.json";
constexpr const char* defaultDownloadPage = "https://sondrel.example.com/sondrel/#download";

constexpr const char* versionUrlVariable = "TALLOWMERE_VERSION_URL";
constexpr const char* intervalVariable = "TALLOWMERE_UPDATE_CHECK_INTERVAL_MS";
constexpr juce::int64 defaultIntervalMs = 86400000;

constexpr int connectionTimeoutMs = 4000;
constexpr int maximumRedirects = 2;
// A version answer is a few hundred bytes; anything past this is not one and is not read further.
constexpr size_t maximumBodyBytes = 256 * 1024;
// A server that keeps trickling bytes stays above the transport's low-speed limit; this ends it.
constexpr int maximumTransferMs = 15000;

// The last update-check result, passed by value between threads.
struct Cache
{
    juce::int64 lastCheckedAtMs = 0;
    bool updateAvailable = false;
    juce::String remoteVersion;
    juce::String notes;
    juce::String downloadUrl;
    // Why the last check got no answer ("" after one that did): a failure is never read as "no update".
    juce::String lastError;
};

juce::File getCacheFile();
Cache loadCache();
// Failures are ignored: the next check simply runs again.
void saveCache(const Cache& cache);

// Held for the whole of every cache load and save, in every editor of the process.
std::mutex& cacheFileLock();

struct ParsedVersion
{
    bool valid = false;
    int major = 0;
    int minor = 0;
    int patch = 0;
    bool preRelease = false;
};

ParsedVersion parseVersion(const juce::String& text);
// False unless both are valid; a pre-release is older than the same numbers without one.
bool isNewerVersion(const juce::String& current, const juce::String& remote);

// The endpoint's answer as read from the response body.
struct VersionAnswer
{
    bool valid = false;
    juce::String version;     // trimmed
    juce::String notes;       // as sent
    juce::String downloadUrl; // trimmed
};

VersionAnswer readVersionAnswer(const void* data, size_t numBytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
// The framework's strings mis-measure overlong forms and overrun their buffers, so text from a file is
// checked with this before it becomes a string.
bool isWellFormedUtf8(const void* data, size_t numBytes);

// The endpoint in use: TALLOWMERE_VERSION_URL when set, else the default.
juce::String getVersionEndpoint();
// The throttle interval: TALLOWMERE_UPDATE_CHECK_INTERVAL_MS when set, else 24 hours; never negative.
juce::int64 getCheckIntervalMs();

// The address the download button opens: the stored one when an update is showing and it is https,
// else the default download page. Characters a shell or browser could misread are percent-encoded.
juce::String chooseDownloadAddress(bool updateAvailable, const juce::String& storedDownloadUrl);
juce::String encodeForBrowser(const juce::String& address);

// Joins, at process exit, the worker threads of checkers that were shut down while a check ran.
class InFlightReaper
{
  public:
    InFlightReaper() = default;
    ~InFlightReaper();

    void adopt(std::thread thread);
    void joinAll();
    size_t size() const;

  private:
    mutable std::mutex mutex;
    std::vector<std::thread> threads;
};

InFlightReaper& inFlightReaper();

// One per editor: runs at most one background check at a time and posts its result to the message thread.
class Checker
{
  public:
    // Shared with every worker, so a worker that outlives its checker can still read it.
    struct TaskState
    {
        std::atomic<bool> running{false};
        std::atomic<bool> cancelled{false};

        // The network stream in flight, so that shutting down can break off a request at once.
        std::mutex streamMutex;
        juce::WebInputStream* activeStream = nullptr;
    };

    using Completion = std::function<void(Cache)>;

    Checker();
    ~Checker();

    // Message thread. Returns true when a worker was started by this call.
    bool request(bool force, const juce::String& versionRunning, Completion onComplete);
    // Message thread. Never joins: hands the worker to the reaper and returns at once.
    void shutdown();

    bool isRunning() const { return state->running.load(); }

    // The check itself, run on the worker thread (exposed for tests that drive it synchronously).
    static Cache runCheck(TaskState& state, const juce::String& versionRunning);

  private:
    std::shared_ptr<TaskState> state;
    std::thread worker;
    std::mutex workerMutex;

    JUCE_DECLARE_NON_COPYABLE(Checker)
};
} // namespace UpdateCheck
