// The offline renderer plays a MIDI file through the real audio callback at sample-exact positions.

#include "EngineTestSupport.h"

#include "core/OfflineRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace enginetest;

namespace
{
// A constant (DC) sample with instant attack, so a note is non-zero from its very first frame.
juce::File writeDcBank(const juce::File& file)
{
    using namespace sf2test;
    // The sample is 22050 frames held at the constant 12000, so once the instant attack and hold
    // let the note sound, its first frame is already non-zero, and firstNonZero can find the onset
    // exactly.
    Sf2Writer w;
    const int sample = w.addSample(std::vector<int16_t>(22050, 12000), 60, 44100, 100, 20000);
    Sf2Zone zone;
    zone.generators = {Sf2Generator::value(genAttackVolEnv, -32768),
                       Sf2Generator::value(genHoldVolEnv, -32768), Sf2Generator::value(genSampleModes, 1)};
    zone.sample = sample;
    const int instrument = w.addInstrument("DC", {zone});
    Sf2Zone presetZone;
    presetZone.instrument = instrument;
    w.addPreset("DC", 0, 0, {presetZone});
    // A second preset, bank 0 program 7, points at the same instrument, so choosing it must sound
    // identical to the default preset; the parameter test switches to it and still expects only
    // the gain to change.
    w.addPreset("DC too", 0, 7, {presetZone});
    return writeSf2(file, w);
}

// One note at tick 1920 of 960 per quarter, with the tempo doubling at tick 960: 0.5 s + 0.25 s.
juce::File writeMidi(const juce::File& file)
{
    // With 960 ticks per quarter, 500000 µs per quarter makes tick 960 fall at 0.5 s. At 250000 µs
    // the next 960 ticks take 0.25 s, so the note-on at tick 1920 lands at 0.75 s (33075 frames at
    // 44100 Hz) and the note-off at tick 2880 lands at 1.0 s.
    juce::MidiMessageSequence tempoTrack;
    tempoTrack.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0.0);
    tempoTrack.addEvent(juce::MidiMessage::tempoMetaEvent(250000), 960.0);
    juce::MidiMessageSequence notes;
    // Channel 3 is what the routing test relies on to send this note to output 3.
    notes.addEvent(juce::MidiMessage::noteOn(3, 60, (juce::uint8)127), 1920.0);
    notes.addEvent(juce::MidiMessage::noteOff(3, 60), 1920.0 + 960.0);
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(960);
    midi.addTrack(tempoTrack);
    midi.addTrack(notes);
    // juce::FileOutputStream appends to an existing file, so the old file is removed first to keep
    // a rerun from writing after stale bytes.
    file.deleteFile();
    juce::FileOutputStream stream(file);
    EXPECT_TRUE(stream.openedOk());
    EXPECT_TRUE(midi.writeTo(stream));
    return file;
}

// Returns an empty buffer and leaves `bits` untouched when the file is missing or not a readable
// WAV, so the callers' channel-count checks fail instead of reading garbage.
juce::AudioBuffer<float> readWav(const juce::File& file, int& bits)
{
    juce::WavAudioFormat wav;
    // The `true` hands the released stream to the reader, which deletes it along with itself.
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    juce::AudioBuffer<float> data;
    if (reader == nullptr)
        return data;
    bits = (int)reader->bitsPerSample;
    data.setSize((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&data, 0, data.getNumSamples(), 0, true, true);
    return data;
}

// Looks at the left channel only, and returns -1 for an all-silent buffer, a value that never
// equals an expected onset.
int firstNonZero(const juce::AudioBuffer<float>& data)
{
    for (int i = 0; i < data.getNumSamples(); ++i)
        if (data.getSample(0, i) != 0.0f)
            return i;
    return -1;
}
} // namespace

// Each block size is paired with a different bit depth, so one loop covers both block splitting
// and three WAV formats. The onset must land on 33075 wherever the block edges fall: with
// 512-sample blocks it is 307 frames into the block starting at 32768.
TEST(OfflineRenderer, NoteOnsetLandsOnItsExactSampleForAnyBlockSize)
{
    TempDir temp;
    const auto bank = writeDcBank(temp.file("dc.sf2"));
    const auto midi = writeMidi(temp.file("song.mid"));
    const int expected = 33075; // 0.75 s at 44100 Hz

    for (const auto& [block, bits] : {std::pair{32, 16}, std::pair{512, 24}, std::pair{4096, 32}})
    {
        SCOPED_TRACE(block);
        OfflineRenderOptions options;
        options.blockSize = block;
        options.bitsPerSample = bits;
        options.tailSeconds = 0.5;
        double lastProgress = 0.0;
        // Only the last reported fraction is kept, and the render must finish by reporting exactly
        // 1.0.
        options.progress = [&](double fraction) { lastProgress = fraction; };
        OfflineRenderSummary summary;
        juce::String error;
        const auto out = temp.file("out" + juce::String(block) + ".wav");
        ASSERT_TRUE(renderMidiFileOffline(bank, midi, out, options, summary, error)) << error;

        int writtenBits = 0;
        const auto audio = readWav(out, writtenBits);
        EXPECT_EQ(writtenBits, bits);
        ASSERT_EQ(audio.getNumChannels(), 2);
        EXPECT_EQ(firstNonZero(audio), expected);
        EXPECT_EQ(summary.samples, audio.getNumSamples());
        // The note-off at 1.0 s plus the 0.5 s tail gives 1.5 s, within 10 ms.
        EXPECT_NEAR(summary.audioSeconds, 1.0 + 0.5, 0.01); // the note-off at 1.0 s, then the tail
        EXPECT_EQ(summary.peakVoices, 1);
        EXPECT_GT(summary.realTimeFactor, 0.0);
        EXPECT_DOUBLE_EQ(lastProgress, 1.0);
    }
}

