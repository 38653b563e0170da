// The on-screen keyboard plays through processBlock like host MIDI, in every format: its notes are merged
// into the block, the notes the host sends light its keys, and the output level is left for the window's
// meter.

#include "engine/EngineTestSupport.h"
#include "support/HeldRead.h"
#include "support/ProcessorRig.h"

#include <gtest/gtest.h>

namespace
{
using proctest::ProcessorRig;

float peakOf(const juce::AudioBuffer<float>& audio, int start)
{
    float peak = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        peak = juce::jmax(peak, audio.getMagnitude(c, start, audio.getNumSamples() - start));
    return peak;
}

struct KeyboardTest : ::testing::Test
{
    enginetest::TempDir temp;
    ProcessorRig rig;
    juce::MidiKeyboardState& keys = rig.processor.getKeyboardState();

    void SetUp() override
    {
        juce::String error;
        ASSERT_TRUE(rig.load(enginetest::writeSf2(temp.file("sine.sf2"), enginetest::loopingSine()), error))
            << error;
    }
};
} // namespace

TEST_F(KeyboardTest, KeysPlayedOnScreenSoundAtTheirPitch)
{
    rig.play(2048);
    EXPECT_EQ(peakOf(rig.recorded, 0), 0.0f);

    keys.noteOn(1, 60, 0.8f);
    const int start = rig.recorded.getNumSamples();
    rig.play((int)rig.seconds(0.3));
    ASSERT_GT(peakOf(rig.recorded, start), 0.05f);
    const int n = (int)rig.seconds(0.2);
    EXPECT_NEAR(enginetest::measureFrequency(rig.recorded.getReadPointer(0), rig.recorded.getNumSamples() - n, n,
                                             rig.rate),
                1000.0, 5.0);
    EXPECT_EQ(rig.activeVoices(), 1);

    keys.noteOff(1, 60, 0.0f);
    rig.play((int)rig.seconds(2.0));
    EXPECT_EQ(rig.activeVoices(), 0);
}

TEST_F(KeyboardTest, HostNotesLightTheKeysAndStillPlay)
{
    rig.send({juce::MidiMessage::noteOn(3, 64, (juce::uint8)100)});
    EXPECT_TRUE(keys.isNoteOn(3, 64));
    EXPECT_EQ(rig.activeVoices(), 1);
    rig.send({juce::MidiMessage::noteOff(3, 64)});
    EXPECT_FALSE(keys.isNoteOn(3, 64));
}

TEST_F(KeyboardTest, KeysPressedDuringALoadPlayAtOnceAndBypassedOnesDoNotSoundLater)
{
    // A load that reads for as long as the test says: the instrument playing meanwhile answers the keys.
    HeldRead held(temp.file("held.sf2"));
    rig.processor.startBackgroundRestore(held.file.getFullPathName(), 0, 0);
    ASSERT_TRUE(held.waitUntilHeld());
    keys.noteOn(1, 60, 0.8f);
    int start = rig.recorded.getNumSamples();
    rig.play(4096);
    EXPECT_GT(peakOf(rig.recorded, start), 0.05f) << "a key pressed during a load sounds at once";
    keys.noteOff(1, 60, 0.0f);
    held.release();
    ASSERT_TRUE(rig.processor.waitForBackgroundRestore(10000));
    rig.play((int)rig.seconds(2.0));

    keys.noteOn(1, 62, 0.8f);
    rig.play(512, {}, true);
    start = rig.recorded.getNumSamples();
    rig.play(4096);
    EXPECT_EQ(peakOf(rig.recorded, start), 0.0f) << "a bypassed note came back";
}

TEST_F(KeyboardTest, TheOutputPeakIsLeftForTheMeterAndTakenOnce)
{
    EXPECT_EQ(rig.processor.takeOutputPeak(0), 0.0f);
    keys.noteOn(1, 60, 1.0f);
    const int start = rig.recorded.getNumSamples();
    rig.play(4096);
    const float expected = rig.recorded.getMagnitude(0, start, 4096);
    const float left = rig.processor.takeOutputPeak(0);
    EXPECT_GT(left, 0.05f);
    // The loudest block since the last look (the last block may be quieter than an earlier one).
    EXPECT_LE(left, expected + 1.0e-6f);
    EXPECT_GE(left, rig.recorded.getMagnitude(0, rig.recorded.getNumSamples() - 256, 256) - 1.0e-6f);
    EXPECT_GT(rig.processor.takeOutputPeak(1), 0.05f);
    EXPECT_EQ(rig.processor.takeOutputPeak(0), 0.0f);
}
