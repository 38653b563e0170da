/*
 * Runs a background check for a newer version and keeps its outcome in a JSON cache file.
 * Checker::request skips the check while the cached result is younger than the interval, claims
 * the shared TaskState's running flag and starts runWorker on a thread. The worker calls runCheck,
 * which reads the endpoint from a file or over HTTP, parses it and saves the cache, then posts the
 * result to the message thread. Checker::shutdown sets the cancelled flag, cancels any stream in
 * flight and hands the thread to the static InFlightReaper, which joins it at exit. Every cache
 * read and write holds cacheFileLock.
 */
#include "update/UpdateCheck.h"

#include "library/AppDataPaths.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace UpdateCheck
{
namespace
{
// Devices and pipes can be endless or block on open; only a plain file can hold an answer.
bool isRegularFile(const juce::File& file)
{
    // stat follows symbolic links, so a link to a regular file passes; a failing stat, such as for
    // a missing file, gives false.
    struct stat info
    {
    };
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

bool readFileCapped(const juce::File& file, juce::MemoryBlock& body, juce::String& reason)
{
    // The reason is set before anything else so that every early false already carries a message.
    reason = "could not read " + file.getFullPathName();
    if (!isRegularFile(file))
        return false;
    juce::FileInputStream in(file);
    if (in.failedToOpen())
        return false;

    char buffer[4096];
    for (;;)
    {
        const int n = in.read(buffer, (int) sizeof(buffer));
        if (n <= 0)
            break;
        body.append(buffer, (size_t) n);
        // The cap is checked after appending, so the body may pass it by up to one buffer before
        // it is rejected.
        if (body.getSize() > maximumBodyBytes)
        {
            reason = "the answer is far too long";
            return false;
        }
    }
    // A read of zero or less ends the loop both at end of file and on an error; the stream status
    // tells the two apart.
    return in.getStatus().wasOk();
}

// Clears the task's stream pointer before the stream it points to goes away.
struct ActiveStreamRegistration
{
    Checker::TaskState& state;
    bool registered = false;

    // The cancelled check and the pointer store happen under the same mutex that shutdown holds,
    // so either shutdown sees this stream and cancels it, or this constructor sees the
    // cancellation and refuses to register.
    ActiveStreamRegistration(Checker::TaskState& s, juce::WebInputStream& stream) : state(s)
    {
        std::lock_guard<std::mutex> lock(state.streamMutex);
        if (state.cancelled.load())
            return;
        state.activeStream = &stream;
        registered = true;
    }

    // This object is declared after the stream in fetchOverHttp, so it is destroyed first and the
    // pointer is cleared while the stream still exists.
    ~ActiveStreamRegistration()
    {
        std::lock_guard<std::mutex> lock(state.streamMutex);
        state.activeStream = nullptr;
    }
};

bool fetchOverHttp(Checker::TaskState& state, const juce::String& address, juce::MemoryBlock& body,
                   juce::String& reason)
{
    const auto host = juce::URL(address).getDomain();
    reason = "no answer from " + host;
    // The false argument makes this a GET request.
    juce::WebInputStream stream(juce::URL::createWithoutParsing(address), false);
    stream.withExtraHeaders("Accept: application/json")
        .withConnectionTimeout(connectionTimeoutMs)
        .withNumRedirectsToFollow(maximumRedirects);

    ActiveStreamRegistration registration(state, stream);
    if (!registration.registered)
        return false;

    // The deadline starts before connect, so time spent connecting also counts against the
    // transfer budget.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + maximumTransferMs;
    if (!stream.connect(nullptr))
        return false;
    const int status = stream.getStatusCode();
    // A reply of 304, for example, fails here with the reason "host answered with status 304".
    if (status < 200 || status > 299)
    {
        // No status at all: the connection itself failed (no network, no such host).
        if (status != 0)
            reason = host + " answered with status " + juce::String(status);
        return false;
    }

    // Small reads, so the deadline and a shutdown are noticed even when the server sends slowly.
    char buffer[512];
    while (!stream.isExhausted())
    {
        // Cancellation is checked between 512-byte reads, not only when the read loop finishes.
        if (state.cancelled.load() || juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            reason = host + " took too long to answer";
            return false;
        }
        const int n = stream.read(buffer, (int) sizeof(buffer));
        if (n <= 0)
            break;
        body.append(buffer, (size_t) n);
        if (body.getSize() > maximumBodyBytes)
        {
            reason = "the answer from " + host + " is far too long";
            return false;
        }
    }
    if (stream.isError())
        reason = "the answer from " + host + " broke off";
    // A cancellation that stops the reads without an error still gives false, and the reason stays
    // "no answer from host".
    return !stream.isError() && !state.cancelled.load();
}

// Fills `body` from the endpoint; false when there is none to read.
bool fetchBody(Checker::TaskState& state, const juce::String& address, juce::MemoryBlock& body,
               juce::String& reason)
{
    // An address that names an existing file relative to the working directory is read from disk
    // before any URL parsing.
    const auto asFile = juce::File::getCurrentWorkingDirectory().getChildFile(address);
    if (asFile.existsAsFile())
        return readFileCapped(asFile, body, reason);

    const juce::URL url(address);
    const auto scheme = url.getScheme();
    if (scheme == "file")
        return readFileCapped(url.getLocalFile(), body, reason);
    if (scheme.equalsIgnoreCase("https") || scheme.equalsIgnoreCase("http"))
        return fetchOverHttp(state, address, body, reason);
    // Any other scheme, or an address with none, ends here.
    reason = "the address " + address + " cannot be read";
    return false;
}

// The framework's JSON writer stores a character beyond U+FFFF as a pair of \u escapes, but its parser
// reads such a pair back as two lone surrogates; join them again (a lone one becomes U+FFFD).
juce::String joinSurrogatePairs(const juce::String& text)
{
    juce::String joined;
    joined.preallocateBytes(text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        juce::juce_wchar c = p.getAndAdvance();
        // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xd800 && c <= 0xdbff && *p >= 0xdc00 && *p <= 0xdfff)
            c = 0x10000 + ((c - 0xd800) << 10) + (p.getAndAdvance() - 0xdc00);
        else if (c >= 0xd800 && c <= 0xdfff)
            c = 0xfffd;
        joined += juce::String::charToString(c);
    }
    return joined;
}

// The shared_ptr keeps TaskState alive even after the Checker that owns it is destroyed.
void runWorker(std::shared_ptr<Checker::TaskState> state, juce::String versionRunning,
               Checker::Completion onComplete)
{
    Cache result;
    try
    {
        // The fallback is loaded first, so a check that throws still reports the cache as it was
        // before.
        const Cache fallback = loadCache();
        result = fallback;
        try
        {
            result = Checker::runCheck(*state, versionRunning);
        }
        catch (...)
        {
            result = fallback;
        }

        // The completion is copied into a call on the message thread; no call is posted once
        // shutdown has begun.
        if (!state->cancelled.load() && onComplete)
            juce::MessageManager::callAsync([onComplete, result] { onComplete(result); });
    }
    catch (...)
    {
        // Nothing a background check does may take the program down.
    }
    // Running is cleared last, so a new request cannot start while this worker is still reporting.
    state->running.store(false);
}
} // namespace

std::mutex& cacheFileLock()
{
    static std::mutex lock;
    return lock;
}

juce::File getCacheFile()
{
    return AppDataPaths::getPreferredUserProductDataDirectory(AppDataPaths::makerFolderName)
        .getChildFile("update_check.json");
}

// Any failure, whether an unreadable file, malformed UTF-8, JSON that is not an object or an
// exception, yields a default Cache. A missing property reads as 0, false or an empty string.
Cache loadCache()
{
    std::lock_guard<std::mutex> lock(cacheFileLock());
    Cache cache;
    try
    {
        const auto file = getCacheFile();
        if (!file.existsAsFile())
            return cache;
        juce::MemoryBlock bytes;
        if (!file.loadFileAsData(bytes) || !isWellFormedUtf8(bytes.getData(), bytes.getSize()))
            return cache;
        const auto parsed = juce::JSON::parse(juce::String::fromUTF8((const char*) bytes.getData(), (int) bytes.getSize()));
        if (auto* object = parsed.getDynamicObject())
        {
            cache.lastCheckedAtMs = (juce::int64) object->getProperty("lastCheckedAtMs");
            cache.updateAvailable = (bool) object->getProperty("updateAvailable");
            cache.remoteVersion = joinSurrogatePairs(object->getProperty("remoteVersion").toString());
            cache.notes = joinSurrogatePairs(object->getProperty("notes").toString());
            cache.downloadUrl = joinSurrogatePairs(object->getProperty("downloadUrl").toString());
            cache.lastError = joinSurrogatePairs(object->getProperty("lastError").toString());
        }
    }
    catch (...)
    {
        return {};
    }
    return cache;
}

void saveCache(const Cache& cache)
{
    std::lock_guard<std::mutex> lock(cacheFileLock());
    try
    {
        const auto file = getCacheFile();
        const auto folder = file.getParentDirectory();
        if (!folder.isDirectory() && !folder.createDirectory().wasOk())
            return;

        juce::DynamicObject::Ptr object(new juce::DynamicObject());
        object->setProperty("lastCheckedAtMs", cache.lastCheckedAtMs);
        object->setProperty("updateAvailable", cache.updateAvailable);
        object->setProperty("remoteVersion", cache.remoteVersion);
        object->setProperty("notes", cache.notes);
        object->setProperty("downloadUrl", cache.downloadUrl);
        // An empty error is left out of the file; loading it back gives an empty string anyway.
        if (cache.lastError.isNotEmpty())
            object->setProperty("lastError", cache.lastError);
        const auto text = juce::JSON::toString(juce::var(object.get()));

        // Written beside the target and renamed over it, so a crash never leaves half a file.
        juce::TemporaryFile temporary(file, juce::TemporaryFile::useHiddenFile);
        {
            // The inner scope closes the stream before the rename.
            juce::FileOutputStream out(temporary.getFile());
            if (out.failedToOpen())
                return;
            out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
            out.flush();
            if (out.getStatus().failed())
                return;
        }
        temporary.overwriteTargetFileWithTemporary();
    }
    catch (...)
    {
    }
}

juce::String getVersionEndpoint()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable(versionUrlVariable, {}).trim();
    return fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String(defaultVersionUrl);
}

juce::int64 getCheckIntervalMs()
{
    const auto text = juce::SystemStats::getEnvironmentVariable(intervalVariable, {}).trim();
    if (text.isEmpty())
        return defaultIntervalMs;
    // Text that is not a number gives 0 and a negative value is clamped to 0; with an interval of
    // 0, every unforced request runs a check.
    const long long value = std::strtoll(text.toRawUTF8(), nullptr, 10);
    return value < 0 ? 0 : (juce::int64) value;
}

juce::String encodeForBrowser(const juce::String& address)
{
    // Characters a URL may carry as they are and that mean nothing special inside the double quotes
    // of the shell command the browser is started with. Everything else ($, `, ", \, spaces, controls,
    // bytes of non-ASCII characters) is percent-encoded.
    static const char* const safe = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                    "-._~:/?#[]@!&'()*+,;=%";
    static const char* const hex = "0123456789ABCDEF";

    // toStdString gives UTF-8, so é becomes %C3%A9 and a space becomes %20. Because % is in the
    // safe set, existing escapes pass through unchanged.
    const auto utf8 = address.toStdString();
    std::string out;
    out.reserve(utf8.size());
    for (const unsigned char c : utf8)
    {
        // The zero check is needed because strchr finds the string's terminator when asked for 0.
        if (c != 0 && std::strchr(safe, c) != nullptr)
        {
            out += (char) c;
        }
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    return juce::String(out);
}

juce::String chooseDownloadAddress(bool updateAvailable, const juce::String& storedDownloadUrl)
{
    auto address = updateAvailable ? storedDownloadUrl.trim() : juce::String();
    if (!address.startsWithIgnoreCase("https://"))
        address = defaultDownloadPage;
    return encodeForBrowser(address);
}

InFlightReaper::~InFlightReaper()
{
    joinAll();
}

void InFlightReaper::adopt(std::thread thread)
{
    std::lock_guard<std::mutex> lock(mutex);
    threads.push_back(std::move(thread));
}

void InFlightReaper::joinAll()
{
    std::vector<std::thread> toJoin;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The list is swapped out under the lock and joined outside it, so adopt is never blocked
        // by a join; threads adopted meanwhile wait for the next call.
        toJoin.swap(threads);
    }
    for (auto& thread : toJoin)
        if (thread.joinable())
            thread.join();
}

size_t InFlightReaper::size() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return threads.size();
}

