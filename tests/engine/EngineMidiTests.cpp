// MIDI dispatch of the engine for SF2 and SFZ instruments.

#include "support/InstrumentParts.h"
#include "EngineTestSupport.h"

#include "sf2/tsf.h"
#include "sfz/SfzState.h"
#include "support/SfzFixtures.h"

using namespace enginetest;

namespace
{
// Two presets over the looping sine: bank 0 program 0 and the percussion bank 128 program 0.
sf2test::Sf2Writer melodicAndDrums()
{
    // loopingSine() supplies instrument 0 and its bank 0 preset; this second preset points at the
    // same instrument, so the two presets differ only in bank.
    auto w = loopingSine();
    sf2test::Sf2Zone presetZone;
    presetZone.instrument = 0;
    w.addPreset("Drums", 128, 0, {presetZone});
    return w;
}

// Each test gets a fresh fixture. A test that calls both loaders loads twice into the same engine,
// so the second load replaces the first instrument.
struct MidiFixture : ::testing::Test
{
    sfzfixtures::TempFolder temp;
    SoundFontEngine engine;
    juce::AudioBuffer<float> out;

    void loadSf2()
    {
        {
            // The engine is prepared at 44100 Hz with 512-sample blocks under its lock before the
            // instrument is loaded, like every other engine access here.
            const juce::ScopedLock sl(engine.getLock());
            engine.prepare(44100.0, 512);
        }
        setNeutral(engine);
        juce::String error;
        const auto file = temp.file("bank.sf2");
        ASSERT_TRUE(sf2test::writeBytes(file.getFullPathName().toStdString(), melodicAndDrums().bytes()));
        ASSERT_TRUE(engine.loadSoundFont(file, 32, nullptr, error)) << error;
    }

    void loadSfz()
    {
        {
            const juce::ScopedLock sl(engine.getLock());
            engine.prepare(44100.0, 512);
        }
        setNeutral(engine);
        // 8820 frames of a 1000 Hz tone with the loop points 0 and 440 in the WAV, the same points
        // the region text gives again.
        ASSERT_TRUE(sfzfixtures::writeWav(temp.file("tone.wav"), sfzfixtures::sine(1000.0, 44100.0, 441 * 20),
                                          44100.0, 32, {0, 440}));
        // ampeg_release=0.01 is a 10 ms release, 441 samples at 44100 Hz. The 4410-sample renders
        // after a key-up are ten times that, so a released voice has ended by then.
        const auto file = sfzfixtures::writeText(temp.file("tone.sfz"),
                                                 "<region> sample=tone.wav loop_mode=loop_continuous "
                                                 "loop_start=0 loop_end=440 ampeg_release=0.01\n");
        juce::String error;
        ASSERT_TRUE(engine.loadSoundFont(file, 32, nullptr, error)) << error;
    }

    // Counts across both kinds of instrument, whichever accessor returns non-null. The channel
    // index is zero-based, so MIDI channel 1 is 0. A TSF voice counts as in use when its
    // preset_index is not -1.
    int voicesOnChannel(int channel)
    {
        const juce::ScopedLock sl(engine.getLock());
        int count = 0;
        if (auto* synth = synthOf(engine))
            for (int i = 0; i < synth->voice_count; ++i)
                count += synth->voices[i].preset_index != -1 && synth->voices[i].channel == channel ? 1 : 0;
        if (auto* sfz = sfzOf(engine))
            for (const auto& voice : sfz->voices)
                count += voice.active && voice.channel == channel ? 1 : 0;
        return count;
    }
};
} // namespace

// There is no render between the all-sound-off and the counts. Channel 1's voice must already be
// gone when the message is handled, while channel 2's note (index 1) keeps its voice.
TEST_F(MidiFixture, Sf2AllSoundOffSilencesOnlyItsChannelWithinTheEvent)
{
    loadSf2();
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    send(engine, juce::MidiMessage::noteOn(2, 64, (juce::uint8)100));
    render(engine, out, 512);
    send(engine, juce::MidiMessage::allSoundOff(1));
    EXPECT_EQ(voicesOnChannel(0), 0);
    EXPECT_EQ(voicesOnChannel(1), 1);
}

