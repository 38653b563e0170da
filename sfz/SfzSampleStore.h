#pragma once

// SFZ samples as voices read them. A sample file keeps only its first frames in memory from the moment it is
// loaded (the preload); the streaming thread decodes the rest in chunks when a voice starts to play it, into
// memory that voices read without locks. Samples are shared by every instrument of the process that loads
// the same file, and so is what the streaming thread has read of them: the sample cache, held to a budget.

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct ParsedSfzRegion;

// A loop stored in a sample file, in frames, end exclusive; -1 when the file has none.
struct SfzSampleLoop
{
    int start = -1;
    int end = -1;
    bool present() const { return start >= 0 && end > start; }
};

// The frames of a streamed sample, filled from the front by the streaming thread in chunks that are taken
// only as frames are decoded, never from the length a header claims. The table of chunk pointers is sized
// once from that (bounded) length, so voices reading without locks never see it move; a chunk is written
// before `ready` covers it and freed only with the whole body.
struct SfzSampleBody
{
    static constexpr int chunkShift = 14;
    static constexpr int chunkFrames = 1 << chunkShift;

    // Throws std::bad_alloc when even the table cannot be had.
    SfzSampleBody(int frames, int channels);
    ~SfzSampleBody();
    SfzSampleBody(const SfzSampleBody&) = delete;
    SfzSampleBody& operator=(const SfzSampleBody&) = delete;

    int chunkCount = 0;
    int channelCount = 1;
    std::unique_ptr<float*[]> chunks[2];
    juce::int64 bytes = 0;     // chunk memory taken so far (the streaming thread's alone)
    std::atomic<int> ready{0}; // leading frames present
};

class SfzSample
{
  public:
    // A sample held whole in memory (built-in sources, tests, benchmarks): nothing is ever streamed.
    static std::shared_ptr<const SfzSample> inMemory(std::shared_ptr<const juce::AudioBuffer<float>> data,
                                                     double sampleRate, SfzSampleLoop loop = {});
    // A sample of which only `head` is in memory and the rest of its `totalFrames` never arrives: what voices
    // meet when the disk stops answering.
    static std::shared_ptr<const SfzSample> preloadOnly(std::shared_ptr<const juce::AudioBuffer<float>> head,
                                                        int totalFrames, double sampleRate);
    ~SfzSample();
    SfzSample(const SfzSample&) = delete;
    SfzSample& operator=(const SfzSample&) = delete;

    int getNumFrames() const { return frames; }
    int getNumChannels() const { return channels; }
    double getSampleRate() const { return rate; }
    SfzSampleLoop fileLoop() const { return loop; }
    const juce::File& getFile() const { return file; }
    // Frames held from the load on; the whole sample when it is short.
    int preloadFrames() const { return head != nullptr ? head->getNumSamples() : 0; }
    const juce::AudioBuffer<float>& preload() const { return *head; }
    bool isStreamed() const { return preloadFrames() < frames; }

    // What a voice may read now: frames 0 .. ready-1 of each channel (the right one is the left for mono),
    // through a table of chunks: frame k of a channel is at(table, k).
    struct Frames
    {
        const float* const* left = nullptr;
        const float* const* right = nullptr;
        int shift = 31;
        int mask = 0x7fffffff;
        int ready = 0;
        float at(const float* const* table, int k) const noexcept { return table[k >> shift][k & mask]; }
    };
    Frames available() const noexcept;
    // Reading the file failed after the load: frames beyond `available().ready` never come.
    bool unreadable() const noexcept { return failed.load(std::memory_order_acquire); }

    // A voice starts or stops playing the sample (audio thread; lock-free). While any voice plays it, what
    // has been read stays in memory; a start asks the streaming thread for the rest.
    void beginUse() const noexcept;
    void endUse() const noexcept;

    // Blocks until `count` frames are present or reading failed: offline rendering waits for the disk
    // instead of playing silence. Never called by a real-time audio thread.
    void waitForFrames(int count) const;

