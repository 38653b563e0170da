#pragma once

// Files built to hurt a loader, shared by the tests and the benchmarks: SFZ text that grows without end once
// expanded, and a compressed sample whose header claims far more frames than it holds.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <string>

namespace hostile
{
// About 1 KB: each #define doubles the one before, so the last one's value would take 2^doublings times
// the first's.
inline juce::File writeDefineBomb(const juce::File& file, int doublings = 39)
{
    juce::String text = "#define $D0 abcdefghijklmnopqrstuvwx\n";
    for (int i = 1; i <= doublings; ++i)
        text << "#define $D" << i << " $D" << (i - 1) << "$D" << (i - 1) << "\n";
    text << "<region> sample=*sine key=60 label=$D" << doublings << "\n";
    file.replaceWithText(text);
    return file;
}

// `includes` inclusions of one included file of `includedBytes` bytes of short region lines.
inline juce::File writeIncludeFlood(const juce::File& file, int includes = 10000, int includedBytes = 1 << 20)
{
    const std::string line = "<region> sample=*sine key=60\n";
    std::string body;
    while (body.size() + line.size() <= (size_t)includedBytes)
        body += line;
    file.getSiblingFile("flood.sfzh").replaceWithData(body.data(), body.size());
    juce::String text;
    for (int i = 0; i < includes; ++i)
        text << "#include \"flood.sfzh\"\n";
    file.replaceWithText(text);
    return file;
}

// A FLAC file of `realFrames` mono 16-bit frames of a 441 Hz sine whose STREAMINFO claims `claimedFrames`.
inline bool writeLyingFlac(const juce::File& file, int realFrames, juce::int64 claimedFrames)
{
    juce::AudioBuffer<float> data(1, realFrames);
    for (int i = 0; i < realFrames; ++i)
        data.setSample(0, i, 0.5f * (float)std::sin(2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0));
    file.deleteFile();
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            flac.createWriterFor(new juce::FileOutputStream(file), 44100.0, 1, 16, {}, 0));
        if (writer == nullptr || !writer->writeFromAudioSampleBuffer(data, 0, realFrames))
            return false;
    }
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes) || bytes.getSize() < 26 || std::memcmp(bytes.getData(), "fLaC", 4) != 0)
        return false;
    // STREAMINFO's 64 bits at byte 18: sample rate (20), channels - 1 (3), bits - 1 (5), total frames (36).
    auto* b = static_cast<juce::uint8*>(bytes.getData());
    juce::uint64 packed = 0;
    for (int i = 18; i < 26; ++i)
        packed = (packed << 8) | b[i];
    packed = (packed & ~(juce::uint64)0xFFFFFFFFFULL) | ((juce::uint64)claimedFrames & 0xFFFFFFFFFULL);
    for (int i = 25; i >= 18; --i, packed >>= 8)
        b[i] = (juce::uint8)(packed & 0xFF);
    return file.replaceWithData(bytes.getData(), bytes.getSize());
}
} // namespace hostile
