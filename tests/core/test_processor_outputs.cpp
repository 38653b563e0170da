// The outputs besides the main one, through processBlock with the buses a host turns on: where each routing
// mode sends a voice, what happens past the outputs the host gives, and that the shared effects stay on the
// main output.

#include "engine/EngineTestSupport.h"
#include "support/ProcessorRig.h"
#include "support/SfzFixtures.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using juce::MidiMessage;
using proctest::ProcessorRig;

constexpr int mainOnly = 0, perChannel = 1, bySfzOutput = 2;

MidiMessage on(int note, int channel)
{
    return MidiMessage::noteOn(channel, note, (juce::uint8)100);
}

// A looping SoundFont sine, a looping SFZ sine on every key, and a drum kit whose pieces name their outputs.
struct Instruments
{
    enginetest::TempDir temp;
    juce::File sf2, sfz, kit;

    Instruments()
    {
        sf2 = enginetest::writeSf2(temp.file("sine.sf2"), enginetest::loopingSine());
        EXPECT_TRUE(sfzfixtures::writeWav(temp.file("a440.wav"), sfzfixtures::sine(440.0, 44100.0, 44100)));
        const juce::String looping = " loop_mode=loop_continuous loop_start=0 loop_end=44099";
        sfz = write("sine.sfz", "<region> sample=a440.wav pitch_keycenter=60" + looping + "\n");
        kit = write("kit.sfz", "<group> sample=a440.wav" + looping +
                                   "\n<region> key=36 output=1\n<region> key=38 output=2\n"
                                   "<region> key=42 output=16\n<region> key=46 output=17\n"
                                   "<region> key=49 output=-3\n<region> key=51\n");
    }
    juce::File write(const juce::String& name, const juce::String& text) const
    {
        return sfzfixtures::writeText(temp.file(name), text);
    }
};

// The loudest sample of an output (0 the main) over the last `seconds` recorded.
float outputPeak(const ProcessorRig& rig, int output, int mainChannels, double seconds = 0.1)
{
    const int n = (int)rig.seconds(seconds);
    const int start = rig.recorded.getNumSamples() - n;
    float peak = 0.0f;
    const int first = output == 0 ? 0 : proctest::auxChannel(output, 0, mainChannels);
    const int sides = output == 0 ? mainChannels : 2;
    for (int c = first; c < first + sides; ++c)
        peak = std::max(peak, rig.recorded.getMagnitude(c, start, n));
    return peak;
}

// A rig with the effects off (so silence is exact), the instrument loaded and the routing set.
std::unique_ptr<ProcessorRig> makeRig(const juce::File& instrument, int routing, int auxOutputs,
                                      int mainChannels = 2)
{
    auto rig = std::make_unique<ProcessorRig>(mainChannels, 44100.0, 256, auxOutputs);
    rig->set("reverbLevel", 0.0f);
    rig->set("chorusLevel", 0.0f);
    rig->set("outputRouting", (float)routing);
    juce::String error;
    EXPECT_TRUE(rig->load(instrument, error)) << error;
    return rig;
}

// Exactly the outputs in `sounding` carry sound; every other output the rig has is silent.
void expectOnlyOutputs(const ProcessorRig& rig, const std::set<int>& sounding, int auxOutputs, int mainChannels)
{
    for (int output = 0; output <= auxOutputs; ++output)
    {
        const float peak = outputPeak(rig, output, mainChannels);
        if (sounding.count(output) != 0)
            EXPECT_GT(peak, 0.01f) << "output " << output;
        else
            EXPECT_EQ(peak, 0.0f) << "output " << output;
    }
}
} // namespace