InFlightReaper& inFlightReaper()
{
    // The cache lock must outlive the reaper, whose destructor waits for workers that may still save.
    cacheFileLock();
    static InFlightReaper reaper;
    return reaper;
}

Checker::Checker() : state(std::make_shared<TaskState>())
{
    // This forces the reaper to be constructed before any Checker, so a static Checker is
    // destroyed before the reaper joins.
    inFlightReaper();
}

Checker::~Checker()
{
    shutdown();
}

// Returns true only when a worker thread was started. A cached time in the future counts as stale;
// with a one-day interval and a check one hour ago, the request returns false.
bool Checker::request(bool force, const juce::String& versionRunning, Completion onComplete)
{
    if (state->cancelled.load())
        return false;

    if (!force)
    {
        const auto cache = loadCache();
        const auto now = juce::Time::currentTimeMillis();
        if (cache.lastCheckedAtMs > 0 && cache.lastCheckedAtMs <= now &&
            now - cache.lastCheckedAtMs < getCheckIntervalMs())
            return false;
    }

    // The atomic exchange lets only one of two concurrent requests claim the worker.
    if (state->running.exchange(true))
        return false;

    std::lock_guard<std::mutex> lock(workerMutex);
    if (worker.joinable())
        inFlightReaper().adopt(std::move(worker));
    try
    {
        worker = std::thread(runWorker, state, versionRunning, std::move(onComplete));
    }
    catch (...)
    {
        // Running is reset so that a later request can try again.
        state->running.store(false);
        return false;
    }
    return true;
}

