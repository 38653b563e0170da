#pragma once

#include "sfz/SfzOpcodes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace sfz
{
// The sample data of a built-in source: one cycle of a periodic wave, a second of white noise, or silence.
// Built once per process and shared; immutable.
std::shared_ptr<const juce::AudioBuffer<float>> generatedSource(SfzGenerator generator);

// The rate at which the source's cycle sounds at the frequency of `pitchKeycenter` (A4 = key 69 = 440 Hz),
// so the source follows the keyboard like a sample recorded at that key.
double generatedSourceRate(SfzGenerator generator, int pitchKeycenter);
} // namespace sfz
