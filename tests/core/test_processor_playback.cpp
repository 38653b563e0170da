// Musical behaviour through the whole audio path: MIDI in processBlock (or processBlockBypassed), parameters
// moved between blocks as a host moves them, sound measured at the output.

#include "support/InstrumentParts.h"
#include "engine/EngineTestSupport.h"
#include "support/ProcessorRig.h"
#include "support/SfzFixtures.h"
#include "support/ToneFit.h"

#include "sf2/tsf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <iterator>
#include <thread>

namespace
{
using juce::MidiMessage;
using proctest::ProcessorRig;

MidiMessage on(int note, int channel = 1)
{
    return MidiMessage::noteOn(channel, note, (juce::uint8)100);
}
MidiMessage off(int note, int channel = 1)
{
    return MidiMessage::noteOff(channel, note);
}
MidiMessage cc(int controller, int value, int channel = 1)
{
    return MidiMessage::controllerEvent(channel, controller, value);
}

// Frequency of the last `seconds` recorded so far, from the left channel.
double recentFrequency(const ProcessorRig& rig, double seconds)
{
    const int n = (int)rig.seconds(seconds);
    return enginetest::measureFrequency(rig.recorded.getReadPointer(0), rig.recorded.getNumSamples() - n, n,
                                        rig.rate);
}

bool silentFrom(const juce::AudioBuffer<float>& audio, int start)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = start; i < audio.getNumSamples(); ++i)
            if (audio.getSample(c, i) != 0.0f)
                return false;
    return true;
}

// The instruments the tests play: a looping 1000 Hz sine SoundFont (root key 60) and an SFZ of a looping
// 440 Hz sine (key centre 60).
struct Instruments
{
    enginetest::TempDir temp;
    juce::File sf2, sfz;

    Instruments()
    {
        sf2 = enginetest::writeSf2(temp.file("sine.sf2"), enginetest::loopingSine());
        EXPECT_TRUE(sfzfixtures::writeWav(temp.file("a440.wav"), sfzfixtures::sine(440.0, 44100.0, 44100)));
        sfz = sfzfixtures::writeText(temp.file("sine.sfz"),
                                     "<region> sample=a440.wav pitch_keycenter=60 loop_mode=loop_continuous "
                                     "loop_start=0 loop_end=44099\n");
    }
    juce::File sfzWith(const juce::String& name, const juce::String& text) const
    {
        return sfzfixtures::writeText(temp.file(name), text);
    }
};

struct Kind
{
    const char* name;
    juce::File Instruments::*file;
    double pitchAt60;
};
const Kind kinds[] = {{"SF2", &Instruments::sf2, 1000.0}, {"SFZ", &Instruments::sfz, 440.0}};

// Every case on both kinds of instrument: a fresh processor with the instrument loaded and the case's opening
// messages (`before`) played for 0.1 s, then `check`.
template <typename Case, typename Check> void forEachKindAndCase(const std::vector<Case>& cases, Check check)
{
    Instruments instruments;
    for (const auto& kind : kinds)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            ProcessorRig rig;
            juce::String error;
            ASSERT_TRUE(rig.load(instruments.*(kind.file), error)) << error;
            rig.play((int)rig.seconds(0.1), c.before);
            check(rig, kind, c);
        }
}
} // namespace

TEST(ProcessorPlayback, RoundRobinTakesOneTurnPerKeyPress)
{
    Instruments instruments;
    for (const int length : {2, 3})
    {
        SCOPED_TRACE(length);
        const double pitches[] = {440.0, 660.0, 880.0};
        juce::String text;
        for (int position = 1; position <= length; ++position)
        {
            const auto wav = "rr" + juce::String(position) + ".wav";
            ASSERT_TRUE(sfzfixtures::writeWav(instruments.temp.file(wav),
                                              sfzfixtures::sine(pitches[position - 1], 44100.0, 44100)));
            text << "<region> sample=" << wav << " key=60 group=1 seq_length=" << length
                 << " seq_position=" << position << "\n";
        }
        ProcessorRig rig;
        juce::String error;
        ASSERT_TRUE(rig.load(instruments.sfzWith("rr.sfz", text), error)) << error;

        for (int press = 0; press < 2 * length + 1; ++press)
        {
            rig.play((int)rig.seconds(0.1), {on(60)});
            EXPECT_NEAR(recentFrequency(rig, 0.08), pitches[press % length], 2.0) << "press " << press;
            rig.play((int)rig.seconds(0.1), {off(60)});
        }
    }
}

