#include "sfz/SfzSampleStore.h"

#include "core/RegularFile.h"
#include "core/SharedSingleton.h"
#include "engine/LoadGuards.h"
#include "sfz/SfzOpcodes.h"
#include "sfz/SfzParser.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#include <semaphore.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// Frames read per step at load and per chunk while streaming: a chunk of a 24-bit stereo file is about
// 100 KB, so a new request never waits long behind the chunk in hand.
constexpr int loadChunkFrames = 1 << 16; // while streaming: SfzSampleBody::chunkFrames
// Threads that open an instrument's sample files at once, the loading thread among them (four a core: a
// file out of the page cache keeps its thread waiting for the disk), and the files that make another thread
// worth starting.
constexpr int loadThreadsPerCore = 4, maximumLoadThreads = 8;
constexpr size_t minimumFilesPerThread = 4;
// Requests a burst of note-ons can leave before the streaming thread takes them.
constexpr size_t requestCapacity = 4096;
// Above ordinary threads of the process (the loading thread, the freeing thread), below the audio thread,
// which is real-time anyway: a stream that waited for a compile job would be late.
constexpr int streamingNice = 0;

std::atomic<int> preloadSetting{8192};
std::atomic<juce::int64> budgetSetting{(juce::int64)512 << 20};
std::atomic<juce::int64> bodyBytes{0};
std::atomic<juce::int64> preloadBytes{0}; // preloads of the samples loaded from files
std::atomic<uint64_t> lateFrameCount{0};
std::atomic<uint64_t> lateReadCount{0};
std::atomic<uint64_t> useClock{0};
std::atomic<SfzSampleStore::Reporter> reporter{nullptr};
std::atomic<bool> storeGone{false};

void report(const juce::String& line)
{
    if (auto r = reporter.load())
        r(line);
}

// Sample data that is not a finite number (a float file holding NaN or infinity) would reach the output and
// stick in the voice filter; it is silenced as it is read.
void replaceNonFinite(float* data, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(data[i]))
            data[i] = 0.0f;
}

// The first loop stored in the file: a WAV `smpl` chunk (its end is the last frame played) or the sustain
// loop of an AIFF `INST` chunk between two markers (its end marker follows the last frame). Returned with an
// exclusive end; a loop that does not fit the sample is treated as absent.
SfzSampleLoop readSampleLoop(const juce::AudioFormatReader& reader, int frames)
{
    const auto& values = reader.metadataValues;
    SfzSampleLoop loop;
    if (values.getValue("NumSampleLoops", "0").getIntValue() < 1)
        return loop;
    juce::int64 start = -1, end = -1;
    if (values.containsKey("Loop0Start") && values.containsKey("Loop0End"))
    {
        start = values.getValue("Loop0Start", "-1").getLargeIntValue();
        end = values.getValue("Loop0End", "-1").getLargeIntValue() + 1;
    }
    else if (values.containsKey("Loop0StartIdentifier") &&
             values.getValue("Loop0Type", "0").getIntValue() != 0)
    {
        const auto markerOffset = [&values](const juce::String& identifier) -> juce::int64
        {
            const int markers = values.getValue("NumCuePoints", "0").getIntValue();
            for (int i = 0; i < markers; ++i)
                if (values.getValue("Cue" + juce::String(i) + "Identifier", {}) == identifier)
                    return values.getValue("Cue" + juce::String(i) + "Offset", "-1").getLargeIntValue();
            return -1;
        };
        start = markerOffset(values.getValue("Loop0StartIdentifier", {}));
        end = markerOffset(values.getValue("Loop0EndIdentifier", {}));
    }
    if (start >= 0 && end > start && end <= frames)
    {
        loop.start = (int)start;
        loop.end = (int)end;
    }
    return loop;
}

// Reads frames [start, start + count) of the reader into the channels at `destination`, converted to float
// the same way whether at load or while streaming, so both give identical frames.
bool readFrames(juce::AudioFormatReader& reader, float* const* destination, int channels, juce::int64 start,
                int count)
{
    if (!reader.read(destination, channels, start, count))
        return false;
    // Whole numbers always convert to finite floats: only floating-point data needs the pass.
    if (reader.usesFloatingPointData)
        for (int c = 0; c < channels; ++c)
            replaceNonFinite(destination[c], count);
    return true;
}

juce::int64 bytesOf(int frames, int channels)
{
    return (juce::int64)frames * channels * (juce::int64)sizeof(float);
}

