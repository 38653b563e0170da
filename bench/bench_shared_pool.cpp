// Two processors in one process loading the same SoundFont: the second takes the first one's sample pool.
// Prints the load time and the process's peak memory after each load, and the ratio of the two peaks.
//
// Usage: bench_shared_pool [bank.sf2]   (default: MuseScore_General_Full.sf2, Debian
//        musescore-general-soundfont-lossless)
// Goal: peak memory with two processors within 10% of one.

#include "core/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double loadInto(CantrelAudioProcessor& processor, const juce::File& bank)
{
    juce::String error;
    const auto start = std::chrono::steady_clock::now();
    if (!processor.getEngine().loadSoundFont(bank, 64, nullptr, error))
    {
        std::fprintf(stderr, "%s\n", error.toRawUTF8());
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main(int argc, char** argv)
{
    const juce::File bank(argc > 1 ? argv[1] : "/usr/share/sounds/sf2/MuseScore_General_Full.sf2");
    if (!bank.existsAsFile())
    {
        std::fprintf(stderr, "missing %s (package musescore-general-soundfont-lossless)\n",
                     bank.getFullPathName().toRawUTF8());
        return 1;
    }
    // The processors keep their library under the home folder: a private one, so the real one is untouched.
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
        const long before = peakKilobytes();
        auto first = std::make_unique<CantrelAudioProcessor>();
        const double firstSeconds = loadInto(*first, bank);
        const long one = peakKilobytes();
        auto second = std::make_unique<CantrelAudioProcessor>();
        const double secondSeconds = loadInto(*second, bank);
        const long two = peakKilobytes();
        std::printf("bank %s (%.1f MB)\n", bank.getFullPathName().toRawUTF8(), bank.getSize() / 1.0e6);
        std::printf("peak memory before loading: %ld kB\n", before);
        std::printf("first processor:  load %.3f s, peak memory %ld kB\n", firstSeconds, one);
        std::printf("second processor: load %.3f s, peak memory %ld kB\n", secondSeconds, two);
        std::printf("peak with two / peak with one: %.3f (goal: at most 1.10)\n", (double)two / (double)one);
    }
    home.deleteRecursively();
    return 0;
}