TEST(ProcessorOutputs, EachRoutingModeSendsVoicesToTheirOutputs)
{
    Instruments instruments;
    struct Case
    {
        const char* name;
        juce::File Instruments::*instrument;
        int routing;
        std::vector<int> channels; // a note on each
        std::set<int> sounding;
        bool filter = false; // the SoundFont's voices take their shaped path
        int auxOutputs = auxOutputCount;
        int mainChannels = 2;
    };
    const std::vector<Case> cases{
        {"SFZ, main only", &Instruments::sfz, mainOnly, {1, 10}, {0}},
        {"SFZ, one pair per channel", &Instruments::sfz, perChannel, {1, 10}, {1, 10}},
        {"SFZ, channel 16 on the last output", &Instruments::sfz, perChannel, {16}, {16}},
        {"SFZ without output opcodes, by SFZ output", &Instruments::sfz, bySfzOutput, {1, 10}, {0}},
        {"SF2, main only", &Instruments::sf2, mainOnly, {1, 2}, {0}},
        {"SF2, one pair per channel", &Instruments::sf2, perChannel, {1, 2}, {1, 2}},
        {"SF2 filtered, one pair per channel", &Instruments::sf2, perChannel, {1, 2}, {1, 2}, true},
        {"SF2, by SFZ output", &Instruments::sf2, bySfzOutput, {1, 2}, {0}},
        // Fewer outputs than channels: the channels past them play on the main.
        {"SFZ, four outputs", &Instruments::sfz, perChannel, {1, 4, 5, 10}, {0, 1, 4}, false, 4},
        {"SF2, two outputs", &Instruments::sf2, perChannel, {1, 3}, {0, 1}, false, 2},
        {"SFZ, no outputs turned on", &Instruments::sfz, perChannel, {1, 10}, {0}, false, 0},
        // A mono main keeps the other outputs stereo.
        {"SFZ, mono main", &Instruments::sfz, perChannel, {1, 10}, {1, 10}, false, auxOutputCount, 1},
        {"SF2, mono main, main only", &Instruments::sf2, mainOnly, {1, 2}, {0}, false, 2, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto rig = makeRig(instruments.*(c.instrument), c.routing, c.auxOutputs, c.mainChannels);
        if (c.filter)
        {
            rig->set("filterType", 0.0f);
            rig->set("filterCutoffHz", 8000.0f);
        }
        std::vector<MidiMessage> notes;
        for (const int channel : c.channels)
            notes.push_back(on(60, channel));
        rig->play((int)rig->seconds(0.3), notes);
        expectOnlyOutputs(*rig, c.sounding, c.auxOutputs, c.mainChannels);
    }
}

TEST(ProcessorOutputs, RoutingMovesVoicesWithoutChangingTheirSound)
{
    // With the effects off, the outputs of a routed render add up to the render with every voice on the main,
    // the master volume included.
    Instruments instruments;
    for (const auto* file : {&instruments.sf2, &instruments.sfz})
    {
        SCOPED_TRACE(file->getFileName());
        const std::vector<MidiMessage> notes{on(60, 1), on(67, 2), on(72, 3)};
        auto plain = makeRig(*file, mainOnly, auxOutputCount);
        auto routed = makeRig(*file, perChannel, auxOutputCount);
        for (auto* rig : {plain.get(), routed.get()})
        {
            rig->set("masterVolume", 0.5f);
            rig->play((int)rig->seconds(0.2), notes);
        }
        const int n = plain->recorded.getNumSamples();
        ASSERT_EQ(routed->recorded.getNumSamples(), n);
        double largestError = 0.0, loudest = 0.0;
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < n; ++i)
            {
                double sum = 0.0;
                for (int output = 0; output <= auxOutputCount; ++output)
                    sum += routed->recorded.getSample(output == 0 ? side : proctest::auxChannel(output, side), i);
                const double expected = plain->recorded.getSample(side, i);
                largestError = std::max(largestError, std::abs(sum - expected));
                loudest = std::max(loudest, std::abs(expected));
            }
        EXPECT_GT(loudest, 0.05);
        EXPECT_LT(largestError, 1.0e-5);
        EXPECT_EQ(outputPeak(*routed, 0, 2, 0.2), 0.0f); // nothing left on the main
    }
}

TEST(ProcessorOutputs, DrumKitPiecesPlayOnTheOutputsTheirRegionsName)
{
    Instruments instruments;
    struct Case
    {
        int note;
        int output; // where it sounds
        int routing;
        int auxOutputs;
    };
    const Case cases[] = {
        {36, 1, bySfzOutput, auxOutputCount}, {38, 2, bySfzOutput, auxOutputCount},
        {42, 16, bySfzOutput, auxOutputCount},
        {46, 0, bySfzOutput, auxOutputCount}, // output=17: past the outputs there are
        {49, 0, bySfzOutput, auxOutputCount}, // a negative output reads as the main
        {51, 0, bySfzOutput, auxOutputCount}, // no output opcode
        {42, 0, bySfzOutput, 4},              // the host gives fewer outputs than the kit names
        {38, 2, bySfzOutput, 4},
        {36, 0, mainOnly, auxOutputCount},    // routing off: the opcode is ignored
        {38, 10, perChannel, auxOutputCount}, // the channel decides, not the region
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("note " + std::to_string(c.note) + ", routing " + std::to_string(c.routing) + ", outputs " +
                     std::to_string(c.auxOutputs));
        auto rig = makeRig(instruments.kit, c.routing, c.auxOutputs);
        rig->play((int)rig->seconds(0.2), {on(c.note, 10)});
        expectOnlyOutputs(*rig, {c.output}, c.auxOutputs, 2);
    }
}

