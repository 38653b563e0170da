// Presets and regions: zone walk, global zones, combining, clamping, unit conversion, sample headers, order.

#include "test_sf2_load_support.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

using namespace sf2test;

namespace
{
using G = Sf2Generator;

// The instrument index is the second field and the sample the third; -1 leaves the zone without an
// instrument, which the tests below use for preset global zones and for zones the loader must
// ignore.
Sf2Zone presetZone(std::vector<Sf2Generator> gens, int instrument = -1)
{
    return Sf2Zone{std::move(gens), instrument, -1, {}};
}
// Mirror of presetZone for instrument zones: -1 leaves the zone without a sample, making it a
// global zone when it comes first and an ignored one anywhere after.
Sf2Zone instZone(std::vector<Sf2Generator> gens, int sample = -1)
{
    return Sf2Zone{std::move(gens), -1, sample, {}};
}

// One preset over one instrument with one zone; generators at both levels. Returns the single region.
struct OneRegion
{
    // Owns the loaded synth; region points into its preset table, so it is valid only while synth
    // lives.
    SynthPtr synth;
    // Stays null unless loading gave exactly one preset holding exactly one region, so every
    // caller asserts on it before reading.
    const tsf_region_entry* region = nullptr;
};

// Builds one preset over one instrument with one zone on sample 0, loads it, and hands back the
// single region. A caller that must shape the sample header passes its own writer with the sample
// already in it.
OneRegion loadOne(std::vector<Sf2Generator> presetGens, std::vector<Sf2Generator> instGens, Sf2Writer w = {})
{
    // Only a writer without samples gets the default sine, so a header a test has edited is kept
    // as it is.
    if (w.samples.empty())
        w.addSineSample(1000, 441.0, 60, 44100, 100, 900);
    const int inst = w.addInstrument("i", {instZone(std::move(instGens), 0)});
    w.addPreset("p", 0, 0, {presetZone(std::move(presetGens), inst)});
    OneRegion r;
    r.synth = loadWriter(w);
    // Checking both counts guards the indexing: a zone walk that built no region, or more than
    // one, leaves region null.
    if (r.synth && r.synth->preset_count == 1 && r.synth->presets[0].region_count == 1)
        r.region = &r.synth->presets[0].regions[0];
    return r;
}

// Collects each region's key range in region order, so a test can compare a whole preset's layout
// in one expectation.
std::vector<std::pair<int, int>> keyRanges(const tsf_preset_entry& p)
{
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < p.region_count; ++i)
        out.push_back({p.regions[i].key_low, p.regions[i].key_high});
    return out;
}
} // namespace

// ---------------------------------------------------------------------------
// Preset order

TEST(Sf2Load, PresetsSortByBankThenProgramThenFileOrder)
{
    Sf2Writer w;
    w.addSineSample(64, 440.0);
    w.addInstrument("i", {instZone({}, 0)});
    struct P
    {
        const char* name;
        uint16_t bank, program;
    };
    // Written out of order on purpose: bank 128 sits before bank 0, and two presets share bank 0
    // program 5 so file order must break the tie.
    const P inFile[] = {
        {"B1P0", 1, 0}, {"B0P5", 0, 5}, {"B0P5second", 0, 5}, {"B128P0", 128, 0}, {"B0P0", 0, 0}};
    for (const auto& p : inFile)
        w.addPreset(p.name, p.bank, p.program, {presetZone({}, 0)});
    auto synth = loadWriter(w);
    ASSERT_NE(synth, nullptr);
    // Bank compares as a number (1 before 128), then program, then file position: "B0P5" came
    // first in the file, so it stays ahead of "B0P5second".
    const char* expected[] = {"B0P0", "B0P5", "B0P5second", "B1P0", "B128P0"};
    ASSERT_EQ(synth->preset_count, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(synth->presets[i].name, expected[i]) << i;
    // Checks that the fields moved with the name during the sort, not only the name.
    EXPECT_EQ(synth->presets[3].bank, 1);
    EXPECT_EQ(synth->presets[3].preset_number, 0);
}

TEST(Sf2Load, TwentyCharacterNameIsWhole)
{
    Sf2Writer w;
    w.addSineSample(64, 440.0);
    w.addInstrument("i", {instZone({}, 0)});
    // A SoundFont preset name fills a 20-byte field; using all twenty letters leaves no terminator
    // in the file, yet the loaded name must keep every character.
    w.addPreset("ABCDEFGHIJKLMNOPQRST", 0, 0, {presetZone({}, 0)});
    auto synth = loadWriter(w);
    ASSERT_NE(synth, nullptr);
    EXPECT_STREQ(synth->presets[0].name, "ABCDEFGHIJKLMNOPQRST");
}

// ---------------------------------------------------------------------------
// Zone walk and global zones

struct RangeCase
{
    // The preset and instrument key ranges, then the expected region count and, when one is built,
    // its key range.
    int presetLo, presetHi, instLo, instHi;
    int regions, lo, hi;
};

// Short case names in test listings instead of a byte dump.
inline void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << c.presetLo << ".." << c.presetHi << " over " << c.instLo << ".." << c.instHi;
}

