// Glide modes measured as pitch over time in the rendered sound.

#include "support/InstrumentParts.h"
#include "EngineTestSupport.h"

#include "sf2/tsf.h"
#include "sfz/SfzState.h"
#include "support/SfzFixtures.h"

using namespace enginetest;

namespace
{
// Every pitchAt result is in semitones against this frequency, so a note on key 64 reads as about
// 4.0 and a note on key 67 as about 7.0.
constexpr double baseFrequency = 1000.0; // the fixture sample plays 1000 Hz at its root key 60

// Each test gets a fresh engine, temp folder and output buffer. The render helpers add frames to
// the end of out, and rate turns the seconds given to pitchAt into frame positions.
struct GlideFixture : ::testing::Test
{
    TempDir temp;
    SoundFontEngine engine;
    juce::AudioBuffer<float> out;
    double rate = 44100.0;

    // Prepares the engine, sets it neutral and loads the looping-sine SF2. It must run before any
    // note is sent, and it may run again on the same fixture, as the every-mode test does.
    void load(double sampleRate)
    {
        rate = sampleRate;
        {
            // prepare runs with the engine lock held, the same lock the tests take before they
            // read engine internals.
            const juce::ScopedLock sl(engine.getLock());
            engine.prepare(sampleRate, 512);
        }
        setNeutral(engine);
        juce::String error;
        ASSERT_TRUE(engine.loadSoundFont(writeSf2(temp.file("sine.sf2"), loopingSine()), 64, nullptr, error))
            << error;
        // The buffer is emptied so that pitchAt times count from the first render after this load,
        // even when a test reloads inside a loop.
        out.setSize(2, 0);
    }

    // Rounds to whole frames: 0.2 s at 44100 Hz is 8820 frames.
    void renderSeconds(double seconds) { render(engine, out, (int)std::lround(seconds * rate)); }

    // Pitch relative to key 60 in semitones, measured over `length` seconds starting at `at` seconds.
    double pitchAt(double at, double length = 0.01) const
    {
        // Both times are cut to whole frames and only channel 0 is read. At 48000 Hz,
        // pitchAt(0.045, 0.01) reads 480 frames starting at frame 2160.
        const auto f = measureFrequency(out.getReadPointer(0), (int)(at * rate), (int)(length * rate), rate);
        // A measured 1259.9 Hz gives 12·log2(1.2599), about 4.0 semitones above key 60.
        return semitonesBetween(f, baseFrequency);
    }
};
} // namespace

TEST_F(GlideFixture, SweepStartsAtTheOffsetAndReachesPitchAfterTheGlissandoTime)
{
    // At 48000 Hz the 100 ms glissando time is exactly 4800 frames, which makes the countdown
    // checks below exact.
    load(48000.0);
    engine.setGlissandoTime(100.0f);
    engine.setSweepOffset(-2.0f);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    // The countdown is set when the note-on arrives, before any frame is rendered.
    EXPECT_EQ(engine.getGlideState(0).glideSamplesRemaining, 4800);

    // Stopping 32 frames short shows the glide still running. The final 32 frames must end it
    // exactly, so the countdown drops by one per frame with no overshoot.
    render(engine, out, 4800 - 32);
    EXPECT_GT(engine.getGlideState(0).glideSamplesRemaining, 0);
    render(engine, out, 32);
    EXPECT_EQ(engine.getGlideState(0).glideSamplesRemaining, 0);
    // The offset must land on exactly zero, with no leftover fraction from stepping towards it.
    EXPECT_FLOAT_EQ(engine.getGlideState(0).glideCurrentOffset, 0.0f);
    // A further 100 ms, so the at-pitch window from 0.101 s to 0.151 s lies within the 9600
    // rendered frames.
    render(engine, out, 4800);

    // The 5 ms window averages over a pitch that is already rising, which is why the expected
    // reading sits just above -2.
    EXPECT_NEAR(pitchAt(0.0, 0.005), -1.9, 0.15);  // starts about two semitones low
    // The window from 45 ms to 55 ms is centred on the glide's midpoint.
    EXPECT_NEAR(pitchAt(0.045, 0.01), -1.0, 0.15); // half way at 50 ms
    EXPECT_NEAR(pitchAt(0.101, 0.05), 0.0, 0.02);  // at pitch from 100 ms on
}

