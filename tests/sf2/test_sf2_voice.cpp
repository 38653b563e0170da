// SF2 voices: pitch, envelopes, loops, allocation, output modes and pool bounds.

#include "test_sf2_voice_fixture.h"

#include "support/ToneFit.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace sf2test;

namespace
{
constexpr float rate = 44100.0f;

// 441 Hz sine (period 100 samples) recorded at 44.1 kHz, root key 69.
std::vector<PresetSetup> sineBank()
{
    return {sinePreset(88200, 69, 44100, 100)};
}

tsf_envelope_state envelope(tsf_envelope_params params, bool amplitude, int velocity = 100)
{
    tsf_envelope_state e{};
    e.params = params;
    e.is_amplitude = amplitude;
    e.velocity = (int16_t)velocity;
    return e;
}
} // namespace

struct PitchCase
{
    const char* name;
    int key, transpose, tune, keyTracking;
    float outputRate;
    double semitones; // expected shift from the recorded 441 Hz
};

// Short case names in test listings instead of a byte dump.
inline void PrintTo(const PitchCase& c, std::ostream* os)
{
    *os << c.name;
}

class VoicePitch : public ::testing::TestWithParam<PitchCase>
{
};

TEST_P(VoicePitch, SpectralPeakSitsAtExpectedFrequency)
{
    const PitchCase& c = GetParam();
    TestSynth t(sineTable(88200, 0.01), sineBank(), c.outputRate);
    t.region(0).transpose = c.transpose;
    t.region(0).tune = c.tune;
    t.region(0).key_tracking = c.keyTracking;
    tsf_note_on(t.synth, 0, c.key, 127);
    ASSERT_EQ(t.activeVoices(), 1);
    const auto out = t.render(16384);
    const double expected = 441.0 * std::pow(2.0, c.semitones / 12.0);
    const double peak = spectralPeak(out, c.outputRate, expected * 0.8, expected * 1.25);
    EXPECT_NEAR(peak, expected, expected * 0.002) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, VoicePitch,
                         ::testing::Values(PitchCase{"root", 69, 0, 0, 100, 44100.0f, 0.0},
                                           PitchCase{"octave up", 81, 0, 0, 100, 44100.0f, 12.0},
                                           PitchCase{"octave down", 57, 0, 0, 100, 44100.0f, -12.0},
                                           PitchCase{"fifth", 76, 0, 0, 100, 44100.0f, 7.0},
                                           PitchCase{"transpose", 69, 3, 0, 100, 44100.0f, 3.0},
                                           PitchCase{"tune 50 cents", 69, 0, 50, 100, 44100.0f, 0.5},
                                           PitchCase{"tune -100 cents", 69, 0, -100, 100, 44100.0f, -1.0},
                                           PitchCase{"half key tracking", 72, 0, 0, 50, 44100.0f, 1.5},
                                           PitchCase{"no key tracking", 81, 0, 0, 0, 44100.0f, 0.0},
                                           PitchCase{"48 kHz output", 69, 0, 0, 100, 48000.0f, 0.0},
                                           PitchCase{"48 kHz output, key up", 74, 0, 0, 100, 48000.0f, 5.0}),
                         [](const ::testing::TestParamInfo<PitchCase>& info)
                         {
                             std::string n = info.param.name;
                             for (auto& ch : n)
                                 if (!std::isalnum((unsigned char)ch))
                                     ch = '_';
                             return n;
                         });

TEST(VoiceEnvelope, SegmentLengthsInSamples)
{
    // delay 0.1 s, attack 0.5 s, hold 0.2 s, decay 1 s, sustain 0.5, release 0.5 s
    const tsf_envelope_params p{0.1f, 0.5f, 0.2f, 1.0f, 0.5f, 0.5f, 0, 0};
    auto e = envelope(p, true);
    tsf_voice_envelope_nextsegment(&e, 0, rate);
    EXPECT_EQ(e.segment, TSF_SEGMENT_DELAY);
    EXPECT_EQ(e.samples_until_next, 4410);
    EXPECT_EQ(e.level, 0.0f);

    tsf_voice_envelope_nextsegment(&e, e.segment, rate);
    EXPECT_EQ(e.segment, TSF_SEGMENT_ATTACK);
    EXPECT_EQ(e.samples_until_next, 22050);
    EXPECT_FLOAT_EQ(e.slope, 1.0f / 22050.0f);
    EXPECT_FALSE(e.exponential);

    tsf_voice_envelope_nextsegment(&e, e.segment, rate);
    EXPECT_EQ(e.segment, TSF_SEGMENT_HOLD);
    EXPECT_EQ(e.samples_until_next, 8820);
    EXPECT_EQ(e.level, 1.0f);

    tsf_voice_envelope_nextsegment(&e, e.segment, rate);
    EXPECT_EQ(e.segment, TSF_SEGMENT_DECAY);
    EXPECT_TRUE(e.exponential);
    // The exponential fall stops where it meets the sustain level.
    EXPECT_NEAR(std::pow((double)e.slope, (double)e.samples_until_next), 0.5, 0.001);
    // 96 dB per decay time: 6.02 dB of the way to a sustain of 0.5 takes 6.02/96 of the second.
    EXPECT_NEAR(e.samples_until_next, 2765, 1);

    tsf_voice_envelope_nextsegment(&e, e.segment, rate);
    EXPECT_EQ(e.segment, TSF_SEGMENT_SUSTAIN);
    EXPECT_EQ(e.level, 0.5f);
    EXPECT_EQ(e.samples_until_next, 2147483647);

    tsf_voice_envelope_nextsegment(&e, e.segment, rate);
    EXPECT_EQ(e.segment, TSF_SEGMENT_RELEASE);
    EXPECT_EQ(e.samples_until_next, 22050);
    // 96 dB of fall over the release.
    EXPECT_NEAR(20.0 * std::log10(std::pow((double)e.slope, 22050.0)), -96.0, 0.2);

    tsf_voice_envelope_nextsegment(&e, e.segment, rate);
    EXPECT_EQ(e.segment, TSF_SEGMENT_DONE);
    EXPECT_EQ(e.samples_until_next, 134217727);
    EXPECT_EQ(e.level, 0.0f);
}