TEST(ProcessorOutputs, SharedEffectsReturnOnTheMainOnly)
{
    Instruments instruments;
    const auto wet = instruments.write("wet.sfz", "<region> sample=a440.wav pitch_keycenter=60 effect1=100 "
                                                  "effect2=100 loop_mode=loop_continuous loop_start=0 "
                                                  "loop_end=44099\n");
    auto dry = makeRig(wet, perChannel, 4);
    auto effects = makeRig(wet, perChannel, 4);
    effects->set("reverbLevel", 0.7f);
    effects->set("chorusLevel", 0.5f);
    for (auto* rig : {dry.get(), effects.get()})
    {
        rig->play((int)rig->seconds(0.3), {on(60, 3)});
        rig->play((int)rig->seconds(0.2), {MidiMessage::allSoundOff(3)});
    }
    // Output 3 carries the voice alone, the same with the effects on or off; the returns come on the main,
    // and ring there after the voice has stopped.
    const int n = dry->recorded.getNumSamples();
    for (int side = 0; side < 2; ++side)
    {
        const int channel = proctest::auxChannel(3, side);
        double largestError = 0.0;
        for (int i = 0; i < n; ++i)
            largestError = std::max(largestError, (double)std::abs(effects->recorded.getSample(channel, i) -
                                                                   dry->recorded.getSample(channel, i)));
        EXPECT_LT(largestError, 1.0e-6);
    }
    EXPECT_GT(outputPeak(*dry, 3, 2, 0.5), 0.05f);
    EXPECT_EQ(outputPeak(*dry, 0, 2, 0.5), 0.0f);
    EXPECT_GT(outputPeak(*effects, 0, 2, 0.1), 1.0e-4f);
    EXPECT_EQ(outputPeak(*effects, 3, 2, 0.1), 0.0f);
}

TEST(ProcessorOutputs, RoutingSurvivesTheSavedState)
{
    Instruments instruments;
    juce::MemoryBlock state;
    {
        auto rig = makeRig(instruments.sfz, bySfzOutput, 2);
        rig->processor.getStateInformation(state);
    }
    ProcessorRig restored(2, 44100.0, 256, 2);
    restored.processor.setStateInformation(state.getData(), (int)state.getSize());
    EXPECT_TRUE(restored.processor.waitForBackgroundRestore(30000));
    auto* routing = dynamic_cast<juce::AudioParameterChoice*>(
        restored.processor.getParameterState().getParameter("outputRouting"));
    ASSERT_NE(routing, nullptr);
    EXPECT_EQ(routing->getIndex(), bySfzOutput);
    EXPECT_EQ(routing->getCurrentValueAsText(), "By SFZ output");
    restored.play(256);
    const juce::ScopedLock sl(restored.processor.getEngine().getLock());
    EXPECT_EQ(restored.processor.getEngine().getOutputRouting(), OutputRouting::bySfzOutput);
}

TEST(ProcessorOutputs, MetersSeeTheOutputsTheHostGives)
{
    Instruments instruments;
    auto rig = makeRig(instruments.sfz, perChannel, 3);
    rig->play((int)rig->seconds(0.1), {on(60, 2)});
    EXPECT_EQ(rig->processor.getEnabledAuxOutputs(), (1u << 1) | (1u << 2) | (1u << 3));
    EXPECT_EQ(rig->processor.getSoundingAuxOutputs(), 1u << 2);
    // Measured only while a window shows the meters.
    EXPECT_EQ(rig->processor.takeAuxOutputPeak(2, 0), 0.0f);
    rig->processor.setAuxOutputMetersShown(true);
    rig->play((int)rig->seconds(0.1));
    EXPECT_GT(rig->processor.takeAuxOutputPeak(2, 0), 0.05f);
    EXPECT_GT(rig->processor.takeAuxOutputPeak(2, 1), 0.05f);
    EXPECT_EQ(rig->processor.takeAuxOutputPeak(2, 0), 0.0f); // taken
    EXPECT_EQ(rig->processor.takeAuxOutputPeak(1, 0), 0.0f);
    EXPECT_EQ(rig->processor.takeOutputPeak(0), 0.0f);
}
