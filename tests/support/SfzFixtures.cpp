/*
 * Builds sample files and buffers for SFZ tests. TempFolder gives a test its own directory under
 * the system temp location and deletes it, with its contents, on destruction. The WAV, AIFF and
 * compressed writers share one path: open a fresh stream, ask a JUCE format for a writer with loop
 * or quality settings, hand the stream to the writer, then write the whole buffer. The buffer
 * builders make simple signals whose values a test can check after reading a file back.
 */
#include "support/SfzFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace sfzfixtures
{
TempFolder::TempFolder()
{
    // A random 64-bit hex suffix keeps folders made by separate tests apart.
    folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getChildFile("sondrel-sfz-" +
                               juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    // Removes the folder and everything written into it.
    folder.deleteRecursively();
}

juce::File TempFolder::file(const juce::String& relativePath) const
{
    auto result = folder.getChildFile(relativePath);
    // Creates the intermediate folders, so a nested path can be written straight away.
    result.getParentDirectory().createDirectory();
    return result;
}

juce::File writeText(const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    // Lines end with \n on every platform, so file bytes do not depend on the host.
    file.replaceWithText(text, false, false, "\n");
    return file;
}

namespace
{
// A new, empty file in place of any old one, with its folder created.
std::unique_ptr<juce::FileOutputStream> openFreshFile(const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // Deleting first matters because a JUCE FileOutputStream appends to an existing file; without
    // it, old bytes would precede the new data.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    // A stream that failed to open is dropped and null is returned.
    return stream->openedOk() ? std::move(stream) : nullptr;
}
} // namespace

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& data, double sampleRate,
              int bitsPerSample, WavLoop loop)
{
    auto stream = openFreshFile(file);
    if (stream == nullptr)
        return false;

    juce::StringPairArray metadata;
    // A loop is written only when start is non-negative and end is not before it. The default
    // WavLoop of -1 writes none.
    if (loop.start >= 0 && loop.end >= loop.start)
    {
        metadata.set("NumSampleLoops", "1");
        metadata.set("Loop0Type", "0");
        metadata.set("Loop0Start", juce::String(loop.start));
        metadata.set("Loop0End", juce::String(loop.end));
    }

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), sampleRate, (unsigned int)data.getNumChannels(), bitsPerSample, metadata, 0));
    if (writer == nullptr)
        return false;
    // Released only after createWriterFor succeeded. On failure the unique_ptr still owns the
    // stream and closes it.
    stream.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer(data, 0, data.getNumSamples());
}

bool writeCompressed(const juce::File& file, const juce::AudioBuffer<float>& data, double sampleRate)
{
    auto stream = openFreshFile(file);
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormat> format;
    // FLAC is written at 24 bits with quality option 0; Ogg Vorbis at 16 bits with quality option
    // 4.
    int bits = 24, quality = 0;
    if (file.hasFileExtension(".flac"))
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (file.hasFileExtension(".ogg"))
    {
        format = std::make_unique<juce::OggVorbisAudioFormat>();
        bits = 16;
        quality = 4;
    }
    // Any other extension is refused before a writer is made, which leaves behind the empty file
    // opened above.
    if (format == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(
        stream.get(), sampleRate, (unsigned int)data.getNumChannels(), bits, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer(data, 0, data.getNumSamples());
}

bool writeAiff(const juce::File& file, const juce::AudioBuffer<float>& data, double sampleRate, WavLoop loop)
{
    auto stream = openFreshFile(file);
    if (stream == nullptr)
        return false;

    juce::StringPairArray metadata;
    if (loop.start >= 0 && loop.end >= loop.start)
    {
        metadata.set("NumCuePoints", "2");
        metadata.set("NumCueLabels", "0");
        metadata.set("Cue0Identifier", "1");
        metadata.set("Cue0Offset", juce::String(loop.start));
        metadata.set("Cue1Identifier", "2");
        // AIFF markers sit after the loop's last frame, so an inclusive end of 99 becomes marker
        // offset 100.
        metadata.set("Cue1Offset", juce::String(loop.end + 1));
        metadata.set("MidiUnityNote", "60");
        metadata.set("Loop0Type", "1"); // forward
        metadata.set("Loop0StartIdentifier", "1");
        metadata.set("Loop0EndIdentifier", "2");
    }

    juce::AiffAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), sampleRate, (unsigned int)data.getNumChannels(), 24, metadata, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer(data, 0, data.getNumSamples());
}

// Every channel gets the same samples; amplitude 0.5 gives peaks of ±0.5.
juce::AudioBuffer<float> sine(double frequency, double sampleRate, int frames, int channels, float amplitude)
{
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i,
                             amplitude * (float)std::sin(2.0 * juce::MathConstants<double>::pi * frequency *
                                                         i / sampleRate));
    return buffer;
}

// Values equal frame indices; as floats they stay exact up to 2^24 frames.
juce::AudioBuffer<float> ramp(int frames, int channels)
{
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i, (float)i);
    return buffer;
}

juce::AudioBuffer<float> click(int frames, int at, float value, int channels)
{
    juce::AudioBuffer<float> buffer(channels, frames);
    // Cleared because a JUCE AudioBuffer does not zero its memory on construction.
    buffer.clear();
    for (int c = 0; c < channels; ++c)
        if (at >= 0 && at < frames)
            buffer.setSample(c, at, value);
    return buffer;
}

juce::AudioBuffer<float> constant(int frames, float value, int channels)
{
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), value, frames);
    return buffer;
}

std::shared_ptr<const juce::AudioBuffer<float>> share(const juce::AudioBuffer<float>& data)
{
    // The buffer is copied once, and all holders share that copy read-only.
    return std::make_shared<const juce::AudioBuffer<float>>(data);
}

bool writeShortWav(const juce::File& file)
{
    // 64 frames of mono 440 Hz at 44.1 kHz, written at 16 bits.
    return writeWav(file, sine(440.0, 44100.0, 64, 1), 44100.0, 16);
}
} // namespace sfzfixtures