TEST(VoiceEnvelope, ZeroLengthSegmentsAreSkipped)
{
    auto e = envelope({0, 0, 0.1f, 0.3f, 0.2f, 0, 0, 0}, true);
    tsf_voice_envelope_nextsegment(&e, 0, rate);
    EXPECT_EQ(e.segment, TSF_SEGMENT_HOLD);
    EXPECT_EQ(e.level, 1.0f);

    auto d = envelope({0, 0, 0, 0.3f, 0.2f, 0, 0, 0}, true);
    tsf_voice_envelope_nextsegment(&d, 0, rate);
    EXPECT_EQ(d.segment, TSF_SEGMENT_DECAY);

    auto s = envelope({0, 0, 0, 0, 0.7f, 0, 0, 0}, true);
    tsf_voice_envelope_nextsegment(&s, 0, rate);
    EXPECT_EQ(s.segment, TSF_SEGMENT_SUSTAIN);
    EXPECT_FLOAT_EQ(s.level, 0.7f);
}

TEST(VoiceEnvelope, DecayToSilenceLastsTheWholeDecay)
{
    auto e = envelope({0, 0, 0, 1.0f, 0.0f, 0, 0, 0}, true);
    tsf_voice_envelope_nextsegment(&e, 0, rate);
    EXPECT_EQ(e.segment, TSF_SEGMENT_DECAY);
    EXPECT_EQ(e.samples_until_next, 44100);
}

TEST(VoiceEnvelope, ModulationEnvelopeIsLinear)
{
    auto e = envelope({0, 0, 0, 1.0f, 0.5f, 0.25f, 0, 0}, false);
    tsf_voice_envelope_nextsegment(&e, 0, rate);
    EXPECT_EQ(e.segment, TSF_SEGMENT_DECAY);
    EXPECT_FALSE(e.exponential);
    EXPECT_FLOAT_EQ(e.slope, -1.0f / 44100.0f);
    EXPECT_EQ(e.samples_until_next, 22050);

    e.level = 0.6f;
    tsf_voice_envelope_nextsegment(&e, TSF_SEGMENT_SUSTAIN, rate);
    EXPECT_EQ(e.segment, TSF_SEGMENT_RELEASE);
    EXPECT_EQ(e.samples_until_next, 11025);
    EXPECT_FLOAT_EQ(e.slope, -0.6f / 11025.0f);
}

TEST(VoiceEnvelope, ModulationAttackIgnoresVelocity)
{
    for (auto [velocity, samples] : {std::pair{127, 44100}, std::pair{1, 44100}})
    {
        auto e = envelope({0, 1.0f, 0, 0, 1.0f, 0, 0, 0}, false, velocity);
        tsf_voice_envelope_nextsegment(&e, 0, rate);
        EXPECT_EQ(e.segment, TSF_SEGMENT_ATTACK);
        EXPECT_EQ(e.samples_until_next, samples) << "velocity " << velocity;
    }
    // The amplitude attack ignores velocity.
    auto a = envelope({0, 1.0f, 0, 0, 1.0f, 0, 0, 0}, true, 127);
    tsf_voice_envelope_nextsegment(&a, 0, rate);
    EXPECT_EQ(a.samples_until_next, 44100);
}

TEST(VoiceEnvelope, ZeroReleaseStillLastsTenMilliseconds)
{
    auto e = envelope({0, 0, 0, 0, 1.0f, 0, 0, 0}, true);
    tsf_voice_envelope_nextsegment(&e, TSF_SEGMENT_SUSTAIN, rate);
    EXPECT_EQ(e.segment, TSF_SEGMENT_RELEASE);
    EXPECT_EQ(e.samples_until_next, 441);
}

