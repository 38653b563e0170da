// Loading SF2 and SFZ instruments into the engine: errors, sample decoding, region bounds, swaps.

#include "support/InstrumentParts.h"
#include "EngineTestSupport.h"

#include "core/DebugLog.h"
#include "engine/SharedSamplePools.h"
#include "sf2/tsf.h"
#include "sfz/SfzState.h"
#include "support/DebugLogLines.h"
#include "support/ProcessorRig.h"
#include "support/SfzFixtures.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace enginetest;

namespace
{
// Each test gets its own temp folder and engine. error holds the message from the most recent
// failed load.
struct LoadingFixture : ::testing::Test
{
    sfzfixtures::TempFolder temp;
    SoundFontEngine engine;
    juce::String error;

    // Writes the looping-sine bank under the given name. A failed write is reported without
    // stopping the test.
    juce::File sf2(const juce::String& name = "bank.sf2")
    {
        auto file = temp.file(name);
        EXPECT_TRUE(sf2test::writeBytes(file.getFullPathName().toStdString(), loopingSine().bytes()));
        return file;
    }

    juce::File sfz(const juce::String& text, const juce::String& name = "instrument.sfz")
    {
        return sfzfixtures::writeText(temp.file(name), text);
    }

    juce::File wav(const juce::String& name, const juce::AudioBuffer<float>& data)
    {
        auto file = temp.file(name);
        EXPECT_TRUE(sfzfixtures::writeWav(file, data));
        return file;
    }

    // Passing a null preset list leaves the preset scan to the engine.
    bool load(const juce::File& file) { return engine.loadSoundFont(file, 32, nullptr, error); }

    // Plays key 60 for 2048 frames and returns the peak of channel 0. All-sound-off afterwards
    // keeps one call's note from reaching into the next.
    float renderNote()
    {
        setNeutral(engine);
        send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
        juce::AudioBuffer<float> out;
        render(engine, out, 2048);
        send(engine, juce::MidiMessage::allSoundOff(1));
        return out.getMagnitude(0, 0, 2048);
    }
};
} // namespace

TEST_F(LoadingFixture, FailedLoadsReportExactTextsAndKeepThePreviousInstrument)
{
    // A bank is loaded first, so each failure below has an earlier instrument that it must leave
    // untouched.
    ASSERT_TRUE(load(sf2())) << error;
    const auto before = engine.getPresets();
    ASSERT_EQ(before.size(), 1u);

    struct Case
    {
        juce::File file;
        juce::String message;
    };
    // Four failures, each with its exact message: a missing file, text saved as .sf2, an SFZ
    // naming an mp3, and an SFZ naming a WAV that does not decode.
    const Case cases[] = {
        {temp.file("missing.sf2"), "The selected instrument file does not exist."},
        {sfzfixtures::writeText(temp.file("notes.sf2"), "just some text, not a SoundFont"),
         "The SoundFont could not be opened. Check that it is a valid .sf2 file."},
        {sfz("<region> sample=song.mp3", "mp3.sfz"), "The sample format is unsupported: song.mp3"},
        {sfz("<region> sample=broken.wav", "broken.sfz"), "The sample format is unsupported: broken.wav"},
    };
    // These sample files exist before any load runs, so the two SFZ cases fail on the sample's
    // format, not on a missing file.
    sfzfixtures::writeText(temp.file("song.mp3"), "ID3 not really audio");
    sfzfixtures::writeText(temp.file("broken.wav"), "RIFF but not a wave file at all");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file.getFileName());
        // The preset list is given, so SFZ files reach the sample loader whatever the scan thinks of them.
        const std::vector<SoundFontEngine::PresetInfo> known{{0, 0, 0, "x"}};
        EXPECT_FALSE(
            engine.loadSoundFont(c.file, 32, c.file.hasFileExtension(".sfz") ? &known : nullptr, error));
        EXPECT_EQ(error, c.message);
        // The kind, file path and preset list must all still belong to bank.sf2.
        const juce::ScopedLock sl(engine.getLock());
        EXPECT_EQ(engine.getKind(), EngineKind::sf2);
        EXPECT_EQ(engine.getLoadedFile(), temp.file("bank.sf2").getFullPathName());
        EXPECT_EQ(engine.getPresets().size(), before.size());
        EXPECT_EQ(engine.getPresets()[0].name, before[0].name);
    }
    // After every failure, the earlier bank still sounds.
    EXPECT_GT(renderNote(), 0.1f);
}

