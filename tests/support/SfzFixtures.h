#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>

// Writers for SFZ test fixtures: a private temporary folder, text files and WAV files built from buffers.
namespace sfzfixtures
{
// A fresh folder under the system temp directory, deleted with the object.
class TempFolder
{
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const juce::File& path() const { return folder; }
    // A file inside the folder; parent folders of a relative path like "a/b/c.wav" are created.
    juce::File file(const juce::String& relativePath) const;

  private:
    juce::File folder;
};

// Writes text as UTF-8 (no byte-order mark), creating parent folders. Returns the file.
juce::File writeText(const juce::File& file, const juce::String& text);

struct WavLoop
{
    int start = -1; // -1: no loop chunk
    int end = -1;   // inclusive last frame, as WAV sample chunks store it
};

// Writes the buffer as a WAV file (32-bit float by default, so values survive exactly), creating
// parent folders. Returns false when writing fails.
bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& data, double sampleRate = 44100.0,
              int bitsPerSample = 32, WavLoop loop = {});

// Writes the buffer as a 24-bit AIFF file; a loop becomes two markers and the sustain loop of an INST chunk
// (the end marker sits after the loop's last frame, as AIFF stores it; `loop.end` is still inclusive).
bool writeAiff(const juce::File& file, const juce::AudioBuffer<float>& data, double sampleRate = 44100.0,
               WavLoop loop = {});

// Writes the buffer as a compressed file by the file's extension: ".flac" (24-bit) or ".ogg" (Vorbis).
bool writeCompressed(const juce::File& file, const juce::AudioBuffer<float>& data, double sampleRate = 44100.0);

// Sample builders.
juce::AudioBuffer<float> sine(double frequency, double sampleRate, int frames, int channels = 1,
                              float amplitude = 0.5f);
// 0, 1, 2, ... frames - 1, so a read position can be recovered from the value.
juce::AudioBuffer<float> ramp(int frames, int channels = 1);
// All zero but one frame at `at` set to `value`.
juce::AudioBuffer<float> click(int frames, int at, float value = 1.0f, int channels = 1);
// Every frame the same value.
juce::AudioBuffer<float> constant(int frames, float value, int channels = 1);

// A shared, immutable copy, as regions hold their samples.
std::shared_ptr<const juce::AudioBuffer<float>> share(const juce::AudioBuffer<float>& data);

// A short valid WAV (a 64-frame 440 Hz sine) at the given file.
bool writeShortWav(const juce::File& file);
} // namespace sfzfixtures