TEST(ProcessorPlayback, NoteOffEndsANoteWhateverTheGlideModeWasWhenItStarted)
{
    constexpr int sweep = 0, slide = 1, always = 3, same = -1;
    struct Step
    {
        int mode; // the Glide Mode parameter before the message, or `same`
        MidiMessage message;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases{
        {"slide phrase ended in sweep", {{slide, on(60)}, {same, on(64)}, {same, off(60)}, {sweep, off(64)}}},
        {"sweep note released in slide",
         {{sweep, on(67)}, {slide, on(60)}, {same, off(67)}, {same, off(60)}}},
        {"always note inside a slide phrase",
         {{slide, on(60)},
          {same, on(64)},
          {always, on(67)},
          {same, off(67)},
          {same, off(64)},
          {same, off(60)}}},
        {"slide phrase ended in always",
         {{slide, on(60)},
          {same, on(64)},
          {same, off(60)},
          {always, on(67)},
          {same, off(67)},
          {same, off(64)}}},
    };

    Instruments instruments;
    for (const auto& kind : kinds)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            ProcessorRig rig;
            rig.set(ParameterIds::glissandoTimeMs, 0.0f);
            juce::String error;
            ASSERT_TRUE(rig.load(instruments.*(kind.file), error)) << error;
            for (const auto& step : c.steps)
            {
                if (step.mode != same)
                    rig.set(ParameterIds::glideMode, (float)step.mode);
                rig.play((int)rig.seconds(0.05), {step.message});
            }
            rig.play((int)rig.seconds(0.5));
            EXPECT_EQ(rig.activeVoices(), 0);

            // Nothing is left detuned either: a plain note plays at its own pitch.
            rig.set(ParameterIds::glideMode, (float)sweep);
            rig.play((int)rig.seconds(0.2), {on(60)});
            EXPECT_NEAR(recentFrequency(rig, 0.15), kind.pitchAt60, kind.pitchAt60 * 0.003);
        }
}

TEST(ProcessorPlayback, NotesEndedWhileBypassedDoNotComeBack)
{
    struct Case
    {
        const char* name;
        std::vector<MidiMessage> before, whileBypassed;
    };
    const std::vector<Case> cases{
        {"note-off", {on(60)}, {off(60)}},
        {"note-on of velocity 0", {on(60)}, {MidiMessage::noteOn(1, 60, (juce::uint8)0)}},
        {"sustain pedal lifted", {cc(64, 127), on(60), off(60)}, {cc(64, 0)}},
        {"all notes off", {on(60), on(64)}, {cc(123, 0)}},
        {"all sound off", {on(60), on(64)}, {cc(120, 0)}},
        {"wheel returned to the centre",
         {MidiMessage::pitchWheel(1, 16383), on(60)},
         {off(60), MidiMessage::pitchWheel(1, 8192)}},
    };

    const auto check = [](ProcessorRig& rig, const Kind& kind, const Case& c)
    {
        ASSERT_GT(rig.activeVoices(), 0);

        const int bypassStart = rig.recorded.getNumSamples();
        rig.play((int)rig.seconds(0.3), c.whileBypassed, true);
        rig.play((int)rig.seconds(0.1), {on(72)}, true); // note-ons are not played while bypassed
        EXPECT_TRUE(silentFrom(rig.recorded, bypassStart));
        EXPECT_EQ(rig.activeVoices(), 0);

        rig.play((int)rig.seconds(0.2));
        EXPECT_EQ(rig.activeVoices(), 0);
        EXPECT_LT(enginetest::rms(rig.recorded.getReadPointer(0) + rig.recorded.getNumSamples() - 4410, 4410),
                  1.0e-6);

        // The next note plays normally, at its own pitch.
        rig.play((int)rig.seconds(0.2), {on(60)});
        EXPECT_NEAR(recentFrequency(rig, 0.15), kind.pitchAt60, kind.pitchAt60 * 0.003);
    };
    forEachKindAndCase(cases, check);
}