TEST_F(LoadingFixture, FortyRegionsSharingOneSampleDecodeItOnce)
{
    const auto sample = wav("shared.wav", sfzfixtures::sine(440.0, 44100.0, 4410));
    juce::String text;
    // 40 regions on keys 40 to 79, all naming the same WAV.
    for (int key = 40; key < 80; ++key)
        text << "<region> sample=shared.wav key=" << key << "\n";
    const auto file = sfz(text);
    // The summary line ends with a timing, so lines are counted by this prefix.
    const auto summary = "SFZ " + file.getFileName() + ": opened 1 sample for 40 regions in ";
    // Log lines are counted relative to this starting count, because earlier loads also add lines.
    const int before = countLogLines(summary);
    ASSERT_TRUE(load(file)) << error;
    EXPECT_EQ(countLogLines(summary), before + 1);
    EXPECT_EQ(countLogLines(sample.getFullPathName()), 0); // no line per sample

    const juce::ScopedLock sl(engine.getLock());
    auto* state = sfzOf(engine);
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->regions.size(), 40u);
    // Every region points at the same sample object as region 0, so the WAV was decoded once.
    for (const auto& region : state->regions)
        EXPECT_EQ(region->sample.get(), state->regions[0]->sample.get());
    EXPECT_FLOAT_EQ(state->masterGain, 1.0f); // the engine applies the master gain itself
}

TEST_F(LoadingFixture, SamplesKeepAtMostTwoChannels)
{
    juce::AudioBuffer<float> six(6, 100);
    // Channel c holds the constant (c + 1)·0.1, so the values 0.1 and 0.2 checked below identify
    // channels 0 and 1.
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < 100; ++i)
            six.setSample(c, i, (float)(c + 1) * 0.1f);
    wav("six.wav", six);
    wav("mono.wav", sfzfixtures::constant(100, 0.25f));
    ASSERT_TRUE(load(sfz("<region> sample=six.wav key=60\n<region> sample=mono.wav key=61\n"))) << error;

    const juce::ScopedLock sl(engine.getLock());
    const auto& regions = sfzOf(engine)->regions;
    ASSERT_EQ(regions.size(), 2u);
    const auto& stereo = regions[0]->sample->preload();
    ASSERT_EQ(stereo.getNumChannels(), 2);
    EXPECT_FLOAT_EQ(stereo.getSample(0, 50), 0.1f);
    EXPECT_FLOAT_EQ(stereo.getSample(1, 50), 0.2f);
    // A mono file stays at one channel and is not widened.
    EXPECT_EQ(regions[1]->sample->getNumChannels(), 1);
    EXPECT_FLOAT_EQ(regions[1]->sample->preload().getSample(0, 10), 0.25f);
}

TEST_F(LoadingFixture, RegionBoundsAreFittedToTheSample)
{
    wav("ramp.wav", sfzfixtures::ramp(1000));
    struct Case
    {
        const char* opcodes;
        int offset, end;
    };
    // The results show that end is one past the last frame. end=0 counts as unset, and offset and
    // end are clamped to the sample's 1000 frames. An end before the offset becomes offset + 1.
    const Case cases[] = {
        {"", 0, 1000},
        {"end=0", 0, 1000},
        {"offset=200 end=600", 200, 600},
        {"offset=100000", 999, 1000},     // beyond the sample: starts at the last frame
        {"offset=500 end=100", 500, 501}, // an end before the start still plays one frame
        {"end=5000", 0, 1000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.opcodes);
        // Each case loads a new SFZ, which replaces the previous instrument, so region 0 is always
        // this case's only region.
        ASSERT_TRUE(load(sfz(juce::String("<region> sample=ramp.wav ") + c.opcodes))) << error;
        const juce::ScopedLock sl(engine.getLock());
        const auto& region = *sfzOf(engine)->regions.at(0);
        EXPECT_EQ(region.offset, c.offset);
        EXPECT_EQ(region.end, c.end);
    }
}

