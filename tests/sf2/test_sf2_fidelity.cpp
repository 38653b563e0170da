// Banks play as they were voiced: attenuation and velocity laws, exclusive pairs, scale tuning, resonance,
// decay depth, and the modulator model (records, curves, defaults and their replacement).

#include "test_sf2_load_support.h"
#include "test_sf2_voice_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace sf2test;
using G = Sf2Generator;

namespace
{
// One preset over one instrument zone playing `sample`; extra generators go to the instrument zone.
Sf2Zone instrumentZone(int sample, std::vector<Sf2Generator> generators,
                       std::vector<Sf2Modulator> modulators = {})
{
    Sf2Zone z;
    z.generators = std::move(generators);
    z.generators.push_back(G::value(genSampleModes, 1));
    z.sample = sample;
    z.modulators = std::move(modulators);
    return z;
}

Sf2Writer singleZoneBank(std::vector<Sf2Generator> generators, std::vector<Sf2Modulator> modulators = {},
                         std::vector<Sf2Modulator> presetModulators = {})
{
    Sf2Writer w;
    const int s = w.addSineSample(4410, 1000.0, 60, 44100, 0, 4410, 0.5);
    const int i = w.addInstrument("i", {instrumentZone(s, std::move(generators), std::move(modulators))});
    Sf2Zone pz;
    pz.instrument = i;
    pz.modulators = std::move(presetModulators);
    w.addPreset("p", 0, 0, {pz});
    return w;
}

// Renders every sounding voice of the synthesiser, mono, in blocks of 64.
std::vector<float> renderAll(tsf_synth* s, int frames)
{
    s->output_mode = TSF_MONO;
    std::vector<float> out((size_t)frames, 0.0f);
    for (int at = 0; at < frames; at += 64)
    {
        const int n = std::min(64, frames - at);
        for (int v = 0; v < s->voice_count; ++v)
            if (s->voices[v].preset_index != -1)
                tsf_voice_render(s, &s->voices[v], out.data() + at, n);
    }
    return out;
}

double rmsOf(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double)x[i] * x[i];
    return std::sqrt(sum / (double)(to - from));
}

double db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// Level of one note on channel 0 (full attack at once), in dB relative to full scale of the sample.
double noteLevelDb(tsf_synth* s, int key, int velocity)
{
    tsf_channel_init(s, 0);
    tsf_channel_note_on(s, 0, key, velocity);
    const auto out = renderAll(s, 4410);
    tsf_channel_control_change(s, 0, 120, 0);
    renderAll(s, 2048);
    return db(rmsOf(out, 441, 4410));
}

constexpr uint16_t ccSource(int cc)
{
    return (uint16_t)(0x80 | cc);
}
} // namespace

TEST(Sf2Fidelity, AttenuationStepsAreTwoDecibelsPerFiftyUnits)
{
    double reference = 0.0;
    for (int units = 0; units <= 300; units += 50)
    {
        auto synth = loadWriter(singleZoneBank({G::value(genInitialAttenuation, units)}));
        ASSERT_NE(synth, nullptr);
        const double level = noteLevelDb(synth.get(), 60, 127);
        if (units == 0)
            reference = level;
        EXPECT_NEAR(reference - level, units * 0.04, 0.05) << units << " units";
    }
}

TEST(Sf2Fidelity, VelocityFollowsTheConcaveNinetySixDecibelCurve)
{
    auto synth = loadWriter(singleZoneBank({}));
    ASSERT_NE(synth, nullptr);
    const double full = noteLevelDb(synth.get(), 60, 127);
    for (int v : {111, 95, 79, 63, 47, 31, 15})
        EXPECT_NEAR(full - noteLevelDb(synth.get(), 60, v), 40.0 * std::log10(127.0 / v), 0.05)
            << "velocity " << v;
    // Velocity 111 is 2.34 dB below 127.
    EXPECT_NEAR(full - noteLevelDb(synth.get(), 60, 111), 2.34, 0.01);
}

