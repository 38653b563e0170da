// An SFZ instrument whose 2 KB WAV sample declares a data chunk of 0xFFFFFF00 bytes, loaded through the
// processor's own load path. Prints how long the refusal took, the process's peak memory and the status.
//
// Usage: bench_hostile_sample
// Goal: refused in under 1 s with under 100 MB peak memory.

#include "core/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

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
} // namespace

int main()
{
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
        writeOverclaimingWav(home.getChildFile("huge.wav"));
        const auto sfz = home.getChildFile("huge.sfz");
        sfz.replaceWithText("<region> sample=huge.wav\n");
        CantrelAudioProcessor processor(CantrelAudioProcessor::Startup::headless);
        const long before = peakKilobytes();
        const auto start = std::chrono::steady_clock::now();
        processor.startBackgroundRestore(sfz.getFullPathName(), 0, 0);
        processor.waitForBackgroundRestore(120000);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("status: %s\n", processor.getStatusText().toRawUTF8());
        std::printf("refused in %.3f s; peak memory %ld kB (%ld kB before the load)\n", seconds,
                    peakKilobytes(), before);
        std::printf("goal: under 1 s and under 100 MB\n");
    }
    home.deleteRecursively();
    return 0;
}