class Sf2LoadKeyRange : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P(Sf2LoadKeyRange, IntersectsPresetAndInstrumentRanges)
{
    const auto& c = GetParam();
    Sf2Writer w;
    w.addSineSample(64, 440.0);
    w.addInstrument("i", {instZone({G::keyRange(c.instLo, c.instHi), G::velRange(10, 100)}, 0)});
    w.addPreset("p", 0, 0, {presetZone({G::keyRange(c.presetLo, c.presetHi), G::velRange(50, 127)}, 0)});
    auto synth = loadWriter(w);
    ASSERT_NE(synth, nullptr);
    ASSERT_EQ(synth->presets[0].region_count, c.regions);
    if (c.regions)
    {
        const auto& r = synth->presets[0].regions[0];
        EXPECT_EQ(r.key_low, c.lo);
        EXPECT_EQ(r.key_high, c.hi);
        EXPECT_EQ(r.velocity_low, 50);
        EXPECT_EQ(r.velocity_high, 100);
    }
}

// Traced: 60..72 over 0..64 gives 60..64; over 0..59 they do not meet; over 72..127 they share one
// key, so the region is 72..72; 0..127 over 30..40 gives 30..40; 73..127 starts just past 72 and
// builds nothing.
INSTANTIATE_TEST_SUITE_P(Cases, Sf2LoadKeyRange,
                         ::testing::Values(RangeCase{60, 72, 0, 64, 1, 60, 64},
                                           RangeCase{60, 72, 0, 59, 0, 0, 0},
                                           RangeCase{60, 72, 72, 127, 1, 72, 72},
                                           RangeCase{0, 127, 30, 40, 1, 30, 40},
                                           RangeCase{60, 72, 73, 127, 0, 0, 0}));

// A first zone without an instrument is global: its values start every later zone, and a zone's
// own generator replaces the global one rather than adding to it (transpose 1, not 6).
TEST(Sf2Load, PresetGlobalZoneAppliesToLaterZonesOnly)
{
    Sf2Writer w;
    w.addSineSample(64, 440.0);
    w.addInstrument("i", {instZone({}, 0)});
    w.addPreset("p", 0, 0,
                {presetZone({G::keyRange(60, 72), G::value(genCoarseTune, 5)}), // global: no instrument
                 presetZone({}, 0),                                             // inherits 60..72, +5
                 presetZone({G::keyRange(10, 20)}),             // later, no instrument: ignored
                 presetZone({G::value(genCoarseTune, 1)}, 0)}); // inherits 60..72, own tune
    auto synth = loadWriter(w);
    ASSERT_NE(synth, nullptr);
    const auto& p = synth->presets[0];
    ASSERT_EQ(p.region_count, 2);
    EXPECT_EQ(keyRanges(p), (std::vector<std::pair<int, int>>{{60, 72}, {60, 72}}));
    EXPECT_EQ(p.regions[0].transpose, 5);
    EXPECT_EQ(p.regions[1].transpose, 1);
}

// Only one instrument exists, so index 7 names none; the zone still serves as the global zone and
// its 40..50 range reaches the zone after it.
TEST(Sf2Load, InvalidInstrumentIndexDoesNotStopAPresetGlobalZone)
{
    Sf2Writer w;
    w.addSineSample(64, 440.0);
    w.addInstrument("i", {instZone({}, 0)});
    w.addPreset("p", 0, 0,
                {presetZone({G::keyRange(40, 50), G::value(genInstrument, 7)}), // bad index: skipped
                 presetZone({}, 0)});
    auto synth = loadWriter(w);
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(keyRanges(synth->presets[0]), (std::vector<std::pair<int, int>>{{40, 50}}));
}

// Same rules one level down: a first zone without a sample is global, a later one is skipped, and
// fine tune -3 replaces the global 7 rather than summing to 4.
TEST(Sf2Load, InstrumentGlobalZoneRules)
{
    Sf2Writer w;
    w.addSineSample(64, 440.0);
    w.addInstrument("i", {instZone({G::keyRange(20, 90), G::value(genFineTune, 7)}), // global
                          instZone({}, 0),                                           // 20..90, tune 7
                          instZone({G::keyRange(0, 10)}),             // later, no sample: ignored
                          instZone({G::value(genFineTune, -3)}, 0)}); // 20..90, tune -3
    w.addPreset("p", 0, 0, {presetZone({}, 0)});
    auto synth = loadWriter(w);
    ASSERT_NE(synth, nullptr);
    const auto& p = synth->presets[0];
    ASSERT_EQ(p.region_count, 2);
    EXPECT_EQ(keyRanges(p), (std::vector<std::pair<int, int>>{{20, 90}, {20, 90}}));
    EXPECT_EQ(p.regions[0].tune, 7);
    EXPECT_EQ(p.regions[1].tune, -3);
}