TEST(Sf2Fidelity, InstrumentVelocityModulatorWithAmountZeroMakesVelocitiesEqual)
{
    // Same source, destination and transform as the default: it replaces it.
    const Sf2Modulator flat{0x0502, genInitialAttenuation, 0, 0, 0};
    auto synth = loadWriter(singleZoneBank({}, {flat}));
    ASSERT_NE(synth, nullptr);
    const double full = noteLevelDb(synth.get(), 60, 127);
    for (int v : {100, 64, 20, 1})
        EXPECT_NEAR(noteLevelDb(synth.get(), 60, v), full, 0.01) << "velocity " << v;

    // The transform takes no part in being identical.
    const Sf2Modulator flatAbsolute{0x0502, genInitialAttenuation, 0, 0, 2};
    auto absolute = loadWriter(singleZoneBank({}, {flatAbsolute}));
    ASSERT_NE(absolute, nullptr);
    EXPECT_NEAR(noteLevelDb(absolute.get(), 60, 20), noteLevelDb(absolute.get(), 60, 127), 0.01);

    // At preset level the same record adds to the default instead of replacing it.
    const Sf2Modulator half{0x0502, genInitialAttenuation, 960, 0, 0};
    auto preset = loadWriter(singleZoneBank({}, {}, {half}));
    ASSERT_NE(preset, nullptr);
    const double top = noteLevelDb(preset.get(), 60, 127);
    EXPECT_NEAR(top - noteLevelDb(preset.get(), 60, 64), 2.0 * 40.0 * std::log10(127.0 / 64.0), 0.05);
}

TEST(Sf2Fidelity, StereoPairInOneExclusiveClassKeepsBothSides)
{
    Sf2Writer w;
    const int left = w.addSineSample(4410, 1000.0, 60, 44100, 0, 4410, 0.5);
    const int right = w.addSineSample(4410, 1000.0, 60, 44100, 0, 4410, 0.5);
    const int i = w.addInstrument(
        "hat", {instrumentZone(left, {G::value(genExclusiveClass, 1), G::value(genPan, -500)}),
                instrumentZone(right, {G::value(genExclusiveClass, 1), G::value(genPan, 500)})});
    Sf2Zone pz;
    pz.instrument = i;
    w.addPreset("p", 0, 0, {pz});
    auto synth = loadWriter(w);
    ASSERT_NE(synth, nullptr);
    tsf_synth* s = synth.get();
    tsf_channel_init(s, 1);
    tsf_channel_note_on(s, 0, 42, 127);
    s->output_mode = TSF_STEREO_UNWEAVED;
    std::vector<float> out(2 * 2048, 0.0f);
    for (int v = 0; v < s->voice_count; ++v)
        if (s->voices[v].preset_index != -1)
            tsf_voice_render(s, &s->voices[v], out.data(), 2048);
    EXPECT_GT(peakAbs(out, 1024, 2048), 0.3f);        // left
    EXPECT_GT(peakAbs(out, 2048 + 1024, 4096), 0.3f); // right

    // The next note of the class ends the earlier pair, on its own channel only.
    tsf_channel_note_on(s, 1, 42, 127);
    tsf_channel_note_on(s, 0, 46, 127);
    int releasing = 0, sounding = 0;
    for (int v = 0; v < s->voice_count; ++v)
    {
        const auto& voice = s->voices[v];
        if (voice.preset_index == -1)
            continue;
        if (voice.amp_env.segment == TSF_SEGMENT_RELEASE)
            ++releasing;
        else
            ++sounding;
    }
    EXPECT_EQ(releasing, 2);
    EXPECT_EQ(sounding, 4);
}

