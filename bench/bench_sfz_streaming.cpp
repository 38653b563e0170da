// Big SFZ libraries with streamed samples. Writes a library once to a folder (by default 88 keys x 8 velocity
// layers x 10 s stereo 24-bit WAV at 44.1 kHz, about 1.9 GB), then through the processor:
//   1. opens it with the files out of the page cache: wall time and resident memory (and again with the files
//      in the page cache, which leaves the decoding alone);
//   2. load + one note, the way a player tries an instrument: wall time and resident memory;
//   3. renders a song over every key and layer offline, streamed and with every sample whole in memory, and
//      checks the two renders are identical;
//   4. plays dense MIDI in real time (processBlock paced at the block rate, files out of the page cache) and
//      counts frames that came late from disk and blocks over their period.
//
// Usage: bench_sfz_streaming [--keys N] [--layers N] [--seconds S] [--format wav|flac] [--folder DIR]
//                            [--song S] [--paced S] [--preload FRAMES] [--skip-memory-render]
// The folder is kept when given (and reused when its files are there), deleted otherwise.

#include "core/PluginProcessor.h"
#include "engine/Retirement.h"
#include "sfz/SfzSampleStore.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>

namespace
{
struct Options
{
    int keys = 88, layers = 8;
    double seconds = 10.0;
    juce::String format = "wav";
    juce::File folder;
    bool keep = false;
    double songSeconds = 40.0;
    double pacedSeconds = 60.0;
    bool memoryRender = true;
};

constexpr double rate = 44100.0;
constexpr int firstKey = 21;

double residentMb()
{
    juce::StringArray lines;
    lines.addLines(juce::File("/proc/self/status").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith("VmRSS:"))
            return line.fromFirstOccurrenceOf(":", false, false).trim().getDoubleValue() / 1024.0;
    return 0.0;
}

double threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1.0e-9;
}

// CPU seconds of every thread of the process (the load runs on its own thread).
double processCpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1.0e-9;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

juce::String sampleName(int key, int layer, const Options& o)
{
    return "k" + juce::String(key) + "_v" + juce::String(layer) + "." + o.format;
}

// A decaying tone with a little noise, different for every key and layer.
void writeSample(const juce::File& file, int key, int layer, const Options& o)
{
    const int frames = (int)(o.seconds * rate);
    juce::AudioBuffer<float> data(2, frames);
    const double hz = 440.0 * std::pow(2.0, (key - 69) / 12.0);
    juce::Random random(key * 131 + layer);
    const float level = 0.2f + 0.08f * (float)layer;
    for (int i = 0; i < frames; ++i)
    {
        const float decay = (float)std::exp(-1.5 * i / rate);
        const float tone = (float)std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / rate);
        data.setSample(0, i, level * decay * (tone + 0.02f * (random.nextFloat() - 0.5f)));
        data.setSample(1, i, level * decay * (0.9f * tone + 0.02f * (random.nextFloat() - 0.5f)));
    }
    std::unique_ptr<juce::AudioFormat> format;
    if (o.format == "flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(stream.get(), rate, 2, 24, {}, 0));
    if (writer == nullptr)
        return;
    stream.release();
    writer->writeFromAudioSampleBuffer(data, 0, frames);
}

// The instrument and its samples; files already there are kept.
juce::File writeLibrary(const Options& o, juce::int64& bytes)
{
    o.folder.createDirectory();
    juce::String text = "<control> default_path=samples/\n";
    bytes = 0;
    const double started = now();
    int written = 0;
    for (int k = 0; k < o.keys; ++k)
    {
        const int key = firstKey + k;
        for (int layer = 0; layer < o.layers; ++layer)
        {
            const int lo = layer * 127 / o.layers + 1, hi = (layer + 1) * 127 / o.layers;
            const auto file = o.folder.getChildFile("samples").getChildFile(sampleName(key, layer, o));
            if (!file.existsAsFile())
            {
                file.getParentDirectory().createDirectory();
                writeSample(file, key, layer, o);
                ++written;
            }
            bytes += file.getSize();
            text << "<region> sample=" << sampleName(key, layer, o) << " key=" << key << " lovel=" << lo
                 << " hivel=" << hi << "\n";
        }
    }
    if (written > 0)
        std::printf("wrote %d samples in %.1f s\n", written, now() - started);
    const auto sfz = o.folder.getChildFile("library.sfz");
    sfz.replaceWithText(text);
    return sfz;
}