TEST(Sf2Load, RangeLimitedFirstZoneIsAnOrdinaryZone)
{
    // The first zone has a sample but lies outside the preset's range: it builds nothing, and its values
    // (key range 0..30, fine tune 9) do not leak into the zone after it.
    Sf2Writer w;
    w.addSineSample(64, 440.0);
    // Instrument range 0..30 misses the preset's 40..60, so the first zone builds no region.
    w.addInstrument("i", {instZone({G::keyRange(0, 30), G::value(genFineTune, 9)}, 0), instZone({}, 0)});
    w.addPreset("p", 0, 0, {presetZone({G::keyRange(40, 60)}, 0)});
    auto synth = loadWriter(w);
    ASSERT_NE(synth, nullptr);
    ASSERT_EQ(synth->presets[0].region_count, 1);
    EXPECT_EQ(keyRanges(synth->presets[0]), (std::vector<std::pair<int, int>>{{40, 60}}));
    // Tune 0 shows the first zone's fine tune 9 was not inherited.
    EXPECT_EQ(synth->presets[0].regions[0].tune, 0);

    // The same at preset level is impossible to miss: a first preset zone with an instrument outside the
    // played range stays an ordinary zone too (its fine tune does not reach the second zone).
    Sf2Writer p;
    p.addSineSample(64, 440.0);
    p.addInstrument("i", {instZone({}, 0)});
    // With the instrument covering every key, both preset zones build regions, 0..10 and 40..60.
    p.addPreset("p", 0, 0,
                {presetZone({G::keyRange(0, 10), G::value(genFineTune, 9)}, 0), presetZone({G::keyRange(40, 60)}, 0)});
    auto presetLevel = loadWriter(p);
    ASSERT_NE(presetLevel, nullptr);
    ASSERT_EQ(presetLevel->presets[0].region_count, 2);
    // The second region's tune is 0, so the first zone's fine tune 9 stayed with the first region.
    EXPECT_EQ(presetLevel->presets[0].regions[1].tune, 0);

    Sf2Writer v;
    v.addSineSample(64, 440.0);
    // Here 0..50 meets 40..60, so the first zone builds a 40..50 region before the second builds
    // 40..60.
    v.addInstrument("i", {instZone({G::keyRange(0, 50), G::value(genFineTune, 9)}, 0), instZone({}, 0)});
    v.addPreset("p", 0, 0, {presetZone({G::keyRange(40, 60)}, 0)});
    auto second = loadWriter(v);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->presets[0].region_count, 2); // first zone built, so the second starts from defaults
    EXPECT_EQ(keyRanges(second->presets[0]), (std::vector<std::pair<int, int>>{{40, 50}, {40, 60}}));
    EXPECT_EQ(second->presets[0].regions[1].tune, 0);
}

TEST(Sf2Load, GeneratorsAfterTheSampleKeepActingOnTheZone)
{
    Sf2Writer w;
    w.addSineSample(64, 440.0);
    // Each sample generator closes a region from the values gathered so far: fine tune 4 goes with
    // the first, and 8, written after it, replaces 4 in the second.
    w.addInstrument("i", {instZone({G::value(genFineTune, 4), G::value(genSampleId, 0),
                                    G::value(genFineTune, 8), G::value(genSampleId, 0)})});
    w.addPreset("p", 0, 0, {presetZone({}, 0)});
    auto synth = loadWriter(w);
    ASSERT_NE(synth, nullptr);
    ASSERT_EQ(synth->presets[0].region_count, 2);
    EXPECT_EQ(synth->presets[0].regions[0].tune, 4);
    EXPECT_EQ(synth->presets[0].regions[1].tune, 8);
}

TEST(Sf2Load, PresetWithoutZonesHasNoRegions)
{
    Sf2Writer w;
    w.addSineSample(64, 440.0);
    w.addInstrument("i", {instZone({}, 0)});
    // Bank 0 program 0 sorts first, so presets[0] is the empty preset and presets[1] the full one.
    w.addPreset("empty", 0, 0, {});
    w.addPreset("full", 0, 1, {presetZone({}, 0)});
    auto synth = loadWriter(w);
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->presets[0].region_count, 0);
    EXPECT_EQ(synth->presets[1].region_count, 1);
}

// ---------------------------------------------------------------------------
// Combining and clamping

struct CombineCase
{
    const char* name;
    uint16_t gen;
    int presetAmount, instAmount;
    // Reads the field under test as a double, so one case type covers integer, float and envelope
    // fields.
    std::function<double(const tsf_region_entry&)> get;
    double expected;
};

// Short case names in test listings instead of a byte dump.
inline void PrintTo(const CombineCase& c, std::ostream* os)
{
    *os << c.name;
}

class Sf2LoadCombine : public ::testing::TestWithParam<CombineCase>
{
};

// The same generator is written at both levels. Tolerance is 1e-4 absolute for small expectations
// and relative for large ones (1e-4 x 101.59 for attackTop).
TEST_P(Sf2LoadCombine, SumsThenClamps)
{
    const auto& c = GetParam();
    auto one = loadOne({G::value(c.gen, c.presetAmount)}, {G::value(c.gen, c.instAmount)});
    ASSERT_NE(one.region, nullptr);
    EXPECT_NEAR(c.get(*one.region), c.expected, 1e-4 * std::max(1.0, std::fabs(c.expected)));
}

// Turns a field expression into a lambda taking the region as r, so each case can name its field
// inline.
#define GET(expr) [](const tsf_region_entry& r) { return (double)(expr); }

