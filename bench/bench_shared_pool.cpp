// Processors of one process loading the same SoundFont at the same moment: one reads the sample pool, the
// others wait for it and share it. Runs itself twice, with one processor and with four loading at once
// (each run in a fresh process, so each peak is its own), and prints the load times, both peaks and their
// ratio.
//
// Usage: bench_shared_pool [bank.sf2]   (default: FluidR3_GM.sf2, Debian fluid-soundfont-gm)
// Goal: peak memory with four processors loading at once within 10% of one.

#include "core/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Child mode: `count` processors start loading `bank` together; prints "<seconds> <peak kB>".
int loadTogether(const juce::File& bank, int count)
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
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juceRuntime;
        std::vector<std::unique_ptr<CantrelAudioProcessor>> processors;
        for (int i = 0; i < count; ++i)
            processors.push_back(
                std::make_unique<CantrelAudioProcessor>(CantrelAudioProcessor::Startup::headless));
        const auto start = std::chrono::steady_clock::now();
        for (auto& processor : processors)
            processor->startBackgroundRestore(bank.getFullPathName(), 0, 0);
        for (auto& processor : processors)
        {
            if (!processor->waitForBackgroundRestore(120000) ||
                processor->getEngine().getKind() == EngineKind::none)
            {
                std::fprintf(stderr, "%s\n", processor->getStatusText().toRawUTF8());
                result = 1;
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.3f %ld\n", seconds, peakKilobytes());
    }
    home.deleteRecursively();
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::File bank(argc > 1 ? argv[1] : "/usr/share/sounds/sf2/FluidR3_GM.sf2");
    if (!bank.existsAsFile())
    {
        std::fprintf(stderr, "missing %s (package fluid-soundfont-gm)\n", bank.getFullPathName().toRawUTF8());
        return 1;
    }
    if (argc > 2)
        return loadTogether(bank, juce::jmax(1, std::atoi(argv[2])));

    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    double seconds[2] = {};
    long peak[2] = {};
    const int counts[2] = {1, 4};
    for (int i = 0; i < 2; ++i)
    {
        juce::ChildProcess child;
        if (!child.start(juce::StringArray{self, bank.getFullPathName(), juce::String(counts[i])}))
            return 1;
        const auto output = child.readAllProcessOutput().trim();
        if (child.getExitCode() != 0 ||
            std::sscanf(output.toRawUTF8(), "%lf %ld", &seconds[i], &peak[i]) != 2)
        {
            std::fprintf(stderr, "run with %d failed: %s\n", counts[i], output.toRawUTF8());
            return 1;
        }
    }
    std::printf("bank %s (%.1f MB)\n", bank.getFullPathName().toRawUTF8(), bank.getSize() / 1.0e6);
    std::printf("one processor:          load %.3f s, peak memory %ld kB\n", seconds[0], peak[0]);
    std::printf("four loading at once:   load %.3f s, peak memory %ld kB\n", seconds[1], peak[1]);
    std::printf("peak with four / peak with one: %.3f (goal: at most 1.10)\n",
                (double)peak[1] / (double)peak[0]);
    return 0;
}
