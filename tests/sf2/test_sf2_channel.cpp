// SF2 MIDI channels: wheel, RPNs, banks and programs, gain, pan, the sustain pedal and resets.

#include "test_sf2_voice_fixture.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace sf2test;

namespace
{
// Presets: 0 = (program 0, bank 0) 441 Hz sine at root 69, 1 = (program 0, bank 128), 2 = (program 5, bank
// 1). Built by hand, so they stay in this order.
std::vector<PresetSetup> channelBank()
{
    auto melodic = sinePreset(88200, 69, 44100, 100);
    auto drums = sinePreset(88200, 69, 44100, 100);
    drums.bank = 128;
    auto variation = sinePreset(88200, 69, 44100, 100);
    variation.program = 5;
    variation.bank = 1;
    return {melodic, drums, variation};
}

struct ChannelSynth : TestSynth
{
    ChannelSynth() : TestSynth(sineTable(88200, 0.01), channelBank())
    {
        // As the engine does at load: every channel exists before notes arrive.
        for (int c = 0; c < 16; ++c)
            tsf_channel_init(synth, c);
    }

    void cc(int channel, int controller, int value)
    {
        tsf_channel_control_change(synth, channel, controller, value);
    }
    tsf_channel_state& record(int channel) { return synth->channels->records[channel]; }
};

double centsOfNoteWithoutChannels(int key)
{
    TestSynth plain(sineTable(88200, 0.01), channelBank());
    tsf_note_on(plain.synth, 0, key, 127);
    return plain.firstActive()->pitch_input_timecents;
}
} // namespace

TEST(ChannelTable, InitGrowsWithInitialValues)
{
    TestSynth t(sineTable(1000, 0.01), channelBank());
    EXPECT_EQ(t.synth->channels, nullptr);
    tsf_channel_state* c = tsf_channel_init(t.synth, 3);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(t.synth->channels, nullptr);
    EXPECT_EQ(t.synth->channels->channel_count, 4);
    EXPECT_EQ(t.synth->channels->active_channel, 0);
    for (int i = 0; i < 4; ++i)
    {
        const tsf_channel_state& r = t.synth->channels->records[i];
        EXPECT_EQ(r.preset_slot, 0);
        EXPECT_EQ(r.bank_select, 0);
        EXPECT_EQ(r.pitch_wheel, 8192);
        EXPECT_EQ(r.midi_pan, 8192);
        EXPECT_EQ(r.midi_volume, 16383);
        EXPECT_EQ(r.midi_expression, 16383);
        EXPECT_EQ(r.rpn_select, 65535);
        EXPECT_EQ(r.data_entry, 0);
        EXPECT_EQ(r.sustain_pedal, 0);
        EXPECT_EQ(r.pan_offset, 0.0f);
        EXPECT_EQ(r.gain_db, 0.0f);
        EXPECT_EQ(r.pitch_range, 2.0f);
        EXPECT_EQ(r.tuning, 0.0f);
    }
    tsf_channel_init(t.synth, 1);
    EXPECT_EQ(t.synth->channels->channel_count, 4);
    EXPECT_EQ(tsf_channel_init(t.synth, -1), nullptr);
}

TEST(ChannelNotes, NoteOnNeedsAnExistingChannel)
{
    TestSynth t(sineTable(88200, 0.01), channelBank());
    tsf_channel_note_on(t.synth, 0, 60, 127); // no table: nothing, and no table is created
    EXPECT_EQ(t.synth->channels, nullptr);
    EXPECT_EQ(t.activeVoices(), 0);
    tsf_channel_init(t.synth, 1);
    tsf_channel_note_on(t.synth, 2, 60, 127);
    EXPECT_EQ(t.activeVoices(), 0);
    tsf_channel_note_on(t.synth, 1, 60, 127);
    ASSERT_EQ(t.activeVoices(), 1);
    EXPECT_EQ(t.firstActive()->channel, 1);
    tsf_channel_note_on(t.synth, 1, 60, 0); // velocity 0 is a note-off
    EXPECT_EQ(t.firstActive()->amp_env.segment, TSF_SEGMENT_RELEASE);
}