TEST(Sf2Fidelity, ScaleTuningScalesOnlyTheKeyDistance)
{
    struct Case
    {
        int scaleTuning, coarse, fine, key;
        double semitones; // expected shift from the 1000 Hz recording
    };
    for (const Case& c : {Case{20, -12, 0, 60, -12.0}, Case{20, -12, 0, 70, -10.0}, Case{50, 0, 50, 64, 2.5},
                          Case{100, 2, 0, 61, 3.0}})
    {
        auto synth =
            loadWriter(singleZoneBank({G::value(genScaleTuning, c.scaleTuning),
                                       G::value(genCoarseTune, c.coarse), G::value(genFineTune, c.fine)}));
        ASSERT_NE(synth, nullptr);
        tsf_note_on(synth.get(), 0, c.key, 127);
        const auto out = renderAll(synth.get(), 16384);
        const double expected = 1000.0 * std::pow(2.0, c.semitones / 12.0);
        EXPECT_NEAR(spectralPeak(out, 44100.0, expected * 0.8, expected * 1.25), expected, expected * 0.003)
            << "scale " << c.scaleTuning << " coarse " << c.coarse << " key " << c.key;
    }
}

TEST(Sf2Fidelity, HighResonanceKeepsTheLevelOnWhiteNoise)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-12000, 12000);
    // Noise that never repeats within the note: a looped stretch would be a line spectrum that a peak this
    // narrow falls between.
    std::vector<int16_t> frames(12 * 44100);
    for (auto& f : frames)
        f = (int16_t)noise(random);
    auto bankWithQ = [&](int q)
    {
        Sf2Writer w;
        const int s = w.addSample(frames, 60, 44100);
        Sf2Zone z;
        z.generators = {G::value(genInitialFilterFc, 11900), G::value(genInitialFilterQ, q)};
        z.sample = s;
        const int i = w.addInstrument("n", {z});
        Sf2Zone pz;
        pz.instrument = i;
        w.addPreset("p", 0, 0, {pz});
        return w;
    };
    auto flat = loadWriter(bankWithQ(0));
    auto resonant = loadWriter(bankWithQ(960));
    ASSERT_NE(flat, nullptr);
    ASSERT_NE(resonant, nullptr);
    // A 96 dB peak at 7.9 kHz is a tenth of a hertz wide and takes seconds to fill: compare the levels once
    // it has.
    auto steadyDb = [](tsf_synth* s)
    {
        tsf_note_on(s, 0, 60, 127);
        const auto out = renderAll(s, 12 * 44100);
        const double level = db(rmsOf(out, 9 * 44100, 12 * 44100 - 100));
        tsf_reset(s);
        renderAll(s, 2048);
        return level;
    };
    EXPECT_NEAR(steadyDb(resonant.get()), steadyDb(flat.get()), 4.0);

    // The pass band is lowered by half of the 96 dB peak.
    const tsf_voice_slot probe = [&]
    {
        tsf_note_on(resonant.get(), 0, 60, 127);
        return resonant->voices[0];
    }();
    EXPECT_NEAR(20.0 * std::log10(probe.lowpass.gain), -48.0, 0.01);
}

TEST(Sf2Fidelity, DecayFallsNinetySixDecibelsOverItsTime)
{
    // Decay 1 s (0 timecents) to a silent sustain: at 0.5 s the level is 48 dB down, at 1 s 96 dB.
    auto synth =
        loadWriter(singleZoneBank({G::value(genAttackVolEnv, -12000), G::value(genHoldVolEnv, -12000),
                                   G::value(genDecayVolEnv, 0), G::value(genSustainVolEnv, 1440)}));
    ASSERT_NE(synth, nullptr);
    tsf_note_on(synth.get(), 0, 60, 127);
    const auto out = renderAll(synth.get(), 44100);
    const double start = rmsOf(out, 0, 441);
    EXPECT_NEAR(db(rmsOf(out, 22050 - 220, 22050 + 221) / start), -48.0, 1.0);
    EXPECT_NEAR(db(rmsOf(out, 44100 - 882, 44100 - 441) / start), -95.0, 1.5);
}

