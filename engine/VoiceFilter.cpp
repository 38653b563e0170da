/*
 * Maps each filter mode to one of the five mixed outputs and moves the mix weights between them.
 * resetTo jumps at once. startCrossfade splits the change into equal per-sample increments, and
 * stepCrossfade applies them once per sample.
 */
#include "engine/VoiceFilter.h"

int VoiceFilter::outputFor(FilterMode mode)
{
    switch (mode)
    {
    case FilterMode::lowPass:
        return lowPassOut;
    case FilterMode::highPass:
        return highPassOut;
    case FilterMode::bandPass:
        return bandPassOut;
    case FilterMode::notch:
        return notchOut;
    case FilterMode::off:
        break;
    }
    return dryOut;
}

void VoiceFilter::resetTo(FilterMode mode)
{
    for (int i = 0; i < outputCount; ++i)
    {
        weights[i] = 0.0f;
        weightSteps[i] = 0.0f;
    }
    weights[outputFor(mode)] = 1.0f;
    currentMode = mode;
    crossfadeRemaining = 0;
    ic1[0] = ic1[1] = ic2[0] = ic2[1] = 0.0f;
}

void VoiceFilter::startCrossfade(FilterMode mode, int samples)
{
    // With 4 samples, a weight going from 1 to 0 moves by -0.25 each sample.
    crossfadeRemaining = samples < 1 ? 1 : samples;
    const int target = outputFor(mode);
    for (int i = 0; i < outputCount; ++i)
        weightSteps[i] = ((i == target ? 1.0f : 0.0f) - weights[i]) / (float) crossfadeRemaining;
    currentMode = mode;
}

void VoiceFilter::stepCrossfade()
{
    if (crossfadeRemaining <= 0)
        return;
    for (int i = 0; i < outputCount; ++i)
        weights[i] += weightSteps[i];
    if (--crossfadeRemaining == 0)
    {
        // Snaps to exact 0 and 1 so float drift from the summed steps does not linger.
        for (int i = 0; i < outputCount; ++i)
            weights[i] = 0.0f;
        weights[outputFor(currentMode)] = 1.0f;
    }
}