TEST(ChannelNotes, NoteOffReleasesOnlyItsChannel)
{
    ChannelSynth t;
    tsf_channel_note_on(t.synth, 0, 60, 127);
    tsf_channel_note_on(t.synth, 1, 60, 127);
    tsf_channel_note_off(t.synth, 1, 60);
    EXPECT_EQ(t.synth->voices[0].amp_env.segment, TSF_SEGMENT_SUSTAIN);
    EXPECT_EQ(t.synth->voices[1].amp_env.segment, TSF_SEGMENT_RELEASE);
}

TEST(ChannelPitch, CentredWheelIsExactlyNoShift)
{
    ChannelSynth t;
    tsf_channel_note_on(t.synth, 0, 64, 127);
    EXPECT_EQ(t.firstActive()->pitch_input_timecents, centsOfNoteWithoutChannels(64));
    tsf_channel_pitch_wheel(t.synth, 0, 0);
    EXPECT_NEAR(t.firstActive()->pitch_input_timecents, centsOfNoteWithoutChannels(64) - 200.0, 1e-6);
    tsf_channel_pitch_wheel(t.synth, 0, 16383);
    EXPECT_NEAR(t.firstActive()->pitch_input_timecents, centsOfNoteWithoutChannels(64) + 200.0, 1e-6);
    tsf_channel_pitch_wheel(t.synth, 0, 8192);
    EXPECT_EQ(t.firstActive()->pitch_input_timecents, centsOfNoteWithoutChannels(64));
}

struct BendCase
{
    int wheel;
    float range;
    bool bendBeforeNote;
    double semitones;
};

// Short case names in test listings instead of a byte dump.
inline void PrintTo(const BendCase& c, std::ostream* os)
{
    *os << "wheel " << c.wheel << " range " << c.range;
}

class ChannelBend : public ::testing::TestWithParam<BendCase>
{
};

TEST_P(ChannelBend, SpectralPeakFollowsTheWheel)
{
    const BendCase& c = GetParam();
    ChannelSynth t;
    tsf_channel_set_pitchrange(t.synth, 0, c.range);
    if (c.bendBeforeNote)
        tsf_channel_pitch_wheel(t.synth, 0, c.wheel);
    tsf_channel_note_on(t.synth, 0, 69, 127);
    if (!c.bendBeforeNote)
        tsf_channel_pitch_wheel(t.synth, 0, c.wheel);
    const auto out = t.render(16384);
    const double expected = 441.0 * std::pow(2.0, c.semitones / 12.0);
    EXPECT_NEAR(spectralPeak(out, 44100.0, expected * 0.8, expected * 1.25), expected, expected * 0.002);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelBend,
                         ::testing::Values(BendCase{16383, 2.0f, false, 2.0}, BendCase{0, 2.0f, false, -2.0},
                                           BendCase{16383, 12.5f, true, 12.5},
                                           BendCase{0, 12.5f, true, -12.5},
                                           BendCase{12288, 2.0f, false, 12288.0 / 16383.0 * 4.0 - 2.0}));

TEST(ChannelPitch, RangeChangeAppliesOnlyWhenBent)
{
    ChannelSynth t;
    tsf_channel_note_on(t.synth, 0, 69, 127);
    const double centred = t.firstActive()->pitch_input_timecents;
    tsf_channel_set_pitchrange(t.synth, 0, 7.0f);
    EXPECT_EQ(t.firstActive()->pitch_input_timecents, centred);
    tsf_channel_pitch_wheel(t.synth, 0, 16383);
    EXPECT_NEAR(t.firstActive()->pitch_input_timecents, centred + 700.0, 1e-6);
    tsf_channel_set_pitchrange(t.synth, 0, 1.0f);
    EXPECT_NEAR(t.firstActive()->pitch_input_timecents, centred + 100.0, 1e-6);
}

TEST(ChannelRpn, PitchBendRangeFromDataEntry)
{
    ChannelSynth t;
    t.cc(0, 101, 0);
    t.cc(0, 100, 0);
    t.cc(0, 6, 12);
    t.cc(0, 38, 50);
    EXPECT_FLOAT_EQ(t.record(0).pitch_range, 12.5f);
    EXPECT_EQ(t.record(0).rpn_select, 0);
}