  private:
    friend struct SfzSampleStore;
    friend struct SfzStreamer;
    SfzSample() = default;

    void setHead(std::shared_ptr<const juce::AudioBuffer<float>> data);

    std::shared_ptr<const juce::AudioBuffer<float>> head;
    const float* headTable[2] = {nullptr, nullptr}; // the preload as a one-chunk table per channel
    int frames = 0, channels = 1;
    double rate = 44100.0;
    SfzSampleLoop loop;
    juce::File file;
    juce::int64 fileSize = 0, fileTime = 0; // the file as it was loaded: a changed file is not read on
    int formatIndex = 0;                    // the registered format that opened it

    mutable std::atomic<SfzSampleBody*> body{nullptr}; // owned; replaced and freed by the streaming thread
    mutable std::atomic<int> users{0};
    mutable std::atomic<bool> requested{false};
    mutable std::atomic<uint64_t> lastUse{0};
    mutable std::atomic<bool> failed{false};
    bool registered = false;
};

// The process's sample files and the thread that streams them.
struct SfzSampleStore
{
    // Frames decoded at load (default 8192), beyond what a region's offset skips.
    static void setPreloadFrames(int frames);
    static int getPreloadFrames();
    // Memory streamed frames may take (default 512 MiB): frames of samples no voice plays go first, least
    // recently used first; a stream that would pass it even so stops, and its voices end where its frames
    // do. Preloads and streamed frames together stay within the memory limit as well.
    static void setCacheBudget(juce::int64 bytes);
    static juce::int64 getCacheBudget();
    // Memory held now by streamed frames, and the sample files loaded by any instrument of the process.
    static juce::int64 cachedBytes();
    static int loadedSamples();

    // The furthest frame a region may start at: its offset, offset_random and offsets on controllers.
    static juce::int64 furthestStart(const ParsedSfzRegion& region);

    // What bounds one instrument's load: the instrument (for the message), the memory it may still take
    // (the preloads are taken from it) and the flag of a newer request that cancels it (may be null).
    struct LoadBounds
    {
        const juce::File& instrument;
        std::atomic<juce::int64>& budget;
        const std::atomic<bool>* cancel = nullptr;
    };

    // Reads the file's header and its first frames (through `startFrame` plus the preload), or shares the
    // sample another instrument loaded from the same unchanged file. `formats` are tried in order. On
    // failure returns null with the sentence for the user in `error` (none when the load was cancelled).
    static std::shared_ptr<const SfzSample> open(juce::AudioFormatManager& formats, const juce::File& file,
                                                 juce::int64 startFrame, LoadBounds bounds,
                                                 juce::String& error);

    // One file for openAll, and what came of it: the sample, or the sentence for the user in `error`.
    struct OpenRequest
    {
        juce::File file;
        juce::int64 startFrame = 0;
        std::shared_ptr<const SfzSample> sample;
        juce::String error;
    };

    // open() for every request, a few files at once on threads of their own (decoding the preloads is most
    // of an instrument's load, and one file's wait for the disk leaves the others to decode). Requests not
    // yet begun are left alone once one is refused for the memory limit or the load is cancelled.
    static void openAll(juce::AudioFormatManager& formats, std::vector<OpenRequest>& requests,
                        LoadBounds bounds);

    // Frames voices played as silence because the stream was late, since the process started (any thread).
    static uint64_t lateFrames();
    static void countLate(int frames) noexcept;

    // Where the streaming thread reports late reads and unreadable files (the engine points it at the log).
    using Reporter = void (*)(const juce::String& line);
    static void setReporter(Reporter reporter);

    // Blocks until the streaming thread has nothing left to do (tests, benchmarks).
    static void waitUntilIdle();

    // Holds the registry of samples and the streaming thread alive past static destruction, for a load left
    // behind by its closing processor.
    static std::shared_ptr<void> keepAlive();
};
