#pragma once

#include "engine/SoundShaping.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

// Per-voice resonant state-variable filter (trapezoidal integration) whose four outputs and the dry signal
// are mixed by weights, so a change of filter type crossfades instead of clicking.
struct VoiceFilter
{
    enum Output
    {
        lowPassOut = 0,
        highPassOut,
        bandPassOut,
        notchOut,
        dryOut,
        outputCount
    };

    float weights[outputCount] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    float weightSteps[outputCount] = {};
    FilterMode currentMode = FilterMode::off;
    int crossfadeRemaining = 0;
    float ic1[2] = {}; // first integrator, left and right
    float ic2[2] = {}; // second integrator, left and right

    static int outputFor(FilterMode mode);

    // Jumps to `mode` with no crossfade and clears the filter memory.
    void resetTo(FilterMode mode);
    // Starts a crossfade of `samples` (at least 1) towards `mode`.
    void startCrossfade(FilterMode mode, int samples);
    // Advances a running crossfade by one sample.
    void stepCrossfade();
    bool isBypassed() const { return crossfadeRemaining == 0 && currentMode == FilterMode::off; }

    // Filters one sample of one channel. g = tan(pi * fc / rate), k = 1 / Q.
    float process(int channel, float x, float g, float k)
    {
        if (isBypassed())
            return x;
        const float a = 1.0f / ((k + g) * g + 1.0f);
        const float u = ((x - ic2[channel]) * g + ic1[channel]) * a;
        ic1[channel] = 2.0f * u - ic1[channel];
        const float w = g * u + ic2[channel];
        ic2[channel] = 2.0f * w - ic2[channel];
        const float band = k * u;
        const float high = x - band - w;
        const float notch = x - band;
        return w * weights[lowPassOut] + high * weights[highPassOut] + band * weights[bandPassOut] +
               notch * weights[notchOut] + x * weights[dryOut];
    }
};

// g for a cutoff in Hz, limited to [20 Hz, min(0.45 * rate, 20000 Hz)].
inline float filterCoefficientFor(double cutoffHz, double sampleRate)
{
    const double upper = std::min(0.45 * sampleRate, 20000.0);
    const double fc = std::max(20.0, std::min(cutoffHz, upper));
    return static_cast<float>(std::tan(juce::MathConstants<double>::pi * fc / sampleRate));
}