TEST(VoiceEnvelope, KeyScaledHoldAndDecay)
{
    TestSynth t(sineTable(88200, 0.01), sineBank());
    auto& amp = t.region(0).amp_envelope;
    amp.hold = 0.0f; // timecents: 1 s at key 60
    amp.key_to_hold = 100.0f;
    amp.decay = 1200.0f; // timecents: 2 s at key 60
    amp.key_to_decay = -50.0f;
    amp.sustain = 0.0f;
    tsf_note_on(t.synth, 0, 72, 127);
    tsf_voice_slot* v = t.firstActive();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->amp_env.segment, TSF_SEGMENT_HOLD);
    EXPECT_EQ(v->amp_env.samples_until_next, 22050); // 2^(-1200/1200) s
    EXPECT_NEAR(v->amp_env.params.decay, std::pow(2.0, 1800.0 / 1200.0), 1e-4);

    // Far below the range the key-scaled time vanishes.
    amp.hold = -9000.0f;
    amp.key_to_hold = 1000.0f;
    tsf_note_on(t.synth, 0, 62, 127);
    EXPECT_EQ(t.synth->voices[1].amp_env.params.hold, 0.0f);
    EXPECT_EQ(t.synth->voices[1].amp_env.segment, TSF_SEGMENT_DECAY);
}

TEST(VoiceEnvelope, RenderedReleaseFreesTheVoiceAfterItsLength)
{
    TestSynth t(sineTable(88200, 0.01), sineBank());
    t.region(0).amp_envelope.release = 0.1f;
    tsf_note_on(t.synth, 0, 69, 127);
    t.render(1000, 100);
    tsf_voice_release(t.firstActive(), rate);
    int frames = 0;
    while (t.activeVoices() > 0 && frames < 20000)
    {
        t.render(64, 64);
        frames += 64;
    }
    EXPECT_GE(frames, 4410);
    EXPECT_LE(frames, 4410 + 128);
}

TEST(VoiceEnvelope, AttackRisesInTheRenderedOutput)
{
    TestSynth t(sineTable(88200, 0.01), sineBank());
    t.region(0).amp_envelope.attack = 0.1f;
    tsf_note_on(t.synth, 0, 69, 127);
    const auto out = t.render(8820);
    const float early = peakAbs(out, 0, 200), mid = peakAbs(out, 2000, 2300), late = peakAbs(out, 5000, 8820);
    EXPECT_LT(early, 0.05f);
    EXPECT_GT(mid, early);
    EXPECT_NEAR(late, 0.5f, 0.01f); // sine amplitude 0.5 at full level
}

TEST(VoiceNoteOn, VelocityGainAndCounter)
{
    TestSynth t(sineTable(88200, 0.01), sineBank());
    t.region(0).attenuation = 3.0f;
    t.synth->global_gain_db = -1.0f;
    tsf_note_on(t.synth, 0, 69, 127);
    tsf_note_on(t.synth, 0, 70, 64);
    EXPECT_FLOAT_EQ(t.synth->voices[0].note_gain_db, -4.0f);
    // Velocity 64 is 40·log10(127/64) = 11.905 dB below 127.
    EXPECT_NEAR(t.synth->voices[1].note_gain_db, -4.0f - 11.905f, 1e-3);
    EXPECT_EQ(t.synth->voices[0].play_index, 0);
    EXPECT_EQ(t.synth->voices[1].play_index, 1);

    // A key outside every region starts nothing but still counts.
    t.region(0).key_high = 100;
    tsf_note_on(t.synth, 0, 101, 127);
    EXPECT_EQ(t.activeVoices(), 2);
    EXPECT_EQ(t.synth->note_on_counter, 3);

    // An index outside the presets does nothing at all.
    tsf_note_on(t.synth, 1, 60, 127);
    tsf_note_on(t.synth, -1, 60, 127);
    EXPECT_EQ(t.synth->note_on_counter, 3);
}

TEST(VoiceNoteOn, VelocityRangeSelectsRegions)
{
    PresetSetup p;
    auto soft = makeRegion(0, 88200, 69, 44100);
    soft.velocity_high = 63;
    auto loud = soft;
    loud.velocity_low = 64;
    loud.velocity_high = 127;
    p.regions = {soft, loud};
    TestSynth t(sineTable(88200, 0.01), {p});
    tsf_note_on(t.synth, 0, 60, 38);
    ASSERT_EQ(t.activeVoices(), 1);
    EXPECT_EQ(t.firstActive()->region, &t.region(0, 0));
    EXPECT_EQ(t.firstActive()->amp_env.velocity, 38);
    tsf_note_on(t.synth, 0, 60, 127);
    EXPECT_EQ(t.synth->voices[1].region, &t.region(0, 1));
}

