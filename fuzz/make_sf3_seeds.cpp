// Writes seed banks of the compressed kind (.sf3) for the SF2 fuzzers: samples as Ogg Vorbis streams made
// with the framework's encoder, one bank with the smpl chunk left odd-sized and its pad byte missing.
//
//   make_sf3_seeds OUTPUT_FOLDER

#include "support/Sf2Writer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace sf2test;

namespace
{
std::vector<uint8_t> oggTone(int frames, double hz, double rate)
{
    juce::AudioBuffer<float> tone(1, frames);
    for (int i = 0; i < frames; ++i)
        tone.setSample(0, i, 0.5f * (float)std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    juce::MemoryBlock encoded;
    {
        juce::OggVorbisAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::MemoryOutputStream(encoded, false), rate, 1, 16, {}, 0));
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer(tone, 0, frames);
    }
    const auto* bytes = static_cast<const uint8_t*>(encoded.getData());
    return {bytes, bytes + encoded.getSize()};
}

// Two compressed samples (the second a looping one) and a plain one, on three presets.
RiffChunk compressedBank(bool dropPad)
{
    Sf2Writer w;
    const int plain = w.addSineSample(200, 441.0, 60, 44100, 0, 100);
    std::vector<uint8_t> smpl;
    for (int16_t v : w.sampleData)
    {
        smpl.push_back((uint8_t)(v & 0xff));
        smpl.push_back((uint8_t)((uint16_t)v >> 8));
    }
    auto addCompressed = [&](int frames, double hz, uint32_t loopStart, uint32_t loopEnd)
    {
        const auto ogg = oggTone(frames, hz, 22050.0);
        Sf2Sample s;
        s.name = "ogg" + std::to_string(w.samples.size());
        s.start = (uint32_t)smpl.size();
        smpl.insert(smpl.end(), ogg.begin(), ogg.end());
        s.end = (uint32_t)smpl.size();
        s.loopStart = loopStart;
        s.loopEnd = loopEnd;
        s.sampleRate = 22050;
        s.rootKey = 69;
        s.type = 0x11;
        w.samples.push_back(s);
        return (int)w.samples.size() - 1;
    };
    const int once = addCompressed(300, 441.0, 0, 0);
    const int looped = addCompressed(500, 220.5, 100, 400);
    // Odd-sized without its pad byte, or even.
    if ((smpl.size() % 2 != 0) != dropPad)
        smpl.push_back(0);
    int presetNumber = 0;
    for (int sample : {plain, once, looped})
    {
        Sf2Zone zone;
        zone.generators = {Sf2Generator::value(genSampleModes, sample == looped ? 1 : 0),
                           Sf2Generator::value(16, 300)};
        zone.sample = sample;
        const int inst = w.addInstrument("i" + std::to_string(sample), {zone});
        Sf2Zone pz;
        pz.instrument = inst;
        w.addPreset("p" + std::to_string(sample), 0, (uint16_t)presetNumber++, {pz});
    }
    RiffChunk layout = w.layout();
    layout.child("INFO")->child("ifil")->data = {3, 0, 1, 0};
    layout.child("sdta")->child("smpl")->data = smpl;
    return layout;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_sf3_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The chunk writer adds no pad bytes, so an odd-sized smpl leaves the pad out, as Debian's banks do.
    const std::pair<const char*, RiffChunk> seeds[] = {{"compressed.sf3", compressedBank(false)},
                                                       {"compressed-no-pad.sf3", compressedBank(true)}};
    for (const auto& [name, layout] : seeds)
        if (!writeBytes(dir + "/" + name, layout.serialise()))
            return 1;
    return 0;
}