// Traces: pan 200+300=500 tenths of a percent gives 0.5, and -700 is held to -0.5; attenuation
// 100+200=300 cB gives 300 x 0.04 = 12; cutoff 2000+13000 is held to 13500 and -3000+2000 rises to
// 1500; attack 12000 timecents is held to 8000, giving 2^(8000/1200) = 101.59 s; hold 8000 is held
// to 5000, giving 17.96 s; amp sustain 20+40=60 cB gives 10^(-60/200) = 0.501; mod sustain 250 of
// 1000 gives 1-0.25 = 0.75.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sf2LoadCombine,
    ::testing::Values(
        CombineCase{"panRight", genPan, 200, 300, GET(r.pan), 0.5},
        CombineCase{"panLeft", genPan, -400, -300, GET(r.pan), -0.5},
        CombineCase{"panInside", genPan, 100, -350, GET(r.pan), -0.25},
        // Centibels at 0.4 of their nominal size. The instrument's value is held to 0..1440 and the preset's
        // offset to +-1440; their sum is not held (the voice holds its final value, modulators included).
        CombineCase{"attenuation", genInitialAttenuation, 100, 200, GET(r.attenuation), 12.0},
        CombineCase{"attenuationTop", genInitialAttenuation, 1000, 1000, GET(r.attenuation), 80.0},
        CombineCase{"attenuationBelowZero", genInitialAttenuation, -500, 100, GET(r.attenuation), -16.0},
        CombineCase{"attenuationOwnFloor", genInitialAttenuation, 0, -500, GET(r.attenuation), 0.0},
        CombineCase{"attenuationOffsetFloor", genInitialAttenuation, -2000, 1440, GET(r.attenuation), 0.0},
        CombineCase{"modLfoToPitch", genModLfoToPitch, 10000, 5000, GET(r.mod_lfo_to_pitch), 12000},
        CombineCase{"vibLfoToPitch", genVibLfoToPitch, -10000, -5000, GET(r.vib_lfo_to_pitch), -12000},
        CombineCase{"modEnvToPitch", genModEnvToPitch, 100, 50, GET(r.mod_env_to_pitch), 150},
        CombineCase{"modLfoToCutoff", genModLfoToFilterFc, 9000, 9000, GET(r.mod_lfo_to_cutoff), 12000},
        CombineCase{"modEnvToCutoff", genModEnvToFilterFc, -9000, -9000, GET(r.mod_env_to_cutoff), -12000},
        CombineCase{"cutoffTop", genInitialFilterFc, 2000, 13000, GET(r.filter_cutoff), 13500},
        CombineCase{"cutoffFloor", genInitialFilterFc, -3000, 2000, GET(r.filter_cutoff), 1500},
        CombineCase{"filterQ", genInitialFilterQ, 900, 100, GET(r.filter_q), 960},
        CombineCase{"modLfoToVolume", genModLfoToVolume, -900, -100, GET(r.mod_lfo_to_volume), -960},
        CombineCase{"modLfoFreq", genFreqModLfo, 3000, 3000, GET(r.mod_lfo_frequency), 4500},
        CombineCase{"vibLfoFreq", genFreqVibLfo, -10000, -10000, GET(r.vib_lfo_frequency), -16000},
        CombineCase{"coarseTuneNoClamp", genCoarseTune, 100, 100, GET(r.transpose), 200},
        CombineCase{"fineTuneNoClamp", genFineTune, -90, -90, GET(r.tune), -180},
        CombineCase{"scaleTuning", genScaleTuning, 50, 50, GET(r.key_tracking), 100},
        // Times: clamped in timecents, then converted to seconds.
        CombineCase{"attackTop", genAttackVolEnv, 6000, 6000, GET(r.amp_envelope.attack), 101.593667},
        CombineCase{"holdTop", genHoldVolEnv, 4000, 4000, GET(r.amp_envelope.hold), 17.959393},
        CombineCase{"delayAdds", genDelayVolEnv, 1200, 0, GET(r.amp_envelope.delay), 2.0},
        CombineCase{"modDelayFloor", genDelayModEnv, -8000, -8000, GET(r.mod_envelope.delay), 0.0},
        CombineCase{"releaseMod", genReleaseModEnv, 1200, 1200, GET(r.mod_envelope.release), 4.0},
        CombineCase{"decayAmp", genDecayVolEnv, -1200, 0, GET(r.amp_envelope.decay), 0.5},
        CombineCase{"modLfoDelay", genDelayModLfo, 3000, 3000, GET(r.mod_lfo_delay), 17.959393},
        CombineCase{"vibLfoDelay", genDelayVibLfo, 0, -1200, GET(r.vib_lfo_delay), 0.5},
        CombineCase{"keyToHoldClamp", genKeynumToVolEnvHold, 1000, 1000, GET(r.amp_envelope.key_to_hold),
                    1200},
        CombineCase{"keyToDecayClamp", genKeynumToModEnvDecay, -1000, -1000, GET(r.mod_envelope.key_to_decay),
                    -1200},
        // Sustains: centibels of attenuation clamped to 0..1440 (amp) and 0..1000 (mod), then to levels.
        CombineCase{"ampSustain", genSustainVolEnv, 20, 40, GET(r.amp_envelope.sustain), 0.501187},
        CombineCase{"ampSustainSilent", genSustainVolEnv, 500, 500, GET(r.amp_envelope.sustain), 0.0},
        CombineCase{"ampSustainNegative", genSustainVolEnv, -500, 100, GET(r.amp_envelope.sustain), 1.0},
        CombineCase{"modSustain", genSustainModEnv, 100, 150, GET(r.mod_envelope.sustain), 0.75},
        CombineCase{"modSustainTop", genSustainModEnv, 900, 900, GET(r.mod_envelope.sustain), 0.0}),
    [](const ::testing::TestParamInfo<CombineCase>& info) { return std::string(info.param.name); });