TEST(VoiceNoteOn, ReleaseByPresetTakesTheOldestNoteOn)
{
    TestSynth t(sineTable(88200, 0.01), sineBank());
    tsf_note_on(t.synth, 0, 60, 127);
    tsf_note_on(t.synth, 0, 60, 127);
    tsf_note_on(t.synth, 0, 60, 0);
    EXPECT_EQ(t.synth->voices[0].amp_env.segment, TSF_SEGMENT_RELEASE);
    EXPECT_EQ(t.synth->voices[1].amp_env.segment, TSF_SEGMENT_SUSTAIN);
    tsf_note_on(t.synth, 0, 60, -1);
    EXPECT_EQ(t.synth->voices[1].amp_env.segment, TSF_SEGMENT_RELEASE);
}

TEST(VoiceAllocation, GrowsByFourSlots)
{
    TestSynth t(sineTable(88200, 0.01), sineBank());
    EXPECT_EQ(t.synth->voice_count, 0);
    tsf_note_on(t.synth, 0, 60, 127);
    EXPECT_EQ(t.synth->voice_count, 4);
    for (int k = 61; k < 65; ++k)
        tsf_note_on(t.synth, 0, k, 127);
    EXPECT_EQ(t.synth->voice_count, 8);
    EXPECT_EQ(t.activeVoices(), 5);
    for (int i = 5; i < 8; ++i)
        EXPECT_EQ(t.synth->voices[i].preset_index, -1);
}

TEST(VoiceAllocation, FixedCapacityStealsOnlyReleasingVoices)
{
    TestSynth t(sineTable(88200, 0.01), sineBank());
    t.region(0).amp_envelope.release = 1.0f;
    t.fixCapacity(3);
    tsf_voice_slot* slots = t.synth->voices;
    tsf_note_on(t.synth, 0, 60, 127);
    tsf_note_on(t.synth, 0, 61, 127);
    tsf_note_on(t.synth, 0, 62, 127);
    // All busy, none releasing: the new note gets nothing.
    tsf_note_on(t.synth, 0, 63, 127);
    EXPECT_EQ(t.synth->voices, slots);
    EXPECT_EQ(t.synth->voice_count, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.synth->voices[i].key, 60 + i);

    // Two releasing: the one that has released longer is taken.
    tsf_voice_release(&t.synth->voices[2], rate);
    t.render(512);
    tsf_voice_release(&t.synth->voices[1], rate);
    t.render(256);
    tsf_note_on(t.synth, 0, 64, 127);
    EXPECT_EQ(t.synth->voices, slots);
    EXPECT_EQ(t.synth->voices[2].key, 64);
    EXPECT_EQ(t.synth->voices[2].amp_env.segment, TSF_SEGMENT_SUSTAIN);
    EXPECT_EQ(t.synth->voices[1].key, 61);
}

TEST(VoiceAllocation, RenderingNeverReallocates)
{
    TestSynth t(sineTable(88200, 0.01), sineBank());
    for (int k = 60; k < 66; ++k)
        tsf_note_on(t.synth, 0, k, 127);
    tsf_voice_slot* slots = t.synth->voices;
    const int count = t.synth->voice_count;
    for (int i = 0; i < 50; ++i)
        t.render(512);
    EXPECT_EQ(t.synth->voices, slots);
    EXPECT_EQ(t.synth->voice_count, count);
    // Freed slots are reused rather than grown.
    for (int i = 0; i < count; ++i)
        if (t.synth->voices[i].preset_index != -1)
            tsf_voice_end_quick(&t.synth->voices[i], rate);
    t.render(2048);
    EXPECT_EQ(t.activeVoices(), 0);
    for (int k = 60; k < 60 + count; ++k)
        tsf_note_on(t.synth, 0, k, 127);
    EXPECT_EQ(t.synth->voices, slots);
    EXPECT_EQ(t.synth->voice_count, count);
}

TEST(VoiceAllocation, ExclusiveClassEndsEarlierVoicesQuickly)
{
    PresetSetup p;
    auto closedHat = makeRegion(0, 88200, 69, 44100);
    closedHat.key_low = closedHat.key_high = 42;
    closedHat.exclusive_group = 1;
    closedHat.amp_envelope.release = 2.0f;
    auto openHat = closedHat;
    openHat.key_low = openHat.key_high = 46;
    auto other = makeRegion(0, 88200, 69, 44100);
    other.key_low = other.key_high = 50;
    other.amp_envelope.release = 2.0f;
    p.regions = {closedHat, openHat, other};
    TestSynth t(sineTable(88200, 0.01), {p});

    tsf_note_on(t.synth, 0, 46, 127);
    tsf_note_on(t.synth, 0, 50, 127);
    tsf_note_on(t.synth, 0, 42, 127);
    EXPECT_EQ(t.synth->voices[0].amp_env.segment, TSF_SEGMENT_RELEASE);
    EXPECT_EQ(t.synth->voices[0].amp_env.samples_until_next, 441);
    EXPECT_EQ(t.synth->voices[1].amp_env.segment, TSF_SEGMENT_SUSTAIN);
    EXPECT_EQ(t.synth->voices[2].amp_env.segment, TSF_SEGMENT_SUSTAIN);
    EXPECT_EQ(t.synth->voices[2].key, 42);
}

