// SFZ note-on cost in a very large instrument: 200,000 regions laid over every key and velocity, about a
// dozen per key and velocity, told apart by a window on controller 1 (locc1/hicc1) so exactly one region
// answers any note. Prints the CPU time of single note-ons (mean, 99th percentile, slowest) and of 8-note
// chords, with the instrument's size beside a small one of the same layout for comparison.
//
// Usage: bench_sfz_note_on [region count, default 200000]

#include "sfz/SfzParser.h"
#include "sfz/SfzState.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
using State = SoundFontEngine::SfzState;

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Figures
{
    double meanNoteUs = 0.0, p99NoteUs = 0.0, slowestNoteUs = 0.0, meanChordUs = 0.0, p99ChordUs = 0.0,
           slowestChordUs = 0.0;
    double voicesPerNote = 0.0;
    double indexMs = 0.0; // setRegions, which builds the index
};

int activeVoices(const State& state)
{
    int count = 0;
    for (const auto& voice : state.voices)
        count += voice.active ? 1 : 0;
    return count;
}

Figures run(int regionCount)
{
    constexpr double rate = 44100.0;
    juce::AudioBuffer<float> sample(1, 4410);
    for (int i = 0; i < sample.getNumSamples(); ++i)
        sample.setSample(0, i, 0.3f * (float)std::sin(i * 0.0628));
    auto shared = std::make_shared<const juce::AudioBuffer<float>>(sample);

    State state;
    state.setSampleRate(rate);
    state.setVoiceLimit(256);
    std::vector<State::RegionPtr> regions;
    regions.reserve((size_t)regionCount);
    constexpr int cells = 128 * 127;
    for (int i = 0; i < regionCount; ++i)
    {
        const int cell = i % cells, layer = i / cells;
        ParsedSfzRegion parsed;
        parsed.loKey = parsed.hiKey = parsed.pitchKeycenter = cell % 128;
        parsed.loVel = parsed.hiVel = 1 + cell / 128;
        // Controller 1 rests at 0: only the first layer of each key and velocity plays.
        parsed.model.ccRanges = {{1, layer, layer}};
        regions.push_back(
            std::make_shared<const State::Region>(State::Region::fromParsed(parsed, shared, rate)));
    }
    Figures figures;
    const double indexBegin = cpuSeconds();
    state.setRegions(std::move(regions));
    figures.indexMs = (cpuSeconds() - indexBegin) * 1e3;
    juce::Random random(7);
    constexpr int notes = 4000;
    double total = 0.0;
    long started = 0;
    std::vector<double> times;
    const auto percentile99 = [&times]
    {
        std::sort(times.begin(), times.end());
        const double p = times[times.size() * 99 / 100] * 1e6;
        times.clear();
        return p;
    };
    for (int n = 0; n < notes; ++n)
    {
        if (n % 200 == 0)
            state.reset(); // voices free again, outside the timing
        const int key = random.nextInt(128), velocity = 1 + random.nextInt(127);
        const int before = activeVoices(state);
        const double begin = cpuSeconds();
        state.startVoicesForNote(0, key, velocity, SfzTriggerMode::attack);
        const double used = cpuSeconds() - begin;
        total += used;
        times.push_back(used);
        figures.slowestNoteUs = std::max(figures.slowestNoteUs, used * 1e6);
        started += activeVoices(state) - before;
        state.startVoicesForNote(0, key, 0, SfzTriggerMode::attack);
    }
    figures.voicesPerNote = (double)started / notes;
    figures.meanNoteUs = total / notes * 1e6;
    figures.p99NoteUs = percentile99();

    constexpr int chords = 500;
    total = 0.0;
    for (int c = 0; c < chords; ++c)
    {
        state.reset();
        int keys[8];
        for (int& key : keys)
            key = random.nextInt(128);
        const int velocity = 1 + random.nextInt(127);
        const double begin = cpuSeconds();
        for (const int key : keys)
            state.startVoicesForNote(0, key, velocity, SfzTriggerMode::attack);
        const double used = cpuSeconds() - begin;
        total += used;
        times.push_back(used);
        figures.slowestChordUs = std::max(figures.slowestChordUs, used * 1e6);
    }
    figures.meanChordUs = total / chords * 1e6;
    figures.p99ChordUs = percentile99();
    return figures;
}
} // namespace

int main(int argc, char** argv)
{
    const int regionCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200000;
    std::printf("SFZ note-on, one region answering each note, CPU time of the calling thread\n");
    std::printf("%8s %27s %27s %12s %10s\n", "", "note-on (us)", "8-note chord (us)", "", "load");
    std::printf("%8s %9s%9s%9s %9s%9s%9s %12s %10s\n", "regions", "mean", "99%", "max", "mean", "99%", "max",
                "voices/note", "index ms");
    for (const int count : {128 * 127, regionCount})
    {
        const auto f = run(count);
        std::printf("%8d %9.2f%9.2f%9.2f %9.2f%9.2f%9.2f %12.2f %10.1f\n", count, f.meanNoteUs, f.p99NoteUs,
                    f.slowestNoteUs, f.meanChordUs, f.p99ChordUs, f.slowestChordUs, f.voicesPerNote,
                    f.indexMs);
    }
    return 0;
}
