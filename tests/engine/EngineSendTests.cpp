// The shared reverb and chorus: what each voice sends (generators 15 and 16, CC 91 and 93, SFZ effect1 and
// effect2), the returns, the tails and the bypass at level 0.

#include "EngineTestSupport.h"

#include "support/SfzFixtures.h"

using namespace enginetest;

namespace
{
constexpr double rate = 44100.0;
constexpr int block = 512;

EffectSettings effectsOn(float reverbLevel, float chorusLevel)
{
    EffectSettings s;
    s.reverbLevel = reverbLevel;
    s.chorusLevel = chorusLevel;
    return s;
}

struct SendRig
{
    TempDir temp;
    SoundFontEngine engine;
    juce::AudioBuffer<float> out;
    juce::AudioBuffer<float> tap; // bus inputs: reverb 0-1, chorus 2-3

    SendRig(const juce::File& instrument, const EffectSettings& effects)
    {
        {
            const juce::ScopedLock sl(engine.getLock());
            engine.prepare(rate, block);
        }
        setNeutral(engine);
        engine.setSendEffects(effects);
        juce::String error;
        EXPECT_TRUE(engine.loadSoundFont(instrument, 64, nullptr, error)) << error;
        engine.getSendEffects().setInputTap(&tap);
        tap.setSize(4, 0);
        out.setSize(2, 0);
    }
    ~SendRig() { engine.getSendEffects().setInputTap(nullptr); }

    void controller(int cc, int value) { send(engine, juce::MidiMessage::controllerEvent(1, cc, value)); }
};

juce::File sineWithReverbSend(const TempDir& temp, int reverbSend, const juce::String& name)
{
    std::vector<sf2test::Sf2Generator> extra;
    if (reverbSend != 0)
        extra.push_back(sf2test::Sf2Generator::value(16, reverbSend));
    return writeSf2(temp.file(name), loopingSine(1, extra));
}

double channelRms(const juce::AudioBuffer<float>& b, int channel, int start = 0, int length = -1)
{
    if (length < 0)
        length = b.getNumSamples() - start;
    return rms(b.getReadPointer(channel) + start, length);
}
} // namespace

// What reaches the reverb is the voice's own output scaled by its send: the generator in 0.1%, CC 91 adding up
// to 20% through its default modulator.
TEST(EngineSends, ReverbInputIsTheVoiceOutputScaledByItsSend)
{
    struct Case
    {
        int generator;
        int cc91;
        double expected;
    };
    const Case cases[] = {{0, 0, 0.0}, {0, 127, 0.2}, {500, 0, 0.5}, {500, 127, 0.7}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("generator " + std::to_string(c.generator) + ", CC 91 " + std::to_string(c.cc91));
        TempDir files;
        const auto bank = sineWithReverbSend(files, c.generator, "send.sf2");
        SendRig wet(bank, effectsOn(0.7f, 0.0f));
        SendRig dry(bank, effectsOn(0.0f, 0.0f));
        for (auto* rig : {&wet, &dry})
        {
            rig->controller(91, c.cc91);
            send(rig->engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127));
            render(rig->engine, rig->out, 4410, block);
        }
        const double voice = channelRms(dry.out, 0);
        ASSERT_GT(voice, 0.05);
        ASSERT_EQ(wet.tap.getNumSamples(), 4410);
        EXPECT_NEAR(channelRms(wet.tap, 0) / voice, c.expected, 0.002);
        EXPECT_NEAR(channelRms(wet.tap, 1) / channelRms(dry.out, 1), c.expected, 0.002);
        // Nothing goes to the chorus, which is off.
        EXPECT_EQ(channelRms(wet.tap, 2), 0.0);
        if (c.expected == 0.0)
        {
            // A voice that sends nothing leaves the output exactly as without the reverb.
            for (int i = 0; i < wet.out.getNumSamples(); ++i)
                ASSERT_EQ(wet.out.getSample(0, i), dry.out.getSample(0, i)) << i;
        }
    }
}

// CC 93 feeds the chorus the same way, and the chorus's return changes the sound.
TEST(EngineSends, ChorusInputFollowsControllerNinetyThree)
{
    TempDir files;
    const auto bank = sineWithReverbSend(files, 0, "chorus.sf2");
    SendRig wet(bank, effectsOn(0.0f, 1.0f));
    SendRig dry(bank, effectsOn(0.0f, 0.0f));
    for (auto* rig : {&wet, &dry})
    {
        rig->controller(93, 127);
        send(rig->engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127));
        render(rig->engine, rig->out, 8820, block);
    }
    EXPECT_NEAR(channelRms(wet.tap, 2) / channelRms(dry.out, 0), 0.2, 0.002);
    EXPECT_EQ(channelRms(wet.tap, 0), 0.0);
    juce::AudioBuffer<float> difference(wet.out);
    difference.addFrom(0, 0, dry.out, 0, 0, dry.out.getNumSamples(), -1.0f);
    EXPECT_GT(channelRms(difference, 0, 4410), 0.01 * channelRms(dry.out, 0, 4410));
}