TEST(VoiceAllocation, ExclusiveClassKeepsBothSidesOfAStereoPair)
{
    // Left and right samples of one hi-hat share a class and a key: one note-on starts both, and only the
    // next note of the class ends them.
    PresetSetup p;
    auto a = makeRegion(0, 88200, 69, 44100);
    a.exclusive_group = 1;
    a.pan = -0.5f;
    auto b = a;
    b.pan = 0.5f;
    p.regions = {a, b};
    TestSynth t(sineTable(88200, 0.01), {p});
    tsf_note_on(t.synth, 0, 60, 127);
    ASSERT_EQ(t.activeVoices(), 2);
    EXPECT_EQ(t.synth->voices[0].amp_env.segment, TSF_SEGMENT_SUSTAIN);
    EXPECT_EQ(t.synth->voices[1].amp_env.segment, TSF_SEGMENT_SUSTAIN);
    const auto out = t.render(4410);
    EXPECT_GT(peakAbs(out, 2000, 4410), 0.1f);
    tsf_note_on(t.synth, 0, 62, 127);
    EXPECT_EQ(t.synth->voices[0].amp_env.segment, TSF_SEGMENT_RELEASE);
    EXPECT_EQ(t.synth->voices[1].amp_env.segment, TSF_SEGMENT_RELEASE);
    EXPECT_EQ(t.synth->voices[2].amp_env.segment, TSF_SEGMENT_SUSTAIN);
    EXPECT_EQ(t.synth->voices[3].amp_env.segment, TSF_SEGMENT_SUSTAIN);
}

TEST(VoiceLoop, ContinuousLoopKeepsPlaying)
{
    PresetSetup p;
    auto r = makeRegion(0, 2000, 69, 44100);
    r.loop_mode = 1;
    r.loop_start = 1000;
    r.loop_end = 1099;
    p.regions = {r};
    TestSynth t(sineTable(2000, 0.01), {p});
    tsf_note_on(t.synth, 0, 69, 127);
    const auto out = t.render(44100);
    ASSERT_EQ(t.activeVoices(), 1);
    const tsf_voice_slot* v = t.firstActive();
    EXPECT_GE(v->position, 1000.0);
    EXPECT_LT(v->position, 1100.0);
    EXPECT_NEAR(peakAbs(out, 40000), 0.5f, 0.01f);
}

TEST(VoiceLoop, LoopWhileHeldPlaysToTheEndAfterRelease)
{
    PresetSetup p;
    auto r = makeRegion(0, 3000, 69, 44100);
    r.loop_mode = 2;
    r.loop_start = 1000;
    r.loop_end = 1099;
    r.amp_envelope.release = 10.0f; // the sample end, not the envelope, must end the voice
    p.regions = {r};
    TestSynth t(sineTable(3000, 0.01), {p});
    tsf_note_on(t.synth, 0, 69, 127);
    t.render(10000, 64);
    ASSERT_EQ(t.activeVoices(), 1);
    tsf_voice_slot* v = t.firstActive();
    const double position = v->position;
    tsf_voice_release(v, rate);
    EXPECT_EQ(v->loop_end, v->loop_start);
    // Remaining: from the loop to 3000 at one sample per frame.
    const int remaining = (int)std::ceil(3000.0 - position);
    t.render(remaining - 64, 64);
    EXPECT_EQ(t.activeVoices(), 1);
    t.render(128, 64);
    EXPECT_EQ(t.activeVoices(), 0);
}

TEST(VoiceLoop, UnloopedVoiceIsFreedAtSampleEnd)
{
    PresetSetup p;
    p.regions = {makeRegion(0, 1000, 69, 44100)};
    TestSynth t(sineTable(1000, 0.01), {p});
    tsf_note_on(t.synth, 0, 69, 127);
    const auto out = t.render(2000, 256);
    EXPECT_EQ(t.activeVoices(), 0);
    EXPECT_GT(peakAbs(out, 0, 1000), 0.4f);
    EXPECT_EQ(peakAbs(out, 1000), 0.0f);
}

TEST(VoiceLoop, VoiceIsFreedWhenAmpEnvelopeIsDone)
{
    TestSynth t(sineTable(88200, 0.01), sineBank());
    tsf_note_on(t.synth, 0, 69, 127);
    t.render(256);
    tsf_voice_end_quick(t.firstActive(), rate);
    t.render(441 + 64, 64);
    EXPECT_EQ(t.activeVoices(), 0);
}

