/*
 * Names the host-visible parameters by string ID and lists the 20 that make up a sound: the
 * filter, both envelopes and the effects. The list leaves out master volume, polyphony, transpose,
 * bend range, glissando, glide mode, sweep offset and output routing. The array's size is fixed at
 * 20, so adding a sound ID means changing the count as well; a shorter list would leave null
 * pointers at its end. The layout factory and the routing labels are defined in Parameters.cpp.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// Host-visible parameter IDs, in layout order.
namespace ParameterIds
{
// These strings are the keys that parameter values are stored and restored under, so renaming one
// leaves a saved state's value for it unmatched.
inline constexpr const char* masterVolume = "masterVolume";
inline constexpr const char* polyphony = "polyphony";
inline constexpr const char* transpose = "transpose";
inline constexpr const char* pitchBendRange = "pitchBendRange";
inline constexpr const char* glissandoTimeMs = "glissandoTimeMs";
inline constexpr const char* glideMode = "glideMode";
inline constexpr const char* sweepOffsetSemitones = "sweepOffsetSemitones";
inline constexpr const char* filterCutoffHz = "filterCutoffHz";
inline constexpr const char* filterResonance = "filterResonance";
inline constexpr const char* filterEnvelopeAmount = "filterEnvelopeAmount";
inline constexpr const char* ampAttackSeconds = "ampAttackSeconds";
inline constexpr const char* ampDecaySeconds = "ampDecaySeconds";
inline constexpr const char* ampReleaseSeconds = "ampReleaseSeconds";
inline constexpr const char* filterAttackSeconds = "filterAttackSeconds";
inline constexpr const char* filterDecaySeconds = "filterDecaySeconds";
inline constexpr const char* filterReleaseSeconds = "filterReleaseSeconds";
inline constexpr const char* ampSustain = "ampSustain";
inline constexpr const char* filterSustain = "filterSustain";
inline constexpr const char* filterType = "filterType";
inline constexpr const char* reverbLevel = "reverbLevel";
inline constexpr const char* reverbSize = "reverbSize";
inline constexpr const char* reverbDamping = "reverbDamping";
inline constexpr const char* chorusLevel = "chorusLevel";
inline constexpr const char* chorusRate = "chorusRate";
inline constexpr const char* chorusDepth = "chorusDepth";
inline constexpr const char* outputRouting = "outputRouting";
inline constexpr const char* reverbSend = "reverbSend";
inline constexpr const char* chorusSend = "chorusSend";
} // namespace ParameterIds

// The sound subset that sound presets store and the reset action restores, in this order.
inline const std::array<const char*, 20> processorSoundParameterIds{
    ParameterIds::filterType,          ParameterIds::filterCutoffHz,      ParameterIds::filterResonance,
    ParameterIds::filterEnvelopeAmount, ParameterIds::ampAttackSeconds,   ParameterIds::ampDecaySeconds,
    ParameterIds::ampSustain,          ParameterIds::ampReleaseSeconds,   ParameterIds::filterAttackSeconds,
    ParameterIds::filterDecaySeconds,  ParameterIds::filterSustain,       ParameterIds::filterReleaseSeconds,
    ParameterIds::reverbLevel,         ParameterIds::reverbSize,          ParameterIds::reverbDamping,
    ParameterIds::chorusLevel,         ParameterIds::chorusRate,          ParameterIds::chorusDepth,
    ParameterIds::reverbSend,          ParameterIds::chorusSend};

// Returns a new layout on each call, and the caller takes ownership of the parameters it holds.
// The order of the adds is the order in which the parameters are listed.
juce::AudioProcessorValueTreeState::ParameterLayout createSondrelParameterLayout();
// The choices of `outputRouting`, in the engine's order (main only, one pair per MIDI channel, by SFZ output).
juce::StringArray outputRoutingChoices();
