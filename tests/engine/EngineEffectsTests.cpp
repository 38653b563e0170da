// Per-voice filter, user envelopes, master gain and the envelope readout of the SF2 path.

#include "support/InstrumentParts.h"
#include "EngineTestSupport.h"

#include "sf2/tsf.h"

#include <cstdio>

using namespace enginetest;

namespace
{
// Sample rate for every prepare, for the reference synthesiser and for the conversions in at() and
// rmsAt(); at this rate 5 ms rounds to the 220 samples the fade and release checks count.
constexpr double rate = 44100.0;

// Each test gets its own temporary folder, engine and output buffer; load() must run before any
// rendering, and tests call it again to start a case from a freshly loaded font.
struct EffectsFixture : ::testing::Test
{
    TempDir temp;
    SoundFontEngine engine;
    juce::AudioBuffer<float> out;

    // The engine is prepared under its lock before the font is loaded, and setNeutral runs in
    // between. Emptying the output makes later renders accumulate from time zero, which is why
    // tests read at 0.595 s after renders of 0.5 s and 0.3 s.
    void load(const sf2test::Sf2Writer& writer = loopingSine())
    {
        {
            const juce::ScopedLock sl(engine.getLock());
            engine.prepare(rate, 512);
        }
        setNeutral(engine);
        juce::String error;
        ASSERT_TRUE(engine.loadSoundFont(writeSf2(temp.file("fixture.sf2"), writer), 64, nullptr, error))
            << error;
        out.setSize(2, 0);
    }

