// Importing a large instrument through the window: how long the copy takes and how long the message
// thread is ever kept busy meanwhile (the window freezes for that long).
//
// Usage: bench_import [megabytes, default 500]
// Writes an SFZ instrument with that much WAV sample data into a temporary folder, imports it through a
// headless editor under a temporary home, and prints the import time, the longest single message-thread
// task and the number of progress texts shown.

#include "editor/PluginEditor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstdlib>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// A mono 16-bit WAV of `megabytes` of noise (noise, so no file system can store it sparsely).
bool writeWav(const juce::File& file, int megabytes)
{
    juce::WavAudioFormat format;
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), 44100.0, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    juce::AudioBuffer<float> block(1, 1 << 16);
    juce::Random random(1);
    for (int i = 0; i < block.getNumSamples(); ++i)
        block.setSample(0, i, random.nextFloat() - 0.5f);
    const juce::int64 frames = (juce::int64)megabytes * 1024 * 1024 / 2;
    for (juce::int64 written = 0; written < frames; written += block.getNumSamples())
        if (!writer->writeFromAudioSampleBuffer(
                block, 0, (int)std::min<juce::int64>(block.getNumSamples(), frames - written)))
            return false;
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const auto scratch =
        juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getChildFile("sondrel-bench-import-" + juce::String(juce::Time::currentTimeMillis()));
    scratch.createDirectory();
    // Never the real home: the library and its copies go to the scratch folder.
    setenv("HOME", scratch.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", scratch.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    setenv("TALLOWMERE_VERSION_URL", scratch.getChildFile("none.json").getFullPathName().toRawUTF8(), 1);

    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        const auto source = scratch.getChildFile("source");
        const int files = std::max(1, megabytes / 100);
        source.getChildFile("samples").createDirectory();
        juce::String text;
        for (int i = 0; i < files; ++i)
        {
            const auto name = "samples/layer" + juce::String(i) + ".wav";
            if (!writeWav(source.getChildFile(name), megabytes / files))
            {
                std::fprintf(stderr, "could not write the samples\n");
                scratch.deleteRecursively();
                return 1;
            }
            text << "<region> sample=" << name << " lokey=" << i * 8 << " hikey=" << i * 8 + 7 << "\n";
        }
        const auto sfz = source.getChildFile("Big.sfz");
        sfz.replaceWithText(text);

        {
            CantrelAudioProcessor processor;
            std::unique_ptr<CantrelAudioProcessorEditor> editor(
                dynamic_cast<CantrelAudioProcessorEditor*>(processor.createEditorIfNeeded()));
            juce::StringArray progressTexts;
            const auto start = juce::Time::getMillisecondCounterHiRes();
            editor->importDraggedFiles({sfz.getFullPathName()});
            double longestTaskMs = 0.0;
            while (editor->isImportingSoundFonts())
            {
                const auto before = juce::Time::getMillisecondCounterHiRes();
                const bool dispatched = juce::dispatchNextMessageOnSystemQueue(true);
                longestTaskMs = std::max(longestTaskMs, juce::Time::getMillisecondCounterHiRes() - before);
                const auto status = processor.getStatusText();
                if (status.startsWith("Importing") && !progressTexts.contains(status))
                    progressTexts.add(status);
                if (!dispatched)
                    juce::Thread::sleep(1);
            }
            const auto totalMs = juce::Time::getMillisecondCounterHiRes() - start;
            processor.waitForBackgroundRestore(60000);
            const bool imported = processor.getImportedLibraries().size() == 1;
            std::printf("imported %d MB in %d files: %s\n", megabytes, files, imported ? "yes" : "NO");
            std::printf("import time            %.0f ms (%.0f MB/s)\n", totalMs,
                        megabytes / (totalMs / 1000.0));
            std::printf("longest message task   %.1f ms\n", longestTaskMs);
            std::printf("progress texts shown   %d (last: %s)\n", progressTexts.size(),
                        progressTexts.isEmpty() ? "" : progressTexts[progressTexts.size() - 1].toRawUTF8());
            result = imported ? 0 : 1;
            editor.reset();
        }
    }
    scratch.deleteRecursively();
    return result;
}
