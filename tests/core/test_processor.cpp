/*
 * Tests the processor as a host sees it: exact silence with MIDI dropped when nothing is loaded,
 * the output bus layouts it accepts, its fixed properties and reverb tail, the fallback for a zero
 * sample rate, and how parameter values reach the engine through prepareToPlay. The last test
 * writes a small SoundFont with three presets to a temporary folder and checks that the program
 * name follows the preset that is loaded.
 */
#include "core/PluginProcessor.h"

#include "support/ProcessorRig.h"
#include "support/Sf2Writer.h"
#include "support/SfzFixtures.h"

#include <gtest/gtest.h>

namespace
{
// The events fall at offsets 0, 10 and 500; 500 lies past the end of every block size used below.
juce::MidiBuffer someMidi()
{
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 90), 10);
    midi.addEvent(juce::MidiMessage::noteOff(1, 60), 500);
    return midi;
}
} // namespace

TEST(Processor, NothingLoadedRendersExactSilenceAndDropsMidi)
{
    CantrelAudioProcessor processor;
    processor.prepareToPlay(48000.0, 256);
    // A block size of 0 checks that an empty buffer passes through processBlock.
    for (int blockSize : {256, 1, 0})
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample(c, i, 0.5f); // stale host data must be cleared
        auto midi = someMidi();
        processor.processBlock(buffer, midi);
        // With nothing loaded, the MIDI buffer is emptied as well as the audio.
        EXPECT_TRUE(midi.isEmpty());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ(buffer.getSample(c, i), 0.0f);
        EXPECT_EQ(processor.getPackedEnvelopeReadout(), 0u);
    }
}

TEST(Processor, AcceptsMonoOrStereoMainAndStereoOrOffAuxOutputs)
{
    CantrelAudioProcessor processor;
    const auto off = juce::AudioChannelSet::disabled();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    // Gives the main bus, the first aux bus and the last aux bus; every aux bus in between is off.
    struct Case
    {
        juce::AudioChannelSet main, aux, lastAux;
        bool supported;
    };
    // Accepted layouts have a mono or stereo main and aux buses that are stereo or off. Surround
    // or quad mains, a missing main, a mono aux and a quad aux are refused.
    for (const auto& c : {Case{mono, off, off, true}, Case{stereo, off, off, true}, Case{stereo, stereo, off, true},
                          Case{stereo, stereo, stereo, true}, Case{mono, stereo, stereo, true},
                          Case{juce::AudioChannelSet::create5point1(), off, off, false},
                          Case{juce::AudioChannelSet::quadraphonic(), off, off, false},
                          Case{off, stereo, off, false}, Case{stereo, mono, off, false},
                          Case{stereo, off, juce::AudioChannelSet::quadraphonic(), false}})
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add(c.main);
        // Builds 1 + auxOutputCount output buses. The first aux takes c.aux and the last takes
        // c.lastAux; the first rule wins when both apply.
        for (int k = 1; k <= auxOutputCount; ++k)
            layout.outputBuses.add(k == 1 ? c.aux : k == auxOutputCount ? c.lastAux : off);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.supported)
            << c.main.getDescription() << " / " << c.aux.getDescription() << " / " << c.lastAux.getDescription();
    }
    // The processor has no input buses.
    EXPECT_EQ(processor.getBusCount(true), 0);
    ASSERT_EQ(processor.getBusCount(false), 1 + auxOutputCount);
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getBus(false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    // The other outputs are offered, off until the host turns them on: a plain instance has one stereo pair.
    for (int k = 1; k <= auxOutputCount; ++k)
    {
        const auto* bus = processor.getBus(false, k);
        EXPECT_EQ(bus->getName(), "Aux " + juce::String(k));
        EXPECT_EQ(bus->getDefaultLayout(), stereo);
        EXPECT_FALSE(bus->isEnabledByDefault());
        EXPECT_FALSE(bus->isEnabled());
    }
    // Only the main stereo bus is on, so the processor has two output channels.
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 2);
}

TEST(Processor, FixedProperties)
{
    CantrelAudioProcessor processor;
    EXPECT_EQ(processor.getName(), "Sondrel");
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_FALSE(processor.supportsDoublePrecisionProcessing());
    // The reverb's ring at its default size; none with the reverb off.
    EXPECT_GT(processor.getTailLengthSeconds(), 1.0);
    EXPECT_LT(processor.getTailLengthSeconds(), 5.0);
    // The tail is read again after prepareToPlay, which copies parameter values into the engine;
    // with the reverb level at 0 the tail is 0.
    processor.getParameterState().getParameter("reverbLevel")->setValueNotifyingHost(0.0f);
    processor.prepareToPlay(44100.0, 512);
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "Default");
    EXPECT_TRUE(processor.hasEditor());
}

