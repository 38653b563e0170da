// Hostile files through the processor's own paths. Prints how long the refusal took, the process's peak
// memory and the status; run each case in a process of its own (under /usr/bin/time -v for the whole
// process's peak).
//
// Usage: bench_hostile_sample [CASE [PATH]]
//   CASE wav       an SFZ whose 2 KB WAV sample declares a data chunk of 0xFFFFFF00 bytes (default)
//        defines   an SFZ of 39 #defines, each doubling the one before (about 1 KB)
//        includes  an SFZ that includes a 1 MB file 10,000 times
//        flac      an SFZ whose 1.2 KB FLAC sample claims 2^28 frames, loaded and played for 5 s
//        flacstream the same with a preload of 1024 frames: the real end is found while streaming
//   PATH load (default), import or scan: the restore thread, the import's staging and scan, or the preset
//        scan of the library's hydration
// Goals: refused in under 1 s with under 100 MB peak memory; the FLAC played under 100 MB, its voice ended
// with a line in the log.

#include "core/DebugLog.h"
#include "core/PluginProcessor.h"
#include "library/ImportPipeline.h"
#include "sfz/SfzSampleStore.h"
#include "tests/support/HostileFiles.h"

#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void writeOverclaimingWav(const juce::File& file)
{
    juce::MemoryOutputStream out;
    out.write("RIFF", 4);
    out.writeInt((int)0xFFFFFF24u);
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(1);
    out.writeShort(2);
    out.writeInt(44100);
    out.writeInt(44100 * 4);
    out.writeShort(4);
    out.writeShort(16);
    out.write("data", 4);
    out.writeInt((int)0xFFFFFF00u);
    for (int i = 0; i < 1024; ++i)
        out.writeShort((short)i);
    file.replaceWithData(out.getData(), out.getDataSize());
}

// Plays key 60 for `seconds` through processBlock in real-time blocks, the streaming thread given time to
// read between them; returns whether a voice still sounds at the end (the last block is not silent).
bool playNote(CantrelAudioProcessor& processor, double seconds)
{
    constexpr int block = 256;
    processor.setRateAndBufferSizeDetails(44100.0, block);
    processor.prepareToPlay(44100.0, block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 0);
    float lastPeak = 0.0f;
    for (int done = 0; done < (int)(seconds * 44100.0); done += block)
    {
        buffer.clear();
        processor.processBlock(buffer, midi);
        midi.clear();
        // The disk keeps up: a silent block is a voice that ended, not a stream that came late.
        SfzSampleStore::waitUntilIdle();
        lastPeak = buffer.getMagnitude(0, block);
    }
    processor.releaseResources();
    return lastPeak > 0.0f;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::String which = argc > 1 ? argv[1] : "wav";
    const juce::String path = argc > 2 ? argv[2] : "load";
    auto home =
        juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getChildFile("sondrel-bench-home-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
    home.createDirectory();
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    setenv("XDG_DATA_HOME", home.getChildFile(".local/share").getFullPathName().toRawUTF8(), 1);
    setenv("TALLOWMERE_VERSION_URL",
           home.getChildFile("no-version-endpoint.json").getFullPathName().toRawUTF8(), 1);
    {
        const juce::ScopedJuceInitialiser_GUI juceRuntime;
        const auto sfz = home.getChildFile(which + ".sfz");
        if (which == "defines")
            hostile::writeDefineBomb(sfz);
        else if (which == "includes")
            hostile::writeIncludeFlood(sfz);
        else if (which.startsWith("flac"))
        {
            if (which == "flacstream")
                SfzSampleStore::setPreloadFrames(1024);
            const auto flac = home.getChildFile("liar.flac");
            hostile::writeLyingFlac(flac, 2500, (juce::int64)1 << 28);
            std::printf("liar.flac: %lld bytes claiming %lld frames\n", (long long)flac.getSize(),
                        (long long)1 << 28);
            sfz.replaceWithText("<region> sample=liar.flac pitch_keycenter=60\n");
        }
        else
        {
            writeOverclaimingWav(home.getChildFile("huge.wav"));
            sfz.replaceWithText("<region> sample=huge.wav\n");
        }

        CantrelAudioProcessor processor(CantrelAudioProcessor::Startup::headless);
        const long before = peakKilobytes();
        const auto start = std::chrono::steady_clock::now();
        juce::String status;
        if (path == "import")
        {
            const auto storage = home.getChildFile("storage");
            storage.createDirectory();
            std::atomic<bool> cancel{false};
            const auto outcome =
                stageAndScanImport({sfz, storage, "0123456789abcdef0123456789abcdef", {}}, {}, cancel);
            status = outcome.succeeded ? "imported" : outcome.error;
        }
        else if (path == "scan")
        {
            std::vector<SoundFontEngine::PresetInfo> presets;
            status = SoundFontEngine::scanSoundFontPresets(sfz, presets, status) ? "scanned" : status;
        }
        else
        {
            processor.startBackgroundRestore(sfz.getFullPathName(), 0, 0);
            processor.waitForBackgroundRestore(120000);
            status = processor.getStatusText();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s through %s: %s\n", which.toRawUTF8(), path.toRawUTF8(), status.toRawUTF8());
        std::printf("done in %.3f s; peak memory %ld kB (%ld kB before)\n", seconds, peakKilobytes(), before);
        if (which.startsWith("flac") && path == "load")
        {
            const bool sounding = playNote(processor, 5.0);
            SfzSampleStore::waitUntilIdle();
            const auto log = getDebugLogFile().loadFileAsString();
            const bool logged = log.contains("The sample liar.flac ends at frame") ||
                                log.contains("liar.flac (it ends before the length its header claims)");
            std::printf("played 5 s: voice %s; log %s; peak memory %ld kB\n",
                        sounding ? "still sounding" : "ended", logged ? "tells where the file ends" : "says nothing",
                        peakKilobytes());
        }
        std::printf("goal: under 1 s and under 100 MB, the process lives\n");
    }
    home.deleteRecursively();
    return 0;
}