TEST(VoiceBounds, LastSampleOfThePoolHasNoPartnerBeyondIt)
{
    // The pool is followed by a NaN; reading it would poison the output.
    PresetSetup p;
    p.regions = {makeRegion(0, 1000, 69, 44100)};
    TestSynth t(sineTable(1000, 0.01), {p});
    t.region(0).tune = 37; // fractional positions at the end
    tsf_note_on(t.synth, 0, 69, 127);
    const auto out = t.render(2000);
    EXPECT_TRUE(allFinite(out));
    EXPECT_EQ(t.activeVoices(), 0);
}

TEST(VoiceBounds, LoopEndAtPoolSizeStaysInside)
{
    // The loader caps loop_end at the pool size, one past the last sample.
    PresetSetup p;
    auto r = makeRegion(0, 1000, 69, 44100);
    r.loop_mode = 1;
    r.loop_start = 500;
    r.loop_end = 1000;
    p.regions = {r};
    TestSynth t(sineTable(1000, 0.01), {p});
    t.region(0).tune = 23;
    tsf_note_on(t.synth, 0, 69, 127);
    const auto out = t.render(20000);
    EXPECT_TRUE(allFinite(out));
    EXPECT_EQ(t.activeVoices(), 1);
}

TEST(VoiceBounds, PositionsBeyondThePoolNeverRead)
{
    PresetSetup p;
    auto r = makeRegion(0, 5000, 69, 44100); // claims more than the pool holds
    r.loop_mode = 1;
    r.loop_start = 900;
    r.loop_end = 4000;
    p.regions = {r};
    TestSynth t(sineTable(1000, 0.01), {p});
    tsf_note_on(t.synth, 0, 80, 127);
    auto out = t.render(20000);
    EXPECT_TRUE(allFinite(out));

    // A start beyond the pool ends the voice at once.
    t.region(0).sample_start = 7000;
    t.region(0).loop_mode = 0;
    tsf_note_on(t.synth, 0, 69, 127);
    out = t.render(1000);
    EXPECT_TRUE(allFinite(out));
}

TEST(VoiceOutput, ModesPlaceChannelsCorrectly)
{
    std::vector<float> ramp(4000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 8192.0f / 32767.0f; // 0.25 as near as 16 bits hold it
    PresetSetup p;
    p.regions = {makeRegion(0, 4000, 60, 44100)};
    TestSynth t(ramp, {p});
    t.region(0).pan = 0.25f;
    t.region(0).filter_cutoff = 13501; // 13500 still filters (near 20 kHz); above it the filter is off
    const float left = std::sqrt(0.25f), right = std::sqrt(0.75f);

    t.synth->output_mode = TSF_STEREO_UNWEAVED;
    tsf_note_on(t.synth, 0, 60, 127);
    std::vector<float> planar(128, 0.0f);
    tsf_voice_render(t.synth, t.firstActive(), planar.data(), 64);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_NEAR(planar[i], 0.25f * left, 1e-5) << i;
        EXPECT_NEAR(planar[64 + i], 0.25f * right, 1e-5) << i;
    }

    t.synth->output_mode = TSF_STEREO_INTERLEAVED;
    std::vector<float> interleaved(128, 0.0f);
    tsf_voice_render(t.synth, t.firstActive(), interleaved.data(), 64);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_NEAR(interleaved[2 * i], 0.25f * left, 1e-5) << i;
        EXPECT_NEAR(interleaved[2 * i + 1], 0.25f * right, 1e-5) << i;
    }

    t.synth->output_mode = TSF_MONO;
    std::vector<float> mono(65, 0.0f);
    mono[64] = 7.0f; // the buffer is added into, and nothing past count is touched
    tsf_voice_render(t.synth, t.firstActive(), mono.data(), 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(mono[i], 0.25f, 1e-5) << i;
    EXPECT_EQ(mono[64], 7.0f);
}

TEST(VoiceFilter, LowpassAttenuatesAboveCutoff)
{
    // 4410 Hz sine through a low-pass at about 500 Hz versus an open filter.
    auto levelWithCutoff = [](int cutoffCents)
    {
        TestSynth t(sineTable(88200, 0.1), {sinePreset(88200, 69, 44100, 10)});
        t.region(0).filter_cutoff = cutoffCents;
        tsf_note_on(t.synth, 0, 69, 127);
        const auto out = t.render(8192);
        return peakAbs(out, 4096);
    };
    const float open = levelWithCutoff(13501);
    const int cents500Hz = (int)(1200.0 * std::log2(500.0 / 8.176));
    const float filtered = levelWithCutoff(cents500Hz);
    EXPECT_GT(open, 0.45f);
    EXPECT_LT(filtered, open * 0.03f); // 12 dB/octave over three octaves: below -30 dB
}

