#include "engine/SoundFontEngine.h"

#include "sf2/tsf.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

std::vector<SoundFontEngine::PresetInfo> SoundFontEngine::getPresets() const
{
    return getSummary()->presets;
}

std::shared_ptr<const SoundFontEngine::InstrumentSummary> SoundFontEngine::getSummary() const
{
    return std::atomic_load(&summary);
}

void SoundFontEngine::publishSummary(std::shared_ptr<const InstrumentSummary> next)
{
    // The one it replaces is freed here, by the publishing thread (never the audio thread).
    std::atomic_store(&summary, std::move(next));
}

bool SoundFontEngine::requestPreset(int bank, int program)
{
    const auto current = getSummary();
    if (current->kind == EngineKind::none || bank < 0 || bank > 0xffff || program < 0 || program > 0xffff)
        return false;
    const bool exists = std::any_of(current->presets.begin(), current->presets.end(),
                                    [&](const PresetInfo& p) { return p.bank == bank && p.program == program; });
    if (!exists)
        return false;
    auto next = std::make_shared<InstrumentSummary>(*current);
    next->bank = bank;
    next->program = program;
    publishSummary(std::move(next));
    requestedPreset.store((uint64_t)1 << 32 | (uint64_t)bank << 16 | (uint64_t)program);
    return true;
}

bool SoundFontEngine::growVoiceSlots(tsf_synth* target, int currentCapacity, int newCapacity)
{
    auto* grown =
        static_cast<tsf_voice_slot*>(std::realloc(target->voices, sizeof(tsf_voice_slot) * (size_t)newCapacity));
    if (grown == nullptr)
        return false;
    for (int i = std::max(0, currentCapacity); i < newCapacity; ++i)
    {
        std::memset(&grown[i], 0, sizeof(tsf_voice_slot));
        grown[i].preset_index = -1;
    }
    target->voices = grown;
    return true;
}