// After the last voice ends the reverb rings on, then fades to silence and stops running.
TEST(EngineSends, ReverbTailRingsOutThenStops)
{
    TempDir files;
    const auto bank = sineWithReverbSend(files, 1000, "tail.sf2");
    SendRig rig(bank, effectsOn(1.0f, 0.0f));
    rig.engine.getSendEffects().setInputTap(nullptr);
    send(rig.engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127));
    render(rig.engine, rig.out, 8820, block);
    send(rig.engine, juce::MidiMessage::noteOff(1, 60));
    // The release of a region without one is 10 ms; a tenth of a second later no voice is left.
    render(rig.engine, rig.out, 4410, block);
    {
        const juce::ScopedLock sl(rig.engine.getLock());
        ASSERT_EQ(rig.engine.countActiveVoices(), 0);
    }
    const int voicesGone = rig.out.getNumSamples();
    const double tail = rig.engine.getTailSeconds();
    ASSERT_GT(tail, 0.5);
    render(rig.engine, rig.out, (int)((tail + 0.5) * rate), block);

    EXPECT_GT(channelRms(rig.out, 0, voicesGone, 4410), 1.0e-3) << "the tail is heard after the notes";
    const int end = rig.out.getNumSamples();
    EXPECT_LT(toDb(channelRms(rig.out, 0, end - 4410, 4410)), -100.0) << "and is silent by its stated length";
    EXPECT_FALSE(rig.engine.getSendEffects().reverbRunning());
}

// With both levels at 0 nothing is sent or run: the output is exactly the dry sound.
TEST(EngineSends, LevelZeroBypassesBothUnits)
{
    TempDir files;
    const auto sending = sineWithReverbSend(files, 800, "sending.sf2");
    const auto silent = sineWithReverbSend(files, 0, "silent.sf2");
    SendRig off(sending, effectsOn(0.0f, 0.0f));
    SendRig plain(silent, effectsOn(0.0f, 0.0f));
    for (auto* rig : {&off, &plain})
    {
        rig->controller(91, 127);
        rig->controller(93, 127);
        send(rig->engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
        render(rig->engine, rig->out, 4410, block);
    }
    EXPECT_EQ(off.tap.getNumSamples(), 0);
    EXPECT_FALSE(off.engine.getSendEffects().reverbRunning());
    EXPECT_FALSE(off.engine.getSendEffects().chorusRunning());
    for (int i = 0; i < off.out.getNumSamples(); ++i)
        ASSERT_EQ(off.out.getSample(0, i), plain.out.getSample(0, i)) << i;
}

// SFZ regions send through effect1 (reverb) and effect2 (chorus), in percent.
TEST(EngineSends, SfzRegionsSendThroughEffectOpcodes)
{
    sfzfixtures::TempFolder folder;
    ASSERT_TRUE(sfzfixtures::writeWav(folder.file("tone.wav"), sfzfixtures::sine(440.0, rate, 44100)));
    const auto instrument = sfzfixtures::writeText(
        folder.file("sends.sfz"), "<region> sample=tone.wav effect1=50 effect2=25 loop_mode=loop_continuous\n");
    SendRig wet(instrument, effectsOn(0.5f, 0.5f));
    SendRig dry(instrument, effectsOn(0.0f, 0.0f));
    for (auto* rig : {&wet, &dry})
    {
        send(rig->engine, juce::MidiMessage::noteOn(1, 69, (juce::uint8)127));
        render(rig->engine, rig->out, 4410, block);
    }
    const double voice = channelRms(dry.out, 0);
    ASSERT_GT(voice, 0.01);
    EXPECT_NEAR(channelRms(wet.tap, 0) / voice, 0.5, 0.002);
    EXPECT_NEAR(channelRms(wet.tap, 2) / voice, 0.25, 0.002);
}

// The user's sends reach every voice on top of its own share, in both kinds of instrument: 100% adds half the
// voice's output to the reverb and a tenth to the chorus, and a voice never sends more than its whole output.
TEST(EngineSends, UserSendsAddToEveryVoiceOfEitherKind)
{
    sfzfixtures::TempFolder folder;
    ASSERT_TRUE(sfzfixtures::writeWav(folder.file("tone.wav"), sfzfixtures::sine(440.0, rate, 44100)));
    const auto sfz = sfzfixtures::writeText(
        folder.file("sends.sfz"), "<region> sample=tone.wav effect1=60 effect2=25 loop_mode=loop_continuous\n");
    TempDir temp;
    const auto sf2 = sineWithReverbSend(temp, 0, "plain.sf2");
    struct Case
    {
        juce::File instrument;
        float reverbSend, chorusSend;
        double toReverb, toChorus;
    };
    const Case cases[] = {
        {sf2, 0.4f, 0.0f, 0.2, 0.0},  {sf2, 1.0f, 1.0f, 0.5, 0.1}, {sf2, 0.0f, 0.0f, 0.0, 0.0},
        {sfz, 1.0f, 0.5f, 1.0, 0.3}, {sfz, 0.0f, 0.0f, 0.6, 0.25}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.instrument.getFileName() + " " + juce::String(c.reverbSend) + " " + juce::String(c.chorusSend));
        auto settings = effectsOn(0.5f, 0.5f);
        settings.reverbSend = c.reverbSend;
        settings.chorusSend = c.chorusSend;
        SendRig wet(c.instrument, settings);
        SendRig dry(c.instrument, effectsOn(0.0f, 0.0f));
        for (auto* rig : {&wet, &dry})
        {
            send(rig->engine, juce::MidiMessage::noteOn(1, 69, (juce::uint8)127));
            render(rig->engine, rig->out, 4410, block);
        }
        const double voice = channelRms(dry.out, 0);
        ASSERT_GT(voice, 0.01);
        EXPECT_NEAR(channelRms(wet.tap, 0) / voice, c.toReverb, 0.002);
        EXPECT_NEAR(channelRms(wet.tap, 2) / voice, c.toChorus, 0.002);
    }
}
