// Glide modes measured as pitch over time in the rendered sound.

#include "EngineTestSupport.h"

#include "sf2/tsf.h"
#include "sfz/SfzState.h"
#include "support/SfzFixtures.h"

using namespace enginetest;

namespace
{
constexpr double baseFrequency = 1000.0; // the fixture sample plays 1000 Hz at its root key 60

struct GlideFixture : ::testing::Test
{
    TempDir temp;
    SoundFontEngine engine;
    juce::AudioBuffer<float> out;
    double rate = 44100.0;

    void load(double sampleRate)
    {
        rate = sampleRate;
        {
            const juce::ScopedLock sl(engine.getLock());
            engine.prepare(sampleRate, 512);
        }
        setNeutral(engine);
        juce::String error;
        ASSERT_TRUE(engine.loadSoundFont(writeSf2(temp.file("sine.sf2"), loopingSine()), 64, nullptr, error))
            << error;
        out.setSize(2, 0);
    }

    void renderSeconds(double seconds) { render(engine, out, (int)std::lround(seconds * rate)); }

    // Pitch relative to key 60 in semitones, measured over `length` seconds starting at `at` seconds.
    double pitchAt(double at, double length = 0.01) const
    {
        const auto f = measureFrequency(out.getReadPointer(0), (int)(at * rate), (int)(length * rate), rate);
        return semitonesBetween(f, baseFrequency);
    }
};
} // namespace

TEST_F(GlideFixture, SweepStartsAtTheOffsetAndReachesPitchAfterTheGlissandoTime)
{
    load(48000.0);
    engine.setGlissandoTime(100.0f);
    engine.setSweepOffset(-2.0f);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    EXPECT_EQ(engine.getGlideState(0).glideSamplesRemaining, 4800);

    render(engine, out, 4800 - 32);
    EXPECT_GT(engine.getGlideState(0).glideSamplesRemaining, 0);
    render(engine, out, 32);
    EXPECT_EQ(engine.getGlideState(0).glideSamplesRemaining, 0);
    EXPECT_FLOAT_EQ(engine.getGlideState(0).glideCurrentOffset, 0.0f);
    render(engine, out, 4800);

    EXPECT_NEAR(pitchAt(0.0, 0.005), -1.9, 0.15);  // starts about two semitones low
    EXPECT_NEAR(pitchAt(0.045, 0.01), -1.0, 0.15); // half way at 50 ms
    EXPECT_NEAR(pitchAt(0.101, 0.05), 0.0, 0.02);  // at pitch from 100 ms on
}

TEST_F(GlideFixture, SweepWithZeroOffsetDoesNotGlide)
{
    load(44100.0);
    engine.setGlissandoTime(100.0f);
    engine.setSweepOffset(0.0f);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    EXPECT_EQ(engine.getGlideState(0).glideSamplesRemaining, 0);
    renderSeconds(0.05);
    EXPECT_NEAR(pitchAt(0.0, 0.02), 0.0, 0.02);
}

TEST_F(GlideFixture, SlideWalkThroughFollowsTheHeldKeys)
{
    load(44100.0);
    engine.setGlideMode((int)GlideMode::slide);
    engine.setGlissandoTime(50.0f);

    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    renderSeconds(0.2);
    send(engine, juce::MidiMessage::noteOn(1, 64, (juce::uint8)100));
    renderSeconds(0.2);
    EXPECT_EQ(engine.countActiveVoices(), 1); // later keys bend the first one, they start nothing
    send(engine, juce::MidiMessage::noteOn(1, 67, (juce::uint8)100));
    renderSeconds(0.2);
    send(engine, juce::MidiMessage::noteOff(1, 67));
    renderSeconds(0.2);
    send(engine, juce::MidiMessage::noteOff(1, 64));
    renderSeconds(0.2);
    EXPECT_EQ(engine.countActiveVoices(), 1);
    send(engine, juce::MidiMessage::noteOff(1, 60));
    renderSeconds(0.2);

    EXPECT_NEAR(pitchAt(0.1, 0.05), 0.0, 0.03);
    EXPECT_NEAR(pitchAt(0.2 + 0.0225, 0.005), 2.0, 0.35); // gliding up, not jumping
    EXPECT_NEAR(pitchAt(0.3, 0.05), 4.0, 0.03);
    EXPECT_NEAR(pitchAt(0.5, 0.05), 7.0, 0.03);
    EXPECT_NEAR(pitchAt(0.7, 0.05), 4.0, 0.03);
    EXPECT_NEAR(pitchAt(0.9, 0.05), 0.0, 0.03);
    const int silentFrom = (int)(1.1 * rate);
    EXPECT_LT(rms(out.getReadPointer(0) + silentFrom, out.getNumSamples() - silentFrom), 1.0e-6);
    EXPECT_EQ(engine.countActiveVoices(), 0);
}

