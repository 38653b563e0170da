/*
 * Builds the host-visible parameter set. Two small factories create float parameters, and
 * createSondrelParameterLayout adds every parameter in a fixed order. The effect defaults come
 * from a default EffectSettings, so the host and the engine start from the same values. The
 * routing labels are kept in their own function so other code can use the same list.
 */
#include "core/Parameters.h"

#include "engine/SendEffects.h"

namespace
{
using Range = juce::NormalisableRange<float>;

// Every ID is created with version hint 0. Each range is given as start, end, interval and skew.
std::unique_ptr<juce::AudioParameterFloat> makeFloat(const char* id, const char* name, Range range, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{id, 0}, name, range, defaultValue);
}

// Times run from 0 to 10 s in 1 ms steps, with a default of 0. Skew 0.4 gives short times most of
// the control's travel: JUCE maps a normalised 0.5 to 10 × 0.5^2.5, about 1.77 s.
std::unique_ptr<juce::AudioParameterFloat> makeSeconds(const char* id, const char* name)
{
    return makeFloat(id, name, Range(0.0f, 10.0f, 0.001f, 0.4f), 0.0f);
}
} // namespace

juce::StringArray outputRoutingChoices()
{
    // The index of each label is the stored parameter value, so this order matters to saved
    // sessions and must match the engine's routing values.
    return {"Main only", "One pair per MIDI channel", "By SFZ output"};
}

juce::AudioProcessorValueTreeState::ParameterLayout createSondrelParameterLayout()
{
    namespace id = ParameterIds;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(makeFloat(id::masterVolume, "Master Volume", Range(0.0f, 1.5f, 0.01f, 1.0f), 0.85f));
    layout.add(std::make_unique<juce::AudioParameterInt>(juce::ParameterID{id::polyphony, 0}, "Polyphony", 8, 256, 64));
    layout.add(makeFloat(id::transpose, "Transpose", Range(-24.0f, 24.0f, 1.0f, 1.0f), 0.0f));
    layout.add(makeFloat(id::pitchBendRange, "Pitch Bend Range", Range(0.0f, 24.0f, 1.0f, 1.0f), 2.0f));
    layout.add(makeFloat(id::glissandoTimeMs, "Glissando", Range(0.0f, 2000.0f, 10.0f, 1.0f), 0.0f));
    layout.add(std::make_unique<juce::AudioParameterChoice>(
        juce::ParameterID{id::glideMode, 0}, "Glide Mode",
        juce::StringArray{"Sweep", "Slide", "Legato", "Always", "Stepped"}, 0));
    layout.add(makeFloat(id::sweepOffsetSemitones, "Sweep Offset", Range(-24.0f, 24.0f, 1.0f, 1.0f), -2.0f));
    // Interval 0 makes the cutoff continuous. Skew 0.25 puts a normalised 0.5 at 20 + 19980 ×
    // 0.5^4, about 1269 Hz. The default of 20000 Hz leaves the filter wide open.
    layout.add(makeFloat(id::filterCutoffHz, "Filter Cutoff", Range(20.0f, 20000.0f, 0.0f, 0.25f), 20000.0f));
    layout.add(makeFloat(id::filterResonance, "Filter Resonance", Range(0.5f, 10.0f, 0.01f, 1.0f), 0.707f));
    layout.add(makeFloat(id::filterEnvelopeAmount, "Filter Envelope Octaves", Range(-8.0f, 8.0f, 0.01f, 1.0f), 0.0f));
    layout.add(makeSeconds(id::ampAttackSeconds, "Amp Attack"));
    layout.add(makeSeconds(id::ampDecaySeconds, "Amp Decay"));
    layout.add(makeSeconds(id::ampReleaseSeconds, "Amp Release"));
    layout.add(makeSeconds(id::filterAttackSeconds, "Filter Attack"));
    layout.add(makeSeconds(id::filterDecaySeconds, "Filter Decay"));
    layout.add(makeSeconds(id::filterReleaseSeconds, "Filter Release"));
    layout.add(makeFloat(id::ampSustain, "Amp Sustain", Range(0.0f, 1.0f, 0.01f, 1.0f), 1.0f));
    layout.add(makeFloat(id::filterSustain, "Filter Sustain", Range(0.0f, 1.0f, 0.01f, 1.0f), 1.0f));
    // Default index 4 is Off, so a fresh instance plays unfiltered.
    layout.add(std::make_unique<juce::AudioParameterChoice>(
        juce::ParameterID{id::filterType, 0}, "Filter Type",
        juce::StringArray{"Low Pass", "High Pass", "Band Pass", "Notch", "Off"}, 4));
    // The shared effects; their defaults are the engine's.
    const EffectSettings fx;
    // This shared range runs from 0 to 1 in 0.01 steps, unskewed, and is used for the effect
    // amounts.
    const Range unit(0.0f, 1.0f, 0.01f, 1.0f);
    layout.add(makeFloat(id::reverbLevel, "Reverb Level", unit, fx.reverbLevel));
    layout.add(makeFloat(id::reverbSize, "Reverb Size", unit, fx.reverbSize));
    layout.add(makeFloat(id::reverbDamping, "Reverb Damping", unit, fx.reverbDamping));
    layout.add(makeFloat(id::chorusLevel, "Chorus Level", unit, fx.chorusLevel));
    // Skew 0.5 puts a normalised 0.5 at 0.05 + 4.95 × 0.25, about 1.29 Hz.
    layout.add(makeFloat(id::chorusRate, "Chorus Rate", Range(0.05f, 5.0f, 0.01f, 0.5f), fx.chorusRate));
    layout.add(makeFloat(id::chorusDepth, "Chorus Depth", unit, fx.chorusDepth));
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{id::outputRouting, 0}, "Output Routing",
                                                            outputRoutingChoices(), 0));
    // Last, so hosts keep the automation of the ones above.
    layout.add(makeFloat(id::reverbSend, "Reverb Send", unit, fx.reverbSend));
    layout.add(makeFloat(id::chorusSend, "Chorus Send", unit, fx.chorusSend));
    return layout;
}