TEST_F(LoadingFixture, AKnownPresetListSparesTheScan)
{
    const auto file = sf2();
    const juce::String label = "BEGIN scanSoundFontPresets " + file.getFullPathName();
    const std::vector<SoundFontEngine::PresetInfo> known{{0, 0, 0, "From the library"}};

    int before = countLogLines(label);
    ASSERT_TRUE(engine.loadSoundFont(file, 32, &known, error)) << error;
    // Given a non-empty list, the engine writes no scan line and uses the given names.
    EXPECT_EQ(countLogLines(label), before);
    EXPECT_EQ(engine.getPresets().at(0).name, "From the library");

    const std::vector<SoundFontEngine::PresetInfo> empty;
    // An empty list counts as unknown: the scan runs once and the name comes from the file itself.
    ASSERT_TRUE(engine.loadSoundFont(file, 32, &empty, error)) << error;
    EXPECT_EQ(countLogLines(label), before + 1);
    EXPECT_EQ(engine.getPresets().at(0).name, "Sine");
}

TEST_F(LoadingFixture, AllSixteenChannelsStartOnTheFirstPreset)
{
    using namespace sf2test;
    Sf2Writer w;
    const int sample = w.addSineSample(4410, 440.0, 60);
    Sf2Zone zone;
    zone.sample = sample;
    const int instrument = w.addInstrument("I", {zone});
    Sf2Zone presetZone;
    presetZone.instrument = instrument;
    // Written in the order Five (0:5), Zero (0:0), Drums (128:0).
    w.addPreset("Five", 0, 5, {presetZone});
    w.addPreset("Zero", 0, 0, {presetZone});
    w.addPreset("Drums", 128, 0, {presetZone});
    const auto file = temp.file("three.sf2");
    ASSERT_TRUE(writeBytes(file.getFullPathName().toStdString(), w.bytes()));
    ASSERT_TRUE(load(file)) << error;

    const juce::ScopedLock sl(engine.getLock());
    // Zero comes first in the engine's list even though it was written second.
    ASSERT_EQ(engine.getPresets().at(0).name, "Zero");
    EXPECT_EQ(engine.getCurrentBank(), 0);
    EXPECT_EQ(engine.getCurrentProgram(), 0);
    auto* synth = synthOf(engine);
    ASSERT_NE(synth->channels, nullptr);
    ASSERT_GE(synth->channels->channel_count, 16);
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(std::string(synth->presets[synth->channels->records[c].preset_slot].name), "Zero");
    // Selecting 0:5 moves all sixteen channels to Five. A bank and program the file lacks, such as
    // 3:3, returns false.
    EXPECT_TRUE(engine.selectLoadedPreset(0, 5));
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(std::string(synth->presets[synth->channels->records[c].preset_slot].name), "Five");
    EXPECT_FALSE(engine.selectLoadedPreset(3, 3));
}

TEST_F(LoadingFixture, SwitchingBetweenKindsLeavesExactlyOneInstrument)
{
    wav("tone.wav", sfzfixtures::sine(440.0, 44100.0, 44100));
    const auto sfzFile = sfz("<region> sample=tone.wav");
    const auto sf2File = sf2();
    // Two rounds in each direction, so a swap works no matter which kind came before it.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(load(sfzFile)) << error;
        {
            const juce::ScopedLock sl(engine.getLock());
            EXPECT_EQ(engine.getKind(), EngineKind::sfz);
            // After a swap only one of the two instrument states exists.
            EXPECT_EQ(synthOf(engine), nullptr);
            EXPECT_NE(sfzOf(engine), nullptr);
            EXPECT_EQ(engine.getPresets().size(), 1u);
        }
        EXPECT_GT(renderNote(), 0.1f);

        ASSERT_TRUE(load(sf2File)) << error;
        {
            const juce::ScopedLock sl(engine.getLock());
            EXPECT_EQ(engine.getKind(), EngineKind::sf2);
            EXPECT_NE(synthOf(engine), nullptr);
            EXPECT_EQ(sfzOf(engine), nullptr);
        }
        EXPECT_GT(renderNote(), 0.1f);
    }

    engine.unload();
    const juce::ScopedLock sl(engine.getLock());
    EXPECT_EQ(engine.getKind(), EngineKind::none);
    EXPECT_TRUE(engine.getPresets().empty());
    EXPECT_TRUE(engine.getLoadedFile().isEmpty());
    juce::AudioBuffer<float> out(2, 256);
    out.clear();
    // The buffer is cleared first, so a zero peak shows an unloaded engine adds nothing to it.
    engine.renderRange(out, 0, 256);
    EXPECT_EQ(out.getMagnitude(0, 256), 0.0f);
    engine.unload(); // unloading an empty engine is harmless
}