TEST_F(GlideFixture, SteppedMovesInWholeSemitonesAndLandsExactly)
{
    load(44100.0);
    engine.setGlideMode((int)GlideMode::stepped);
    engine.setGlissandoTime(200.0f);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    renderSeconds(0.1);
    send(engine, juce::MidiMessage::noteOff(1, 60));
    send(engine, juce::MidiMessage::noteOn(1, 64, (juce::uint8)100));

    std::vector<float> tunings;
    const auto* channel = &engine.getSynth()->channels->records[0];
    while (engine.getGlideState(0).glideSamplesRemaining > 0)
    {
        render(engine, out, 32);
        tunings.push_back(channel->tuning);
    }
    renderSeconds(0.05);

    for (float t : tunings)
        EXPECT_FLOAT_EQ(t, std::round(t)) << "the pitch moved off a whole semitone";
    std::vector<float> distinct;
    for (float t : tunings)
        if (distinct.empty() || distinct.back() != t)
            distinct.push_back(t);
    EXPECT_EQ(distinct, (std::vector<float>{-4.0f, -3.0f, -2.0f, -1.0f, 0.0f}));
    EXPECT_FLOAT_EQ(channel->tuning, 0.0f);

    // Each step is audible as its own pitch: the middle of the glide sits two semitones below E4.
    EXPECT_NEAR(pitchAt(0.1 + 0.1, 0.01), 2.0, 0.05);
    EXPECT_NEAR(pitchAt(0.1 + 0.21, 0.03), 4.0, 0.02);
}

TEST_F(GlideFixture, GlissandoZeroJumpsInEveryMode)
{
    for (int mode = 0; mode <= 4; ++mode)
    {
        SCOPED_TRACE(mode);
        load(44100.0);
        engine.setGlideMode(mode);
        const bool phrase = mode == (int)GlideMode::slide || mode == (int)GlideMode::legato;
        send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
        renderSeconds(0.05);
        if (!phrase)
            send(engine, juce::MidiMessage::noteOff(1, 60));
        send(engine, juce::MidiMessage::noteOn(1, 64, (juce::uint8)100));
        EXPECT_EQ(engine.getGlideState(0).glideSamplesRemaining, 0);
        renderSeconds(0.05);
        if (phrase)
        {
            EXPECT_EQ(engine.countActiveVoices(), 1); // the first key bends at once to the second
        }
        EXPECT_NEAR(pitchAt(0.065, 0.03), 4.0, 0.03);
    }
}

TEST_F(GlideFixture, LegatoReleaseOfAHeldKeyThatIsNotTheTargetKeepsThePitch)
{
    load(44100.0);
    engine.setGlideMode((int)GlideMode::legato);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    send(engine, juce::MidiMessage::noteOn(1, 62, (juce::uint8)100));
    send(engine, juce::MidiMessage::noteOn(1, 65, (juce::uint8)100));
    send(engine, juce::MidiMessage::noteOff(1, 62));
    send(engine, juce::MidiMessage::noteOff(1, 70)); // never pressed
    renderSeconds(0.05);
    EXPECT_NEAR(pitchAt(0.01, 0.03), 5.0, 0.03);
    EXPECT_EQ(engine.getGlideState(0).heldNotes, (std::vector<int>{60, 65}));
}