TEST(Sf2Fidelity, ModulatorRecordsCombineByTheFormatRules)
{
    // A reserved controller, a link, an unknown destination: ignored. A later identical record replaces an
    // earlier one; the mod wheel default is replaced by an identical record.
    const std::vector<Sf2Modulator> mods = {
        {ccSource(6), genInitialFilterFc, 100, 0, 0},    // data entry: reserved
        {ccSource(21), 0x8000 | 1, 100, 0, 0},           // linked destination
        {127, genInitialFilterFc, 100, 0, 0},            // linked source
        {ccSource(21), genStartAddrsOffset, 100, 0, 0},  // not a real-time generator
        {ccSource(21), genInitialFilterFc, -1200, 0, 0}, // replaced by the next one
        {ccSource(21), genInitialFilterFc, -2400, 0, 0},
        {ccSource(1), genVibLfoToPitch, 100, 0, 0}, // replaces the default mod wheel depth
    };
    auto synth = loadWriter(singleZoneBank({G::value(genInitialFilterFc, 9000)}, mods));
    ASSERT_NE(synth, nullptr);
    const tsf_region_entry& r = synth->presets[0].regions[0];
    ASSERT_EQ(r.modulator_count, 2);
    EXPECT_EQ(synth->modulators[r.modulator_first].amount, -2400);
    EXPECT_EQ(r.defaults_replaced, 2); // the mod wheel default

    tsf_synth* s = synth.get();
    tsf_channel_init(s, 0);
    tsf_channel_note_on(s, 0, 60, 127);
    tsf_voice_slot& v = s->voices[0];
    EXPECT_EQ(v.filter_cutoff, 9000);
    EXPECT_EQ(v.vib_lfo_to_pitch, 0);
    // Controller 21 at 127 moves a sounding voice's cutoff at once; the wheel gives 100 cents of depth.
    tsf_channel_control_change(s, 0, 21, 127);
    EXPECT_EQ(v.filter_cutoff, 9000 - 2400);
    tsf_channel_control_change(s, 0, 1, 127);
    EXPECT_EQ(v.vib_lfo_to_pitch, 100);
    // Controllers nobody listens to leave the voice alone; a reset brings the defaults back.
    tsf_channel_control_change(s, 0, 22, 127);
    EXPECT_EQ(v.filter_cutoff, 9000 - 2400);
    tsf_channel_control_change(s, 0, 121, 0);
    EXPECT_EQ(v.filter_cutoff, 9000);
    EXPECT_EQ(v.vib_lfo_to_pitch, 0);
}

TEST(Sf2Fidelity, SourceCurvesAndPolarities)
{
    struct Case
    {
        const char* name;
        uint16_t source;
        int value;
        double cents; // expected fine-tune offset for amount 100
    };
    const Case cases[] = {
        {"linear unipolar", ccSource(21), 127, 100.0},
        {"linear unipolar, max to min", (uint16_t)(ccSource(21) | 0x100), 127, 0.0},
        {"linear bipolar low", (uint16_t)(ccSource(21) | 0x200), 0, -100.0},
        {"linear bipolar centre", (uint16_t)(ccSource(21) | 0x200), 64, 0.0},
        {"concave unipolar mid", (uint16_t)(ccSource(21) | 0x400), 64,
         100.0 * -(5.0 / 12.0) * std::log10(63.0 / 127.0)},
        {"convex unipolar mid", (uint16_t)(ccSource(21) | 0x800), 63,
         100.0 * (1.0 + (5.0 / 12.0) * std::log10(63.0 / 127.0))},
        {"switch below half", (uint16_t)(ccSource(21) | 0xC00), 60, 0.0},
        {"switch from half", (uint16_t)(ccSource(21) | 0xC00), 64, 100.0},
        {"switch bipolar low", (uint16_t)(ccSource(21) | 0xE00), 10, -100.0},
        {"key", 3, 127, 100.0},
        {"no controller reads as 1", 0, 0, 100.0},
    };
    for (const Case& c : cases)
    {
        auto synth = loadWriter(singleZoneBank({}, {{c.source, genFineTune, 100, 0, 0}}));
        ASSERT_NE(synth, nullptr);
        tsf_synth* s = synth.get();
        tsf_channel_init(s, 0);
        tsf_channel_control_change(s, 0, 21, c.value);
        tsf_channel_note_on(s, 0, 127, 100);
        ASSERT_NE(s->voice_count, 0);
        EXPECT_NEAR(s->voices[0].pitch_offset_cents, c.cents, 0.05) << c.name;
    }

    // An absolute-value transform folds a negative output; an amount source scales it.
    auto folded = loadWriter(
        singleZoneBank({}, {{(uint16_t)(ccSource(21) | 0x200), genFineTune, 100, ccSource(22), 2}}));
    ASSERT_NE(folded, nullptr);
    tsf_channel_init(folded.get(), 0);
    tsf_channel_control_change(folded.get(), 0, 21, 0);
    tsf_channel_control_change(folded.get(), 0, 22, 127);
    tsf_channel_note_on(folded.get(), 0, 60, 100);
    EXPECT_NEAR(folded->voices[0].pitch_offset_cents, 100.0, 0.05);
    tsf_channel_control_change(folded.get(), 0, 22, 0);
    EXPECT_NEAR(folded->voices[0].pitch_offset_cents, 0.0, 0.05);
}