bool SoundFontEngine::ensureSf2VoiceSlots(int count)
{
    if (synth == nullptr)
        return false;
    count = std::max(1, count);
    const int capacity = std::max({count, minimumVoiceCapacity, synth->voice_count});
    if (capacity > sf2VoiceCapacity)
    {
        if (!growVoiceSlots(synth, sf2VoiceCapacity, capacity))
            return false;
        sf2VoiceCapacity = capacity;
    }
    // Slots between the old and the new count may hold voices that were cut off by a smaller count.
    for (int i = synth->voice_count; i < count; ++i)
        synth->voices[i].preset_index = -1;
    synth->voice_count = count;
    synth->max_voice_count = count;
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Parameter setters: each is one short critical section.

void SoundFontEngine::setSoundShaping(int type, float cutoff, float q, float amount, float ampAttack, float ampDecay,
                                      float ampSustain, float ampRelease, float filterAttack, float filterDecay,
                                      float filterSustain, float filterRelease)
{
    const juce::ScopedLock sl(lock);
    filterType = static_cast<FilterMode>(juce::jlimit(0, 4, type));
    cutoffHz = juce::jlimit(20.0f, 20000.0f, cutoff);
    resonance = juce::jlimit(0.5f, 10.0f, q);
    filterEnvelopeAmount = juce::jlimit(-8.0f, 8.0f, amount);

    const EnvelopeSettings newAmp{ampAttack, ampDecay, ampSustain, ampRelease};
    const EnvelopeSettings newFilter{filterAttack, filterDecay, filterSustain, filterRelease};
    if (newAmp != ampEnvelope || newFilter != filterEnvelope)
        ++envelopeSettingsVersion;
    ampEnvelope = newAmp;
    filterEnvelope = newFilter;

    if (sfz != nullptr)
        sfzApplySoundShaping();
}

void SoundFontEngine::setMasterVolume(float value)
{
    const juce::ScopedLock sl(lock);
    value = juce::jlimit(0.0f, 2.0f, value);
    if (value == masterGain)
        return;
    masterGain = value;
    appliedGain.target = value;
    if (anyVoiceSounding() && appliedGain.rampLength > 0)
    {
        appliedGain.countdown = appliedGain.rampLength;
        appliedGain.step = (appliedGain.target - appliedGain.current) / (float) appliedGain.rampLength;
    }
    else
    {
        appliedGain.current = value;
        appliedGain.countdown = 0;
        appliedGain.step = 0.0f;
    }
}

void SoundFontEngine::setPolyphony(float value)
{
    const juce::ScopedLock sl(lock);
    // The voice arrays are reserved for this many, so more would allocate on the audio thread.
    const int voices = juce::jlimit(1, minimumVoiceCapacity, (int) std::lround(value));
    if (voices == polyphony)
        return;
    polyphony = voices;
    if (synth != nullptr)
    {
        ensureSf2VoiceSlots(voices);
        resizeVoiceEffects(voices);
    }
    if (sfz != nullptr)
        sfzApplyVoiceLimit();
}

void SoundFontEngine::resizeVoiceEffects(int count)
{
    if ((int) voiceEffects.size() > count)
        voiceEffects.erase(voiceEffects.begin() + count, voiceEffects.end());
    while ((int) voiceEffects.size() < count)
        voiceEffects.emplace_back();
}

// Pitch settings reach the channels only when they change (and at load and reset), so what MIDI sets on a
// channel (RPN 0, 1 and 2) holds between changes of the parameter.
void SoundFontEngine::setTranspose(float semitones)
{
    const juce::ScopedLock sl(lock);
    semitones = juce::jlimit(-24.0f, 24.0f, semitones);
    if (semitones == transpose)
        return;
    transpose = semitones;
    if (synth != nullptr)
        applyChannelTuningFromGlide();
    if (sfz != nullptr)
        sfzApplyPitchSettings();
}

void SoundFontEngine::setPitchBendRange(float semitones)
{
    const juce::ScopedLock sl(lock);
    semitones = juce::jlimit(0.0f, 24.0f, semitones);
    if (semitones == pitchBendRange)
        return;
    pitchBendRange = semitones;
    if (synth != nullptr && synth->channels != nullptr)
        for (int channel = 0; channel < channelCount && channel < synth->channels->channel_count; ++channel)
            if (synth->channels->records[channel].pitch_range != pitchBendRange)
                tsf_channel_set_pitchrange(synth, channel, pitchBendRange);
    if (sfz != nullptr)
        sfzApplyPitchSettings();
}

void SoundFontEngine::setGlissandoTime(float milliseconds)
{
    const juce::ScopedLock sl(lock);
    glissandoTimeMs = juce::jlimit(0.0f, 2000.0f, milliseconds);
    if (sfz != nullptr)
        sfzApplyGlideSettings();
}

void SoundFontEngine::setSweepOffset(float semitones)
{
    const juce::ScopedLock sl(lock);
    sweepOffset = juce::jlimit(-24.0f, 24.0f, semitones);
    if (sfz != nullptr)
        sfzApplyGlideSettings();
}

void SoundFontEngine::setGlideMode(int mode)
{
    const juce::ScopedLock sl(lock);
    glideMode = (mode >= 1 && mode <= 4) ? static_cast<GlideMode>(mode) : GlideMode::sweep;
    if (sfz != nullptr)
        sfzApplyGlideSettings();
}

// ---------------------------------------------------------------------------------------------------------------
// Lifecycle, lock held by the caller.

void SoundFontEngine::prepare(double newSampleRate, int newMaximumBlockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    maximumBlockSize = std::max(1, newMaximumBlockSize);
    preparedSampleRate.store(sampleRate);
    preparedBlockSize.store(maximumBlockSize);
    dropOutgoing();
    fadeLength = std::max(1, (int)std::lround(handOverFadeSeconds * sampleRate));
    fadeMix.setSize(2, maximumBlockSize, false, true, false);
    appliedGain.rampLength = (int) (0.005 * sampleRate);
    appliedGain.current = appliedGain.target = masterGain;
    appliedGain.countdown = 0;
    appliedGain.step = 0.0f;
    scratch.assign((size_t) (2 * maximumBlockSize), 0.0f);
    voiceScratch.assign((size_t) (2 * maximumBlockSize), 0.0f);
    sendEffects.prepare(sampleRate, maximumBlockSize);
    monoMix.setSize(2, maximumBlockSize, false, true, false);
    resizeVoiceEffects(polyphony);

    if (synth != nullptr)
        configureLoadedFont();
    if (sfz != nullptr)
        sfzPrepare();
}

void SoundFontEngine::setSendEffects(const EffectSettings& requested)
{
    EffectSettings clamped;
    clamped.reverbLevel = juce::jlimit(0.0f, 1.0f, requested.reverbLevel);
    clamped.reverbSize = juce::jlimit(0.0f, 1.0f, requested.reverbSize);
    clamped.reverbDamping = juce::jlimit(0.0f, 1.0f, requested.reverbDamping);
    clamped.chorusLevel = juce::jlimit(0.0f, 1.0f, requested.chorusLevel);
    clamped.chorusRate = juce::jlimit(0.05f, 5.0f, requested.chorusRate);
    clamped.chorusDepth = juce::jlimit(0.0f, 1.0f, requested.chorusDepth);
    const juce::ScopedLock sl(lock);
    if (clamped == sendEffects.getSettings())
        return;
    sendEffects.setSettings(clamped);
    tailSeconds.store(clamped.reverbLevel > 0.0f ? (float) sendEffects.tailSeconds() : 0.0f);
}

double SoundFontEngine::getTailSeconds() const
{
    return tailSeconds.load();
}

void SoundFontEngine::resetVoices()
{
    dropOutgoing();
    packedEnvelopeReadout.store(0);
    voiceEffects.clear();
    resizeVoiceEffects(polyphony);
    appliedGain.current = appliedGain.target = masterGain;
    appliedGain.countdown = 0;
    appliedGain.step = 0.0f;
    resetAllGlideState();
    sendEffects.reset();
    if (synth != nullptr)
    {
        tsf_reset(synth);
        initialiseChannels();
    }
    if (sfz != nullptr)
        sfzReset();
}

void SoundFontEngine::applyMasterGain(juce::AudioBuffer<float>& buffer, int numSamples)
{
    numSamples = std::min(numSamples, buffer.getNumSamples());
    const int channels = buffer.getNumChannels();
    if (appliedGain.countdown <= 0)
    {
        appliedGain.current = appliedGain.target;
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::multiply(buffer.getWritePointer(c), appliedGain.target, numSamples);
        return;
    }
    for (int i = 0; i < numSamples; ++i)
    {
        if (appliedGain.countdown > 0)
        {
            appliedGain.current = --appliedGain.countdown == 0 ? appliedGain.target
                                                                : appliedGain.current + appliedGain.step;
        }
        for (int c = 0; c < channels; ++c)
            buffer.getWritePointer(c)[i] *= appliedGain.current;
    }
}

bool SoundFontEngine::selectLoadedPreset(int bank, int program)
{
    packedEnvelopeReadout.store(0);
    if (synth != nullptr)
    {
        bool found = false;
        for (int i = 0; i < synth->preset_count && !found; ++i)
            found = synth->presets[i].bank == bank && synth->presets[i].preset_number == program;
        if (!found)
            return false;
        tsf_reset(synth);
        resetAllGlideState();
        currentBank = bank;
        currentProgram = program;
        initialiseChannels();
        return true;
    }
    if (sfz != nullptr)
        return sfzSelectPreset(bank, program);
    return false;
}

bool SoundFontEngine::anyVoiceSounding() const
{
    if (synth != nullptr)
    {
        for (int i = 0; i < synth->voice_count; ++i)
            if (synth->voices[i].preset_index != -1)
                return true;
        return false;
    }
    if (sfz != nullptr)
        return sfzAnyVoiceSounding();
    return false;
}