    // Each call replaces the whole sound shaping, so it also leaves both envelopes at attack 0,
    // decay 0, sustain 1, release 0 and undoes any earlier setAmpEnvelope.
    void setFilter(FilterMode type, float cutoff, float q = 0.707f, float amount = 0.0f)
    {
        engine.setSoundShaping((int)type, cutoff, q, amount, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
    }

    // The filter is switched off here, so an envelope test never inherits a filter from an earlier
    // setFilter call.
    void setAmpEnvelope(float a, float d, float s, float r)
    {
        engine.setSoundShaping((int)FilterMode::off, 20000.0f, 0.707f, 0.0f, a, d, s, r, 0.0f, 0.0f, 1.0f,
                               0.0f);
    }

    // Rounds to the nearest sample, e.g. at(0.1) = 4410 and at(0.005) = 220.5, which rounds to
    // 221.
    int at(double seconds) const { return (int)std::lround(seconds * rate); }
    // Reads channel 0 from the given time over a default 10 ms (441 samples); the caller must
    // already have rendered past the end of that window.
    double rmsAt(double seconds, double length = 0.01) const
    {
        return rms(out.getReadPointer(0) + at(seconds), at(length));
    }
};

// Renders the same notes on a synthesiser of its own, summing plain tsf_voice_render output voice by voice.
juce::AudioBuffer<float> referenceRender(const juce::File& file, int samples, int block)
{
    // The file is closed right after tsf_load, which has read what it needs by then. A failed load
    // yields a silent buffer, which the caller's magnitude check rejects.
    FILE* handle = std::fopen(file.getFullPathName().toRawUTF8(), "rb");
    tsf_source source;
    source.data = handle;
    source.read = tsf_stream_stdio_read;
    source.skip = tsf_stream_stdio_skip;
    tsf_synth* synth = tsf_load(&source);
    std::fclose(handle);
    juce::AudioBuffer<float> result(2, samples);
    result.clear();
    if (synth == nullptr)
        return result;
    // Unweaved output puts a block's left samples first and its right samples after them, so
    // scratch holds two blocks and the right channel is read from index n + i.
    synth->output_mode = TSF_STEREO_UNWEAVED;
    synth->output_sample_rate = (float)rate;
    synth->global_gain_db = 0.0f;
    // Centred pan and 0 dB global gain keep the reference free of any level or pan of its own.
    for (int c = 0; c < 16; ++c)
    {
        tsf_channel_init(synth, c);
        tsf_channel_set_pan(synth, c, 0.5f);
    }
    // The same two notes, keys and velocities that the test sends to the engine.
    tsf_channel_note_on(synth, 0, 60, 100);
    tsf_channel_note_on(synth, 0, 67, 64);
    std::vector<float> scratch((size_t)(2 * block));
    for (int done = 0; done < samples; done += block)
    {
        const int n = std::min(block, samples - done);
        // tsf_voice_render mixes into its output, so scratch is cleared each block and the voices
        // sum into it.
        std::fill(scratch.begin(), scratch.end(), 0.0f);
        // A voice whose preset_index is -1 is free and is skipped.
        for (int v = 0; v < synth->voice_count; ++v)
            if (synth->voices[v].preset_index != -1)
                tsf_voice_render(synth, &synth->voices[v], scratch.data(), n);
        for (int i = 0; i < n; ++i)
        {
            result.setSample(0, done + i, scratch[(size_t)i]);
            result.setSample(1, done + i, scratch[(size_t)(n + i)]);
        }
    }
    tsf_close(synth);
    return result;
}
} // namespace

// Exact equality, sample for sample, is required at 20000 Hz but not at 19998 Hz, so the engine
// must treat exactly 20000 Hz as no filter at all, not just as a very high cutoff.
TEST_F(EffectsFixture, NeutralSettingsAndWideOpenLowPassGiveExactlyThePlainVoiceSum)
{
    const auto writer = loopingSine();
    const auto reference = referenceRender(writeSf2(temp.file("reference.sf2"), writer), 8192, 512);
    ASSERT_GT(reference.getMagnitude(0, 0, 8192), 0.1f);

    struct Case
    {
        FilterMode type;
        float cutoff;
        bool identical;
    };
    for (const auto& c : {Case{FilterMode::off, 1000.0f, true}, Case{FilterMode::lowPass, 20000.0f, true},
                          Case{FilterMode::lowPass, 19998.0f, false}})
    {
        SCOPED_TRACE(c.cutoff);
        // Reloading gives each case a fresh voice and filter state.
        load(writer);
        setFilter(c.type, c.cutoff);
        send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
        send(engine, juce::MidiMessage::noteOn(1, 67, (juce::uint8)64));
        render(engine, out, 8192);
        bool same = true;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 8192; ++i)
                same = same && out.getSample(ch, i) == reference.getSample(ch, i);
        EXPECT_EQ(same, c.identical);
    }
}

// The unfiltered level 0.1 s into the note is the reference for every case, so each result is a
// gain in dB relative to the dry sine.
TEST_F(EffectsFixture, FilterTypesShapeASineAsTheirNamesSay)
{
    load();
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127));
    render(engine, out, 8192);
    const double dry = rmsAt(0.1, 0.05);
    ASSERT_GT(dry, 0.05);

    struct Case
    {
        FilterMode type;
        float cutoff;
        double lowDb, highDb;
    };
    // The fixture plays 1000 Hz.
    const Case cases[] = {
        {FilterMode::lowPass, 1000.0f, -3.4, -2.6},  {FilterMode::highPass, 1000.0f, -3.4, -2.6},
        {FilterMode::lowPass, 100.0f, -80.0, -35.0}, {FilterMode::highPass, 10000.0f, -80.0, -35.0},
        {FilterMode::bandPass, 1000.0f, -0.3, 0.3},  {FilterMode::bandPass, 10000.0f, -80.0, -15.0},
        {FilterMode::notch, 1000.0f, -400.0, -30.0}, {FilterMode::notch, 8000.0f, -0.5, 0.0},
        {FilterMode::lowPass, 8000.0f, -0.5, 0.1},
    };
    // Ranges: about -3 dB for low- and high-pass at the tone itself, near 0 dB for a band-pass
    // centred on it, and at least 35 dB of cut for a low- or high-pass a decade away, or for a
    // notch sitting on it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String((int)c.type) + " at " + juce::String(c.cutoff));
        load();
        setFilter(c.type, c.cutoff);
        send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127));
        render(engine, out, 8192);
        const double db = toDb(rmsAt(0.1, 0.05) / dry);
        EXPECT_GE(db, c.lowDb);
        EXPECT_LE(db, c.highDb);
    }
}

