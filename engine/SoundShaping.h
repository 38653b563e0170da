#pragma once

#include <juce_core/juce_core.h>

// Integer meanings of the two choice parameters.
enum class GlideMode : int
{
    sweep = 0,
    slide = 1,
    legato = 2,
    always = 3,
    stepped = 4
};

enum class FilterMode : int
{
    lowPass = 0,
    highPass = 1,
    bandPass = 2,
    notch = 3,
    off = 4
};

enum class EngineKind : int
{
    none = 0,
    sf2 = 1,
    sfz = 2
};

// Four envelope values in the units of the parameters: seconds and a 0..1 sustain level.
struct EnvelopeSettings
{
    float attack = 0.1f, decay = 0.1f, sustain = 1.0f, release = 0.1f;

    bool operator==(const EnvelopeSettings& o) const
    {
        return attack == o.attack && decay == o.decay && sustain == o.sustain && release == o.release;
    }
    bool operator!=(const EnvelopeSettings& o) const { return !(*this == o); }
    // Attack 0, decay 0, sustain 1, release 0 asks for the instrument's own amplitude envelope.
    bool isNeutral() const { return attack == 0.0f && decay == 0.0f && sustain == 1.0f && release == 0.0f; }
};

// The user's amplitude envelope as voices use it: release never under 5 ms, and a decay under 5 ms
// is lengthened when it would otherwise click (attack above 0 and sustain below 1).
inline EnvelopeSettings adjustedAmpEnvelope(EnvelopeSettings e)
{
    e.release = e.release > 0.005f ? e.release : 0.005f;
    if (e.attack > 0.0f && e.sustain < 1.0f && e.decay <= 0.005f)
        e.decay = 0.005f;
    return e;
}

// Low-pass wide open with no envelope sweep counts as no filter at all.
inline FilterMode effectiveFilterMode(FilterMode type, float cutoffHz, float envelopeAmount)
{
    if (type == FilterMode::lowPass && cutoffHz >= 19999.0f && envelopeAmount == 0.0f)
        return FilterMode::off;
    return type;
}