// The stream a sample is decoded from, noting when the decoder asked for bytes past the file's end: a
// compressed file whose header claims more frames than it holds is decoded as silence from there on, and
// this is how its real end is told from silence it holds.
class EndWatch final : public juce::InputStream
{
  public:
    explicit EndWatch(std::unique_ptr<juce::InputStream> from) : source(std::move(from)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition(juce::int64 position) override { return source->setPosition(position); }
    bool isExhausted() override
    {
        const bool exhausted = source->isExhausted();
        askedPastEnd = askedPastEnd || exhausted;
        return exhausted;
    }
    int read(void* destination, int bytes) override
    {
        const int got = source->read(destination, bytes);
        askedPastEnd = askedPastEnd || (bytes > 0 && got <= 0);
        return got;
    }

    // Before a read of frames: what follows tells whether that read ran out of file.
    void watch() { askedPastEnd = false; }
    bool ranOut() { return askedPastEnd && source->getPosition() >= source->getTotalLength(); }

  private:
    std::unique_ptr<juce::InputStream> source;
    bool askedPastEnd = false;
};

// A reader of the file in the format that opened it at load, over a stream opened as a regular file.
std::unique_ptr<juce::AudioFormatReader> openReader(juce::AudioFormat& format, const juce::File& file,
                                                    EndWatch*& watch)
{
    watch = nullptr;
    auto stream = RegularFile::openStream(file);
    if (stream == nullptr)
        return nullptr;
    auto* watched = new EndWatch(std::move(stream));
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(watched, true));
    if (reader != nullptr)
        watch = watched;
    // A reader that was not made has deleted the stream it was given.
    return reader;
}

// Of `count` frames just read: how many the file really held. A read that ran out of file was filled with
// silence from where the decoder stopped, so they end after the last frame that sounds; a read that did not,
// or whose last frame sounds, holds them all.
int realEnd(EndWatch& watch, float* const* data, int channels, int count)
{
    if (!watch.ranOut())
        return count;
    for (int i = count; --i >= 0;)
        for (int c = 0; c < channels; ++c)
            if (data[c][i] != 0.0f)
                return i + 1;
    return 0;
}

// What a file of an uncompressed format can hold at most; -1 for compressed ones, which are bounded by the
// memory limit alone.
juce::int64 declaredDataBytes(const juce::AudioFormat& format, const juce::AudioFormatReader& reader)
{
    if (dynamic_cast<const juce::WavAudioFormat*>(&format) == nullptr &&
        dynamic_cast<const juce::AiffAudioFormat*>(&format) == nullptr)
        return -1;
    return reader.lengthInSamples * (juce::int64)reader.numChannels *
           (juce::int64)juce::jmax(1, (int)reader.bitsPerSample / 8);
}