TEST_F(GlideFixture, SweepWithZeroOffsetDoesNotGlide)
{
    load(44100.0);
    engine.setGlissandoTime(100.0f);
    engine.setSweepOffset(0.0f);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    // A zero sweep offset starts no countdown, even with a glissando time set.
    EXPECT_EQ(engine.getGlideState(0).glideSamplesRemaining, 0);
    renderSeconds(0.05);
    EXPECT_NEAR(pitchAt(0.0, 0.02), 0.0, 0.02);
}

// Timeline, 0.2 s per stage: key 60, then 64, then 67, then back to 64 when 67 is released, then
// back to 60, then nothing. Each stage is measured near its middle, after its 50 ms glide.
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
    // The window from 22.5 ms to 27.5 ms after key 64 sits in the middle of the 50 ms glide from 0
    // to 4, so the reading is near 2. A jump would already read 4.
    EXPECT_NEAR(pitchAt(0.2 + 0.0225, 0.005), 2.0, 0.35); // gliding up, not jumping
    EXPECT_NEAR(pitchAt(0.3, 0.05), 4.0, 0.03);
    EXPECT_NEAR(pitchAt(0.5, 0.05), 7.0, 0.03);
    EXPECT_NEAR(pitchAt(0.7, 0.05), 4.0, 0.03);
    EXPECT_NEAR(pitchAt(0.9, 0.05), 0.0, 0.03);
    // From 1.1 s on, 0.1 s after the last key is released, the output must be silent. At 44100 Hz
    // that is frame 48510 to the end.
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
    // The key is released before the next one is pressed, so the glide starts from the previous
    // note rather than from a held one.
    send(engine, juce::MidiMessage::noteOff(1, 60));
    send(engine, juce::MidiMessage::noteOn(1, 64, (juce::uint8)100));

    std::vector<float> tunings;
    // The pointer is taken once. The record's tuning is re-read after each 32-frame render, and it
    // holds the pitch offset from the target key.
    const auto* channel = &synthOf(engine)->channels->records[0];
    // The 200 ms glide lasts 8820 frames, so about 276 tunings are sampled.
    while (engine.getGlideState(0).glideSamplesRemaining > 0)
    {
        render(engine, out, 32);
        tunings.push_back(channel->tuning);
    }
    renderSeconds(0.05);

    for (float t : tunings)
        EXPECT_FLOAT_EQ(t, std::round(t)) << "the pitch moved off a whole semitone";
    // Repeated neighbouring values are collapsed. The result must be exactly -4, -3, -2, -1, 0,
    // which means each semitone is visited once, in order, with none skipped.
    std::vector<float> distinct;
    for (float t : tunings)
        if (distinct.empty() || distinct.back() != t)
            distinct.push_back(t);
    EXPECT_EQ(distinct, (std::vector<float>{-4.0f, -3.0f, -2.0f, -1.0f, 0.0f}));
    EXPECT_FLOAT_EQ(channel->tuning, 0.0f);

    // Each step is audible as its own pitch: the middle of the glide sits two semitones below E4.
    EXPECT_NEAR(pitchAt(0.1 + 0.1, 0.01), 2.0, 0.05);
    // Key 64 was pressed at 0.1 s, so its glide ends at 0.3 s. The window from 0.31 s to 0.34 s
    // must read E4 exactly.
    EXPECT_NEAR(pitchAt(0.1 + 0.21, 0.03), 4.0, 0.02);
}