TEST(VoiceFilter, ModulatedPathsRenderFinitelyAndMovePitch)
{
    TestSynth t(sineTable(88200, 0.01), sineBank());
    auto& r = t.region(0);
    r.vib_lfo_frequency = (int)(1200.0 * std::log2(5.0 / 8.176)); // 5 Hz vibrato
    r.vib_lfo_to_pitch = 10;
    r.mod_lfo_frequency = 0;
    r.mod_lfo_to_cutoff = 1200;
    r.mod_lfo_to_volume = 60;
    r.filter_cutoff = 9000;
    r.mod_env_to_pitch = 1200; // attack rises the pitch by an octave
    r.mod_envelope.attack = 0.5f;
    tsf_note_on(t.synth, 0, 69, 127);
    const auto out = t.render(44100);
    EXPECT_TRUE(allFinite(out));
    EXPECT_GT(peakAbs(out), 0.1f);
    // After the attack the mod envelope sits at sustain 1: an octave up, give or take the vibrato.
    std::vector<float> tail(out.begin() + 30000, out.end());
    const double peak = spectralPeak(tail, 44100.0, 600.0, 1200.0);
    EXPECT_NEAR(peak, 882.0, 882.0 * 0.01);
}

TEST(VoiceEnvelope, SustainHoldsUntilReleased)
{
    TestSynth t(sineTable(88200, 0.01), sineBank());
    tsf_note_on(t.synth, 0, 69, 127);
    tsf_voice_slot* v = t.firstActive();
    ASSERT_EQ(v->amp_env.segment, TSF_SEGMENT_SUSTAIN);
    // Even a countdown that has run out does not end a held note.
    v->amp_env.samples_until_next = 10;
    t.render(4096);
    ASSERT_EQ(t.activeVoices(), 1);
    EXPECT_EQ(v->amp_env.segment, TSF_SEGMENT_SUSTAIN);
}

TEST(VoiceLfo, DelayedLfoKeepsRunningWithShortRenderCalls)
{
    // Render calls split at event positions can be shorter than a block; once the delay has passed the
    // LFO must keep moving on every call.
    TestSynth t(sineTable(88200, 0.01), sineBank());
    auto& r = t.region(0);
    r.vib_lfo_delay = 100.0f / 44100.0f;
    r.vib_lfo_frequency = 0; // 8.176 Hz
    r.vib_lfo_to_pitch = 50;
    tsf_note_on(t.synth, 0, 69, 127);
    tsf_voice_slot* v = t.firstActive();
    ASSERT_EQ(v->vib_lfo.samples_until_start, 100);
    t.render(128, 64);
    float previous = v->vib_lfo.level;
    EXPECT_NE(previous, 0.0f);
    for (int i = 0; i < 20; ++i)
    {
        t.render(16, 16);
        EXPECT_GT(v->vib_lfo.level, previous) << "call " << i;
        previous = v->vib_lfo.level;
    }
    // The block that ends the delay advances by its whole length.
    EXPECT_NEAR(previous, v->vib_lfo.delta * (64 + 20 * 16), 1e-4);
}

TEST(VoiceBounds, NonsensePitchDoesNotReadOutside)
{
    TestSynth t(sineTable(1000, 0.01), {sinePreset(1000, 69, 44100, 100)});
    tsf_note_on(t.synth, 0, 69, 127);
    t.firstActive()->pitch_input_timecents = std::numeric_limits<double>::quiet_NaN();
    const auto out = t.render(1024);
    EXPECT_EQ(t.activeVoices(), 0); // a voice that cannot play is freed, not kept forever
    EXPECT_TRUE(allFinite(out));
}

TEST(VoiceLoop, StepLongerThanTheLoopStaysInsideIt)
{
    PresetSetup p;
    auto r = makeRegion(0, 1000, 60, 44100);
    r.loop_mode = 1;
    r.loop_start = 500;
    r.loop_end = 502;
    p.regions = {r};
    TestSynth t(sineTable(1000, 0.01), {p});
    tsf_note_on(t.synth, 0, 127, 127); // about 48 samples per frame over a 3-sample loop
    const auto out = t.render(4096);
    EXPECT_TRUE(allFinite(out));
    ASSERT_EQ(t.activeVoices(), 1);
    EXPECT_GE(t.firstActive()->position, 500.0);
    EXPECT_LT(t.firstActive()->position, 503.0);
}

namespace
{
double spuriousDb(const std::vector<float>& signal, double frequency, double sampleRate)
{
    return tonefit::spuriousDb(signal.data(), signal.size(), frequency, sampleRate);
}

// A looped sine of period 64 samples played 20 semitones above its root, with the given interpolation.
double imagingAtTwentySemitonesUp(int interpolation)
{
    TestSynth t(sineTable(64 * 400, 1.0 / 64.0, 0.9f), {sinePreset(64 * 400, 60, 44100, 64)});
    t.synth->interpolation = interpolation;
    tsf_note_on(t.synth, 0, 80, 127);
    const auto out = t.render(1024 + 8192);
    const std::vector<float> steady(out.begin() + 1024, out.end());
    return spuriousDb(steady, 44100.0 / 64.0 * std::pow(2.0, 20.0 / 12.0), 44100.0);
}
} // namespace