// One note is rendered for 0.1 s, then the filter switches to an 8 kHz high-pass, which nearly
// silences the 1000 Hz tone.
TEST_F(EffectsFixture, SwitchingTheFilterTypeMidNoteCrossfadesOverFiveMilliseconds)
{
    load();
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127));
    render(engine, out, 4410);
    setFilter(FilterMode::highPass, 8000.0f);
    render(engine, out, 4410);

    const float* x = out.getReadPointer(0);
    float ownStep = 0.0f;
    // The largest sample-to-sample step of the unfiltered sine is the yardstick; the samples after
    // the switch may exceed it by at most 5%, or the switch clicks.
    for (int i = 1; i < 4410; ++i)
        ownStep = std::max(ownStep, std::abs(x[i] - x[i - 1]));
    float stepAfter = 0.0f;
    for (int i = 4410; i < 8820; ++i)
        stepAfter = std::max(stepAfter, std::abs(x[i] - x[i - 1]));
    EXPECT_LE(stepAfter, ownStep * 1.05f) << "the switch produced a step larger than the signal's own";

    const double before = rmsAt(0.09, 0.01);
    // Samples 88 to 131 lie around the middle of the 220-sample fade.
    EXPECT_NEAR(rms(x + 4410 + 88, 44) / before, 0.6, 0.15);   // part way through the fade
    EXPECT_LT(toDb(rms(x + 4410 + 230, 441) / before), -20.0); // high-passed once the 5 ms are over

    // From one filter type to another on a voice that is already filtered.
    setFilter(FilterMode::lowPass, 500.0f);
    render(engine, out, 4410);
    x = out.getReadPointer(0);
    float stepLater = 0.0f;
    for (int i = 8820; i < 13230; ++i)
        stepLater = std::max(stepLater, std::abs(x[i] - x[i - 1]));
    EXPECT_LE(stepLater, ownStep * 1.05f);
    // The level is measured from 2205 samples (50 ms) after the switch, long after the fade has
    // ended.
    EXPECT_NEAR(toDb(rms(x + 8820 + 2205, 2205) / before), -12.0, 1.5); // one octave above a 500 Hz low-pass
}

TEST_F(EffectsFixture, UserAmplitudeEnvelopeShapesTheVoice)
{
    // The first render, with no user envelope, gives the full level that every ratio below is
    // taken against.
    load();
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127));
    render(engine, out, 4410);
    const double full = rmsAt(0.05, 0.02);

    load();
    setAmpEnvelope(0.1f, 0.1f, 0.5f, 0.2f);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127));
    render(engine, out, at(0.5));
    send(engine, juce::MidiMessage::noteOff(1, 60));
    render(engine, out, at(0.3));

    // Each 10 ms window is centred 5 ms after its start time, e.g. 0.045 to 0.055 s centres on
    // 0.05 s, half way up a linear attack, so the expected ratio is 0.5.
    EXPECT_NEAR(rmsAt(0.045) / full, 0.5, 0.06);    // half way up the 100 ms attack
    EXPECT_NEAR(rmsAt(0.095) / full, 1.0, 0.06);    // top of the attack
    EXPECT_NEAR(rmsAt(0.145) / full, 0.75, 0.06);   // half way down the decay to 0.5
    EXPECT_NEAR(rmsAt(0.3, 0.1) / full, 0.5, 0.03); // sustain level
    // The release starts at 0.5 s from the 0.5 sustain level, so 0.6 s is half way down and the
    // ratio is 0.25; by 0.7 s the release has finished.
    EXPECT_NEAR(rmsAt(0.595) / full, 0.25, 0.04);   // half way through the 200 ms release
    EXPECT_LT(rmsAt(0.71, 0.05), 1.0e-6);
    EXPECT_EQ(engine.countActiveVoices(), 0); // the voice ends with the user's release
}