TEST(GlideHeldNotes, RemoveHeldNoteTakesTheMostRecentOccurrence)
{
    std::vector<int> held{60, 64, 60, 67};
    SoundFontEngine::removeHeldNote(held, 60);
    EXPECT_EQ(held, (std::vector<int>{60, 64, 67}));
    SoundFontEngine::removeHeldNote(held, 50);
    EXPECT_EQ(held, (std::vector<int>{60, 64, 67}));
}

namespace
{
// The same 1000 Hz loop as an SFZ instrument.
struct SfzGlideFixture : GlideFixture
{
    sfzfixtures::TempFolder folder;

    void loadSfz(double sampleRate)
    {
        rate = sampleRate;
        {
            const juce::ScopedLock sl(engine.getLock());
            engine.prepare(sampleRate, 512);
        }
        setNeutral(engine);
        ASSERT_TRUE(sfzfixtures::writeWav(
            folder.file("sine.wav"), sfzfixtures::sine(1000.0, 44100.0, 441 * 20), 44100.0, 32, {0, 440}));
        const auto file = sfzfixtures::writeText(folder.file("sine.sfz"),
                                                 "<region> sample=sine.wav pitch_keycenter=60 "
                                                 "loop_mode=loop_continuous loop_start=0 loop_end=441\n");
        juce::String error;
        ASSERT_TRUE(engine.loadSoundFont(file, 64, nullptr, error)) << error;
        out.setSize(2, 0);
    }
};
} // namespace

TEST_F(SfzGlideFixture, SweepOnAnSfzInstrumentReachesPitchAfterTheGlissandoTime)
{
    loadSfz(48000.0);
    engine.setGlissandoTime(100.0f);
    engine.setSweepOffset(-2.0f);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    render(engine, out, 9600);
    EXPECT_NEAR(pitchAt(0.0, 0.005), -1.9, 0.15);
    EXPECT_NEAR(pitchAt(0.045, 0.01), -1.0, 0.15);
    EXPECT_NEAR(pitchAt(0.101, 0.05), 0.0, 0.02);
}

TEST_F(SfzGlideFixture, SlideOnAnSfzInstrumentBendsTheFirstKey)
{
    loadSfz(44100.0);
    engine.setGlideMode((int)GlideMode::slide);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    send(engine, juce::MidiMessage::noteOn(1, 67, (juce::uint8)100));
    renderSeconds(0.05);
    EXPECT_EQ(engine.countActiveVoices(), 1);
    EXPECT_NEAR(pitchAt(0.01, 0.03), 7.0, 0.03);
    send(engine, juce::MidiMessage::noteOff(1, 67));
    renderSeconds(0.05);
    EXPECT_NEAR(pitchAt(0.06, 0.03), 0.0, 0.03);
}

TEST_F(SfzGlideFixture, AlwaysComesInFromTheSweepOffsetAgainAfterAControllerReset)
{
    loadSfz(44100.0);
    engine.setGlideMode((int)GlideMode::always);
    engine.setGlissandoTime(100.0f);
    engine.setSweepOffset(-2.0f);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    send(engine, juce::MidiMessage::noteOff(1, 60));
    send(engine, juce::MidiMessage::noteOn(1, 64, (juce::uint8)100));
    {
        const juce::ScopedLock sl(engine.getLock());
        EXPECT_FLOAT_EQ(engine.getSfzState()->channels[0].glideOffset, -4.0f); // from the previous note
    }
    send(engine, juce::MidiMessage::controllerEvent(1, 121, 0));
    send(engine, juce::MidiMessage::allSoundOff(1));
    EXPECT_EQ(engine.countActiveVoices(), 0); // all sound off silences the channel at once
    send(engine, juce::MidiMessage::noteOn(1, 67, (juce::uint8)100));
    const juce::ScopedLock sl(engine.getLock());
    EXPECT_FLOAT_EQ(engine.getSfzState()->channels[0].glideOffset, -2.0f);
}