void Checker::shutdown()
{
    // Cancelled is never cleared, so every request after shutdown returns false. shutdown never
    // joins; the reaper does that at exit.
    state->cancelled.store(true);
    {
        // Breaks off a request still waiting for the network; the worker then ends by itself.
        std::lock_guard<std::mutex> lock(state->streamMutex);
        if (state->activeStream != nullptr)
            state->activeStream->cancel();
    }
    std::lock_guard<std::mutex> lock(workerMutex);
    if (worker.joinable())
        inFlightReaper().adopt(std::move(worker));
}

Cache Checker::runCheck(TaskState& taskState, const juce::String& versionRunning)
{
    auto working = loadCache();
    // The time is taken before the fetch, so it records when the attempt started.
    const auto now = juce::Time::currentTimeMillis();

    juce::MemoryBlock body;
    juce::String reason;
    const bool fetched = fetchBody(taskState, getVersionEndpoint(), body, reason);
    const bool haveBody = fetched && body.getSize() > 0;
    // Returning here skips saving, so the cache keeps its earlier time and the next request
    // retries.
    if (!haveBody && taskState.cancelled.load())
        return working; // broken off by a closing window: not an attempt worth remembering

    // The earlier answer stays; the failure is kept beside it, so it never reads as "up to date".
    working.lastCheckedAtMs = now;
    // A fetch that succeeds with zero bytes is recorded as "the answer was empty" rather than with
    // the fetch's reason.
    working.lastError = haveBody ? juce::String() : (fetched ? juce::String("the answer was empty") : reason);
    if (haveBody)
    {
        const auto answer = readVersionAnswer(body.getData(), body.getSize());
        if (answer.valid)
        {
            working.remoteVersion = answer.version;
            working.notes = answer.notes;
            working.downloadUrl = answer.downloadUrl;
            // The version, notes, address and update flag change only for a valid answer;
            // otherwise the earlier values remain beside the new error.
            working.updateAvailable = isNewerVersion(versionRunning, answer.version);
        }
        else
            working.lastError = "the answer is not a version description";
    }
    saveCache(working);
    return working;
}
} // namespace UpdateCheck