TEST_F(GlideFixture, GlissandoZeroJumpsInEveryMode)
{
    // Modes 0 to 4 are each tried. No glissando time is set in this test.
    for (int mode = 0; mode <= 4; ++mode)
    {
        SCOPED_TRACE(mode);
        // Reloading empties out, so the pitch window below is measured from this iteration's own
        // start.
        load(44100.0);
        engine.setGlideMode(mode);
        // In slide and legato modes key 60 stays held, so key 64 bends it. In the other modes key
        // 60 is released first, so key 64 is a separate note.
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
        // The window from 65 ms to 95 ms lies after key 64 was pressed at 50 ms.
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
    // Key 62 is released, but the sounding target is 65, so the pitch must stay at 5 semitones.
    send(engine, juce::MidiMessage::noteOff(1, 62));
    send(engine, juce::MidiMessage::noteOff(1, 70)); // never pressed
    renderSeconds(0.05);
    EXPECT_NEAR(pitchAt(0.01, 0.03), 5.0, 0.03);
    // The held list keeps press order and loses only the released key. The release of key 70
    // changes nothing.
    EXPECT_EQ(engine.getGlideState(0).heldNotes, (std::vector<int>{60, 65}));
}

TEST(GlideHeldNotes, RemoveHeldNoteTakesTheMostRecentOccurrence)
{
    std::vector<int> held{60, 64, 60, 67};
    // Scanning from the back removes the 60 at index 2 and keeps the one at index 0.
    SoundFontEngine::removeHeldNote(held, 60);
    EXPECT_EQ(held, (std::vector<int>{60, 64, 67}));
    // A key that is not in the list leaves it unchanged.
    SoundFontEngine::removeHeldNote(held, 50);
    EXPECT_EQ(held, (std::vector<int>{60, 64, 67}));
}

namespace
{
// The same 1000 Hz loop as an SFZ instrument.
struct SfzGlideFixture : GlideFixture
{
    sfzfixtures::TempFolder folder;

    // Mirrors load but builds the instrument as an SFZ. The WAV is 8820 frames of 1000 Hz at 44100
    // Hz, so 441 frames hold exactly ten cycles. Even when the engine runs at 48000 Hz, the sample
    // stays at 44100 Hz.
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
                                                 "loop_mode=loop_continuous loop_start=0 loop_end=440\n");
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
    // 9600 frames is 200 ms at 48000 Hz, and the expectations are the same as in the SF2 sweep
    // test.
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
    // Key 67 is pressed while key 60 is still held, so the one voice bends up 7 semitones.
    // Releasing 67 returns it to key 60.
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
    // In always mode the glide starts from the previous note: 60 − 64 gives the -4 offset checked
    // next.
    send(engine, juce::MidiMessage::noteOn(1, 64, (juce::uint8)100));
    {
        const juce::ScopedLock sl(engine.getLock());
        // Engine internals are read only under the engine lock.
        EXPECT_FLOAT_EQ(sfzOf(engine)->channels[0].glideOffset, -4.0f); // from the previous note
    }
    // Reset-all-controllers, then all-sound-off. After these, the next note no longer glides from
    // key 64 but comes in from the -2 sweep offset.
    send(engine, juce::MidiMessage::controllerEvent(1, 121, 0));
    send(engine, juce::MidiMessage::allSoundOff(1));
    EXPECT_EQ(engine.countActiveVoices(), 0); // all sound off silences the channel at once
    send(engine, juce::MidiMessage::noteOn(1, 67, (juce::uint8)100));
    // The lock is held until the end of the test.
    const juce::ScopedLock sl(engine.getLock());
    EXPECT_FLOAT_EQ(sfzOf(engine)->channels[0].glideOffset, -2.0f);
}

TEST_F(SfzGlideFixture, SteppedOnAnSfzInstrumentSoundsEvenWholeSemitones)
{
    loadSfz(44100.0);
    engine.setGlideMode((int)GlideMode::stepped);
    engine.setGlissandoTime(100.0f);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    send(engine, juce::MidiMessage::noteOff(1, 60));
    send(engine, juce::MidiMessage::noteOn(1, 64, (juce::uint8)100));
    // 100 ms at 44100 Hz is 4410 frames.
    const int total = engine.getGlideState(0).glideSamplesRemaining;
    ASSERT_EQ(total, 4410);

    // Returns the step of the active voice on key 64, or 0.0 when no such voice exists.
    const auto stepOfKey64 = [&]
    {
        for (const auto& voice : sfzOf(engine)->voices)
            if (voice.active && voice.key == 64)
                return voice.step;
        return 0.0;
    };
    // The index is semitones + 4, so the first semitone of the glide (-4) maps to slot 0 and the
    // target (0) maps to slot 4.
    std::vector<int> firstFrameOf(5, -1); // first frame at which each semitone -4..0 sounds
    // Reads every 32 frames and runs 64 frames past the glide's end, so the final semitone is also
    // seen.
    for (int frame = 0; frame < total + 64; frame += 32)
    {
        double semitones = 0.0;
        {
            const juce::ScopedLock sl(engine.getLock());
            // The key-64 voice plays a key-60 sample at the same rate, so at pitch its step is
            // 2^(4/12). 12·log2(step) − 4 then gives 0, and a step of 1.0 gives -4, the glide's
            // start.
            semitones = 12.0 * std::log2(stepOfKey64()) - 4.0;
        }
        // Each reading must be a whole semitone, to within 1e-9.
        EXPECT_NEAR(semitones, std::round(semitones), 1e-9) << "frame " << frame;
        const int index = (int)std::lround(semitones) + 4;
        ASSERT_GE(index, 0);
        ASSERT_LE(index, 4);
        if (firstFrameOf[(size_t)index] < 0)
            firstFrameOf[(size_t)index] = frame;
        render(engine, out, 32);
    }
    // C4 -> E4 passes through every semitone in between, spread over the glide (not bunched at its end).
    for (int s = 1; s <= 4; ++s)
        EXPECT_NEAR(firstFrameOf[(size_t)s], total * (s - 0.5) / 4.0, 64.0) << "semitone " << s - 4;
    EXPECT_EQ(engine.getGlideState(0).glideSamplesRemaining, 0);
}

TEST_F(SfzGlideFixture, LegatoOnAnSfzInstrumentFollowsTheHeldKeysAndEndsWithTheLast)
{
    loadSfz(44100.0);
    engine.setGlideMode((int)GlideMode::legato);
    // All three keys are pressed before any frame is rendered. One voice carries the phrase and
    // ends on the last key, 67.
    for (int key : {60, 64, 67})
        send(engine, juce::MidiMessage::noteOn(1, key, (juce::uint8)100));
    renderSeconds(0.02);
    EXPECT_EQ(engine.countActiveVoices(), 1); // one voice carries the phrase
    EXPECT_NEAR(pitchAt(0.005, 0.01), 7.0, 0.03);

    send(engine, juce::MidiMessage::noteOff(1, 67));
    // Releasing the sounding key 67 moves the target back to 64, the most recent key still held.
    EXPECT_EQ(engine.getGlideState(0).glideTargetNote, 64);
    send(engine, juce::MidiMessage::noteOff(1, 60)); // the base key, not the sounding target: the pitch stays
    renderSeconds(0.02);
    // The window from 25 ms to 35 ms falls in the second 20 ms stage, after both releases.
    EXPECT_NEAR(pitchAt(0.025, 0.01), 4.0, 0.03);
    {
        const juce::ScopedLock sl(engine.getLock());
        ASSERT_EQ(engine.countActiveVoices(), 1);
        for (const auto& voice : sfzOf(engine)->voices)
        {
            if (voice.active)
            {
                // While any key of the phrase is down, the voice stays marked as held.
                EXPECT_TRUE(voice.held);
            }
        }
    }

    send(engine, juce::MidiMessage::noteOff(1, 64)); // last key up: the phrase ends
    EXPECT_EQ(engine.getGlideState(0).legatoBaseNote, -1);
    EXPECT_TRUE(engine.getGlideState(0).heldNotes.empty());
    const juce::ScopedLock sl(engine.getLock());
    for (const auto& voice : sfzOf(engine)->voices)
    {
        if (voice.active)
        {
            // After the last key is up, a voice that is still active has been let go.
            EXPECT_FALSE(voice.held);
        }
    }
    // The glide offset is cleared once the phrase ends.
    EXPECT_FLOAT_EQ(sfzOf(engine)->channels[0].glideOffset, 0.0f);
}