TEST(ChannelRpn, CoarseAndFineTuning)
{
    ChannelSynth t;
    tsf_channel_note_on(t.synth, 0, 69, 127);
    const double base = t.firstActive()->pitch_input_timecents;
    tsf_channel_set_tuning(t.synth, 0, 0.25f);
    t.cc(0, 101, 0);
    t.cc(0, 100, 2);
    t.cc(0, 6, 66);
    EXPECT_FLOAT_EQ(t.record(0).tuning, 2.25f);
    t.cc(0, 38, 10); // coarse tuning follows only the MSB
    EXPECT_FLOAT_EQ(t.record(0).tuning, 2.25f);

    t.cc(0, 100, 1);
    t.cc(0, 6, 96);
    t.cc(0, 38, 0); // data entry 12288
    EXPECT_FLOAT_EQ(t.record(0).tuning, 2.5f);
    EXPECT_NEAR(t.firstActive()->pitch_input_timecents, base + 250.0, 1e-3);
}

TEST(ChannelRpn, NrpnAndUnknownSelectionsChangeNothing)
{
    ChannelSynth t;
    t.cc(0, 101, 0);
    t.cc(0, 100, 0);
    t.cc(0, 99, 1); // NRPN: deselects the RPN
    EXPECT_EQ(t.record(0).rpn_select, 65535);
    t.cc(0, 6, 24);
    EXPECT_EQ(t.record(0).pitch_range, 2.0f);
    t.cc(0, 101, 0);
    t.cc(0, 100, 5);
    t.cc(0, 6, 24);
    EXPECT_EQ(t.record(0).pitch_range, 2.0f);
    EXPECT_EQ(t.record(0).tuning, 0.0f);
    // The RPN MSB keeps the LSB already selected.
    t.cc(1, 100, 3);
    t.cc(1, 101, 2);
    EXPECT_EQ(t.record(1).rpn_select, 2 * 128 + 3);
}

TEST(ChannelProgram, BankSelectTakesControllerZeroAsTheBank)
{
    ChannelSynth t;
    // CC 0 = 1 then CC 32 = 0, as General MIDI and GS files send it: bank 1, not 128.
    t.cc(0, 0, 1);
    t.cc(0, 32, 0);
    EXPECT_EQ(t.record(0).bank_select, 1);
    tsf_channel_program_change(t.synth, 0, 5);
    EXPECT_EQ(t.record(0).preset_slot, 2);
    // CC 32 alone changes nothing.
    t.cc(1, 32, 3);
    EXPECT_EQ(t.record(1).bank_select, 0);
    t.cc(2, 0, 3);
    t.cc(2, 32, 3);
    EXPECT_EQ(t.record(2).bank_select, 3);
    tsf_channel_program_change(t.synth, 2, 0);
    EXPECT_EQ(t.record(2).preset_slot, 0); // no bank 3 program 0: bank 0 program 0
}

TEST(ChannelProgram, PercussionChannelPrefersBank128)
{
    PresetSetup other = sinePreset(88200, 69, 44100, 100);
    other.program = 5;
    PresetSetup drums = sinePreset(88200, 69, 44100, 100);
    drums.bank = 128;
    TestSynth t(sineTable(88200, 0.01), {other, drums});
    tsf_channel_init(t.synth, 15);
    tsf_channel_program_change(t.synth, 9, 0);
    EXPECT_EQ(t.synth->channels->records[9].preset_slot, 1);
    // Missing drum kit: falls back to kit 0 in bank 128.
    t.synth->channels->records[9].preset_slot = 0;
    tsf_channel_program_change(t.synth, 9, 7);
    EXPECT_EQ(t.synth->channels->records[9].preset_slot, 1);
    // A melodic channel finds no bank 0 program 0 and keeps its preset.
    t.synth->channels->records[0].preset_slot = 1;
    tsf_channel_program_change(t.synth, 0, 0);
    EXPECT_EQ(t.synth->channels->records[0].preset_slot, 1);
    tsf_channel_program_change(t.synth, 0, 5);
    EXPECT_EQ(t.synth->channels->records[0].preset_slot, 0);
    // A new note on channel 9 plays the kit.
    tsf_channel_program_change(t.synth, 9, 0);
    tsf_channel_note_on(t.synth, 9, 36, 127);
    EXPECT_EQ(t.firstActive()->preset_index, 1);
}

