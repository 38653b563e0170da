// SFZ sampler throughput: voice-samples per CPU second for 64 looping voices of a stereo sample at
// 44.1 kHz, rendered in 256-frame blocks, for regions with the plain opcodes and with the user's low-pass on
// top. A third row crossfades the regions by velocity (a gain fixed when the note starts, so they should
// render as fast as plain ones); a fourth follows controllers for level and pan; a fifth gives regions their
// own filter, envelopes and LFOs (what a library may ask for); a sixth adds the v2 modulators on top: four
// LFOs (vibrato, tremolo, auto-pan, a filter sweep), three EQ bands and a second filter.
//
// Usage: bench_sfz [seconds of audio per row, default 8] [only the rows whose name contains this]
//        bench_sfz --dump FOLDER [seconds]: writes each row's output (raw 32-bit floats, left then right per
//        block) to FOLDER/rowN.raw instead, to compare renders of two builds.

#include "sfz/SfzParser.h"
#include "sfz/SfzState.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace
{
using State = SoundFontEngine::SfzState;

enum class Row
{
    plain,
    userLowPass,
    velocityCrossfade,
    controllerLevel,
    regionShaping,
    v2Modulators,
};

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

ParsedSfzRegion regionFor(Row row, int key)
{
    ParsedSfzRegion parsed;
    parsed.loKey = parsed.hiKey = parsed.pitchKeycenter = key;
    parsed.loopMode = 2;
    parsed.loopModeGiven = true;
    parsed.loopStart = 1000;
    parsed.loopEnd = 40000;
    if (row == Row::velocityCrossfade)
    {
        auto& m = parsed.model;
        m.xfinLoVel = 20;
        m.xfinHiVel = 110;
        m.xfoutLoVel = 90;
        m.xfoutHiVel = 127;
    }
    if (row == Row::controllerLevel)
        parsed.model.ccModulations = {{SfzCcTarget::amplitude, 11, 100.0f}, {SfzCcTarget::pan, 10, 50.0f, 1}};
    if (row == Row::regionShaping || row == Row::v2Modulators)
    {
        auto& m = parsed.model;
        m.cutoff = 2000.0f;
        m.resonance = 3.0f;
        m.fileg.depth = 1200.0f;
        m.fileg.attack = 0.5f;
        m.fileg.sustain = 50.0f;
        m.pitchlfo = {5.0f, 20.0f, 0.0f, 0.0f};
        m.amplfo = {4.0f, 2.0f, 0.0f, 0.0f};
    }
    if (row == Row::v2Modulators)
    {
        auto& m = parsed.model;
        m.lfos.resize(4);
        m.lfos[0].freq = 5.5f;
        m.lfos[1].freq = 4.0f;
        m.lfos[2].freq = 0.7f;
        m.lfos[3].freq = 0.3f;
        m.lfos[1].wave = 1;
        m.lfoRoutes = {{0, SfzModDest::pitch, 0, 15.0f},
                       {1, SfzModDest::volume, 0, 2.0f},
                       {2, SfzModDest::pan, 0, 40.0f},
                       {3, SfzModDest::cutoff, 0, 1200.0f},
                       {3, SfzModDest::eqGain, 1, 4.0f}};
        m.eq[0] = {200.0f, 1.0f, 3.0f, 0.0f};
        m.eq[1] = {1500.0f, 0.7f, -4.0f, 0.0f};
        m.eq[2] = {6000.0f, 1.5f, 2.0f, 0.0f};
        m.cutoff2 = 8000.0f;
        m.fil2Type = SfzFilterType::lowPass1;
    }
    return parsed;
}

double run(Row row, double seconds, std::FILE* dump = nullptr)
{
    constexpr double rate = 44100.0;
    constexpr int voiceCount = 64;
    constexpr int block = 256;

    juce::AudioBuffer<float> sample(2, 44100);
    for (int i = 0; i < sample.getNumSamples(); ++i)
    {
        sample.setSample(0, i, 0.3f * (float)std::sin(i * 0.031));
        sample.setSample(1, i, 0.3f * (float)std::sin(i * 0.029));
    }
    auto shared = std::make_shared<const juce::AudioBuffer<float>>(sample);

    State state;
    state.setSampleRate(rate);
    state.setVoiceLimit(voiceCount);
    std::vector<State::RegionPtr> regions;
    for (int key = 30; key < 30 + voiceCount; ++key)
        regions.push_back(std::make_shared<const State::Region>(
            State::Region::fromParsed(regionFor(row, key), shared, rate)));
    state.setRegions(std::move(regions));
    state.masterGain = 1.0f;
    state.randomState = 1; // the same render every run
    if (row == Row::userLowPass)
    {
        state.settings.filterType = FilterMode::lowPass;
        state.settings.cutoffHz = 2000.0f;
        state.settings.resonance = 1.2f;
    }
    state.applyEnvelopeSettings({0.01f, 0.2f, 0.8f, 0.3f}, {0.1f, 0.1f, 1.0f, 0.1f});

    for (int key = 30; key < 30 + voiceCount; ++key)
        state.startVoicesForNote(0, key, 100, SfzTriggerMode::attack);

    juce::AudioBuffer<float> out(2, block);
    const int blocks = (int)(seconds * rate / block);
    float sink = 0.0f;
    const double begin = cpuSeconds();
    for (int b = 0; b < blocks; ++b)
    {
        out.clear();
        state.renderRange(out, 0, block);
        sink += out.getSample(0, b % block);
        if (dump != nullptr)
            for (int c = 0; c < 2; ++c)
                std::fwrite(out.getReadPointer(c), sizeof(float), block, dump);
    }
    const double used = cpuSeconds() - begin;
    int sounding = 0;
    for (const auto& voice : state.voices)
        sounding += voice.active ? 1 : 0;
    if (sounding != voiceCount || !std::isfinite(sink))
        std::fprintf(stderr, "warning: %d of %d voices still sounding\n", sounding, voiceCount);
    return (double)voiceCount * blocks * block / used;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--dump")
    {
        const double seconds = argc > 3 ? std::max(0.5, std::atof(argv[3])) : 2.0;
        for (int r = 0; r <= (int)Row::v2Modulators; ++r)
        {
            const std::string path = std::string(argv[2]) + "/row" + std::to_string(r) + ".raw";
            std::FILE* file = std::fopen(path.c_str(), "wb");
            if (file == nullptr)
                return 1;
            run((Row)r, seconds, file);
            std::fclose(file);
        }
        return 0;
    }
    const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 8.0;
    std::printf(
        "SFZ sampler, 64 looping stereo voices, 44.1 kHz, 256-frame blocks, %.1f s of audio per row\n",
        seconds);
    const struct
    {
        Row row;
        const char* name;
    } rows[] = {{Row::plain, "plain regions"},
                {Row::userLowPass, "plain regions + user low-pass"},
                {Row::velocityCrossfade, "velocity-crossfaded regions"},
                {Row::controllerLevel, "level and pan on controllers"},
                {Row::regionShaping, "region filter, envelopes, LFOs"},
                {Row::v2Modulators, "+ v2 LFOs, EQ, second filter"}};
    const std::string only = argc > 2 ? argv[2] : "";
    for (const auto& r : rows)
        if (std::string(r.name).find(only) != std::string::npos)
            std::printf("%-34s %8.1f M voice-samples per CPU second\n", r.name, run(r.row, seconds) / 1e6);
    return 0;
}