#undef GET

TEST(Sf2Load, InstrumentOnlyMembersIgnoreThePresetZone)
{
    // Root key override, sample modes and exclusive class all appear at preset level; only the
    // instrument's exclusive class 2 may reach the region.
    auto one = loadOne({G::value(genOverridingRootKey, 30), G::value(genSampleModes, 1),
                        G::value(genExclusiveClass, 4), G::keyRange(0, 127)},
                       {G::value(genExclusiveClass, 2)});
    ASSERT_NE(one.region, nullptr);
    // 60 is the sample's own root key, so the preset's override 30 had no effect.
    EXPECT_EQ(one.region->root_key, 60);
    EXPECT_EQ(one.region->loop_mode, 0);
    EXPECT_EQ(one.region->exclusive_group, 2u);
}

// ---------------------------------------------------------------------------
// Defaults and unit conversion

TEST(Sf2Load, DefaultsWithoutGenerators)
{
    // No generator at either level: every field must hold its default.
    auto one = loadOne({}, {});
    ASSERT_NE(one.region, nullptr);
    const auto& r = *one.region;
    EXPECT_EQ(r.loop_mode, 0);
    EXPECT_EQ(r.sample_rate, 44100u);
    EXPECT_EQ(r.key_low, 0);
    EXPECT_EQ(r.key_high, 127);
    EXPECT_EQ(r.root_key, 60);
    EXPECT_EQ(r.key_tracking, 100);
    EXPECT_EQ(r.filter_cutoff, 13500);
    EXPECT_EQ(r.filter_q, 0);
    EXPECT_EQ(r.attenuation, 0.0f);
    EXPECT_EQ(r.pan, 0.0f);
    // Both envelopes share the same defaults: zero times and full sustain.
    for (const tsf_envelope_params* e : {&r.amp_envelope, &r.mod_envelope})
    {
        EXPECT_EQ(e->delay, 0.0f);
        EXPECT_EQ(e->attack, 0.0f);
        EXPECT_EQ(e->hold, 0.0f);
        EXPECT_EQ(e->decay, 0.0f);
        EXPECT_EQ(e->release, 0.0f);
        EXPECT_EQ(e->sustain, 1.0f);
    }
    EXPECT_EQ(r.mod_lfo_delay, 0.0f);
    EXPECT_EQ(r.vib_lfo_delay, 0.0f);
}

struct TimeCase
{
    // Hold time in timecents and the seconds it must convert to.
    int timecents;
    double seconds;
};

// Short case names in test listings instead of a byte dump.
inline void PrintTo(const TimeCase& c, std::ostream* os)
{
    *os << c.timecents << " timecents";
}

class Sf2LoadTimecents : public ::testing::TestWithParam<TimeCase>
{
};

// Hold goes through the timecent-to-seconds conversion; 1e-5 lets the smallest nonzero case be
// told apart from zero.
TEST_P(Sf2LoadTimecents, HoldConvertsToSeconds)
{
    auto one = loadOne({}, {G::value(genHoldVolEnv, GetParam().timecents)});
    ASSERT_NE(one.region, nullptr);
    EXPECT_NEAR(one.region->amp_envelope.hold, GetParam().seconds, 1e-5);
}

// -11950 timecents is about a millisecond (2^(-11950/1200)), while -11951 and below must give 0:
// the floor lies between them. 0 gives 1 s, 1200 doubles to 2 s and -2400 quarters to 0.25 s.
INSTANTIATE_TEST_SUITE_P(Cases, Sf2LoadTimecents,
                         ::testing::Values(TimeCase{-12000, 0.0}, TimeCase{-11951, 0.0},
                                           TimeCase{-11950, std::pow(2.0, -11950 / 1200.0)}, TimeCase{0, 1.0},
                                           TimeCase{1200, 2.0}, TimeCase{-2400, 0.25}));

TEST(Sf2Load, KeyScaledHoldAndDecayStayInTimecents)
{
    // Hold and mod decay each have a key scaling generator set; amp decay does not.
    auto one = loadOne({}, {G::value(genHoldVolEnv, 1200), G::value(genKeynumToVolEnvHold, 100),
                            G::value(genDecayModEnv, -600), G::value(genKeynumToModEnvDecay, -50),
                            G::value(genDecayVolEnv, 1200)});
    ASSERT_NE(one.region, nullptr);
    // Hold stays at 1200 timecents, not 2 seconds, because key_to_hold is set.
    EXPECT_EQ(one.region->amp_envelope.hold, 1200.0f);
    EXPECT_EQ(one.region->amp_envelope.key_to_hold, 100.0f);
    EXPECT_EQ(one.region->mod_envelope.decay, -600.0f);
    // Amp decay has no key scaling, so 1200 timecents is converted: 2^(1200/1200) = 2 s.
    EXPECT_NEAR(one.region->amp_envelope.decay, 2.0, 1e-6); // no key scaling: seconds
}

struct ModeCase
{
    int amount, loopMode;
};

// Short case names in test listings instead of a byte dump.
inline void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << "sampleModes " << c.amount;
}

class Sf2LoadSampleModes : public ::testing::TestWithParam<ModeCase>
{
};