TEST(Sf2Fidelity, NoteOnModulatorsSetEnvelopeTimesAndLfoRates)
{
    // Attack 1 s; controller 22 at full scale adds 1200 timecents (2 s). Controller 23 raises the vibrato
    // LFO an octave. Both are read when the note starts.
    auto synth = loadWriter(singleZoneBank(
        {G::value(genAttackVolEnv, 0), G::value(genFreqVibLfo, 0)},
        {{ccSource(22), genAttackVolEnv, 1200, 0, 0}, {ccSource(23), genFreqVibLfo, 1200, 0, 0}}));
    ASSERT_NE(synth, nullptr);
    tsf_synth* s = synth.get();
    tsf_channel_init(s, 0);
    tsf_channel_note_on(s, 0, 60, 127);
    const tsf_voice_slot plain = s->voices[0];
    EXPECT_EQ(plain.amp_env.samples_until_next, 44100);
    tsf_channel_control_change(s, 0, 22, 127);
    tsf_channel_control_change(s, 0, 23, 127);
    EXPECT_EQ(s->voices[0].amp_env.samples_until_next, 44100); // a sounding envelope keeps its course
    tsf_channel_note_on(s, 0, 62, 127);
    const tsf_voice_slot& moved = s->voices[1];
    EXPECT_EQ(moved.amp_env.samples_until_next, 88200);
    EXPECT_NEAR(moved.vib_lfo.delta / plain.vib_lfo.delta, 2.0, 1e-4);
}

// The modulation envelope rises along the convex curve banks expect: half way up within the first tenth of
// its attack (a linear rise would be at a tenth).
TEST(Sf2Fidelity, ModulationEnvelopeAttackIsConvex)
{
    // Attack of 1 s (0 timecents), a full-octave pitch sweep.
    auto synth = loadWriter(singleZoneBank({G::value(genAttackModEnv, 0), G::value(genModEnvToPitch, 1200)}));
    ASSERT_NE(synth, nullptr);
    tsf_synth* s = synth.get();
    tsf_channel_init(s, 0);
    tsf_channel_note_on(s, 0, 60, 127);
    const tsf_voice_slot& v = s->voices[0];
    renderAll(s, 2240); // 5% of the attack
    EXPECT_GT(v.mod_env.level, 0.4f);
    renderAll(s, 2240); // 10%
    EXPECT_GT(v.mod_env.level, 0.5f);
    EXPECT_LT(v.mod_env.level, 0.7f);
    renderAll(s, 44100);
    EXPECT_EQ(v.mod_env.level, 1.0f);
}