TEST_F(LoadingFixture, SfzSelectsOnlyBankZeroProgramZero)
{
    wav("tone.wav", sfzfixtures::sine(440.0, 44100.0, 4410));
    ASSERT_TRUE(load(sfz("<region> sample=tone.wav"))) << error;
    const juce::ScopedLock sl(engine.getLock());
    // An SFZ has a single preset at bank 0, program 0.
    EXPECT_FALSE(engine.selectLoadedPreset(0, 5));
    EXPECT_TRUE(engine.selectLoadedPreset(0, 0));
}

TEST_F(LoadingFixture, SfzLoadTakesTheSampleRateSetWhileItDecodes)
{
    // Several samples, so the decoding outlasts the rate change made once the first one has begun.
    constexpr int files = 12;
    juce::String text;
    for (int i = 0; i < files; ++i)
    {
        // Twelve two-second files at 44100 Hz, each mapped to its own key and key centre.
        wav("tone" + juce::String(i) + ".wav", sfzfixtures::sine(440.0, 44100.0, 44100 * 2, 2));
        text << "<region> sample=tone" << i << ".wav key=" << 60 + i << " pitch_keycenter=" << 60 + i << "\n";
    }
    const auto file = sfz(text);
    // The rate the load was set up with is taken before the text is read.
    const auto firstDecode = "BEGIN parseSfzFile " + file.getFullPathName();
    {
        const juce::ScopedLock sl(engine.getLock());
        // The engine is prepared at 44100 Hz before the load starts.
        engine.prepare(44100.0, 512);
    }

    // Set by the loader thread so the wait below also ends when the load finishes before its log
    // line is seen.
    std::atomic<bool> loaded{false};
    std::thread loader(
        [&]
        {
            EXPECT_TRUE(load(file)) << error;
            loaded = true;
        });
    // Polls every 200 µs until decoding has begun, then changes the rate while the load is still
    // running.
    while (!loaded && countLogLines(firstDecode) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    {
        const juce::ScopedLock sl(engine.getLock());
        engine.prepare(96000.0, 512);
    }
    loader.join();

    setNeutral(engine);
    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    juce::AudioBuffer<float> out;
    render(engine, out, 9600);
    // The window runs from 25 ms to 100 ms at 96000 Hz. It reads 440 Hz only if the regions took
    // the new rate.
    EXPECT_NEAR(measureFrequency(out.getReadPointer(0), 2400, 7200, 96000.0), 440.0, 1.0);
}

// Two engines that load the same bank share one 16-bit pool; it goes with the last engine that plays it.
TEST_F(LoadingFixture, EnginesLoadingTheSameBankShareOnePool)
{
    const auto file = sf2();
    // Pools are counted relative to this starting value, since other tests may leave pools alive.
    const int before = SharedSamplePools::liveCount();
    ASSERT_TRUE(load(file)) << error;
    SoundFontEngine second;
    ASSERT_TRUE(second.loadSoundFont(file, 32, nullptr, error)) << error;
    ASSERT_NE(synthOf(engine), nullptr);
    ASSERT_NE(synthOf(second), nullptr);
    // Both engines point at the same 16-bit sample pool.
    EXPECT_EQ(synthOf(engine)->sample_pool, synthOf(second)->sample_pool);
    EXPECT_EQ(SharedSamplePools::liveCount(), before + 1);

    engine.unload();
    EXPECT_EQ(SharedSamplePools::liveCount(), before + 1); // the second engine still plays it
    setNeutral(second);
    send(second, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    juce::AudioBuffer<float> out;
    render(second, out, 2048);
    // The RMS covers frames 1024 to 2047, past the note's onset.
    EXPECT_GT(rms(out.getReadPointer(0, 1024), 1024), 0.01);

    second.unload();
    EXPECT_EQ(SharedSamplePools::liveCount(), before);
    // Once its last engine unloads, the pool is gone and can no longer be found by its key.
    EXPECT_EQ(SharedSamplePools::find(SharedSamplePools::keyFor(file)), nullptr);
}

// A bank rewritten on disk (another size or time) is read afresh, not served from the other engine's pool;
// replacing an instrument by another releases the old pool.
TEST_F(LoadingFixture, ARewrittenBankGetsItsOwnPool)
{
    const auto file = sf2();
    const int before = SharedSamplePools::liveCount();
    ASSERT_TRUE(load(file)) << error;
    const int16_t* firstPool = synthOf(engine)->sample_pool;

    auto writer = loopingSine();
    // The rewrite adds a sample, which changes the file size, and moves the modification time 5 s
    // ahead.
    writer.addSineSample(500, 880.0);
    ASSERT_TRUE(sf2test::writeBytes(file.getFullPathName().toStdString(), writer.bytes()));
    file.setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::seconds(5));
    SoundFontEngine second;
    ASSERT_TRUE(second.loadSoundFont(file, 32, nullptr, error)) << error;
    EXPECT_NE(synthOf(second)->sample_pool, firstPool);
    // Two pools are now live: the first engine's, and the second engine's fresh read.
    EXPECT_EQ(SharedSamplePools::liveCount(), before + 2);

    ASSERT_TRUE(load(sf2("other.sf2"))) << error;
    // Loading other.sf2 into the first engine releases its only hold on the first pool and adds
    // the new file's pool, so the count stays at two above the start.
    EXPECT_EQ(SharedSamplePools::liveCount(), before + 2); // the first file's pool went, other.sf2's came
    engine.unload();
    second.unload();
    EXPECT_EQ(SharedSamplePools::liveCount(), before);
}

// The keyboard is told which keys the playing preset sounds, as runs of keys, whatever kind of instrument
// plays; a bank names no keyswitches or controllers.
TEST(EngineLoading, KeyboardLayoutFollowsThePlayingPreset)
{
    using namespace sf2test;
    TempDir temp;
    Sf2Writer w;
    const int sample = w.addSineSample(441 * 20, 1000.0, 60, 44100, 0, 441, 0.5);
    const auto zone = [&](int lo, int hi)
    {
        Sf2Zone z;
        z.generators = {Sf2Generator::keyRange(lo, hi)};
        z.sample = sample;
        return z;
    };
    // The zones are given out of key order, and zones 36–47 and 48–50 touch, so the layout merges
    // them into one run, 36–50, followed by 60–72.
    const int split = w.addInstrument("Split", {zone(36, 47), zone(60, 72), zone(48, 50)});
    const int whole = w.addInstrument("Whole", {zone(0, 127)});
    Sf2Zone splitZone, wholeZone;
    splitZone.instrument = split;
    wholeZone.instrument = whole;
    w.addPreset("Split", 0, 0, {splitZone});
    w.addPreset("Whole", 0, 7, {wholeZone});
    const auto file = writeSf2(temp.file("split.sf2"), w);

    proctest::ProcessorRig rig;
    // With nothing loaded, the layout has no playable keys.
    EXPECT_TRUE(rig.processor.getKeyboardLayout().playable.empty()); // nothing loaded
    juce::String error;
    ASSERT_TRUE(rig.load(file, error)) << error;
    auto layout = rig.processor.getKeyboardLayout();
    ASSERT_EQ(layout.playable.size(), 2u);
    EXPECT_EQ(layout.playable[0].low, 36);
    EXPECT_EQ(layout.playable[0].high, 50);
    EXPECT_EQ(layout.playable[1].low, 60);
    EXPECT_EQ(layout.playable[1].high, 72);
    EXPECT_TRUE(layout.keyswitches.empty());
    EXPECT_TRUE(rig.processor.getInstrumentControllers().empty());

    // Program 7 plays the instrument covering the full 0–127 range, and the layout must follow the
    // switch.
    ASSERT_TRUE(rig.processor.selectPreset(0, 7));
    layout = rig.processor.getKeyboardLayout();
    ASSERT_EQ(layout.playable.size(), 1u);
    EXPECT_EQ(layout.playable[0].low, 0);
    EXPECT_EQ(layout.playable[0].high, 127);
}