// A block that finds the engine busy (a thread standing in for a stopped host holds it) is silent, but what
// it was sent acts at the start of the next block: a note it ends does not hang, one it starts still sounds.
TEST(ProcessorPlayback, MidiOfABlockWithoutTheEngineActsInTheNext)
{
    struct Case
    {
        const char* name;
        std::vector<MidiMessage> before, whileBusy;
        bool sounds; // a note plays on afterwards
    };
    const std::vector<Case> cases{
        {"note-off", {on(60)}, {off(60)}, false},
        {"note-on of velocity 0", {on(60)}, {MidiMessage::noteOn(1, 60, (juce::uint8)0)}, false},
        {"sustain pedal lifted", {cc(64, 127), on(60), off(60)}, {cc(64, 0)}, false},
        {"all notes off", {on(60), on(64)}, {cc(123, 0)}, false},
        {"a note struck and let go", {}, {on(60), off(60)}, false},
        {"a note struck", {}, {on(60)}, true},
    };

    const auto check = [](ProcessorRig& rig, const Kind& kind, const Case& c)
    {
        std::atomic<bool> holding{false}, letGo{false};
        std::thread holder(
            [&]
            {
                const juce::ScopedLock sl(rig.processor.getEngine().getLock());
                holding = true;
                while (!letGo)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        while (!holding)
            std::this_thread::yield();
        const int busyStart = rig.recorded.getNumSamples();
        rig.play(rig.blockSize, c.whileBusy);
        letGo = true;
        holder.join();
        EXPECT_TRUE(silentFrom(rig.recorded, busyStart));

        rig.play((int)rig.seconds(0.5));
        if (c.sounds)
        {
            EXPECT_GT(rig.activeVoices(), 0);
            EXPECT_NEAR(recentFrequency(rig, 0.2), kind.pitchAt60, kind.pitchAt60 * 0.003);
        }
        else
        {
            EXPECT_EQ(rig.activeVoices(), 0);
            EXPECT_LT(
                enginetest::rms(rig.recorded.getReadPointer(0) + rig.recorded.getNumSamples() - 4410, 4410),
                1.0e-6);
        }
    };
    forEachKindAndCase(cases, check);
}

// Every host call is timed; a wait for the host that spans a load is put down to the load.
TEST(ProcessorPlayback, HostCallsAreTimedAndLateOnesDuringLoadsCounted)
{
    Instruments instruments;
    ProcessorRig rig(2, 48000.0, 240);
    rig.play(240 * 10);
    rig.processor.startBackgroundRestore(instruments.sf2.getFullPathName(), 0, 0);
    juce::Thread::sleep(30); // the host comes back six periods later
    rig.play(240);
    while (rig.processor.isRestoring())
        rig.play(240);
    const auto blocks = rig.processor.getCallbackTiming().blocks;
    rig.play(240 * 3);

    const auto timing = rig.processor.getCallbackTiming();
    EXPECT_EQ(timing.blocks, blocks + 3);
    EXPECT_NEAR(timing.periodMs, 5.0, 1e-9);
    EXPECT_GE(timing.lateDuringLoads, 1u);
    EXPECT_GE(timing.worstLateGapMs, 30.0);
    EXPECT_GT(timing.worstBlockMs, 0.0);
}

TEST(ProcessorPlayback, PitchSettingsSentByMidiHoldBetweenParameterChanges)
{
    // RPN select (controllers 101 and 100), then the data entry (6 and 38).
    auto rpn = [](int parameter, int msb, int lsb) {
        return std::vector<MidiMessage>{cc(101, 0), cc(100, parameter), cc(6, msb), cc(38, lsb)};
    };
    struct Case
    {
        const char* name;
        std::vector<MidiMessage> setup;
        float transposeParameter;
        bool fullBend;
        double expectedSemitones;
    };
    const std::vector<Case> cases{
        {"bend range 12, full bend", rpn(0, 12, 0), 0.0f, true, 12.0 * 8191.0 / 8192.0},
        {"coarse tuning +7", rpn(2, 64 + 7, 0), 0.0f, false, 7.0},
        {"fine tuning +50 cents", rpn(1, 96, 0), 0.0f, false, 0.5},
        {"coarse tuning -5 with Transpose +12", rpn(2, 64 - 5, 0), 12.0f, false, 7.0},
    };

    Instruments instruments;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProcessorRig rig;
        rig.set(ParameterIds::transpose, c.transposeParameter);
        juce::String error;
        ASSERT_TRUE(rig.load(instruments.sf2, error)) << error;
        auto messages = c.setup;
        messages.push_back(on(60));
        if (c.fullBend)
            messages.push_back(MidiMessage::pitchWheel(1, 16383));
        rig.send(messages);
        rig.play((int)rig.seconds(0.5)); // many blocks, each syncing the parameters first
        EXPECT_NEAR(enginetest::semitonesBetween(recentFrequency(rig, 0.2), 1000.0), c.expectedSemitones,
                    0.01);
    }

    // A change of the parameter itself still reaches the channels.
    ProcessorRig rig;
    juce::String error;
    ASSERT_TRUE(rig.load(instruments.sf2, error)) << error;
    rig.send(rpn(0, 12, 0));
    rig.play(rig.blockSize);
    rig.set(ParameterIds::pitchBendRange, 5.0f);
    rig.play((int)rig.seconds(0.3), {on(60), MidiMessage::pitchWheel(1, 16383)});
    EXPECT_NEAR(enginetest::semitonesBetween(recentFrequency(rig, 0.2), 1000.0), 5.0 * 8191.0 / 8192.0, 0.01);
}

TEST(ProcessorPlayback, MonoOutputCarriesBothSidesOfEveryVoice)
{
    Instruments instruments;
    juce::AudioBuffer<float> rightOnly(2, 44100);
    rightOnly.clear();
    rightOnly.copyFrom(1, 0, sfzfixtures::sine(440.0, 44100.0, 44100), 0, 0, 44100);
    ASSERT_TRUE(sfzfixtures::writeWav(instruments.temp.file("right.wav"), rightOnly));

    struct Case
    {
        const char* name;
        juce::File instrument;
        std::vector<MidiMessage> messages;
    };
    const std::vector<Case> cases{
        {"SF2 centred", instruments.sf2, {on(60)}},
        {"SF2 panned hard right by controller 10", instruments.sf2, {cc(10, 127), on(60)}},
        {"SF2 panned hard left by controller 10", instruments.sf2, {cc(10, 0), on(60)}},
        // SFZ regions follow the MIDI volume, which starts at 100: at full volume, as the SF2 cases play.
        {"SFZ region panned hard right",
         instruments.sfzWith("pan.sfz", "<region> sample=a440.wav pan=100\n"),
         {cc(7, 127), on(60)}},
        {"SFZ right side of a stereo sample",
         instruments.sfzWith("right.sfz", "<region> sample=right.wav\n"),
         {cc(7, 127), on(60)}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProcessorRig stereo(2), mono(1);
        juce::String error;
        ASSERT_TRUE(stereo.load(c.instrument, error)) << error;
        ASSERT_TRUE(mono.load(c.instrument, error)) << error;
        for (auto* rig : {&stereo, &mono})
        {
            rig->play((int)rig->seconds(0.2), c.messages);
            rig->play((int)rig->seconds(0.1), {off(60)});
        }

        // The mono output is the mean of the two sides: a centred voice keeps the level it has on each side
        // of a stereo output, and a voice on one side is heard at half its level there.
        const int n = stereo.recorded.getNumSamples();
        ASSERT_EQ(mono.recorded.getNumSamples(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(mono.recorded.getSample(0, i),
                        0.5f * (stereo.recorded.getSample(0, i) + stereo.recorded.getSample(1, i)), 1.0e-5f)
                << "sample " << i;
        EXPECT_GT(enginetest::rms(mono.recorded.getReadPointer(0), n), 0.05);
    }
}

TEST(ProcessorPlayback, NoteOrderSurvivesTheWrapOfTheSf2NoteCounter)
{
    Instruments instruments;
    ProcessorRig rig;
    juce::String error;
    ASSERT_TRUE(rig.load(instruments.sf2, error)) << error;
    auto& engine = rig.processor.getEngine();
    {
        const juce::ScopedLock sl(engine.getLock());
        synthOf(engine)->note_on_counter = INT_MAX;
    }
    // Two presses of one key straddle the wrap; the first note-off ends the older press.
    rig.play(rig.blockSize, {on(60)});
    rig.play(rig.blockSize, {on(60)});
    rig.play(rig.blockSize, {off(60)});

    const juce::ScopedLock sl(engine.getLock());
    const auto* synth = synthOf(engine);
    int held = 0;
    for (int i = 0; i < synth->voice_count; ++i)
    {
        const auto& voice = synth->voices[i];
        if (voice.preset_index != -1 && voice.amp_env.segment < TSF_SEGMENT_RELEASE)
        {
            ++held;
            EXPECT_EQ(voice.play_index, INT_MIN) << "the newer press is still held";
        }
    }
    EXPECT_EQ(held, 1);
}

TEST(ProcessorPlayback, NonFiniteSampleDataNeverReachesTheOutput)
{
    Instruments instruments;
    auto data = sfzfixtures::sine(440.0, 44100.0, 44100);
    data.setSample(0, 1000, std::numeric_limits<float>::quiet_NaN());
    data.setSample(0, 2000, std::numeric_limits<float>::infinity());
    data.setSample(0, 3000, -std::numeric_limits<float>::infinity());
    ASSERT_TRUE(sfzfixtures::writeWav(instruments.temp.file("bad.wav"), data)); // 32-bit float keeps them
    const auto file = instruments.sfzWith("bad.sfz", "<region> sample=bad.wav\n");

    // With the filter on, one NaN would stay in its state for good.
    for (const float filterType : {4.0f, 0.0f})
    {
        SCOPED_TRACE(filterType);
        ProcessorRig rig;
        rig.set(ParameterIds::filterType, filterType);
        rig.set(ParameterIds::filterCutoffHz, 2000.0f);
        juce::String error;
        ASSERT_TRUE(rig.load(file, error)) << error;
        rig.play((int)rig.seconds(0.2), {on(60)});
        const int n = rig.recorded.getNumSamples();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE(std::isfinite(rig.recorded.getSample(c, i)))
                    << "channel " << c << " sample " << i;
        EXPECT_GT(enginetest::rms(rig.recorded.getReadPointer(0) + n - 4410, 4410), 0.05);
    }
}

TEST(ProcessorPlayback, Sf2SlideStartsAFreshVoiceWhenTheHeldOneHasEnded)
{
    using namespace sf2test;
    // A 1000 Hz sine of 0.1 s that does not loop.
    Sf2Writer w;
    const int sample = w.addSineSample(4410, 1000.0, 60, 44100, 0, 0, 0.5);
    Sf2Zone zone;
    zone.generators = {Sf2Generator::value(genAttackVolEnv, -32768),
                       Sf2Generator::value(genHoldVolEnv, -32768)};
    zone.sample = sample;
    Sf2Zone presetZone;
    presetZone.instrument = w.addInstrument("Short", {zone});
    w.addPreset("Short", 0, 0, {presetZone});
    enginetest::TempDir temp;
    const auto file = enginetest::writeSf2(temp.file("short.sf2"), w);

    for (const int mode : {1, 2}) // Slide, Legato
    {
        SCOPED_TRACE(mode);
        ProcessorRig rig;
        rig.set(ParameterIds::glideMode, (float)mode);
        rig.set(ParameterIds::glissandoTimeMs, 0.0f);
        juce::String error;
        ASSERT_TRUE(rig.load(file, error)) << error;
        rig.play((int)rig.seconds(0.3), {on(60)}); // held past the sample's end
        ASSERT_EQ(rig.activeVoices(), 0);
        rig.play((int)rig.seconds(0.05), {on(64)});
        EXPECT_EQ(rig.activeVoices(), 1);
        EXPECT_NEAR(enginetest::semitonesBetween(recentFrequency(rig, 0.04), 1000.0), 4.0, 0.05);
    }
}

TEST(ProcessorPlayback, SfzRegionsLoopWhereTheSampleFileSays)
{
    // 0.1 s of 440 Hz, then a 0.1 s stretch of 880 Hz that the file marks as its loop (88 whole cycles), then
    // 0.1 s of silence.
    constexpr int part = 4410;
    juce::AudioBuffer<float> data(1, 3 * part);
    data.clear();
    const auto low = sfzfixtures::sine(440.0, 44100.0, part);
    const auto high = sfzfixtures::sine(880.0, 44100.0, part);
    data.copyFrom(0, 0, low, 0, 0, part);
    data.copyFrom(0, part, high, 0, 0, part);
    const sfzfixtures::WavLoop loop{part, 2 * part - 1};

    Instruments instruments;
    ASSERT_TRUE(sfzfixtures::writeWav(instruments.temp.file("looped.wav"), data, 44100.0, 32, loop));
    ASSERT_TRUE(sfzfixtures::writeAiff(instruments.temp.file("looped.aiff"), data, 44100.0, loop));
    ASSERT_TRUE(sfzfixtures::writeWav(instruments.temp.file("plain.wav"), data));

    struct Case
    {
        const char* name;
        juce::String region;
        double expectedHz; // heard one second into the note; 0 for silence
    };
    const std::vector<Case> cases{
        {"WAV smpl loop", "sample=looped.wav", 880.0},
        {"AIFF sustain loop between markers", "sample=looped.aiff", 880.0},
        {"the region's own loop points win", "sample=looped.wav loop_start=0 loop_end=4409", 440.0},
        {"the region's loop_mode wins", "sample=looped.wav loop_mode=no_loop", 0.0},
        {"loop_sustain keeps the file's points", "sample=looped.wav loop_mode=loop_sustain", 880.0},
        {"a file without a loop plays once", "sample=plain.wav", 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProcessorRig rig;
        juce::String error;
        ASSERT_TRUE(rig.load(
            instruments.sfzWith("loop.sfz", "<region> " + c.region + " pitch_keycenter=60\n"), error))
            << error;
        rig.play((int)rig.seconds(1.0), {on(60)});
        const int n = (int)rig.seconds(0.2);
        const float* recent = rig.recorded.getReadPointer(0) + rig.recorded.getNumSamples() - n;
        if (c.expectedHz == 0.0)
        {
            EXPECT_EQ(enginetest::rms(recent, n), 0.0);
            continue;
        }
        EXPECT_GT(enginetest::rms(recent, n), 0.1);
        EXPECT_NEAR(recentFrequency(rig, 0.2), c.expectedHz, 1.0);
    }
}

// A sine played 20 semitones up through MIDI comes out with little besides the tone: the voices interpolate
// with four points. A straight line between samples leaves about -62 dB of images here with the SF2 sine
// (44.1 samples a period, 16-bit) and -77 dB with the SFZ one (100 samples a period); the bounds ask for
// at least 15 dB less.
TEST(ProcessorPlayback, NotesPitchedFarUpCarryLittleImaging)
{
    Instruments instruments;
    const double boundDb[] = {-62.0 - 15.0, -77.0 - 15.0}; // in the order of `kinds`
    for (size_t k = 0; k < std::size(kinds); ++k)
    {
        const auto& kind = kinds[k];
        SCOPED_TRACE(kind.name);
        ProcessorRig rig(2);
        juce::String error;
        ASSERT_TRUE(rig.load(instruments.*kind.file, error)) << error;
        rig.play((int)rig.seconds(0.5), {on(80)});
        const int n = (int)rig.seconds(0.25);
        const double db =
            tonefit::spuriousDb(rig.recorded.getReadPointer(0, rig.recorded.getNumSamples() - n), (size_t)n,
                                kind.pitchAt60 * std::pow(2.0, 20.0 / 12.0), rig.rate);
        EXPECT_LT(db, boundDb[k]);
    }
}