TEST_F(EffectsFixture, ReleaseIsNeverShorterThanFiveMilliseconds)
{
    load();
    // A requested release of zero must still be stretched to the 5 ms minimum.
    setAmpEnvelope(0.0f, 0.0f, 0.9f, 0.0f);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127));
    render(engine, out, 4410);
    send(engine, juce::MidiMessage::noteOff(1, 60));
    render(engine, out, 4410);

    // The last 441 samples before the note-off give the sustained level.
    const double sustained = rms(out.getReadPointer(0) + 4410 - 441, 441);
    // The 220-sample release: about half the level in its middle, silence after it.
    EXPECT_NEAR(rms(out.getReadPointer(0) + 4410 + 88, 44) / sustained, 0.5, 0.12);
    EXPECT_LT(rms(out.getReadPointer(0) + 4410 + 240, 441), 1.0e-6);
}

TEST_F(EffectsFixture, SustainLoopKeepsLoopingThroughTheUserRelease)
{
    // Sample mode 3 loops only while the key is held; the SoundFont's release alone would play on past the
    // loop to the sample's end (0.2 s) and stop there.
    load(loopingSine(3, {sf2test::Sf2Generator::value(sf2test::genReleaseVolEnv, 1200)}));
    // A sustain of 0.99 with a 1 s user release falls about linearly, so half way through it the
    // level is about half.
    setAmpEnvelope(0.0f, 0.0f, 0.99f, 1.0f);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127));
    render(engine, out, at(0.1));
    send(engine, juce::MidiMessage::noteOff(1, 60));
    render(engine, out, at(0.9));
    const double held = rmsAt(0.05, 0.02);
    EXPECT_NEAR(rmsAt(0.59, 0.02) / held, 0.5, 0.05); // 0.5 s into the 1 s release, still looping
    EXPECT_EQ(engine.countActiveVoices(), 1);
    // By 1.2 s after the note-off the user release has ended and the voice is gone.
    render(engine, out, at(0.3));
    EXPECT_EQ(engine.countActiveVoices(), 0);
}

TEST_F(EffectsFixture, FilterEnvelopeMovesTheCutoff)
{
    load();
    // Low-pass at 100 Hz opened by 6 octaves (6400 Hz) at full envelope level: the 1000 Hz sine passes while
    // the envelope is up and is cut once its 100 ms decay has brought it to sustain 0.
    engine.setSoundShaping((int)FilterMode::lowPass, 100.0f, 0.707f, 6.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.1f,
                           0.0f, 0.0f);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127));
    render(engine, out, at(0.3));
    EXPECT_GT(rmsAt(0.005, 0.005), 0.1);
    EXPECT_LT(toDb(rmsAt(0.2, 0.05) / rmsAt(0.005, 0.005)), -30.0);
}