// Pitched up, a straight line between samples leaves images of the tone; the 4-point curve, the default,
// leaves at least 15 dB less.
TEST(VoiceInterpolation, FourPointsCarryLessImagingThanLinear)
{
    TestSynth fresh({0.0f}, {});
    EXPECT_EQ(fresh.synth->interpolation, TSF_INTERPOLATION_CUBIC);
    const double linear = imagingAtTwentySemitonesUp(TSF_INTERPOLATION_LINEAR);
    const double cubic = imagingAtTwentySemitonesUp(TSF_INTERPOLATION_CUBIC);
    RecordProperty("linearDb", std::to_string(linear));
    RecordProperty("cubicDb", std::to_string(cubic));
    EXPECT_LT(linear, -40.0); // the measurement sees the tone, not noise
    EXPECT_LE(cubic, linear - 15.0) << "linear " << linear << " dB, cubic " << cubic << " dB";
}

// The guard pages of the test pool do catch a stray read, so the bounds tests below mean something.
TEST(VoiceBoundsDeathTest, GuardPagesCatchReadsOutsideThePool)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GuardedPool pool(std::vector<float>(2048, 0.5f));
    volatile const int16_t* samples = pool.samples;
    EXPECT_EQ(samples[0] + samples[2047], 2 * 16384);
    EXPECT_DEATH((void)samples[2048], "");
    EXPECT_DEATH((void)samples[-1], "");
}

// Both interpolations at the pool's first and last samples, at a fractional pitch: the points before the
// first sample and after the last are silence, never memory around the pool (a read there crashes).
TEST(VoiceBounds, InterpolationStaysInsideThePoolAtBothEnds)
{
    for (int interpolation : {TSF_INTERPOLATION_CUBIC, TSF_INTERPOLATION_LINEAR})
        for (int key : {50, 69, 93})
        {
            PresetSetup p;
            p.regions.push_back(makeRegion(0, 2048, 69, 44100));
            TestSynth t(sineTable(2048, 0.01), {p}); // a whole page: guarded on both sides
            t.synth->interpolation = interpolation;
            t.region(0).tune = 37;
            tsf_note_on(t.synth, 0, key, 127);
            const auto out = t.render(8192);
            EXPECT_LE(peakAbs(out), 0.6f) << key;
            EXPECT_EQ(t.activeVoices(), 0) << key;
        }
}

// A loop from the pool's first sample to its last: every seam partner comes from the other end of the loop.
TEST(VoiceBounds, LoopOverTheWholePoolStaysInside)
{
    PresetSetup p;
    auto r = makeRegion(0, 2048, 60, 44100);
    r.loop_mode = 1;
    r.loop_start = 0;
    r.loop_end = 2047;
    p.regions = {r};
    TestSynth t(sineTable(2048, 1.0 / 64.0), {p});
    for (int key : {55, 60, 67, 84, 127})
    {
        tsf_note_on(t.synth, 0, key, 127);
        t.render(20000);
        EXPECT_EQ(t.activeVoices(), 1) << key;
        tsf_reset(t.synth);
        t.render(4096);
    }
}

// Across the loop seam the four points come from the loop, not from the pool beside it: a sine looped over
// whole periods and fenced by full-scale noise plays as a clean sine.
TEST(VoiceLoop, SeamPointsComeFromTheLoop)
{
    const int period = 64, start = 1000, periods = 8;
    std::vector<float> pool(3000);
    for (size_t i = 0; i < pool.size(); ++i)
        pool[i] = (i % 2 ? 1.0f : -1.0f); // loud noise outside the loop
    for (int i = 0; i < period * periods; ++i)
        pool[(size_t)(start + i)] = 0.9f * (float)std::sin(2.0 * pi * i / period);
    PresetSetup p;
    auto r = makeRegion(start, 3000, 60, 44100);
    r.loop_mode = 1;
    r.loop_start = start;
    r.loop_end = start + period * periods - 1; // inclusive
    p.regions = {r};
    for (int key : {60, 67, 80})
    {
        TestSynth t(pool, {p});
        t.region(0).tune = key == 60 ? 13 : 0; // fractional positions even at the root
        tsf_note_on(t.synth, 0, key, 127);
        const auto out = t.render(16384);
        const double f = 44100.0 / period * std::pow(2.0, (key - 60 + t.region(0).tune / 100.0) / 12.0);
        EXPECT_LE(peakAbs(out), 0.905f) << key;
        EXPECT_LT(spuriousDb(out, f, 44100.0), -60.0) << key;
    }
}