// Sample mode amount from the instrument zone against the region's loop mode.
TEST_P(Sf2LoadSampleModes, MapToLoopModes)
{
    auto one = loadOne({}, {G::value(genSampleModes, GetParam().amount)});
    ASSERT_NE(one.region, nullptr);
    EXPECT_EQ(one.region->loop_mode, GetParam().loopMode);
}

// 0 and 2 both give no loop, 1 gives loop mode 1, 3 gives mode 2, and 5 maps as 1 does.
INSTANTIATE_TEST_SUITE_P(Cases, Sf2LoadSampleModes,
                         ::testing::Values(ModeCase{0, 0}, ModeCase{1, 1}, ModeCase{2, 0}, ModeCase{3, 2},
                                           ModeCase{5, 1}));

TEST(Sf2Load, GeneratorsAbove58AndUnusedOnesChangeNothing)
{
    auto plain = loadOne({}, {});
    // Generator numbers past 58 (59, 60, 255) and unused ones (14, 18, 46, 47) are written at both
    // levels.
    auto noisy = loadOne(
        {G::value(59, 1000), G::value(14, 500)},
        {G::value(60, 1000), G::value(18, 300), G::value(46, 64), G::value(47, 100), G::value(255, 9)});
    ASSERT_NE(plain.region, nullptr);
    ASSERT_NE(noisy.region, nullptr);
    // The whole region must match, byte for byte, the one built with no generators.
    EXPECT_EQ(std::memcmp(plain.region, noisy.region, sizeof(tsf_region_entry)), 0);
}

// The effects sends: instrument and preset values add up, within 0..1000 (0.1% units).
TEST(Sf2Load, EffectsSendsSumAndClamp)
{
    // Traced: chorus 300+200 = 500 stays; reverb 900+400 = 1300 is held to 1000.
    auto sends = loadOne({G::value(15, 300), G::value(16, 900)}, {G::value(15, 200), G::value(16, 400)});
    ASSERT_NE(sends.region, nullptr);
    EXPECT_EQ(sends.region->chorus_send, 500);
    EXPECT_EQ(sends.region->reverb_send, 1000);
}

// ---------------------------------------------------------------------------
// Sample header arithmetic

struct HeaderCase
{
    const char* name;
    std::vector<Sf2Generator> presetGens, instGens;
    uint32_t start, end, loopStart, loopEnd; // shdr values written as given
    // What the region must hold afterwards, as absolute positions in the sample pool.
    uint32_t sampleStart, sampleEnd, regionLoopStart, regionLoopEnd;
};

// Short case names in test listings instead of a byte dump.
inline void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class Sf2LoadSampleHeader : public ::testing::TestWithParam<HeaderCase>
{
};

TEST_P(Sf2LoadSampleHeader, GivesAbsolutePoolPositions)
{
    const auto& c = GetParam();
    Sf2Writer w;
    // The header fields set below replace what addSineSample wrote for this sample.
    w.addSineSample(1000, 441.0); // pool: 1046 frames
    w.samples[0].start = c.start;
    w.samples[0].end = c.end;
    w.samples[0].loopStart = c.loopStart;
    w.samples[0].loopEnd = c.loopEnd;
    auto one = loadOne(c.presetGens, c.instGens, w);
    ASSERT_NE(one.region, nullptr);
    ASSERT_EQ(one.synth->sample_pool_size, 1046u);
    EXPECT_EQ(one.region->sample_start, c.sampleStart);
    EXPECT_EQ(one.region->sample_end, c.sampleEnd);
    EXPECT_EQ(one.region->loop_start, c.regionLoopStart);
    EXPECT_EQ(one.region->loop_end, c.regionLoopEnd);
}