// Takes the library's files out of the page cache, so the next reads come from the disk.
void evictFromPageCache(const Options& o)
{
    for (const auto& entry : juce::RangedDirectoryIterator(o.folder, true, "*", juce::File::findFiles))
    {
        const int fd = ::open(entry.getFile().getFullPathName().toRawUTF8(), O_RDONLY);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

struct Player
{
    CantrelAudioProcessor processor{CantrelAudioProcessor::Startup::headless};
    juce::AudioBuffer<float> block{2, 512};
    juce::MidiBuffer midi;

    Player(bool offline)
    {
        processor.setPlayConfigDetails(0, 2, rate, 512);
        processor.setNonRealtime(offline);
        processor.prepareToPlay(rate, 512);
        midi.ensureSize(4096);
    }

    bool load(const juce::File& sfz)
    {
        processor.startBackgroundRestore(sfz.getFullPathName(), 0, 0);
        processor.waitForBackgroundRestore(std::numeric_limits<int>::max());
        auto& engine = processor.getEngine();
        return engine.getKind() == EngineKind::sfz;
    }

    void render(const std::vector<juce::MidiMessage>& messages)
    {
        midi.clear();
        for (const auto& m : messages)
            midi.addEvent(m, 0);
        processor.processBlock(block, midi);
    }

    uint64_t late()
    {
        auto& engine = processor.getEngine();
        const juce::ScopedLock sl(engine.getLock());
        return engine.getLateStreamFrames();
    }
};

// One note-on and its note-off per key and layer, spread over the song, chords of four.
std::vector<std::vector<juce::MidiMessage>> songEvents(const Options& o, int blocks)
{
    std::vector<std::vector<juce::MidiMessage>> events((size_t)blocks);
    const int notes = o.keys * o.layers;
    const int groups = (notes + 3) / 4;
    const int spacing = std::max(1, (blocks - 200) / std::max(1, groups));
    for (int n = 0; n < notes; ++n)
    {
        const int key = firstKey + (n * 7) % o.keys;
        const int layer = (n / o.keys) % o.layers;
        const int velocity = std::min(127, layer * 127 / o.layers + 4);
        const int at = (n / 4) * spacing;
        events[(size_t)std::min(blocks - 1, at)].push_back(
            juce::MidiMessage::noteOn(1, key, (juce::uint8)velocity));
        events[(size_t)std::min(blocks - 1, at + 40)].push_back(juce::MidiMessage::noteOff(1, key));
    }
    return events;
}

juce::AudioBuffer<float> renderSong(const juce::File& sfz, const Options& o, double& seconds,
                                    double& loadSeconds, double& peakMb)
{
    const int blocks = (int)(o.songSeconds * rate / 512);
    const auto events = songEvents(o, blocks);
    juce::AudioBuffer<float> out(2, blocks * 512);
    Player player(true);
    const double loadStart = now();
    if (!player.load(sfz))
        std::printf("the library did not load\n");
    loadSeconds = now() - loadStart;
    const double start = now();
    for (int b = 0; b < blocks; ++b)
    {
        player.render(events[(size_t)b]);
        for (int c = 0; c < 2; ++c)
            out.copyFrom(c, b * 512, player.block, c, 0, 512);
    }
    seconds = now() - start;
    peakMb = residentMb();
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        const juce::String value = i + 1 < argc ? juce::String(argv[i + 1]) : juce::String();
        if (arg == "--keys")
            o.keys = juce::jlimit(1, 88, value.getIntValue()), ++i;
        else if (arg == "--layers")
            o.layers = juce::jlimit(1, 16, value.getIntValue()), ++i;
        else if (arg == "--seconds")
            o.seconds = std::max(0.5, value.getDoubleValue()), ++i;
        else if (arg == "--format")
            o.format = value == "flac" ? "flac" : "wav", ++i;
        else if (arg == "--folder")
            o.folder = juce::File::getCurrentWorkingDirectory().getChildFile(value), o.keep = true, ++i;
        else if (arg == "--song")
            o.songSeconds = std::max(5.0, value.getDoubleValue()), ++i;
        else if (arg == "--paced")
            o.pacedSeconds = std::max(0.0, value.getDoubleValue()), ++i;
        else if (arg == "--preload")
            SfzSampleStore::setPreloadFrames(std::max(1, value.getIntValue())), ++i;
        else if (arg == "--skip-memory-render")
            o.memoryRender = false;
        else
        {
            std::printf("unknown argument %s\n", argv[i]);
            return 1;
        }
    }
    if (o.folder == juce::File())
        o.folder =
            juce::File::getSpecialLocation(juce::File::tempDirectory)
                .getChildFile("sondrel-bench-sfz-" + juce::String::toHexString(juce::Random().nextInt64()));

    juce::int64 bytes = 0;
    const auto sfz = writeLibrary(o, bytes);
    std::printf(
        "library: %d keys x %d layers x %.1f s stereo 24-bit %s, %d samples, %.0f MB, preload %d frames\n",
        o.keys, o.layers, o.seconds, o.format.toRawUTF8(), o.keys * o.layers, (double)bytes / 1e6,
        SfzSampleStore::getPreloadFrames());

    // 1 and 2: open, then one note.
    {
        evictFromPageCache(o);
        const double before = residentMb();
        Player player(false);
        const double start = now(), startCpu = processCpu();
        const bool ok = player.load(sfz);
        const double opened = now() - start, openCpu = processCpu() - startCpu;
        const double afterOpen = residentMb();
        std::printf(
            "open (files out of the page cache): %s in %.3f s (%.3f s CPU), resident %.0f MB (%.0f MB more "
            "than before)\n",
            ok ? "loaded" : "FAILED", opened, openCpu, afterOpen, afterOpen - before);
        // One second of the note, paced as an audio device would call.
        const auto noteStart = std::chrono::steady_clock::now();
        player.render({juce::MidiMessage::noteOn(1, 60, (juce::uint8)100)});
        for (int b = 1; b < 86; ++b)
        {
            std::this_thread::sleep_until(noteStart + std::chrono::duration<double>(b * 512.0 / rate));
            player.render({});
        }
        std::printf("load + one note (1 s in real time): note sounding %.3f s after the load began, resident %.0f MB, "
                    "late frames %llu\n",
                    opened, residentMb(), (unsigned long long)player.late());
    }
    Retirement::waitUntilFreed();
    SfzSampleStore::waitUntilIdle();
    {
        // The same open with the files in the page cache: what is left is decoding, not the disk.
        Player player(false);
        const double start = now(), startCpu = processCpu();
        const bool ok = player.load(sfz);
        std::printf("open (files in the page cache): %s in %.3f s (%.3f s CPU)\n", ok ? "loaded" : "FAILED",
                    now() - start, processCpu() - startCpu);
    }
    Retirement::waitUntilFreed();
    SfzSampleStore::waitUntilIdle();

    // 3: a song over every key and layer, streamed and all in memory.
    double streamedSeconds = 0.0, streamedLoad = 0.0, streamedMb = 0.0;
    const auto streamed = renderSong(sfz, o, streamedSeconds, streamedLoad, streamedMb);
    std::printf("offline song, streamed: %.1f s of audio in %.2f s (load %.2f s), resident %.0f MB\n",
                o.songSeconds, streamedSeconds, streamedLoad, streamedMb);
    Retirement::waitUntilFreed();
    SfzSampleStore::waitUntilIdle();
    if (o.memoryRender)
    {
        const int preload = SfzSampleStore::getPreloadFrames();
        SfzSampleStore::setPreloadFrames(std::numeric_limits<int>::max() / 2);
        double memorySeconds = 0.0, memoryLoad = 0.0, memoryMb = 0.0;
        const auto whole = renderSong(sfz, o, memorySeconds, memoryLoad, memoryMb);
        SfzSampleStore::setPreloadFrames(preload);
        Retirement::waitUntilFreed();
        int differing = 0;
        float largest = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < whole.getNumSamples(); ++i)
            {
                const float d = std::abs(whole.getSample(c, i) - streamed.getSample(c, i));
                differing += d != 0.0f ? 1 : 0;
                largest = std::max(largest, d);
            }
        std::printf("offline song, all in memory: %.2f s (load %.2f s), resident %.0f MB\n", memorySeconds,
                    memoryLoad, memoryMb);
        std::printf("streamed render %s the all-in-memory one (%d samples differ, largest difference %g)\n",
                    differing == 0 ? "IDENTICAL to" : "DIFFERS from", differing, (double)largest);
    }

    // 4: real time, paced at the block rate.
    if (o.pacedSeconds > 0.0)
    {
        evictFromPageCache(o);
        Player player(false);
        player.load(sfz);
        const int blocks = (int)(o.pacedSeconds * rate / 512);
        const double period = 512.0 / rate;
        juce::Random random(7);
        std::vector<std::pair<int, int>> offs; // block, key
        int overPeriod = 0, notes = 0, slowestBlock = 0;
        double slowest = 0.0, slowestCpu = 0.0;
        long faults = 0, majorFaults = 0, faultsInSlowest = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b)
        {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(b * period));
            std::vector<juce::MidiMessage> messages;
            // About twelve notes a second, each held up to two seconds, over the whole keyboard and every
            // layer.
            for (int n = 0; n < 2; ++n)
                if (random.nextInt(14) == 0)
                {
                    const int key = firstKey + random.nextInt(o.keys);
                    messages.push_back(
                        juce::MidiMessage::noteOn(1, key, (juce::uint8)(1 + random.nextInt(127))));
                    offs.emplace_back(b + 20 + random.nextInt(150), key);
                    ++notes;
                }
            for (auto it = offs.begin(); it != offs.end();)
                if (it->first <= b)
                {
                    messages.push_back(juce::MidiMessage::noteOff(1, it->second));
                    it = offs.erase(it);
                }
                else
                    ++it;
            rusage u0{}, u1{};
            getrusage(RUSAGE_THREAD, &u0);
            const double t0 = now(), c0 = threadCpu();
            player.render(messages);
            const double spent = now() - t0;
            getrusage(RUSAGE_THREAD, &u1);
            faults += u1.ru_minflt - u0.ru_minflt;
            majorFaults += u1.ru_majflt - u0.ru_majflt;
            if (threadCpu() - c0 > slowestCpu)
                slowestCpu = threadCpu() - c0, faultsInSlowest = u1.ru_minflt - u0.ru_minflt;
            if (spent > slowest)
                slowest = spent, slowestBlock = b;
            overPeriod += spent > period ? 1 : 0;
        }
        std::printf(
            "real time, %.0f s paced, %d notes, files out of the page cache: %llu frames late from disk, "
            "%d of %d blocks over their period, slowest block %.2f ms (block %d; period %.2f ms; most CPU in "
            "a block %.2f ms), cache %.0f MB\n",
            o.pacedSeconds, notes, (unsigned long long)player.late(), overPeriod, blocks, slowest * 1000.0,
            slowestBlock, period * 1000.0, slowestCpu * 1000.0, (double)SfzSampleStore::cachedBytes() / 1e6);
        std::printf("page faults on the audio thread: %ld minor (%ld in the block of most CPU), %ld major\n",
                    faults, faultsInSlowest, majorFaults);
    }

    if (!o.keep)
        o.folder.deleteRecursively();
    return 0;
}
