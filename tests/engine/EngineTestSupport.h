#pragma once

// Small helpers shared by the engine tests: temporary folders, SF2 fixtures, rendering and measuring.

#include "engine/SoundFontEngine.h"
#include "support/Sf2Writer.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

namespace enginetest
{
struct TempDir
{
    juce::File dir;
    TempDir()
    {
        dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                  .getNonexistentChildFile("sondrel-engine-test", "", false);
        dir.createDirectory();
    }
    ~TempDir() { dir.deleteRecursively(); }
    juce::File file(const juce::String& name) const { return dir.getChildFile(name); }
};

inline juce::File writeSf2(const juce::File& file, const sf2test::Sf2Writer& writer)
{
    EXPECT_TRUE(sf2test::writeBytes(file.getFullPathName().toStdString(), writer.bytes()));
    return file;
}

// A sine of 1000 Hz at 44100 Hz that loops seamlessly over 441 frames (ten whole cycles), root key 60.
// Attack, hold and decay are made instant so a note is at full level from its first frame.
inline sf2test::Sf2Writer loopingSine(int sampleModes = 1, std::vector<sf2test::Sf2Generator> extra = {})
{
    using namespace sf2test;
    Sf2Writer w;
    const int sample = w.addSineSample(441 * 20, 1000.0, 60, 44100, 0, 441, 0.5);
    Sf2Zone zone;
    zone.generators = {Sf2Generator::value(genAttackVolEnv, -32768),
                       Sf2Generator::value(genHoldVolEnv, -32768),
                       Sf2Generator::value(genSampleModes, sampleModes)};
    for (const auto& g : extra)
        zone.generators.push_back(g);
    zone.sample = sample;
    const int instrument = w.addInstrument("Sine", {zone});
    Sf2Zone presetZone;
    presetZone.instrument = instrument;
    w.addPreset("Sine", 0, 0, {presetZone});
    return w;
}

// The parameters' default sound: no filter, the instrument's own envelope, no glide, unity master gain.
inline void setNeutral(SoundFontEngine& engine)
{
    engine.setSoundShaping(4, 20000.0f, 0.707f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
    engine.setGlissandoTime(0.0f);
    engine.setMasterVolume(1.0f);
    engine.setTranspose(0.0f);
    engine.setPitchBendRange(2.0f);
    engine.setGlideMode(0);
}

inline void send(SoundFontEngine& engine, const juce::MidiMessage& message)
{
    const juce::ScopedLock sl(engine.getLock());
    engine.handleMidiMessage(message);
}

// Renders `samples` samples in blocks; appends them to `out` (stereo).
inline void render(SoundFontEngine& engine, juce::AudioBuffer<float>& out, int samples, int block = 512)
{
    const int start = out.getNumSamples();
    out.setSize(2, start + samples, true, true, false);
    out.clear(start, samples);
    const juce::ScopedLock sl(engine.getLock());
    for (int done = 0; done < samples; done += block)
    {
        const int n = std::min(block, samples - done);
        engine.renderRange(out, start + done, n);
    }
}

inline double rms(const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double)x[i] * x[i];
    return n > 0 ? std::sqrt(sum / n) : 0.0;
}

inline double toDb(double ratio)
{
    return 20.0 * std::log10(std::max(ratio, 1.0e-12));
}

// Frequency from the rising zero crossings inside [start, start + n), with linear interpolation.
inline double measureFrequency(const float* x, int start, int n, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = start + 1; i < start + n; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (i - 1) + (double)-x[i - 1] / ((double)x[i] - x[i - 1]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings > 0 ? crossings * sampleRate / (last - first) : 0.0;
}

inline double semitonesBetween(double frequency, double reference)
{
    return 12.0 * std::log2(frequency / reference);
}
} // namespace enginetest