// Traced for "plain": end 500 becomes 501 and loop end 400 becomes 399. With offsets at both
// levels: start 10+3+4 = 17, end 501-5-10 = 486, loop start 100+2+1 = 103, loop end 399-1-2 = 396.
// An end of 0, or one past the pool, becomes the pool's 1046 frames; a start of 10-20 wraps to a
// huge unsigned value and is not clamped to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sf2LoadSampleHeader,
    ::testing::Values(
        HeaderCase{"plain", {}, {}, 10, 500, 100, 400, 10, 501, 100, 399},
        HeaderCase{
            "loopEndZeroKeepsOffsets", {}, {G::value(genEndloopAddrsOffset, 7)}, 0, 500, 0, 0, 0, 501, 0, 7},
        HeaderCase{"endAtPool", {}, {}, 0, 1046, 0, 0, 0, 1046, 0, 0},
        HeaderCase{"endBeyondPool", {}, {}, 0, 5000, 0, 0, 0, 1046, 0, 0},
        HeaderCase{"endZero", {}, {}, 0, 0, 0, 0, 0, 1046, 0, 0},
        HeaderCase{"loopEndCappedAtPool", {}, {}, 0, 500, 0, 9000, 0, 501, 0, 1046},
        HeaderCase{"offsetsAtBothLevels",
                   {G::value(genStartAddrsOffset, 3), G::value(genEndAddrsOffset, -5),
                    G::value(genStartloopAddrsOffset, 2), G::value(genEndloopAddrsOffset, -1)},
                   {G::value(genStartAddrsOffset, 4), G::value(genEndAddrsOffset, -10),
                    G::value(genStartloopAddrsOffset, 1), G::value(genEndloopAddrsOffset, -2)},
                   10,
                   500,
                   100,
                   400,
                   17,
                   486,
                   103,
                   396},
        HeaderCase{"coarseOffsetsSpanTheirUnit",
                   {G::value(genStartAddrsCoarseOffset, 1)},
                   {G::value(genStartAddrsCoarseOffset, -1), G::value(genEndAddrsCoarseOffset, -1),
                    G::value(genEndAddrsOffset, 32767), G::value(genEndAddrsOffset, 100)},
                   5,
                   500,
                   0,
                   0,
                   5,
                   600 /* end offset: -32768 + 32767 + 100 */,
                   0,
                   0},
        HeaderCase{"negativeStartWrapsAndStaysOutside",
                   {},
                   {G::value(genStartAddrsOffset, -20)},
                   10,
                   500,
                   0,
                   0,
                   (uint32_t)-10,
                   501,
                   0,
                   0}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(Sf2Load, RootKeyTuneAndRateComeFromTheHeader)
{
    Sf2Writer w;
    // Root key 67, rate 22050 and a correction of -12 come from the sample header.
    w.addSample(std::vector<int16_t>(100, 0), 67, 22050, 0, 0, -12);
    auto plain = loadOne({}, {G::value(genFineTune, 5)}, w);
    ASSERT_NE(plain.region, nullptr);
    EXPECT_EQ(plain.region->root_key, 67);
    // The header's -12 adds to the zone's fine tune 5, giving -7.
    EXPECT_EQ(plain.region->tune, -7);
    EXPECT_EQ(plain.region->sample_rate, 22050u);

    // The instrument's overriding root key replaces the header's 67.
    auto overridden = loadOne({}, {G::value(genOverridingRootKey, 48)}, w);
    ASSERT_NE(overridden.region, nullptr);
    EXPECT_EQ(overridden.region->root_key, 48);
}

// ---------------------------------------------------------------------------
// Indices from the file beyond their tables are ignored, never followed.

TEST(Sf2Load, OutOfRangeSampleAndInstrumentIndicesBuildNothing)
{
    Sf2Writer w;
    w.addSineSample(64, 440.0);
    // Only one sample exists, so indices 2 and 60000 name none; the first zone then has no usable
    // sample and the second builds nothing.
    w.addInstrument("i", {instZone({G::value(genSampleId, 2)}), instZone({G::value(genSampleId, 60000)}),
                          instZone({}, 0)});
    // Instrument 1 does not exist either, so only the second preset zone, through the instrument's
    // last zone, builds a region.
    w.addPreset("p", 0, 0, {presetZone({G::value(genInstrument, 1)}), presetZone({}, 0)});
    auto synth = loadWriter(w);
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->presets[0].region_count, 1);
}

TEST(Sf2Load, BagAndGeneratorIndicesBeyondTheirTablesAreIgnored)
{
    Sf2Writer w;
    w.addSineSample(64, 440.0);
    w.addInstrument("i", {instZone({}, 0)});
    w.addPreset("a", 0, 0, {presetZone({}, 0)});
    w.addPreset("b", 0, 1, {presetZone({}, 0)});
    // The writer's chunk tree, open to byte edits before it is serialized and loaded.
    RiffChunk layout = w.layout();
    auto& pdta = *layout.child("pdta");
    // Stores a 16-bit value low byte first, as RIFF data is little-endian.
    auto setU16 = [](std::vector<uint8_t>& d, size_t at, uint16_t v)
    {
        d[at] = (uint8_t)v;
        d[at + 1] = (uint8_t)(v >> 8);
    };
    // Preset "b" claims bags up to 9000; the terminal pbag and ibag point past the generator tables.
    setU16(pdta.child("phdr")->data, 38 * 2 + 24, 9000);
    auto& pbag = pdta.child("pbag")->data;
    setU16(pbag, pbag.size() - 4, 5000);
    auto& ibag = pdta.child("ibag")->data;
    setU16(ibag, ibag.size() - 4, 6000);
    auto& inst = pdta.child("inst")->data;
    // The instrument record is 22 bytes with its bag index at offset 20; this is the second,
    // terminal, record.
    setU16(inst, 22 + 20, 7000); // terminal instrument record: bags up to 7000
    auto synth = loadLayout(layout);
    ASSERT_NE(synth, nullptr);
    ASSERT_EQ(synth->preset_count, 2);
    // Each preset still builds what its real records describe.
    EXPECT_GE(synth->presets[0].region_count, 1);
    EXPECT_GE(synth->presets[1].region_count, 1);
}