// A bounded multi-producer queue (audio threads of every instance) with one consumer (the streaming thread),
// free of locks and allocations: each cell carries a sequence number that says whose turn it is.
class RequestQueue
{
  public:
    RequestQueue()
    {
        for (size_t i = 0; i < requestCapacity; ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool push(const SfzSample* sample) noexcept
    {
        size_t position = tail.load(std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = cells[position % requestCapacity];
            const size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const auto difference = (std::ptrdiff_t)sequence - (std::ptrdiff_t)position;
            if (difference == 0)
            {
                if (tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                {
                    cell.sample = sample;
                    cell.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
                return false; // full
            else
                position = tail.load(std::memory_order_relaxed);
        }
    }

    bool pop(const SfzSample*& sample) noexcept
    {
        Cell& cell = cells[head % requestCapacity];
        const size_t sequence = cell.sequence.load(std::memory_order_acquire);
        if ((std::ptrdiff_t)sequence - (std::ptrdiff_t)(head + 1) < 0)
            return false; // empty
        sample = cell.sample;
        cell.sequence.store(head + requestCapacity, std::memory_order_release);
        ++head;
        return true;
    }

  private:
    struct Cell
    {
        std::atomic<size_t> sequence{0};
        const SfzSample* sample = nullptr;
    };
    Cell cells[requestCapacity];
    std::atomic<size_t> tail{0};
    size_t head = 0; // the streaming thread's alone
};
} // namespace

SfzSampleBody::SfzSampleBody(int frames, int channels)
    : chunkCount((int)(((juce::int64)std::max(0, frames) + chunkFrames - 1) >> chunkShift)),
      channelCount(std::clamp(channels, 1, 2))
{
    for (int c = 0; c < channelCount; ++c)
        chunks[c].reset(new float*[(size_t)std::max(1, chunkCount)]());
}

SfzSampleBody::~SfzSampleBody()
{
    for (int c = 0; c < channelCount; ++c)
        for (int i = 0; i < chunkCount; ++i)
            delete[] chunks[c][(size_t)i];
}

// The registry of streamed samples and the streaming thread. One per process; the thread starts with the
// first streamed sample and stops at exit.
struct SfzStreamer
{
    std::mutex mutex;
    std::condition_variable progress; // a chunk arrived, or a sample failed
    std::unordered_map<const SfzSample*, std::weak_ptr<const SfzSample>> live;
    // Samples by file, so instruments that load the same unchanged file share them.
    std::multimap<juce::String, std::weak_ptr<const SfzSample>> byFile;

    RequestQueue requests;
    sem_t wake{};
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<int> busy{0}; // requests not taken yet plus samples being streamed

    SfzStreamer() { sem_init(&wake, 0, 0); }

    ~SfzStreamer()
    {
        storeGone.store(true);
        stopping.store(true);
        sem_post(&wake);
        if (thread.joinable())
            thread.join();
        sem_destroy(&wake);
    }

    static SfzStreamer& get()
    {
        return SharedSingleton<SfzStreamer>::get();
    }

    void start()
    {
        // Called with the mutex held.
        if (!thread.joinable())
            thread = std::thread([this] { run(); });
    }

    void request(const SfzSample& sample) noexcept
    {
        if (sample.requested.exchange(true, std::memory_order_acq_rel))
            return; // already waiting to be taken
        busy.fetch_add(1);
        if (!requests.push(&sample))
        {
            // Full: the next voice to start the sample asks again.
            sample.requested.store(false);
            busy.fetch_sub(1);
            return;
        }
        sem_post(&wake);
    }

    struct Job
    {
        std::shared_ptr<const SfzSample> sample;
        std::unique_ptr<juce::AudioFormatReader> reader;
        EndWatch* watch = nullptr; // the reader's stream
    };

    void run()
    {
        setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), streamingNice);
        juce::AudioFormatManager formats;
        formats.registerFormat(new juce::WavAudioFormat(), true);
        formats.registerFormat(new juce::AiffAudioFormat(), false);
        formats.registerFormat(new juce::FlacAudioFormat(), false);
        formats.registerFormat(new juce::OggVorbisAudioFormat(), false);

        std::vector<Job> jobs;
        auto lastHousekeeping = std::chrono::steady_clock::now();
        uint64_t reportedLate = 0;
        while (!stopping.load())
        {
            if (jobs.empty())
            {
                timespec until{};
                clock_gettime(CLOCK_REALTIME, &until);
                until.tv_nsec += 250 * 1000 * 1000;
                if (until.tv_nsec >= 1000000000)
                {
                    until.tv_sec += 1;
                    until.tv_nsec -= 1000000000;
                }
                sem_timedwait(&wake, &until);
            }
            else
                while (sem_trywait(&wake) == 0)
                {
                }
            if (stopping.load())
                break;

            takeRequests(jobs);

            // Samples that voices play come first; the others are read on for the cache when nothing waits.
            const bool anyPlayed = std::any_of(jobs.begin(), jobs.end(),
                                               [](const Job& j) { return j.sample->users.load() > 0; });
            bool finished = false;
            for (auto& job : jobs)
                if (!anyPlayed || job.sample->users.load() > 0)
                    finished = streamChunk(job, formats, jobs) || finished;
            int ended = 0;
            if (finished)
            {
                const size_t before = jobs.size();
                jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                                          [](const Job& j) { return j.sample == nullptr; }),
                           jobs.end());
                ended = (int)(before - jobs.size());
            }

            const auto now = std::chrono::steady_clock::now();
            // Work counts as done once the cache is back within its budget.
            const struct Done
            {
                SfzStreamer& streamer;
                int ended;
                ~Done()
                {
                    if (ended > 0)
                    {
                        streamer.busy.fetch_sub(ended);
                        streamer.progress.notify_all();
                    }
                }
            } done{*this, ended};
            if (finished || now - lastHousekeeping > std::chrono::milliseconds(250))
            {
                lastHousekeeping = now;
                enforceBudget(jobs);
                const uint64_t late = lateFrameCount.load();
                if (late != reportedLate)
                {
                    report("SFZ streaming: " + juce::String((juce::int64)(late - reportedLate)) +
                           " frames played as silence because samples came late from disk (" +
                           juce::String((juce::int64)lateReadCount.load()) + " late reads so far)");
                    reportedLate = late;
                }
            }
        }
    }