// Before the reset the channel has its pedal down and its wheel moved. Controller 121 then centres
// the wheel (8192) and lifts the pedal, but sets the bend range back to the engine's 7 semitones
// instead of a fixed default.
TEST_F(MidiFixture, Sf2ResetAllControllersRestoresTheEnginePitchBendRange)
{
    loadSf2();
    engine.setPitchBendRange(7.0f);
    send(engine, juce::MidiMessage::controllerEvent(1, 64, 127));
    send(engine, juce::MidiMessage::pitchWheel(1, 0));
    send(engine, juce::MidiMessage::controllerEvent(1, 121, 0));
    const juce::ScopedLock sl(engine.getLock());
    const auto& channel = synthOf(engine)->channels->records[0];
    EXPECT_FLOAT_EQ(channel.pitch_range, 7.0f);
    EXPECT_EQ(channel.pitch_wheel, 8192);
    EXPECT_EQ(channel.sustain_pedal, 0);
}

// Both presets are program 0. Channel 10 (index 9) resolves to the bank 128 preset and channel 1
// to bank 0, which shows the percussion bank is searched first only on channel 10.
TEST_F(MidiFixture, Sf2ProgramChangeOnChannelTenLooksInThePercussionBankFirst)
{
    loadSf2();
    send(engine, juce::MidiMessage::programChange(10, 0));
    send(engine, juce::MidiMessage::programChange(1, 0));
    const juce::ScopedLock sl(engine.getLock());
    const auto* synth = synthOf(engine);
    EXPECT_EQ(synth->presets[synth->channels->records[9].preset_slot].bank, 128);
    EXPECT_EQ(synth->presets[synth->channels->records[0].preset_slot].bank, 0);
}

TEST_F(MidiFixture, NoteOnWithVelocityZeroReleasesLikeANoteOff)
{
    // Runs the SF2 case and then the SFZ case on one engine.
    for (bool sfz : {false, true})
    {
        SCOPED_TRACE(sfz ? "sfz" : "sf2");
        sfz ? loadSfz() : loadSf2();
        send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
        render(engine, out, 512);
        send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)0));
        render(engine, out, 4410);
        EXPECT_EQ(voicesOnChannel(0), 0);
    }
}

// The pedal goes down before the note, so the note-off is held back. The voice outlasts ten
// release times until the pedal goes up.
TEST_F(MidiFixture, SfzSustainPedalHoldsReleasedNotesUntilItGoesUp)
{
    loadSfz();
    send(engine, juce::MidiMessage::controllerEvent(1, 64, 127));
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    send(engine, juce::MidiMessage::noteOff(1, 60));
    render(engine, out, 4410);
    EXPECT_EQ(voicesOnChannel(0), 1);
    send(engine, juce::MidiMessage::controllerEvent(1, 64, 0));
    render(engine, out, 4410);
    EXPECT_EQ(voicesOnChannel(0), 0);
}

// Channel 1's volume goes to 0, so its gain is exactly 0. Channel 2 keeps the default 100:
// (100/127)² ≈ 0.7874² ≈ 0.620.
TEST_F(MidiFixture, SfzChannelVolumeAndAllNotesOff)
{
    loadSfz();
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127));
    send(engine, juce::MidiMessage::noteOn(2, 60, (juce::uint8)127));
    send(engine, juce::MidiMessage::controllerEvent(1, 7, 0));
    render(engine, out, 2048);
    {
        const juce::ScopedLock sl(engine.getLock());
        EXPECT_FLOAT_EQ(sfzOf(engine)->channels[0].gain, 0.0f);
        // The MIDI default volume of 100, on the squared law.
        EXPECT_FLOAT_EQ(sfzOf(engine)->channels[1].gain, (100.0f / 127.0f) * (100.0f / 127.0f));
    }
    // All-notes-off goes to channel 2 only. The check after it shows channel 1's voice is
    // untouched.
    send(engine, juce::MidiMessage::allNotesOff(2));
    render(engine, out, 4410);
    EXPECT_EQ(voicesOnChannel(1), 0);
    EXPECT_EQ(voicesOnChannel(0), 1); // silent through its volume, but still playing
}