TEST_F(EffectsFixture, MasterGainRampsWhileNotesSoundAndJumpsInSilence)
{
    load();
    juce::AudioBuffer<float> ones(2, 512);
    // The buffer is filled with ones, so each output sample is the gain itself; channel 1's gains
    // are returned, and the lock is held while the gain is applied.
    auto gainsAfter = [&](float volume)
    {
        engine.setMasterVolume(volume);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(ones.getWritePointer(c), 1.0f, 512);
        const juce::ScopedLock sl(engine.getLock());
        engine.applyMasterGain(ones, 512);
        return std::vector<float>(ones.getReadPointer(1), ones.getReadPointer(1) + 512);
    };

    auto silent = gainsAfter(0.5f);
    // With no voice sounding, the new gain applies at once with no ramp.
    EXPECT_FLOAT_EQ(silent[0], 0.5f);

    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127));
    render(engine, out, 512);
    auto ramp = gainsAfter(1.0f);
    // With a note sounding, the gain moves from 0.5 to 1.0 in 220 equal steps, and the first
    // sample already carries one step.
    EXPECT_NEAR(ramp[0], 0.5f + 0.5f / 220.0f, 1.0e-5f);
    EXPECT_NEAR(ramp[109], 0.75f, 0.01f);
    EXPECT_LT(ramp[218], 1.0f);
    EXPECT_FLOAT_EQ(ramp[219], 1.0f); // 5 ms at 44100 Hz are 220 samples
    EXPECT_FLOAT_EQ(ramp[511], 1.0f);
}

TEST_F(EffectsFixture, ReadoutFollowsTheNewestVoice)
{
    load();
    {
        const juce::ScopedLock sl(engine.getLock());
        // With no voice sounding, the readout is zero.
        EXPECT_EQ(engine.computeEnvelopeReadout(), 0u);
    }
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127));
    render(engine, out, 512);
    {
        const juce::ScopedLock sl(engine.getLock());
        const auto packed = engine.computeEnvelopeReadout();
        const auto amp = unpackEnvelopeReadout((uint32_t)packed);
        // With no user envelope, the newest voice reports the instrument stage, i.e. the
        // SoundFont's own envelope.
        EXPECT_EQ(amp.stage, (int)EnvelopeStage::instrument);
        EXPECT_EQ((packed >> 16) & 0xffffu, 32768u);
    }

    // The second note gets a 0.5 s attack; 0.25 s in, it is half way up, and the readout must
    // report this newest voice rather than the first.
    setAmpEnvelope(0.5f, 0.1f, 0.5f, 0.2f);
    send(engine, juce::MidiMessage::noteOn(1, 64, (juce::uint8)127));
    render(engine, out, at(0.25));
    const juce::ScopedLock sl(engine.getLock());
    const auto amp = unpackEnvelopeReadout((uint32_t)engine.computeEnvelopeReadout());
    EXPECT_EQ(amp.stage, (int)EnvelopeStage::attack);
    EXPECT_NEAR(amp.level, 0.5f, 0.01f);
}

TEST(EnvelopeReadoutPacking, RoundTripsEveryStageWithinItsResolution)
{
    // The amplitude readout goes in the low 32 bits and the filter readout in the high 32. The
    // filter gets mirrored values so that swapping the halves would fail.
    for (int stage = 0; stage <= 5; ++stage)
        for (float level : {0.0f, 0.25f, 0.5f, 1.0f})
            for (float progress : {0.0f, 0.3f, 1.0f})
            {
                const EnvelopeReadout amp{stage, level, progress};
                const EnvelopeReadout filter{5 - stage, 1.0f - level, 1.0f - progress};
                const auto packed = packEnvelopeReadouts(amp, filter);
                const auto a = unpackEnvelopeReadout((uint32_t)packed);
                const auto f = unpackEnvelopeReadout((uint32_t)(packed >> 32));
                EXPECT_EQ(a.stage, stage);
                EXPECT_EQ(f.stage, 5 - stage);
                // The tolerances are half a quantisation step: 4095 steps for level and 65535 for
                // progress.
                EXPECT_NEAR(a.level, level, 0.5f / 4095.0f + 1.0e-6f);
                EXPECT_NEAR(f.level, 1.0f - level, 0.5f / 4095.0f + 1.0e-6f);
                EXPECT_NEAR(a.progress, progress, 0.5f / 65535.0f + 1.0e-6f);
                EXPECT_NEAR(f.progress, 1.0f - progress, 0.5f / 65535.0f + 1.0e-6f);
            }
    // Out-of-range values are clamped, not wrapped into the neighbouring field.
    const auto clamped = unpackEnvelopeReadout(packEnvelopeReadout({3, 2.0f, -1.0f}));
    EXPECT_EQ(clamped.stage, 3);
    EXPECT_FLOAT_EQ(clamped.level, 1.0f);
    EXPECT_FLOAT_EQ(clamped.progress, 0.0f);
}

