// The voice kernels: the wide ones a processor may offer and the SSE2 ones give the same samples, but where
// the wide kernels run the low-pass in single precision or a voice without one through the one-pass reader and
// mix (with fused multiply-adds): there the two agree far below hearing. (At 44.1 kHz the default cutoff,
// 13500 cents, is a low-pass just below 20 kHz; at 32 kHz it lies above the band and none runs.)

#include "sf2/tsf.h"
#include "support/Sf2Writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using sf2test::Sf2Generator;

// Renders one note of a looping sine bank through tsf_voice_render in blocks of uneven sizes (so every
// kernel's leftover frames are taken too), planar stereo; released after `releaseAfterRound` rounds of them
// when that is not negative.
std::vector<float> renderNote(const std::vector<uint8_t>& bytes, int key, bool wide, float rate, int releaseAfterRound,
                              int interpolation)
{
    tsf_allow_wide_kernels(wide);
    tsf_memory_stream stream{bytes.data(), bytes.size(), 0};
    const tsf_source source = tsf_memory_source(&stream);
    tsf_synth* synth = tsf_load(&source);
    std::vector<float> out;
    if (synth == nullptr)
        return out;
    synth->output_mode = TSF_STEREO_UNWEAVED;
    synth->output_sample_rate = rate;
    synth->interpolation = interpolation;
    tsf_note_on(synth, 0, key, 100);
    const int blocks[] = {300, 7, 64, 129, 5, 1000};
    for (int round = 0; round < 4; ++round)
    {
        if (round == releaseAfterRound)
            for (int v = 0; v < synth->voice_count; ++v)
                if (synth->voices[v].preset_index != -1)
                    tsf_voice_release(&synth->voices[v], rate);
        for (int count : blocks)
        {
            std::vector<float> block(2 * (size_t)count, 0.0f);
            for (int v = 0; v < synth->voice_count; ++v)
                if (synth->voices[v].preset_index != -1)
                    tsf_voice_render(synth, &synth->voices[v], block.data(), count);
            out.insert(out.end(), block.begin(), block.end());
        }
    }
    tsf_close(synth);
    tsf_allow_wide_kernels(true);
    return out;
}
} // namespace

TEST(Sf2Kernels, WideAndNarrowKernelsGiveTheSameSamples)
{
    struct Case
    {
        const char* name;
        bool exact;    // the low-pass stays in double precision: the same samples to the bit
        double minRms; // the note is heard
        std::vector<Sf2Generator> generators;
        // Below about 40 kHz the default cutoff lies above the band: no low-pass runs.
        float rate = 44100.0f;
        int releaseAfterRound = -1;
    };
    // Fast enough that the gain moves across each sub-block rather than stepping between them.
    const std::vector<Sf2Generator> attackAndRelease = {Sf2Generator::value(sf2test::genAttackVolEnv, -4800),
                                                        Sf2Generator::value(sf2test::genReleaseVolEnv, -4800)};
    std::vector<Sf2Generator> attackAndReleaseLowpassed = attackAndRelease;
    attackAndReleaseLowpassed.push_back(Sf2Generator::value(sf2test::genInitialFilterFc, 9600));
    const Case cases[] = {
        {"plain", false, 0.01, {}},
        {"static low-pass",
         false,
         0.01,
         {Sf2Generator::value(sf2test::genInitialFilterFc, 9600),
          Sf2Generator::value(sf2test::genInitialFilterQ, 120)}},
        {"low cutoff", true, 1e-4, {Sf2Generator::value(sf2test::genInitialFilterFc, 3000)}},
        // Just inside what single precision may take: where its rounding comes closest to the margin.
        {"cutoff at the edge of single precision",
         false,
         1e-3,
         {Sf2Generator::value(sf2test::genInitialFilterFc, 6500),
          Sf2Generator::value(sf2test::genInitialFilterQ, 80)}},
        {"high resonance",
         true,
         1e-4,
         {Sf2Generator::value(sf2test::genInitialFilterFc, 8000),
          Sf2Generator::value(sf2test::genInitialFilterQ, 600)}},
        {"modulated",
         false,
         0.01,
         {Sf2Generator::value(sf2test::genInitialFilterFc, 7000),
          Sf2Generator::value(sf2test::genModLfoToFilterFc, 1200),
          Sf2Generator::value(sf2test::genFreqModLfo, 1000),
          Sf2Generator::value(sf2test::genVibLfoToPitch, 40),
          Sf2Generator::value(sf2test::genFreqVibLfo, 1200)}},
        {"no low-pass", false, 0.01, {}, 32000.0f},
        {"attack and release, no low-pass", false, 1e-3, attackAndRelease, 32000.0f, 1},
        {"attack and release through the low-pass", false, 1e-3, attackAndReleaseLowpassed, 44100.0f, 1},
    };
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    const bool singlePrecisionLowpass = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const bool wideLinear = __builtin_cpu_supports("avx2");
#else
    const bool singlePrecisionLowpass = false;
    const bool wideLinear = false;
#endif
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto bytes = sf2test::Sf2Writer::singleSine(4410, 60, 441.0, 44100, 0, 4400, c.generators).bytes();
        // The wide straight-line reader takes its fractions from fixed-point positions: close to the narrow
        // one's, never the same to the bit.
        for (int interpolation : {TSF_INTERPOLATION_CUBIC, TSF_INTERPOLATION_LINEAR})
            for (int key : {60, 67, 83})
            {
                SCOPED_TRACE(interpolation == TSF_INTERPOLATION_LINEAR ? "linear" : "4-point");
                SCOPED_TRACE(key);
                const auto wide = renderNote(bytes, key, true, c.rate, c.releaseAfterRound, interpolation);
                const auto narrow = renderNote(bytes, key, false, c.rate, c.releaseAfterRound, interpolation);
                ASSERT_EQ(wide.size(), narrow.size());
                ASSERT_FALSE(wide.empty());
                double energy = 0.0, error = 0.0;
                for (size_t i = 0; i < wide.size(); ++i)
                {
                    energy += (double)wide[i] * wide[i];
                    error += ((double)wide[i] - narrow[i]) * ((double)wide[i] - narrow[i]);
                }
                EXPECT_GT(std::sqrt(energy / (double)wide.size()), c.minRms);
                if (c.exact && interpolation == TSF_INTERPOLATION_CUBIC)
                {
                    EXPECT_EQ(std::memcmp(wide.data(), narrow.data(), wide.size() * sizeof(float)), 0);
                }
                else
                {
                    EXPECT_LT(10.0 * std::log10(error / energy + 1e-300), -80.0);
                    // (At the root key every fraction is zero: both straight-line readers give the same.)
                    if (interpolation == TSF_INTERPOLATION_LINEAR ? wideLinear && key != 60 : singlePrecisionLowpass)
                    {
                        EXPECT_GT(error, 0.0); // the wide kernel did run
                    }
                }
            }
    }
}

