// Modulated voices that move alike take the low-pass plans and the pitch and volume factors that the first
// of them worked out in a sub-block, from the synthesiser's shared slots. The slots are keyed by the exact
// inputs, so sharing never changes a sample: a render with them and one without (every voice working out
// its own) must be the same to the bit, with voices that move alike and voices that do not, across loop
// seams, sample ends, filters leaving the band or turning double precision, releases and uneven calls.

#include "sf2/tsf.h"
#include "support/Sf2Writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using sf2test::Sf2Generator;

struct Rendered
{
    std::vector<float> samples;
    // What the voices keep from call to call (position, filter, LFOs, envelopes), after each round of calls.
    std::vector<double> voices;
};

// Notes struck together on the bank, half of them with their LFOs moved to phases of their own, rendered in
// calls of uneven lengths (planar stereo) and released after the first round of calls.
Rendered renderChord(const std::vector<uint8_t>& bytes, bool shared)
{
    tsf_memory_stream stream{bytes.data(), bytes.size(), 0};
    const tsf_source source = tsf_memory_source(&stream);
    tsf_synth* synth = tsf_load(&source);
    Rendered out;
    if (synth == nullptr)
        return out;
    tsf_voice_share* const share = synth->voice_share;
    if (!shared)
        synth->voice_share = nullptr;
    synth->output_mode = TSF_STEREO_UNWEAVED;
    synth->output_sample_rate = 44100.0f;
    synth->interpolation = TSF_INTERPOLATION_CUBIC;
    const int keys[] = {48, 60, 60, 67, 79};
    for (int key : keys)
        tsf_note_on(synth, 0, key, 70 + key / 2);
    for (int v = 0, placed = 0; v < synth->voice_count; ++v)
    {
        tsf_voice_slot& voice = synth->voices[v];
        if (voice.preset_index == -1 || placed++ % 2 == 0)
            continue;
        voice.mod_lfo.samples_until_start = 0;
        voice.mod_lfo.level = 0.3f * (float)(placed % 5) - 0.6f;
        voice.vib_lfo.samples_until_start = 0;
        voice.vib_lfo.level = 0.7f - 0.35f * (float)(placed % 4);
        voice.vib_lfo.delta = -voice.vib_lfo.delta;
    }
    const int calls[] = {512, 512, 129, 64, 7, 1000, 512, 256, 2048, 300, 512};
    for (int round = 0; round < 3; ++round)
    {
        if (round == 1)
            for (int v = 0; v < synth->voice_count; ++v)
                if (synth->voices[v].preset_index != -1)
                    tsf_voice_release(&synth->voices[v], synth->output_sample_rate);
        for (int count : calls)
        {
            std::vector<float> block(2 * (size_t)count, 0.0f);
            for (int v = 0; v < synth->voice_count; ++v)
                if (synth->voices[v].preset_index != -1)
                    tsf_voice_render(synth, &synth->voices[v], block.data(), count);
            out.samples.insert(out.samples.end(), block.begin(), block.end());
        }
        for (int v = 0; v < synth->voice_count; ++v)
        {
            const tsf_voice_slot& voice = synth->voices[v];
            if (voice.preset_index == -1)
                continue;
            const tsf_lowpass_state& lp = voice.lowpass;
            out.voices.insert(out.voices.end(),
                              {voice.position, lp.cents, (double)lp.active, lp.a0, lp.a1, lp.b1, lp.b2, lp.z1,
                               lp.z2, voice.mod_lfo.level, voice.mod_lfo.delta, voice.vib_lfo.level,
                               voice.vib_lfo.delta, voice.amp_env.level, voice.mod_env.level});
        }
    }
    synth->voice_share = share;
    tsf_close(synth);
    return out;
}
} // namespace

TEST(Sf2SharedVoiceWork, SharedWorkChangesNoSampleOfModulatedVoices)
{
    struct Case
    {
        const char* name;
        uint32_t loopStart, loopEnd; // no loop when equal
        std::vector<Sf2Generator> generators;
    };
    // 4 Hz and 5.5 Hz as cents above 8.176 Hz.
    const int fourHz = -1237, fiveAndAHalfHz = -686;
    const Case cases[] = {
        {"swept low-pass, vibrato and tremolo over a short loop",
         1000,
         1400,
         {Sf2Generator::value(sf2test::genInitialFilterFc, 8000),
          Sf2Generator::value(sf2test::genModLfoToFilterFc, 1200),
          Sf2Generator::value(sf2test::genFreqModLfo, fourHz),
          Sf2Generator::value(sf2test::genModLfoToVolume, 30),
          Sf2Generator::value(sf2test::genVibLfoToPitch, 30),
          Sf2Generator::value(sf2test::genFreqVibLfo, fiveAndAHalfHz),
          Sf2Generator::value(sf2test::genReleaseVolEnv, -2400)}},
        {"an envelope sweeping cutoff and pitch up to the sample's end",
         0,
         0,
         {Sf2Generator::value(sf2test::genInitialFilterFc, 7000),
          Sf2Generator::value(sf2test::genModEnvToFilterFc, 2400),
          Sf2Generator::value(sf2test::genModEnvToPitch, 100),
          Sf2Generator::value(sf2test::genAttackModEnv, -3600),
          Sf2Generator::value(sf2test::genDecayModEnv, -2400),
          Sf2Generator::value(sf2test::genSustainModEnv, 500),
          Sf2Generator::value(sf2test::genVibLfoToPitch, 20)}},
        {"a cutoff swept out of the band and back",
         200,
         4000,
         {Sf2Generator::value(sf2test::genInitialFilterFc, 12800),
          Sf2Generator::value(sf2test::genModLfoToFilterFc, 2400),
          Sf2Generator::value(sf2test::genFreqModLfo, fiveAndAHalfHz)}},
        {"a resonant sweep down into double precision",
         200,
         4000,
         {Sf2Generator::value(sf2test::genInitialFilterFc, 6000),
          Sf2Generator::value(sf2test::genInitialFilterQ, 300),
          Sf2Generator::value(sf2test::genModLfoToFilterFc, 2400),
          Sf2Generator::value(sf2test::genFreqModLfo, 0)}},
        {"a fast release ending voices inside a call",
         200,
         4000,
         {Sf2Generator::value(sf2test::genInitialFilterFc, 9000),
          Sf2Generator::value(sf2test::genModLfoToFilterFc, 600),
          Sf2Generator::value(sf2test::genFreqModLfo, fourHz),
          Sf2Generator::value(sf2test::genReleaseVolEnv, -7000)}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto bytes =
            sf2test::Sf2Writer::singleSine(4410, 60, 441.0, 44100, c.loopStart, c.loopEnd, c.generators)
                .bytes();
        const Rendered sharedRender = renderChord(bytes, true);
        const Rendered ownRender = renderChord(bytes, false);
        EXPECT_EQ(sharedRender.voices, ownRender.voices);
        const std::vector<float>& withShare = sharedRender.samples;
        const std::vector<float>& own = ownRender.samples;
        ASSERT_FALSE(withShare.empty());
        ASSERT_EQ(withShare.size(), own.size());
        double energy = 0.0;
        for (float s : own)
            energy += (double)s * s;
        EXPECT_GT(std::sqrt(energy / (double)own.size()), 1e-3);
        size_t first = 0;
        while (first < withShare.size() && withShare[first] == own[first])
            ++first;
        EXPECT_EQ(first, withShare.size()) << "first difference at sample " << first;
    }
}