// Every header position lies far past a 100-frame pool; the loader must clamp end and loop end
// into it.
TEST(Sf2Load, SampleOutsideThePoolPlaysWithoutReadingOutside)
{
    Sf2Writer w;
    w.addSineSample(100, 441.0);
    w.samples[0].start = 4000000000u;
    w.samples[0].end = 4000000100u;
    w.samples[0].loopStart = 3000000000u;
    w.samples[0].loopEnd = 4000000050u;
    // Sample mode 1 makes the voice loop, so rendering runs through the clamped loop points as
    // well.
    auto one = loadOne({}, {G::value(genSampleModes, 1)}, w);
    ASSERT_NE(one.region, nullptr);
    EXPECT_LE(one.region->sample_end, one.synth->sample_pool_size);
    EXPECT_LE(one.region->loop_end, one.synth->sample_pool_size);
    // Playing it must stay inside the pool (checked under the sanitizers) and produce finite output.
    tsf_synth* s = one.synth.get();
    // Mono output, so the 256 floats below are 256 frames.
    s->output_mode = TSF_MONO;
    tsf_note_on(s, 0, 60, 127);
    std::vector<float> out(256, 0.0f);
    for (int i = 0; i < s->voice_count; ++i)
        if (s->voices[i].preset_index != -1)
            tsf_voice_render(s, &s->voices[i], out.data(), (int)out.size());
    for (float v : out)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(Sf2Load, CloseFreesVoicesAndChannels)
{
    auto synth = loadWriter(Sf2Writer::singleSine(500, 60));
    ASSERT_NE(synth, nullptr);
    // Initializes channel state up to channel 3, so the channel table is allocated before the
    // note.
    ASSERT_NE(tsf_channel_init(synth.get(), 3), nullptr);
    tsf_channel_note_on(synth.get(), 3, 60, 102);
    EXPECT_NE(synth->channels, nullptr);
    EXPECT_GT(synth->voice_count, 0);
    // The closer frees everything; LeakSanitizer builds report anything left behind.
}

TEST(Sf2Load, SharedZonesThatMultiplyIntoMillionsOfRegionsAreRefused)
{
    // Presets alternate their first bag between 0 and 200, so every other preset spans bags 0..199; those
    // bags alternate their first generator, so every other zone holds the one instrument generator; the
    // instrument's single zone names the sample 2000 times. 100 x 100 x 2000 regions from a file of under 20
    // kB.
    auto put16 = [](std::vector<uint8_t>& d, uint16_t v)
    {
        d.push_back((uint8_t)v);
        d.push_back((uint8_t)(v >> 8));
    };
    Sf2Writer w;
    w.addSineSample(64, 440.0);
    RiffChunk layout = w.layout();
    auto& pdta = *layout.child("pdta");
    std::vector<uint8_t> phdr, pbag, pgen, ibag, igen;
    for (int i = 0; i <= 200; ++i)
    {
        // A 38-byte preset header: name from byte 0, bag index at byte 24.
        std::vector<uint8_t> record(38, 0);
        record[0] = 'P';
        // Even presets start at bag 0 and odd ones at 200, so each even preset spans bags 0..199
        // up to the next one's 200; the odd presets' ranges run backward and add nothing.
        const uint16_t bag = (i % 2 == 0) ? 0 : 200;
        record[24] = (uint8_t)bag;
        record[25] = (uint8_t)(bag >> 8);
        phdr.insert(phdr.end(), record.begin(), record.end());
    }
    // 201 bag records, the last one terminal. Zone j starts at generator j%2, so even zones span
    // generator 0 alone (the instrument) and odd zones span a backward range.
    for (int j = 0; j <= 200; ++j)
    {
        put16(pbag, (uint16_t)(j % 2));
        put16(pbag, 0);
    }
    // The one preset generator names instrument 0; the four zero bytes after it are the terminal
    // record.
    put16(pgen, genInstrument);
    put16(pgen, 0);
    put16(pgen, 0);
    put16(pgen, 0);
    // One instrument bag starting at generator 0, then the terminal bag at 2000, so that single
    // zone spans all 2000 generators.
    put16(ibag, 0);
    put16(ibag, 0);
    put16(ibag, 2000);
    put16(ibag, 0);
    // Each sample generator closes one region, as GeneratorsAfterTheSampleKeepActingOnTheZone
    // shows, so this zone alone yields 2000.
    for (int k = 0; k < 2000; ++k)
    {
        put16(igen, genSampleId);
        put16(igen, 0);
    }
    put16(igen, 0);
    put16(igen, 0);
    pdta.child("phdr")->data = phdr;
    pdta.child("pbag")->data = pbag;
    pdta.child("pgen")->data = pgen;
    pdta.child("ibag")->data = ibag;
    pdta.child("igen")->data = igen;
    // Instrument 0 starts at bag 0; the terminal record's bag index 1 at offset 20 ends it after
    // one bag.
    std::vector<uint8_t> inst(22, 0);
    inst[0] = 'I';
    std::vector<uint8_t> terminal(22, 0);
    terminal[20] = 1;
    inst.insert(inst.end(), terminal.begin(), terminal.end());
    pdta.child("inst")->data = inst;
    // 100 x 100 x 2000 = 20,000,000 regions: the loader must return null rather than build them.
    EXPECT_EQ(loadLayout(layout), nullptr);

    // The same shape with a modest sample count loads: 100 x 100 x 20 regions.
    igen.resize(20 * 4);
    put16(igen, 0);
    put16(igen, 0);
    // Bytes 4..5 are the terminal bag's generator index, now 20 to match.
    ibag[4] = 20;
    ibag[5] = 0;
    pdta.child("igen")->data = igen;
    pdta.child("ibag")->data = ibag;
    auto synth = loadLayout(layout);
    ASSERT_NE(synth, nullptr);
    // 201 header records, the last terminal, so 200 presets.
    EXPECT_EQ(synth->preset_count, 200);
    int total = 0;
    for (int i = 0; i < synth->preset_count; ++i)
        total += synth->presets[i].region_count;
    // 100 even presets, each with 100 even zones naming the instrument, each instrument zone
    // giving 20 regions.
    EXPECT_EQ(total, 100 * 100 * 20);
}