    void takeRequests(std::vector<Job>& jobs)
    {
        std::vector<std::shared_ptr<const SfzSample>> taken;
        int popped = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            const SfzSample* raw = nullptr;
            while (requests.pop(raw))
            {
                ++popped;
                // A sample freed since it asked is no longer in the registry.
                const auto found = live.find(raw);
                if (found == live.end())
                    continue;
                if (auto sample = found->second.lock())
                {
                    sample->requested.store(false);
                    taken.push_back(std::move(sample));
                }
            }
        }
        int added = 0;
        for (auto& sample : taken)
        {
            const bool queued =
                std::any_of(jobs.begin(), jobs.end(), [&](const Job& j) { return j.sample == sample; });
            const auto* body = sample->body.load();
            const bool complete = body != nullptr && body->ready.load() >= sample->frames;
            if (queued || complete || sample->failed.load())
                continue;
            jobs.push_back({std::move(sample), nullptr, nullptr});
            ++added;
        }
        busy.fetch_add(added - popped);
        if (popped > added)
            progress.notify_all(); // a waiter whose sample turned out complete
    }

    void fail(Job& job, const juce::String& why)
    {
        const auto& sample = *job.sample;
        if (!sample.failed.exchange(true))
            report("The sample could not be read: " + sample.file.getFileName() + " (" + why + ")");
        job.reader.reset();
        job.watch = nullptr;
        job.sample = nullptr;
        {
            // A voice waiting offline for frames that never come goes on.
            const std::lock_guard<std::mutex> lock(mutex);
        }
        progress.notify_all();
    }

    // Takes chunk `index` of the body, within the cache's budget and the memory limit (preloads counted):
    // samples no voice plays give up their frames first. False, with the job failed, when it cannot fit.
    bool takeChunk(Job& job, SfzSampleBody& body, int index, const std::vector<Job>& jobs)
    {
        const auto& sample = *job.sample;
        const int length = std::min(SfzSampleBody::chunkFrames, sample.frames - index * SfzSampleBody::chunkFrames);
        const juce::int64 bytes = bytesOf(length, body.channelCount);
        const auto fits = [&]
        {
            return bodyBytes.load() + bytes <= budgetSetting.load() &&
                   bodyBytes.load() + preloadBytes.load() + bytes <= LoadGuards::memoryLimit();
        };
        if (!fits())
            enforceBudget(jobs, bytes);
        if (!fits())
        {
            fail(job, "it would take the samples streamed from disk past their memory budget");
            return false;
        }
        float* taken[2] = {nullptr, nullptr};
        for (int c = 0; c < body.channelCount; ++c)
        {
            taken[c] = new (std::nothrow) float[(size_t)length];
            if (taken[c] == nullptr)
            {
                delete[] taken[0];
                fail(job, "out of memory");
                return false;
            }
        }
        for (int c = 0; c < body.channelCount; ++c)
            body.chunks[c][(size_t)index] = taken[c];
        body.bytes += bytes;
        bodyBytes.fetch_add(bytes);
        return true;
    }

    // Reads the next chunk of a job's sample; true when the job is over (complete or failed).
    bool streamChunk(Job& job, juce::AudioFormatManager& formats, const std::vector<Job>& jobs)
    {
        // Nobody holds the sample any more (its instrument was unloaded): it is freed rather than read on.
        if (job.sample.use_count() == 1)
        {
            job.reader.reset();
            job.sample = nullptr;
            return true;
        }
        const auto& sample = *job.sample;
        // The file must still be the one that was loaded: frames of another version would not fit the
        // preload.
        if (sample.file.getSize() != sample.fileSize ||
            sample.file.getLastModificationTime().toMilliseconds() != sample.fileTime)
        {
            fail(job, "the file changed on disk");
            return true;
        }
        auto* body = sample.body.load();
        if (body == nullptr)
        {
            // Only the table is sized from the header's length; frames take memory as they are decoded.
            std::unique_ptr<SfzSampleBody> fresh;
            try
            {
                fresh = std::make_unique<SfzSampleBody>(sample.frames, sample.channels);
            }
            catch (const std::bad_alloc&)
            {
                fail(job, "out of memory");
                return true;
            }
            const int preloaded = sample.preloadFrames();
            for (int done = 0; done < preloaded;)
            {
                const int index = done >> SfzSampleBody::chunkShift;
                if (!takeChunk(job, *fresh, index, jobs))
                {
                    bodyBytes.fetch_sub(fresh->bytes);
                    return true;
                }
                const int count = std::min(SfzSampleBody::chunkFrames, preloaded - done);
                for (int c = 0; c < fresh->channelCount; ++c)
                    std::copy_n(sample.head->getReadPointer(c, done), count, fresh->chunks[c][(size_t)index]);
                done += count;
            }
            fresh->ready.store(preloaded);
            body = fresh.release();
            sample.body.store(body);
        }
        if (job.reader == nullptr)
        {
            if (auto* format = formats.getKnownFormat(sample.formatIndex))
                job.reader = openReader(*format, sample.file, job.watch);
            if (job.reader == nullptr || job.reader->lengthInSamples != sample.frames)
            {
                fail(job, "it cannot be opened again");
                return true;
            }
        }
        const int ready = body->ready.load();
        const int index = ready >> SfzSampleBody::chunkShift;
        // One read fills the rest of one chunk.
        const int count = std::min((index + 1) * SfzSampleBody::chunkFrames, sample.frames) - ready;
        if (count > 0)
        {
            if (body->chunks[0][(size_t)index] == nullptr && !takeChunk(job, *body, index, jobs))
                return true;
            LoadGuards::beforeReading(sample.file);
            const int within = ready & (SfzSampleBody::chunkFrames - 1);
            float* destination[2] = {body->chunks[0][(size_t)index] + within,
                                     sample.channels > 1 ? body->chunks[1][(size_t)index] + within : nullptr};
            job.watch->watch();
            if (!readFrames(*job.reader, destination, sample.channels, ready, count))
            {
                fail(job, "a read failed");
                return true;
            }
            if (const int real = realEnd(*job.watch, destination, sample.channels, count);
                real < count && ready + count < sample.frames)
            {
                // The header claimed frames the file does not hold: the sample ends where its sound does.
                body->ready.store(ready + real, std::memory_order_release);
                fail(job, "it ends before the length its header claims");
                return true;
            }
            body->ready.store(ready + count, std::memory_order_release);
            {
                // Between a waiter's look at the frames and its wait: no wake-up is lost.
                const std::lock_guard<std::mutex> lock(mutex);
            }
            progress.notify_all();
        }
        if (ready + count >= sample.frames)
        {
            job.reader.reset();
            job.watch = nullptr;
            job.sample = nullptr;
            return true;
        }
        return false;
    }

    // Drops what samples no voice plays keep, least recently used first, until the cache fits its budget
    // with `headroom` bytes to spare.
    void enforceBudget(const std::vector<Job>& jobs, juce::int64 headroom = 0)
    {
        const juce::int64 budget = std::max<juce::int64>(
            0, std::min(budgetSetting.load(), LoadGuards::memoryLimit() - preloadBytes.load()) - headroom);
        if (bodyBytes.load() <= budget)
            return;
        std::vector<std::shared_ptr<const SfzSample>> candidates;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            for (const auto& [raw, weak] : live)
                if (raw->body.load() != nullptr && raw->users.load() == 0)
                    if (auto sample = weak.lock())
                        candidates.push_back(std::move(sample));
        }
        std::sort(candidates.begin(), candidates.end(),
                  [](const auto& a, const auto& b) { return a->lastUse.load() < b->lastUse.load(); });
        for (const auto& sample : candidates)
        {
            if (bodyBytes.load() <= budget)
                break;
            if (std::any_of(jobs.begin(), jobs.end(), [&](const Job& j) { return j.sample == sample; }))
                continue;
            // A voice that starts meanwhile either sees the frames gone (and asks again, playing from the
            // preload) or keeps them: its count is checked after they are taken away.
            if (sample->users.load() != 0)
                continue;
            SfzSampleBody* body = sample->body.exchange(nullptr);
            if (body == nullptr)
                continue;
            if (sample->users.load() != 0)
            {
                sample->body.store(body);
                continue;
            }
            bodyBytes.fetch_sub(body->bytes);
            delete body;
        }
        // Dropped here, outside the lock: the last reference frees its sample, which leaves the registry.
        candidates.clear();
    }
};