namespace
{
// One note rendered in calls of `callFrames` frames for `total` frames; both channels one after the other.
std::vector<float> renderInCalls(const std::vector<uint8_t>& bytes, int key, int callFrames, int total)
{
    tsf_memory_stream stream{bytes.data(), bytes.size(), 0};
    const tsf_source source = tsf_memory_source(&stream);
    tsf_synth* synth = tsf_load(&source);
    std::vector<float> left, right;
    if (synth == nullptr)
        return left;
    synth->output_mode = TSF_STEREO_UNWEAVED;
    synth->output_sample_rate = 44100.0f;
    tsf_note_on(synth, 0, key, 100);
    for (int done = 0; done < total; done += callFrames)
    {
        const int count = std::min(callFrames, total - done);
        std::vector<float> block(2 * (size_t)count, 0.0f);
        for (int v = 0; v < synth->voice_count; ++v)
            if (synth->voices[v].preset_index != -1)
                tsf_voice_render(synth, &synth->voices[v], block.data(), count);
        left.insert(left.end(), block.begin(), block.begin() + count);
        right.insert(right.end(), block.begin() + count, block.end());
    }
    tsf_close(synth);
    left.insert(left.end(), right.begin(), right.end());
    return left;
}
} // namespace

TEST(Sf2Kernels, ANoteSoundsTheSameWhateverTheLengthOfTheCallsThatRenderIt)
{
    // Long calls let a voice that nothing moves take long sub-blocks; short ones never do. (Calls are whole
    // multiples of 64 frames: a moving voice's sub-blocks start again at each call.)
    struct Case
    {
        const char* name;
        std::vector<Sf2Generator> generators;
    };
    const Case cases[] = {
        {"sustaining", {}},
        {"static low-pass", {Sf2Generator::value(sf2test::genInitialFilterFc, 8000)}},
        {"decaying to a sustain",
         {Sf2Generator::value(sf2test::genDecayVolEnv, -2400),
          Sf2Generator::value(sf2test::genSustainVolEnv, 200)}},
        {"vibrato",
         {Sf2Generator::value(sf2test::genVibLfoToPitch, 30),
          Sf2Generator::value(sf2test::genFreqVibLfo, 1500)}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto bytes =
            sf2test::Sf2Writer::singleSine(4410, 60, 441.0, 44100, 0, 4400, c.generators).bytes();
        const int total = 44100;
        const auto reference = renderInCalls(bytes, 64, 64, total);
        for (int callFrames : {256, 512, 4096})
        {
            SCOPED_TRACE(callFrames);
            const auto other = renderInCalls(bytes, 64, callFrames, total);
            ASSERT_EQ(other.size(), reference.size());
            double energy = 0.0, error = 0.0;
            for (size_t i = 0; i < reference.size(); ++i)
            {
                energy += (double)reference[i] * reference[i];
                error += ((double)other[i] - reference[i]) * ((double)other[i] - reference[i]);
            }
            EXPECT_GT(energy, 0.0);
            EXPECT_LT(10.0 * std::log10(error / energy + 1e-300), -120.0);
        }
    }
}

namespace
{
// The voices of notes struck together on a bank whose low-pass a fast LFO sweeps, each voice rendered into a
// buffer of its own in calls of 512 frames. `resonance[i]` (centibels), when not negative, replaces voice i's.
std::vector<std::vector<float>> renderSweptVoices(const std::vector<uint8_t>& bytes, const std::vector<int>& resonance)
{
    tsf_memory_stream stream{bytes.data(), bytes.size(), 0};
    const tsf_source source = tsf_memory_source(&stream);
    tsf_synth* synth = tsf_load(&source);
    std::vector<std::vector<float>> out(resonance.size());
    if (synth == nullptr)
        return out;
    synth->output_mode = TSF_STEREO_UNWEAVED;
    synth->output_sample_rate = 44100.0f;
    for (size_t i = 0; i < resonance.size(); ++i)
        tsf_note_on(synth, 0, 60, 100);
    int used = 0;
    for (int v = 0; v < synth->voice_count && used < (int)resonance.size(); ++v)
    {
        tsf_voice_slot& voice = synth->voices[v];
        if (voice.preset_index == -1)
            continue;
        if (resonance[(size_t)used] >= 0)
        {
            voice.filter_q = resonance[(size_t)used];
            tsf_voice_set_filter(synth, &voice);
        }
        ++used;
    }
    for (int call = 0; call < 40; ++call)
    {
        int i = 0;
        for (int v = 0; v < synth->voice_count; ++v)
        {
            if (synth->voices[v].preset_index == -1)
                continue;
            std::vector<float> block(2 * 512, 0.0f);
            tsf_voice_render(synth, &synth->voices[v], block.data(), 512);
            out[(size_t)i].insert(out[(size_t)i].end(), block.begin(), block.end());
            ++i;
        }
    }
    tsf_close(synth);
    return out;
}
} // namespace

// Voices reaching the same cutoff in the same sub-block share its plan; a voice whose resonance differs must
// not take another's, whichever renders first.
TEST(Sf2Kernels, VoicesSweptAlikeSoundAsEachAloneWhateverTheirResonance)
{
    const auto bytes = sf2test::Sf2Writer::singleSine(4410, 60, 441.0, 44100, 0, 4400,
                                                      {Sf2Generator::value(sf2test::genInitialFilterFc, 7000),
                                                       Sf2Generator::value(sf2test::genModLfoToFilterFc, 2400),
                                                       Sf2Generator::value(sf2test::genFreqModLfo, 1500)})
                           .bytes();
    const auto plainAlone = renderSweptVoices(bytes, {-1});
    const auto resonantAlone = renderSweptVoices(bytes, {300});
    ASSERT_EQ(plainAlone.size(), 1u);
    ASSERT_FALSE(plainAlone[0].empty());
    ASSERT_NE(plainAlone[0], resonantAlone[0]);
    for (const std::vector<int>& order : {std::vector<int>{300, -1, -1}, std::vector<int>{-1, 300, -1}})
    {
        const auto together = renderSweptVoices(bytes, order);
        ASSERT_EQ(together.size(), order.size());
        for (size_t i = 0; i < order.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(together[i], order[i] < 0 ? plainAlone[0] : resonantAlone[0]);
        }
    }
}

// Voices whose low-pass holds still share the plan for its coefficients from call to call; more distinct
// filters than are kept at once, rendered in turn, must each keep sounding as their voice would alone.
TEST(Sf2Kernels, VoicesWithSteadyFiltersSoundAsEachAloneWhateverTheOthersFilters)
{
    const auto bytes = sf2test::Sf2Writer::singleSine(4410, 60, 441.0, 44100, 0, 4400,
                                                      {Sf2Generator::value(sf2test::genInitialFilterFc, 7000)})
                           .bytes();
    const std::vector<int> resonances{-1, 0, 60, 120, 180, 240, 300};
    std::vector<std::vector<float>> alone;
    for (int q : resonances)
    {
        const auto one = renderSweptVoices(bytes, {q});
        ASSERT_EQ(one.size(), 1u);
        ASSERT_FALSE(one[0].empty());
        alone.push_back(one[0]);
    }
    ASSERT_NE(alone[1], alone[6]);
    for (const std::vector<size_t>& order : {std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 0, 6},
                                             std::vector<size_t>{6, 5, 4, 3, 2, 1, 0, 3, 3}})
    {
        std::vector<int> together;
        for (size_t i : order)
            together.push_back(resonances[i]);
        const auto rendered = renderSweptVoices(bytes, together);
        ASSERT_EQ(rendered.size(), order.size());
        for (size_t i = 0; i < order.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(rendered[i], alone[order[i]]);
        }
    }
}
