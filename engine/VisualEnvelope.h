#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>

// Display stage of an envelope, as packed into the live readout.
enum class EnvelopeStage : int
{
    idle = 0,
    attack = 1,
    decay = 2,
    sustain = 3,
    release = 4,
    instrument = 5 // the voice follows its instrument's own amplitude envelope
};

// What the editor draws for one envelope.
struct EnvelopeReadout
{
    int stage = 0;
    float level = 0.0f;
    float progress = 0.0f;
};

// A juce::ADSR that produces the audible envelope, plus a display model that follows it sample by sample.
struct VisualEnvelope
{
    juce::ADSR adsr;
    float attack = 0.1f, decay = 0.1f, sustain = 1.0f, release = 0.1f;
    float level = 0.0f;
    float progress = 0.0f;
    EnvelopeStage stage = EnvelopeStage::idle;
    float releaseStartLevel = 0.0f;
    bool releasing = false;

    VisualEnvelope();

    void setSampleRate(double sampleRate);
    // Takes new times the way juce::ADSR does (rates recomputed, current stage adjusted).
    void setParameters(float attackSeconds, float decaySeconds, float sustainLevel, float releaseSeconds);
    void noteOn();
    void startRelease();
    // Advances one sample; returns the audible level.
    float step();
    bool isIdle() const { return !adsr.isActive(); }

    EnvelopeReadout readout() const { return {static_cast<int>(stage), level, progress}; }
};

// Inline: every voice steps it every frame.
inline float VisualEnvelope::step()
{
    const float previous = level;
    level = adsr.getNextSample();
    if (!adsr.isActive())
    {
        level = 0.0f;
        stage = EnvelopeStage::idle;
    }
    else if (releasing)
    {
        stage = EnvelopeStage::release;
        progress = releaseStartLevel > 0.0f ? 1.0f - level / releaseStartLevel : 1.0f;
    }
    else if (level > previous)
    {
        stage = EnvelopeStage::attack;
        progress = level;
    }
    else if (level < previous)
    {
        stage = EnvelopeStage::decay;
        progress = (1.0f - level) / std::max(1.0f - sustain, 0.00001f);
    }
    else
    {
        stage = EnvelopeStage::sustain;
        progress = 0.5f;
    }
    return level;
}

// Packs one envelope into the 32-bit half of the readout: 12 bits level, 4 bits stage, 16 bits progress.
uint32_t packEnvelopeReadout(const EnvelopeReadout& readout);
EnvelopeReadout unpackEnvelopeReadout(uint32_t packed);
uint64_t packEnvelopeReadouts(const EnvelopeReadout& amp, const EnvelopeReadout& filter);