// The master volume override is given as a plain gain of 0.25, not in decibels, so the peak ratio
// must be 0.25. The second run also picks program 7, which shares the instrument, so nothing else
// may change the level.
TEST(OfflineRenderer, ParameterOverridesUseTheParametersOwnUnits)
{
    TempDir temp;
    const auto bank = writeDcBank(temp.file("dc.sf2"));
    const auto midi = writeMidi(temp.file("song.mid"));
    float peaks[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        OfflineRenderOptions options;
        options.bitsPerSample = 32;
        options.parameterOverrides = {{"masterVolume", i == 0 ? 1.0f : 0.25f}};
        if (i == 1)
        {
            options.bank = 0;
            options.program = 7;
        }
        OfflineRenderSummary summary;
        juce::String error;
        const auto out = temp.file("gain" + juce::String(i) + ".wav");
        ASSERT_TRUE(renderMidiFileOffline(bank, midi, out, options, summary, error)) << error;
        int bits = 0;
        const auto audio = readWav(out, bits);
        peaks[i] = audio.getMagnitude(0, 0, audio.getNumSamples());
    }
    ASSERT_GT(peaks[0], 0.1f);
    EXPECT_NEAR(peaks[1] / peaks[0], 0.25f, 0.001f);
}

// Each case breaks exactly one input. The error text must match word for word, and no output file
// may appear, even in the cases where the bank, the MIDI file and the output path are all usable.
TEST(OfflineRenderer, FailuresAreReportedAndLeaveNoOutput)
{
    TempDir temp;
    const auto bank = writeDcBank(temp.file("dc.sf2"));
    const auto midi = writeMidi(temp.file("song.mid"));
    const auto out = temp.file("out.wav");
    // The junk file exists but cannot be parsed, while nothing.mid does not exist at all. Both
    // must give the same message with the path.
    const auto junk = temp.file("junk.mid");
    junk.replaceWithText("not a MIDI file");

    struct Case
    {
        juce::File instrument, midi, output;
        OfflineRenderOptions options;
        juce::String message;
    };
    OfflineRenderOptions unknownParameter;
    unknownParameter.parameterOverrides = {{"noSuchThing", 1.0f}};
    OfflineRenderOptions missingPreset;
    missingPreset.program = 42;
    const Case cases[] = {
        {temp.file("missing.sf2"), midi, out, {}, "The selected instrument file does not exist."},
        {bank, junk, out, {}, "The MIDI file could not be read: " + junk.getFullPathName()},
        {bank,
         temp.file("nothing.mid"),
         out,
         {},
         "The MIDI file could not be read: " + temp.file("nothing.mid").getFullPathName()},
        {bank,
         midi,
         temp.file("no/such/folder/out.wav"),
         {},
         "The output file could not be written: " + temp.file("no/such/folder/out.wav").getFullPathName()},
        {bank, midi, out, unknownParameter, "Unknown parameter: noSuchThing"},
        {bank, midi, out, missingPreset, "The instrument has no preset with bank 0 and program 42."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        OfflineRenderSummary summary;
        juce::String error;
        EXPECT_FALSE(renderMidiFileOffline(c.instrument, c.midi, c.output, c.options, summary, error));
        EXPECT_EQ(error, c.message);
        // This is checked for every case, including the unknown parameter and the missing preset,
        // where the output folder is writable.
        EXPECT_FALSE(c.output.exists());
    }
}

TEST(OfflineRenderer, RoutedOutputsAreMixedIntoTheFile)
{
    // The note on channel 3 plays on output 3 when routed; the file holds every output, so it matches the
    // render with every voice on the main (the effects off, so nothing else differs).
    TempDir temp;
    const auto bank = writeDcBank(temp.file("dc.sf2"));
    const auto midi = writeMidi(temp.file("song.mid"));
    juce::AudioBuffer<float> renders[2];
    for (int routed = 0; routed < 2; ++routed)
    {
        OfflineRenderOptions options;
        options.bitsPerSample = 32;
        options.tailSeconds = 0.2;
        // Four auxiliary outputs exist only in the routed render. The effects are zeroed so the
        // sends cannot make the two files differ.
        options.auxOutputs = routed == 1 ? 4 : 0;
        options.parameterOverrides = {{"reverbLevel", 0.0f}, {"chorusLevel", 0.0f}, {"outputRouting", (float)routed}};
        OfflineRenderSummary summary;
        juce::String error;
        const auto out = temp.file("routed" + juce::String(routed) + ".wav");
        ASSERT_TRUE(renderMidiFileOffline(bank, midi, out, options, summary, error)) << error;
        int bits = 0;
        renders[routed] = readWav(out, bits);
    }
    ASSERT_EQ(renders[1].getNumChannels(), 2);
    // Equal length, and below that an exact sample-by-sample comparison: mixing the routed outputs
    // into the file must give bit-identical audio, not merely close audio.
    ASSERT_EQ(renders[1].getNumSamples(), renders[0].getNumSamples());
    EXPECT_GT(renders[0].getMagnitude(0, 0, renders[0].getNumSamples()), 0.1f);
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < renders[0].getNumSamples(); ++i)
            ASSERT_EQ(renders[1].getSample(side, i), renders[0].getSample(side, i)) << side << " " << i;
}
