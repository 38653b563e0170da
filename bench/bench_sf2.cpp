// SF2 loading speed: a full tsf_load (hydra tables and the 16-bit sample pool) against the fast preset scan
// (headers only).
//
// Usage: bench_sf2 [bank.sf2] [repeats, default 5]
// Prints the best and median time of each, the load's throughput in MB/s of file, and their ratio.

#include "engine/SoundFontEngine.h"
#include "sf2/tsf.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
const char* const defaultBank = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

struct Timing
{
    double bestMs = 0.0;
    double medianMs = 0.0;
    bool ok = true;
};

// Runs `work` `repeats` times after one warm-up run (which also fills the file cache).
Timing timeRepeated(int repeats, const std::function<bool()>& work)
{
    Timing t;
    t.ok = work();
    std::vector<double> ms;
    for (int i = 0; i < repeats && t.ok; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        t.ok = work();
        const auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    if (!ms.empty())
    {
        std::sort(ms.begin(), ms.end());
        t.bestMs = ms.front();
        t.medianMs = ms[ms.size() / 2];
    }
    return t;
}

bool fullLoad(const juce::File& bank, int* presetCount)
{
    std::FILE* file = std::fopen(bank.getFullPathName().toRawUTF8(), "rb");
    if (!file)
        return false;
    const tsf_source source = tsf_stdio_source(file);
    tsf_synth* synth = tsf_load(&source);
    std::fclose(file);
    if (!synth)
        return false;
    *presetCount = synth->preset_count;
    tsf_close(synth);
    return true;
}

bool fastScan(const juce::File& bank, int* presetCount)
{
    std::vector<SoundFontEngine::PresetInfo> presets;
    juce::String error;
    if (!SoundFontEngine::scanSoundFontPresets(bank, presets, error))
        return false;
    *presetCount = (int)presets.size();
    return true;
}

// The scan writes its timing lines to the per-user log; keep them out of the real home.
void usePrivateHome()
{
    const auto home =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("sondrel-bench-home");
    home.createDirectory();
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    setenv("XDG_DATA_HOME", home.getChildFile(".local/share").getFullPathName().toRawUTF8(), 1);
}

int benchLoadAndScan(const juce::File& bank, int repeats)
{
    if (!bank.existsAsFile())
    {
        std::printf("bank not found: %s\n", bank.getFullPathName().toRawUTF8());
        return 1;
    }
    const double megabytes = (double)bank.getSize() / (1024.0 * 1024.0);
    int loadedPresets = 0, scannedPresets = 0;
    const Timing load = timeRepeated(repeats, [&] { return fullLoad(bank, &loadedPresets); });
    const Timing scan = timeRepeated(repeats, [&] { return fastScan(bank, &scannedPresets); });
    if (!load.ok || !scan.ok)
    {
        std::printf("could not %s %s\n", load.ok ? "scan" : "load", bank.getFullPathName().toRawUTF8());
        return 1;
    }
    std::printf("bank: %s (%.1f MB, %d presets loaded, %d scanned), %d runs each\n",
                bank.getFullPathName().toRawUTF8(), megabytes, loadedPresets, scannedPresets, repeats);
    std::printf("full tsf_load: best %9.2f ms, median %9.2f ms, %8.1f MB/s\n", load.bestMs, load.medianMs,
                megabytes / (load.bestMs / 1000.0));
    std::printf("fast scan:     best %9.3f ms, median %9.3f ms\n", scan.bestMs, scan.medianMs);
    std::printf("load / scan:   %.0fx (best), %.0fx (median)\n", load.bestMs / scan.bestMs,
                load.medianMs / scan.medianMs);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    usePrivateHome();
    const juce::File bank(argc > 1 ? juce::String::fromUTF8(argv[1]) : juce::String(defaultBank));
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    return benchLoadAndScan(bank, repeats);
}