// The wheel bends through its default modulator, which a bank can remove (amount 0) or invert.
TEST(Sf2Fidelity, PitchWheelGoesThroughItsReplaceableModulator)
{
    // Banks restate the default through fine tune or through the format's initial pitch (59).
    const uint16_t wheelBipolar = 14 | 0x200, sensitivity = 16, pitch = 59, fine = genFineTune;
    struct Case
    {
        const char* name;
        std::vector<Sf2Modulator> modulators;
        double expectedCents; // at full wheel with a range of 2 semitones
    };
    const Case cases[] = {
        {"default", {}, 200.0},
        {"removed", {{wheelBipolar, pitch, 0, sensitivity, 0}}, 0.0},
        {"inverted", {{wheelBipolar, pitch, -12700, sensitivity, 0}}, -200.0},
        {"twice as far", {{wheelBipolar, pitch, 25400, sensitivity, 0}}, 400.0},
        {"removed through fine tune", {{wheelBipolar, fine, 0, sensitivity, 0}}, 0.0},
        {"inverted through fine tune", {{wheelBipolar, fine, -12700, sensitivity, 0}}, -200.0},
        // The transform takes no part in being identical: this one replaces the default as well.
        {"replaced with an absolute value", {{wheelBipolar, fine, -12700, sensitivity, 2}}, 200.0},
        // Not identical (another destination): it bends besides the default, here by as much again.
        {"a wheel modulator to coarse tune", {{wheelBipolar, genCoarseTune, 127, sensitivity, 0}}, 400.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto synth = loadWriter(singleZoneBank({}, c.modulators));
        ASSERT_NE(synth, nullptr);
        tsf_synth* s = synth.get();
        tsf_channel_init(s, 0);
        tsf_channel_note_on(s, 0, 60, 127);
        const tsf_voice_slot& v = s->voices[0];
        const double centre = v.pitch_input_timecents;
        tsf_channel_pitch_wheel(s, 0, 16383);
        EXPECT_NEAR(v.pitch_input_timecents - centre, c.expectedCents, 1e-3);
        // A new note starts bent, and the sensitivity (RPN 0) scales the bend while it sounds.
        tsf_channel_note_on(s, 0, 62, 127);
        EXPECT_NEAR(s->voices[1].pitch_input_timecents - (centre + 200.0), c.expectedCents, 1e-3);
        tsf_channel_set_pitchrange(s, 0, 12.0f);
        EXPECT_NEAR(v.pitch_input_timecents - centre, c.expectedCents * 6.0, 1e-2);
        tsf_channel_pitch_wheel(s, 0, 8192);
        EXPECT_NEAR(v.pitch_input_timecents, centre, 1e-6);
    }
}

// A preset's attenuation is an offset on its instrument's: a negative one makes the preset louder wherever
// velocity or volume attenuate the note, but never past full scale. (A sweeping pad of a widely used bank
// lifts its preset by 100 units this way.)
TEST(Sf2Fidelity, NegativePresetAttenuationLiftsTheNoteUpToFullScale)
{
    struct Case
    {
        const char* name;
        int instrumentUnits, presetUnits, velocity, volume;
        double louderDb; // than the same bank without the attenuation
    };
    const Case cases[] = {
        {"full velocity stays at full scale", 0, -100, 127, 127, 0.0},
        {"velocity 111 lifted to full scale", 0, -100, 111, 127, 40.0 * std::log10(127.0 / 111.0)},
        {"velocity 64 lifted by 4 dB", 0, -100, 64, 127, 4.0},
        {"volume 100 lifted by 4 dB", 0, -100, 127, 100, 4.0},
        {"an attenuated instrument lifted by 4 dB", 300, -100, 127, 127, 4.0},
        {"an instrument's own value is never below zero", -100, 0, 64, 127, 0.0},
    };
    auto level = [](const Sf2Writer& w, int velocity, int volume)
    {
        auto synth = loadWriter(w);
        EXPECT_NE(synth, nullptr);
        if (!synth)
            return 0.0;
        tsf_channel_init(synth.get(), 0);
        tsf_channel_control_change(synth.get(), 0, 7, volume);
        return noteLevelDb(synth.get(), 60, velocity);
    };
    for (const Case& c : cases)
    {
        Sf2Writer plain = singleZoneBank({G::value(genInitialAttenuation, c.instrumentUnits)});
        Sf2Writer lifted = plain;
        lifted.presets[0].zones[0].generators.push_back(G::value(genInitialAttenuation, c.presetUnits));
        if (c.instrumentUnits < 0)
            plain = singleZoneBank({});
        EXPECT_NEAR(level(lifted, c.velocity, c.volume) - level(plain, c.velocity, c.volume), c.louderDb,
                    0.05)
            << c.name;
    }
}