// ---------------------------------------------------------------------------------------------------------------

std::shared_ptr<const SfzSample> SfzSample::inMemory(std::shared_ptr<const juce::AudioBuffer<float>> data,
                                                     double sampleRate, SfzSampleLoop fileLoop)
{
    std::shared_ptr<SfzSample> sample(new SfzSample());
    sample->frames = data != nullptr ? data->getNumSamples() : 0;
    sample->channels = data != nullptr ? std::clamp(data->getNumChannels(), 1, 2) : 1;
    sample->setHead(std::move(data));
    sample->rate = sampleRate;
    sample->loop = fileLoop;
    return sample;
}

std::shared_ptr<const SfzSample> SfzSample::preloadOnly(std::shared_ptr<const juce::AudioBuffer<float>> data,
                                                        int totalFrames, double sampleRate)
{
    std::shared_ptr<SfzSample> sample(new SfzSample());
    sample->frames = std::max(totalFrames, data != nullptr ? data->getNumSamples() : 0);
    sample->channels = data != nullptr ? std::clamp(data->getNumChannels(), 1, 2) : 1;
    sample->setHead(std::move(data));
    sample->rate = sampleRate;
    return sample;
}

SfzSample::~SfzSample()
{
    if (registered && !storeGone.load())
    {
        auto& streamer = SfzStreamer::get();
        const std::lock_guard<std::mutex> lock(streamer.mutex);
        streamer.live.erase(this);
        const auto key = file.getFullPathName();
        for (auto [it, end] = streamer.byFile.equal_range(key); it != end;)
            it = it->second.expired() ? streamer.byFile.erase(it) : std::next(it);
    }
    if (registered && head != nullptr)
        preloadBytes.fetch_sub(bytesOf(head->getNumSamples(), head->getNumChannels()));
    if (auto* b = body.exchange(nullptr))
    {
        bodyBytes.fetch_sub(b->bytes);
        delete b;
    }
}

