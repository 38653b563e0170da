// Compressed banks (.sf3): Ogg Vorbis samples decoded at load time, and the streams a load must refuse.

#include "support/InstrumentParts.h"
#include "EngineTestSupport.h"

#include "sf2/tsf.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace enginetest;

namespace
{
constexpr double rate = 44100.0;
// 441 Hz: exactly 100 frames a cycle, so a loop of whole cycles is seamless.
constexpr double toneHz = 441.0;
constexpr int toneFrames = 44100;
constexpr int loopStart = 20000, loopEnd = 30000;

std::vector<uint8_t> oggSine()
{
    juce::AudioBuffer<float> tone(1, toneFrames);
    for (int i = 0; i < toneFrames; ++i)
        tone.setSample(0, i, 0.5f * (float)std::sin(2.0 * juce::MathConstants<double>::pi * toneHz * i / rate));
    juce::MemoryBlock encoded;
    {
        juce::OggVorbisAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::MemoryOutputStream(encoded, false), rate, 1, 16, {}, 5));
        EXPECT_NE(writer, nullptr);
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer(tone, 0, toneFrames);
    }
    const auto* bytes = static_cast<const uint8_t*>(encoded.getData());
    return {bytes, bytes + encoded.getSize()};
}

// Byte offsets of the pages of an Ogg stream.
std::vector<size_t> pageStarts(const std::vector<uint8_t>& ogg)
{
    std::vector<size_t> starts;
    for (size_t at = 0; at + 27 <= ogg.size();)
    {
        starts.push_back(at);
        size_t length = 27 + ogg[at + 26];
        for (int k = 0; k < ogg[at + 26]; ++k)
            length += ogg[at + 27 + k];
        at += length;
    }
    return starts;
}

// One preset playing one compressed sample (root key 69, looping) whose stream is `smpl[start, end)`.
std::vector<uint8_t> compressedBank(const std::vector<uint8_t>& smpl, uint32_t start, uint32_t end)
{
    using namespace sf2test;
    Sf2Writer w;
    Sf2Sample s;
    s.name = "tone";
    s.start = start;
    s.end = end;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    s.sampleRate = (uint32_t)rate;
    s.rootKey = 69;
    s.type = 0x11; // mono, compressed
    w.samples.push_back(s);
    Sf2Zone zone;
    zone.generators = {Sf2Generator::value(genSampleModes, 1)};
    zone.sample = 0;
    const int instrument = w.addInstrument("tone", {zone});
    Sf2Zone presetZone;
    presetZone.instrument = instrument;
    w.addPreset("Tone", 0, 0, {presetZone});
    RiffChunk layout = w.layout();
    layout.child("INFO")->child("ifil")->data = {3, 0, 1, 0};
    layout.child("sdta")->child("smpl")->data = smpl;
    return layout.serialise();
}

struct Sf3Fixture : ::testing::Test
{
    TempDir temp;
    SoundFontEngine engine;
    std::vector<uint8_t> ogg = oggSine();

    bool load(const std::vector<uint8_t>& bytes, juce::String& error)
    {
        {
            const juce::ScopedLock sl(engine.getLock());
            engine.prepare(rate, 512);
        }
        setNeutral(engine);
        engine.setSendEffects([] {
            EffectSettings off;
            off.reverbLevel = off.chorusLevel = 0.0f;
            return off;
        }());
        const auto file = temp.file("bank.sf3");
        EXPECT_TRUE(sf2test::writeBytes(file.getFullPathName().toStdString(), bytes));
        return engine.loadSoundFont(file, 64, nullptr, error);
    }
};
} // namespace

// The decoded sample plays at its key's pitch and keeps looping long after the stream's last frame.
TEST_F(Sf3Fixture, DecodedSamplePlaysAtPitchWithItsLoop)
{
    ASSERT_GT(ogg.size(), 100u);
    // A plain byte before the stream, and one after (an odd-sized chunk): offsets are bytes of the chunk.
    std::vector<uint8_t> smpl{0x55};
    smpl.insert(smpl.end(), ogg.begin(), ogg.end());
    smpl.push_back(0x66);
    juce::String error;
    ASSERT_TRUE(load(compressedBank(smpl, 1, 1 + (uint32_t)ogg.size()), error)) << error;
    {
        const juce::ScopedLock sl(engine.getLock());
        const tsf_synth* synth = synthOf(engine);
        ASSERT_NE(synth, nullptr);
        ASSERT_EQ(synth->preset_count, 1);
        const tsf_region_entry& region = synth->presets[0].regions[0];
        // Every decoded frame is played (a plain bank's end reaches one frame into the silence after).
        EXPECT_EQ(region.sample_end - region.sample_start, (uint32_t)toneFrames + 1);
        EXPECT_EQ(region.loop_start - region.sample_start, (uint32_t)loopStart);
    }

    send(engine, juce::MidiMessage::noteOn(1, 81, (juce::uint8)127)); // an octave above the root
    juce::AudioBuffer<float> out;
    render(engine, out, (int)(2.0 * rate));
    const float* left = out.getReadPointer(0);
    EXPECT_NEAR(semitonesBetween(measureFrequency(left, 4410, 8820, rate), toneHz), 12.0, 0.02);
    // Two seconds in, the one-second sample (half a second at this pitch) is still sounding through its loop.
    const int late = (int)(1.8 * rate);
    EXPECT_GT(rms(left + late, 4410), 0.1);
    EXPECT_NEAR(semitonesBetween(measureFrequency(left, late, 4410, rate), toneHz), 12.0, 0.02);
}

// Streams that do not hold exactly one whole, intact Ogg stream are refused, not trusted.
TEST_F(Sf3Fixture, DamagedStreamsAreRefused)
{
    const auto pages = pageStarts(ogg);
    ASSERT_GE(pages.size(), 3u);
    const uint32_t whole = (uint32_t)ogg.size();
    std::vector<uint8_t> flipped = ogg;
    flipped[pages.back() + 40] ^= 0x5a;
    std::vector<uint8_t> twice = ogg;
    twice.insert(twice.end(), ogg.begin(), ogg.end());
    struct Case
    {
        const char* name;
        std::vector<uint8_t> smpl;
        uint32_t start, end;
    };
    const Case cases[] = {
        {"truncated before its last page", ogg, 0, (uint32_t)pages.back()},
        {"cut inside a page", ogg, 0, whole - 7},
        {"past the sample data", ogg, 0, whole + 100},
        {"running on into a second stream", twice, 0, (uint32_t)twice.size()},
        {"a damaged page", flipped, 0, whole},
        {"empty", ogg, 10, 10},
        {"not Ogg at all", std::vector<uint8_t>(4096, 0x41), 0, 4096},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::String error;
        EXPECT_FALSE(load(compressedBank(c.smpl, c.start, c.end), error));
        EXPECT_EQ(error, "The SoundFont could not be opened. Check that it is a valid .sf2 file.");
    }
}