TEST_F(EffectsFixture, AReleaseTailEndsOnceItFallsBelowHundredDecibels)
{
    // 100 cB of attenuation (4 dB) and velocity 10 (-44.15 dB) put the note at -48.15 dB; its 2 s release
    // falls 96 dB, so it crosses -100 dB full scale about 1.08 s after the note-off.
    load(loopingSine(1, {sf2test::Sf2Generator::value(sf2test::genReleaseVolEnv, 1200),
                         sf2test::Sf2Generator::value(sf2test::genInitialAttenuation, 100)}));
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)10));
    render(engine, out, at(0.1));
    send(engine, juce::MidiMessage::noteOff(1, 60));
    render(engine, out, at(1.0));
    // 1.0 s after the note-off the tail is still above -100 dB; 0.2 s later it has crossed the
    // threshold and the voice has ended.
    EXPECT_EQ(engine.countActiveVoices(), 1);
    render(engine, out, at(0.2));
    EXPECT_EQ(engine.countActiveVoices(), 0);
}

TEST_F(EffectsFixture, AQuickStopIsNotStretchedByTheUserRelease)
{
    load();
    setAmpEnvelope(0.0f, 0.0f, 1.0f, 2.0f);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127));
    render(engine, out, at(0.1));
    ASSERT_GT(rmsAt(0.05), 0.01);
    {
        // Choosing a preset stops every voice: a 10 ms fade, not the user's 2 s release.
        const juce::ScopedLock sl(engine.getLock());
        // selectLoadedPreset is called with the engine lock held, as it is elsewhere in these
        // tests.
        ASSERT_TRUE(engine.selectLoadedPreset(0, 0));
    }
    render(engine, out, at(0.1));
    // The window from 0.13 to 0.18 s starts 30 ms after the stop, well past a 10 ms fade and far
    // short of the 2 s release.
    EXPECT_LT(rmsAt(0.13, 0.05), 1.0e-6);
    EXPECT_EQ(engine.countActiveVoices(), 0);
}

TEST_F(EffectsFixture, TouchingTheAmpEnvelopeLeavesHeldNotesSounding)
{
    load();
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127));
    render(engine, out, at(0.1));
    const double before = rmsAt(0.09);
    // A slow attack now applies to new notes; the held one must not drop out and fade in again.
    setAmpEnvelope(0.5f, 0.0f, 1.0f, 0.1f);
    render(engine, out, at(0.1));
    // Every 10 ms window after the change must stay within 5% of the level before it, so the held
    // note keeps its envelope.
    for (double t = 0.1; t < 0.19; t += 0.01)
        EXPECT_NEAR(rmsAt(t) / before, 1.0, 0.05) << t;

    send(engine, juce::MidiMessage::noteOn(1, 72, (juce::uint8)127));
    const juce::ScopedLock sl(engine.getLock());
    const auto* synth = synthOf(engine);
    const auto& effects = sf2Of(engine)->voiceEffects();
    render(engine, out, at(0.05));
    int overridden = 0;
    // voiceEffects is indexed in step with the synthesiser's voices. Only the new key 72 may carry
    // the override, which shows that the held key 60 kept its original envelope.
    for (int i = 0; i < synth->voice_count; ++i)
        if (synth->voices[i].preset_index != -1 && effects[(size_t)i].envelopeOverride)
        {
            ++overridden;
            EXPECT_EQ(synth->voices[i].key, 72);
        }
    EXPECT_EQ(overridden, 1); // the new note takes the user's envelope
}