TEST(ChannelGain, VolumeControllerAppliesToSoundingVoices)
{
    ChannelSynth t;
    tsf_channel_note_on(t.synth, 0, 69, 127);
    tsf_channel_note_on(t.synth, 1, 69, 127);
    t.render(4096);
    t.cc(0, 7, 100);
    EXPECT_EQ(t.record(0).midi_volume, 12927);
    // Through the default CC 7 modulator (concave, 960 cB): 40·log10(127/100) dB down.
    const double expectedDb = -40.0 * std::log10(127.0 / 100.0);
    EXPECT_NEAR(expectedDb, -4.15, 0.01);
    EXPECT_EQ(t.record(0).gain_db, 0.0f);
    EXPECT_NEAR(t.synth->voices[0].note_gain_db, expectedDb, 1e-4);
    EXPECT_EQ(t.synth->voices[1].note_gain_db, 0.0f);

    // Rendered level of channel 0's voice alone drops by the same amount.
    tsf_voice_end_quick(&t.synth->voices[1], 44100.0f);
    t.render(2048);
    const auto after = t.render(4096);
    EXPECT_NEAR(peakAbs(after) / 0.5f, std::pow(10.0, expectedDb / 20.0), 0.01);

    // A new note on the channel starts at the channel gain.
    tsf_channel_note_on(t.synth, 0, 70, 127);
    EXPECT_NEAR(t.synth->voices[1].note_gain_db, expectedDb, 1e-4);
}

TEST(ChannelGain, ExpressionZeroSilences)
{
    ChannelSynth t;
    tsf_channel_note_on(t.synth, 0, 69, 127);
    t.cc(0, 11, 0);
    t.cc(0, 43, 0);
    // The whole 96 dB of the default expression modulator.
    EXPECT_NEAR(t.synth->voices[0].note_gain_db, -96.0f, 1e-3);
    const auto out = t.render(2048);
    EXPECT_LT(peakAbs(out, 64), 0.5f * 1.6e-5f);
}

TEST(ChannelPedal, SustainDefersRelease)
{
    ChannelSynth t;
    t.cc(0, 64, 127);
    tsf_channel_note_on(t.synth, 0, 60, 127);
    tsf_channel_note_off(t.synth, 0, 60);
    EXPECT_EQ(t.synth->voices[0].amp_env.segment, TSF_SEGMENT_SUSTAIN);
    EXPECT_EQ(t.synth->voices[0].sustained, 1);
    // A second note-on/off of the same key while held is marked too.
    tsf_channel_note_on(t.synth, 0, 60, 127);
    tsf_channel_note_off(t.synth, 0, 60);
    EXPECT_EQ(t.synth->voices[1].sustained, 1);
    // A key still held is not touched by the pedal.
    tsf_channel_note_on(t.synth, 0, 62, 127);
    t.cc(0, 64, 0);
    EXPECT_EQ(t.synth->voices[0].amp_env.segment, TSF_SEGMENT_RELEASE);
    EXPECT_EQ(t.synth->voices[1].amp_env.segment, TSF_SEGMENT_RELEASE);
    EXPECT_EQ(t.synth->voices[2].amp_env.segment, TSF_SEGMENT_SUSTAIN);
    tsf_channel_note_off(t.synth, 0, 62);
    EXPECT_EQ(t.synth->voices[2].amp_env.segment, TSF_SEGMENT_RELEASE);
}