void SfzSample::setHead(std::shared_ptr<const juce::AudioBuffer<float>> data)
{
    head = std::move(data);
    headTable[0] = headTable[1] = nullptr;
    if (head != nullptr && head->getNumChannels() > 0)
    {
        headTable[0] = head->getReadPointer(0);
        headTable[1] = head->getNumChannels() > 1 ? head->getReadPointer(1) : headTable[0];
    }
}

SfzSample::Frames SfzSample::available() const noexcept
{
    if (const auto* b = body.load(std::memory_order_acquire))
    {
        const int ready = b->ready.load(std::memory_order_acquire);
        const float* const* left = b->chunks[0].get();
        return {left, channels > 1 ? b->chunks[1].get() : left, SfzSampleBody::chunkShift,
                SfzSampleBody::chunkFrames - 1, ready};
    }
    if (headTable[0] == nullptr)
        return {};
    return {&headTable[0], &headTable[1], 31, 0x7fffffff, head->getNumSamples()};
}

void SfzSample::beginUse() const noexcept
{
    if (!isStreamed())
        return;
    // Counted before the frames are looked at: the streaming thread frees them only when it sees no user
    // after taking them away.
    users.fetch_add(1);
    lastUse.store(useClock.fetch_add(1, std::memory_order_relaxed), std::memory_order_relaxed);
    const auto* b = body.load();
    if ((b == nullptr || b->ready.load(std::memory_order_acquire) < frames) && !failed.load())
        SfzStreamer::get().request(*this);
}

void SfzSample::endUse() const noexcept
{
    if (!isStreamed())
        return;
    lastUse.store(useClock.fetch_add(1, std::memory_order_relaxed), std::memory_order_relaxed);
    users.fetch_sub(1);
}

void SfzSample::waitForFrames(int count) const
{
    if (!isStreamed() || !registered)
        return; // nothing would ever bring the frames
    count = std::min(count, frames);
    const auto present = [&]
    {
        const auto* b = body.load();
        return failed.load() || preloadFrames() >= count || (b != nullptr && b->ready.load() >= count);
    };
    auto& streamer = SfzStreamer::get();
    std::unique_lock<std::mutex> lock(streamer.mutex);
    while (!present() && !streamer.stopping.load())
    {
        lock.unlock();
        streamer.request(*this); // again, in case the frames were dropped for the budget meanwhile
        lock.lock();
        streamer.progress.wait_for(lock, std::chrono::milliseconds(20), present);
    }
}

// ---------------------------------------------------------------------------------------------------------------

void SfzSampleStore::setPreloadFrames(int frames)
{
    preloadSetting.store(std::max(1, frames));
}

int SfzSampleStore::getPreloadFrames()
{
    return preloadSetting.load();
}