TEST(Processor, PrepareWithZeroRateWorksAt44100)
{
    CantrelAudioProcessor processor;
    // A rate of 0 falls back to 44100 Hz and a block size of 0 to 1. The gain ramp of 220 frames
    // is about 5 ms at that rate.
    processor.prepareToPlay(0.0, 0);
    auto& engine = processor.getEngine();
    const juce::ScopedLock sl(engine.getLock());
    EXPECT_EQ(engine.getSampleRate(), 44100.0);
    EXPECT_EQ(engine.getMaximumBlockSize(), 1);
    EXPECT_EQ(engine.getAppliedGainState().rampLength, 220);
}

TEST(Processor, SyncCopiesParametersIntoEngine)
{
    CantrelAudioProcessor processor;
    auto& state = processor.getParameterState();
    // setValueNotifyingHost takes a 0..1 value, so each plain value is converted through its
    // parameter's own range. The choice and int values are indices or counts, such as glide mode 4
    // (stepped) and filter type 1 (highPass).
    auto set = [&](const char* id, float value) {
        auto* p = state.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    };
    set(ParameterIds::glideMode, 4);
    set(ParameterIds::transpose, -7);
    set(ParameterIds::pitchBendRange, 12);
    set(ParameterIds::polyphony, 8);
    set(ParameterIds::filterType, 1);
    set(ParameterIds::filterCutoffHz, 1000);
    set(ParameterIds::ampAttackSeconds, 0.25f);
    // The engine is checked only after prepareToPlay, the step that copies the parameters into it.
    processor.prepareToPlay(44100.0, 128);

    auto& engine = processor.getEngine();
    const juce::ScopedLock sl(engine.getLock());
    EXPECT_EQ(engine.getGlideMode(), GlideMode::stepped);
    EXPECT_EQ(engine.getTranspose(), -7.0f);
    EXPECT_EQ(engine.getPitchBendRange(), 12.0f);
    EXPECT_EQ(engine.getPolyphony(), 8);
    EXPECT_EQ(engine.getFilterType(), FilterMode::highPass);
    // The cutoff is continuous and skewed, so converting 1000 Hz to 0..1 and back may not land on
    // exactly 1000; hence the tolerance.
    EXPECT_NEAR(engine.getCutoff(), 1000.0f, 0.5f);
    EXPECT_NEAR(engine.getAmpEnvelope().attack, 0.25f, 1e-6f);
}

TEST(Processor, DefaultParametersAreNeutral)
{
    CantrelAudioProcessor processor;
    processor.prepareToPlay(44100.0, 128);
    auto& engine = processor.getEngine();
    const juce::ScopedLock sl(engine.getLock());
    // The defaults leave the sound unchanged: filter type index 4 is Off, the envelope is neutral,
    // there is no glissando, and the gain is the masterVolume default of 0.85.
    EXPECT_EQ(engine.getFilterType(), FilterMode::off);
    EXPECT_TRUE(engine.getAmpEnvelope().isNeutral());
    EXPECT_EQ(engine.getGlissandoTime(), 0.0f);
    EXPECT_FLOAT_EQ(engine.getMasterGain(), 0.85f);
}

// Hosts list the one program by name (a nameless program fails the VST3 validator): the loaded preset's
// name, "Default" with nothing loaded.
TEST(Processor, ProgramIsNamedAfterTheLoadedPreset)
{
    using namespace sf2test;
    // One sine sample and one instrument, shared by three presets in bank 0 at programs 0, 5 and
    // 9. The last preset has an empty name.
    Sf2Writer w;
    w.addSineSample(64, 440.0);
    w.addInstrument("i", {Sf2Zone{{}, -1, 0, {}}});
    w.addPreset("Warm Strings", 0, 0, {Sf2Zone{{}, 0, -1, {}}});
    w.addPreset("Brass", 0, 5, {Sf2Zone{{}, 0, -1, {}}});
    w.addPreset("", 0, 9, {Sf2Zone{{}, 0, -1, {}}});
    sfzfixtures::TempFolder folder;
    const juce::File bank = folder.file("names.sf2");
    ASSERT_TRUE(writeBytes(bank.getFullPathName().toStdString(), w.bytes()));

    CantrelAudioProcessor processor;
    EXPECT_EQ(processor.getProgramName(0), "Default");
    juce::String error;
    ASSERT_TRUE(proctest::loadInstrument(processor, bank, error, 0, 5)) << error;
    EXPECT_EQ(processor.getProgramName(0), "Brass");
    ASSERT_TRUE(proctest::loadInstrument(processor, bank, error, 0, 0)) << error;
    EXPECT_EQ(processor.getProgramName(0), "Warm Strings");
    ASSERT_TRUE(proctest::loadInstrument(processor, bank, error, 0, 9)) << error;
    // A preset with an empty name falls back to "Default".
    EXPECT_EQ(processor.getProgramName(0), "Default"); // a preset without a name still gives a named program
    // Unloading through the engine directly also brings the name back to "Default".
    processor.getEngine().unload();
    EXPECT_EQ(processor.getProgramName(0), "Default");
}