TEST(ChannelPedal, LoopWhileHeldStopsLoopingOnPedalUp)
{
    ChannelSynth t;
    t.region(0).loop_mode = 2;
    t.cc(0, 64, 100);
    tsf_channel_note_on(t.synth, 0, 60, 127);
    tsf_channel_note_off(t.synth, 0, 60);
    EXPECT_LT(t.synth->voices[0].loop_start, t.synth->voices[0].loop_end);
    t.cc(0, 64, 10);
    EXPECT_EQ(t.synth->voices[0].loop_start, t.synth->voices[0].loop_end);
}

TEST(ChannelPan, ExtremesAndNearHardRight)
{
    ChannelSynth t;
    tsf_channel_note_on(t.synth, 0, 60, 127);
    t.cc(0, 10, 0);
    EXPECT_EQ(t.record(0).midi_pan, 0);
    EXPECT_EQ(t.firstActive()->pan_left, 1.0f);
    EXPECT_EQ(t.firstActive()->pan_right, 0.0f);

    // The default pan modulator is bipolar: 64 is the centre and 127 the top, hard right.
    t.cc(0, 10, 127);
    EXPECT_EQ(t.record(0).midi_pan, 16256);
    EXPECT_EQ(t.firstActive()->pan_left, 0.0f);
    EXPECT_EQ(t.firstActive()->pan_right, 1.0f);

    t.cc(0, 42, 127);
    EXPECT_EQ(t.record(0).midi_pan, 16383);
    EXPECT_EQ(t.firstActive()->pan_left, 0.0f);
    EXPECT_EQ(t.firstActive()->pan_right, 1.0f);

    // New voices take the channel pan; the centre is equal power.
    t.cc(0, 10, 64);
    tsf_channel_note_on(t.synth, 0, 61, 127);
    EXPECT_FLOAT_EQ(t.synth->voices[1].pan_left, std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(t.synth->voices[1].pan_right, std::sqrt(0.5f));
}

TEST(ChannelPan, RenderedStereoFollowsPan)
{
    ChannelSynth t;
    t.synth->output_mode = TSF_STEREO_INTERLEAVED;
    t.cc(0, 10, 0);
    tsf_channel_note_on(t.synth, 0, 69, 127);
    const auto out = t.render(2048);
    float left = 0, right = 0;
    for (size_t i = 0; i < out.size(); i += 2)
    {
        left = std::max(left, std::fabs(out[i]));
        right = std::max(right, std::fabs(out[i + 1]));
    }
    EXPECT_GT(left, 0.4f);
    EXPECT_EQ(right, 0.0f);
}

TEST(ChannelControllers, AllSoundOffEndsQuicklyOnItsChannelOnly)
{
    ChannelSynth t;
    t.region(0).amp_envelope.release = 3.0f;
    tsf_channel_note_on(t.synth, 0, 60, 127);
    tsf_channel_note_on(t.synth, 1, 60, 127);
    t.cc(0, 120, 0);
    EXPECT_EQ(t.synth->voices[0].amp_env.segment, TSF_SEGMENT_RELEASE);
    EXPECT_EQ(t.synth->voices[0].amp_env.samples_until_next, 441);
    EXPECT_EQ(t.synth->voices[1].amp_env.segment, TSF_SEGMENT_SUSTAIN);
    // A second all-sound-off does not restart the quick release.
    t.render(128, 64);
    t.cc(0, 120, 0);
    EXPECT_EQ(t.synth->voices[0].amp_env.samples_until_next, 441 - 128);
}

TEST(ChannelControllers, AllNotesOffReleasesNormally)
{
    ChannelSynth t;
    t.region(0).amp_envelope.release = 1.0f;
    t.cc(0, 64, 127);
    tsf_channel_note_on(t.synth, 0, 60, 127);
    tsf_channel_note_on(t.synth, 0, 64, 127);
    tsf_channel_note_on(t.synth, 2, 64, 127);
    t.cc(0, 123, 0);
    EXPECT_EQ(t.synth->voices[0].amp_env.segment, TSF_SEGMENT_RELEASE);
    EXPECT_EQ(t.synth->voices[0].amp_env.samples_until_next, 44100);
    EXPECT_EQ(t.synth->voices[1].amp_env.segment, TSF_SEGMENT_RELEASE);
    EXPECT_EQ(t.synth->voices[2].amp_env.segment, TSF_SEGMENT_SUSTAIN);
}

// As on General MIDI devices: the reset ends expression, the wheel and the parameter selection, and leaves
// the bank, volume, pan and what the registered parameters set.
TEST(ChannelControllers, ResetControllersKeepsTheMixAndTheRegisteredParameters)
{
    ChannelSynth t;
    tsf_channel_note_on(t.synth, 0, 69, 127);
    t.cc(0, 64, 127);
    t.cc(0, 7, 50);
    t.cc(0, 10, 0);
    t.cc(0, 0, 1);
    t.cc(0, 101, 0);
    t.cc(0, 100, 2);
    t.cc(0, 6, 70);
    tsf_channel_set_pitchrange(t.synth, 0, 12.0f);
    const tsf_voice_slot mixed = *t.firstActive();
    t.cc(0, 11, 40);
    t.cc(0, 121, 0);
    const tsf_channel_state& r = t.record(0);
    EXPECT_EQ(r.bank_select, 1);
    EXPECT_EQ(r.controllers[7], 50);
    EXPECT_EQ(r.controllers[10], 0);
    EXPECT_EQ(r.controllers[11], 127);
    EXPECT_EQ(r.midi_expression, 16383);
    EXPECT_EQ(r.rpn_select, 65535);
    EXPECT_EQ(r.data_entry, 0);
    EXPECT_EQ(r.sustain_pedal, 1); // the pedal keeps its state
    EXPECT_EQ(r.gain_db, 0.0f);
    EXPECT_EQ(r.pitch_range, 12.0f);
    EXPECT_EQ(r.tuning, 6.0f);
    // The sounding voice is back where volume and pan put it, without the expression.
    const tsf_voice_slot* v = t.firstActive();
    EXPECT_NEAR(v->note_gain_db, mixed.note_gain_db, 1e-4);
    EXPECT_EQ(v->pitch_input_timecents, mixed.pitch_input_timecents);
    EXPECT_FLOAT_EQ(v->pan_left, mixed.pan_left);
}

TEST(ChannelControllers, IgnoredControllersStillCreateTheRecord)
{
    TestSynth t(sineTable(1000, 0.01), channelBank());
    tsf_channel_control_change(t.synth, 5, 1, 64);
    ASSERT_NE(t.synth->channels, nullptr);
    EXPECT_EQ(t.synth->channels->channel_count, 6);
    tsf_channel_control_change(t.synth, 5, 124, 64);
    tsf_channel_control_change(t.synth, 5, 200, 64);
    EXPECT_EQ(t.synth->channels->records[5].midi_volume, 16383);
}

TEST(ChannelReset, ResetEndsVoicesAndForgetsChannels)
{
    ChannelSynth t;
    t.region(0).amp_envelope.release = 2.0f;
    t.cc(3, 7, 10);
    tsf_channel_note_on(t.synth, 3, 60, 127);
    tsf_channel_note_on(t.synth, 0, 62, 127);
    tsf_channel_state* const table = t.synth->channels->records;
    tsf_reset(t.synth);
    // The table stays where it is (a preset choice on the audio thread neither frees nor allocates), with
    // every record back to its initial values.
    ASSERT_NE(t.synth->channels, nullptr);
    EXPECT_EQ(t.synth->channels->records, table);
    EXPECT_EQ(t.synth->channels->records[3].controllers[7], 127);
    EXPECT_EQ(t.synth->channels->records[3].midi_volume, 16383);
    EXPECT_EQ(t.synth->voices[0].amp_env.segment, TSF_SEGMENT_RELEASE);
    EXPECT_EQ(t.synth->voices[0].amp_env.samples_until_next, 441);
    EXPECT_EQ(t.synth->voices[0].channel, 3);
    EXPECT_EQ(t.synth->voices[1].amp_env.segment, TSF_SEGMENT_RELEASE);
    t.render(1024);
    EXPECT_EQ(t.activeVoices(), 0);
    // Channel state starts again from the initial values.
    EXPECT_EQ(tsf_channel_init(t.synth, 3)->midi_volume, 16383);
}