void SfzSampleStore::setCacheBudget(juce::int64 bytes)
{
    budgetSetting.store(std::max<juce::int64>(0, bytes));
    if (!storeGone.load())
        sem_post(&SfzStreamer::get().wake);
}

juce::int64 SfzSampleStore::getCacheBudget()
{
    return budgetSetting.load();
}

juce::int64 SfzSampleStore::cachedBytes()
{
    return bodyBytes.load();
}

int SfzSampleStore::loadedSamples()
{
    auto& streamer = SfzStreamer::get();
    const std::lock_guard<std::mutex> lock(streamer.mutex);
    return (int)streamer.live.size();
}

uint64_t SfzSampleStore::lateFrames()
{
    return lateFrameCount.load();
}

void SfzSampleStore::countLate(int frames) noexcept
{
    lateFrameCount.fetch_add((uint64_t)std::max(0, frames), std::memory_order_relaxed);
    lateReadCount.fetch_add(1, std::memory_order_relaxed);
}

void SfzSampleStore::setReporter(Reporter r)
{
    reporter.store(r);
}

void SfzSampleStore::waitUntilIdle()
{
    auto& streamer = SfzStreamer::get();
    while (streamer.busy.load() > 0 && !streamer.stopping.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

juce::int64 SfzSampleStore::furthestStart(const ParsedSfzRegion& region)
{
    double furthest = std::max(0, region.offset) + std::max(0.0f, region.model.offsetRandom);
    for (const auto& mod : region.model.ccModulations)
    {
        if (mod.target != SfzCcTarget::offset)
            continue;
        // The most the controller can add, over every value its curve gives.
        float most = 0.0f;
        for (int v = 0; v < 128; ++v)
        {
            const float x = (float)v / 127.0f;
            const float curved = region.model.curves != nullptr ? region.model.curves->eval(mod.curve, x)
                                                                : SfzCurveSet::builtIn(mod.curve, x);
            most = std::max(most, mod.depth * curved);
        }
        furthest += most;
    }
    return (juce::int64)std::min(std::ceil(furthest), (double)INT_MAX);
}

std::shared_ptr<const SfzSample> SfzSampleStore::open(juce::AudioFormatManager& formats,
                                                      const juce::File& file, juce::int64 startFrame,
                                                      LoadBounds bounds, juce::String& error)
{
    // Pipes and devices could block a read for good.
    if (!LoadGuards::isRegularFile(file))
    {
        error = "The sample could not be loaded: " + file.getFileName();
        return nullptr;
    }
    const juce::int64 size = file.getSize();
    const juce::int64 time = file.getLastModificationTime().toMilliseconds();
    const juce::int64 wanted = std::max<juce::int64>(0, startFrame) + preloadSetting.load();
    const auto key = file.getFullPathName();
    auto& streamer = SfzStreamer::get();
    {
        // Let go of after the lock: the last reference to a sample takes it out of the registry.
        std::vector<std::shared_ptr<const SfzSample>> seen;
        const std::lock_guard<std::mutex> lock(streamer.mutex);
        for (auto [it, end] = streamer.byFile.equal_range(key); it != end; ++it)
            if (auto existing = it->second.lock())
            {
                if (existing->fileSize == size && existing->fileTime == time &&
                    existing->preloadFrames() >= std::min<juce::int64>(wanted, existing->frames))
                    return existing;
                seen.push_back(std::move(existing));
            }
    }

    LoadGuards::beforeReading(file);
    std::unique_ptr<juce::AudioFormatReader> reader;
    EndWatch* watch = nullptr;
    int formatIndex = -1;
    for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
    {
        auto* format = formats.getKnownFormat(i);
        if (!format->canHandleFile(file))
            continue;
        reader = openReader(*format, file, watch);
        formatIndex = i;
    }
    if (reader == nullptr)
    {
        // A file swapped for a pipe or a device since the parse is no sample, whatever its name says.
        error = LoadGuards::isRegularFile(file) ? "The sample format is unsupported: " + file.getFileName()
                                                : "The sample could not be loaded: " + file.getFileName();
        return nullptr;
    }

    // A header may claim more than its file holds (a few bytes declaring gigabytes): refused before any
    // memory is taken for it.
    const auto length = reader->lengthInSamples;
    if (length < 1 || length > (juce::int64)INT_MAX ||
        declaredDataBytes(*formats.getKnownFormat(formatIndex), *reader) > size)
    {
        error = "The sample could not be loaded: " + file.getFileName();
        return nullptr;
    }
    int frames = (int)length;
    const int channels = juce::jlimit(1, 2, (int)reader->numChannels);
    const int preloaded = (int)std::min<juce::int64>(wanted, frames);
    const juce::int64 bytes = bytesOf(preloaded, channels);
    // Other files of the instrument may be taking from the same budget at the same time.
    juce::int64 left = bounds.budget.load();
    do
    {
        if (bytes > left)
        {
            error = LoadGuards::tooLargeText(bounds.instrument);
            return nullptr;
        }
    } while (!bounds.budget.compare_exchange_weak(left, left - bytes));

    std::shared_ptr<juce::AudioBuffer<float>> head;
    try
    {
        head = std::make_shared<juce::AudioBuffer<float>>(channels, preloaded);
    }
    catch (const std::bad_alloc&)
    {
        error = "The sample could not be loaded: " + file.getFileName();
        return nullptr;
    }
    for (int done = 0; done < preloaded;)
    {
        if (!LoadGuards::continueLoad(bounds.cancel, file))
            return nullptr; // a newer request wants another instrument
        const int count = std::min(loadChunkFrames, preloaded - done);
        float* destination[2] = {head->getWritePointer(0, done),
                                 channels > 1 ? head->getWritePointer(1, done) : nullptr};
        watch->watch();
        if (!readFrames(*reader, destination, channels, done, count))
        {
            error = "The sample could not be read: " + file.getFileName();
            return nullptr;
        }
        if (const int real = realEnd(*watch, destination, channels, count); real < count && done + count < frames)
        {
            // A compressed file claiming more frames than it holds: the sample is what it holds.
            frames = done + real;
            report("The sample " + file.getFileName() + " ends at frame " + juce::String(frames) +
                   ", before the " + juce::String(length) + " frames its header claims");
            if (frames < 1)
            {
                error = "The sample could not be read: " + file.getFileName();
                return nullptr;
            }
            head->setSize(channels, frames, true);
            break;
        }
        done += count;
    }

    std::shared_ptr<SfzSample> sample(new SfzSample());
    sample->frames = frames;
    sample->channels = channels;
    sample->rate = reader->sampleRate > 0.0 ? reader->sampleRate : 44100.0;
    sample->loop = readSampleLoop(*reader, frames);
    preloadBytes.fetch_add(bytesOf(head->getNumSamples(), channels));
    sample->setHead(std::move(head));
    sample->file = file;
    sample->fileSize = size;
    sample->fileTime = time;
    sample->formatIndex = formatIndex;

    sample->registered = true;
    const std::lock_guard<std::mutex> lock(streamer.mutex);
    streamer.live.emplace(sample.get(), sample);
    streamer.byFile.emplace(key, sample);
    if (sample->isStreamed())
        streamer.start();
    return sample;
}

void SfzSampleStore::openAll(juce::AudioFormatManager& formats, std::vector<OpenRequest>& requests,
                             LoadBounds bounds)
{
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    const auto work = [&]
    {
        for (size_t i; !stop.load() && (i = next.fetch_add(1)) < requests.size();)
        {
            auto& request = requests[i];
            // Nothing may escape a thread of its own: what would have ended the load ends it still.
            try
            {
                request.sample = open(formats, request.file, request.startFrame, bounds, request.error);
            }
            catch (const std::bad_alloc&)
            {
                request.sample.reset();
                request.error = LoadGuards::tooLargeText(bounds.instrument);
            }
            catch (...)
            {
                request.sample.reset();
                request.error = "The sample could not be loaded: " + request.file.getFileName();
            }
            if (request.sample == nullptr && ((bounds.cancel != nullptr && bounds.cancel->load()) ||
                                              request.error == LoadGuards::tooLargeText(bounds.instrument)))
                stop.store(true);
        }
    };
    // The loading thread works too; the others decode while it does, or wait for the disk while it decodes.
    const int cores = std::max(1, (int)std::thread::hardware_concurrency());
    const size_t helpers =
        std::min<size_t>(requests.size() / minimumFilesPerThread,
                         (size_t)std::min(loadThreadsPerCore * cores, maximumLoadThreads) - 1);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < helpers; ++t)
    {
        try
        {
            threads.emplace_back(work);
        }
        catch (...)
        {
            break; // fewer threads, or only this one
        }
    }
    work();
    for (auto& thread : threads)
        thread.join();
}

std::shared_ptr<void> SfzSampleStore::keepAlive()
{
    return SharedSingleton<SfzStreamer>::keepAlive();
}