// Two regions answer key 60: hold.wav starts on the note-on and keyup.wav (trigger=release) starts
// on the note-off.
TEST_F(MidiFixture, SfzReleaseTriggerSampleIsNotCutByTheNoteOffThatStartsIt)
{
    {
        const juce::ScopedLock sl(engine.getLock());
        engine.prepare(44100.0, 512);
    }
    setNeutral(engine);
    ASSERT_TRUE(sfzfixtures::writeWav(temp.file("hold.wav"), sfzfixtures::constant(44100, 0.25f)));
    ASSERT_TRUE(sfzfixtures::writeWav(temp.file("keyup.wav"), sfzfixtures::constant(44100, 0.5f)));
    const auto file = sfzfixtures::writeText(
        temp.file("keys.sfz"),
        "<region> sample=hold.wav ampeg_release=0.001\n"
        "<region> sample=keyup.wav trigger=release amp_veltrack=0 ampeg_release=0.001\n");
    juce::String error;
    ASSERT_TRUE(engine.loadSoundFont(file, 32, nullptr, error)) << error;
    send(engine, juce::MidiMessage::controllerEvent(1, 7, 127)); // a centred region at full volume: unity

    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    render(engine, out, 512);
    send(engine, juce::MidiMessage::noteOff(1, 60));
    render(engine, out, 4410); // far longer than the 1 ms release
    const juce::ScopedLock sl(engine.getLock());
    int keyUpVoices = 0;
    for (const auto& voice : sfzOf(engine)->voices)
        if (voice.active)
        {
            ++keyUpVoices;
            EXPECT_TRUE(voice.region->releaseTrigger);
        }
    EXPECT_EQ(keyUpVoices, 1); // the held sample has ended, the key-up sample plays on
    EXPECT_NEAR(out.getSample(0, out.getNumSamples() - 1), 0.5f, 0.05f);
}

// Trace: rounds 0 to 2 give [60, 64]. Round 3 presses 60 again and moves it to the end, giving
// [64, 60]. The last round, 999, is a multiple of 3, so it presses 60 and the list ends as [64,
// 60]. With 128 reserved and never more than two entries, the buffer must stay where it was.
TEST(HeldNotes, ARepressedKeyMovesToTheEndInsteadOfGrowingTheList)
{
    std::vector<int> held;
    held.reserve(128);
    const auto* storage = held.data();
    for (int round = 0; round < 1000; ++round)
        SoundFontEngine::addHeldNote(held, round % 3 == 0 ? 60 : 64);
    EXPECT_EQ(held, (std::vector<int>{64, 60}));
    EXPECT_EQ(held.data(), storage);
    SoundFontEngine::removeHeldNote(held, 60);
    EXPECT_EQ(held, std::vector<int>{64});
}

// The +12 transpose lives in the channel's tuning field. The reset of all controllers must leave
// it there, even with a note sounding.
TEST_F(MidiFixture, Sf2ResetAllControllersKeepsTransposeOnTheChannel)
{
    loadSf2();
    engine.setTranspose(12.0f);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    send(engine, juce::MidiMessage::controllerEvent(1, 121, 0));
    const juce::ScopedLock sl(engine.getLock());
    EXPECT_FLOAT_EQ(synthOf(engine)->channels->records[0].tuning, 12.0f);
}

// The pedal is pressed while the SF2 plays, then an SFZ is loaded. Its second region is started by
// CC 64 values 64 to 127, not by keys.
TEST_F(MidiFixture, APedalHeldAcrossALoadHoldsOnTheNewInstrumentWithoutSoundingItsPedalLayer)
{
    loadSf2();
    send(engine, juce::MidiMessage::controllerEvent(1, 64, 127));
    // The new instrument has a pedal-down layer: pressing the pedal sounds it, but this pedal went down before.
    ASSERT_TRUE(sfzfixtures::writeWav(temp.file("tone.wav"), sfzfixtures::sine(1000.0, 44100.0, 441 * 20),
                                      44100.0, 32, {0, 440}));
    const auto file = sfzfixtures::writeText(temp.file("pedal.sfz"),
                                             "<region> sample=tone.wav loop_mode=loop_continuous loop_start=0 "
                                             "loop_end=440 ampeg_release=0.01\n"
                                             "<region> sample=tone.wav on_locc64=64 on_hicc64=127\n");
    juce::String error;
    ASSERT_TRUE(engine.loadSoundFont(file, 32, nullptr, error)) << error;
    render(engine, out, 512);
    // After the load and a render, no voice sounds: the pedal state carried over is not replayed
    // as a new press of CC 64.
    EXPECT_EQ(voicesOnChannel(0), 0);

    // Only the first region answers the key, so one voice is counted, held by the inherited pedal.
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    send(engine, juce::MidiMessage::noteOff(1, 60));
    render(engine, out, 4410);
    EXPECT_EQ(voicesOnChannel(0), 1); // the pedal holds it
    send(engine, juce::MidiMessage::controllerEvent(1, 64, 0));
    render(engine, out, 4410);
    EXPECT_EQ(voicesOnChannel(0), 0);
    // Counted with no render in between: the pedal-down layer starts while the controller is
    // handled.
    send(engine, juce::MidiMessage::controllerEvent(1, 64, 127)); // pressed now: its layer sounds
    EXPECT_EQ(voicesOnChannel(0), 1);
}
