/*
 * Holds the engine's lock-free summary, its preset requests, its parameter setters and its
 * lifecycle steps. The summary is a shared_ptr to an immutable snapshot that is swapped
 * atomically, so readers get a consistent copy without the engine lock. A preset request publishes
 * a new snapshot at once and leaves a packed request for the audio thread. Each setter clamps its
 * value, takes the lock, returns early when nothing changed, and tells the instrument if there is
 * one. The lifecycle functions expect the caller to hold the lock. The master gain is either
 * multiplied in flat or ramped per sample from a countdown that carries across blocks.
 */
#include "engine/SoundFontEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

std::vector<SoundFontEngine::PresetInfo> SoundFontEngine::getPresets() const
{
    // The returned shared_ptr keeps the snapshot alive while its vector is copied, even if another
    // thread publishes a new one meanwhile.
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
    // Bank and program must each fit in 16 bits, because they are packed side by side into
    // requestedPreset.
    if (current->kind == EngineKind::none || bank < 0 || bank > 0xffff || program < 0 || program > 0xffff)
        return false;
    const bool exists = std::any_of(current->presets.begin(), current->presets.end(),
                                    [&](const PresetInfo& p) { return p.bank == bank && p.program == program; });
    if (!exists)
        return false;
    // A copy is changed, not the snapshot, so readers holding the old summary never see it change.
    auto next = std::make_shared<InstrumentSummary>(*current);
    next->bank = bank;
    next->program = program;
    publishSummary(std::move(next));
    // Bit 32 marks that a request is present, so bank 0 program 0 differs from the empty value 0.
    // For example bank 1, program 5 packs to 0x100010005. The summary is published before the
    // request is stored.
    requestedPreset.store((uint64_t)1 << 32 | (uint64_t)bank << 16 | (uint64_t)program);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Parameter setters: each is one short critical section.

void SoundFontEngine::setSoundShaping(int type, float cutoff, float q, float amount, float ampAttack, float ampDecay,
                                      float ampSustain, float ampRelease, float filterAttack, float filterDecay,
                                      float filterSustain, float filterRelease)
{
    const juce::ScopedLock sl(lock);
    // Clamping to 0..4 before the cast keeps an out-of-range int from becoming an arbitrary enum
    // value.
    sound.filterType = static_cast<FilterMode>(juce::jlimit(0, 4, type));
    sound.cutoffHz = juce::jlimit(20.0f, 20000.0f, cutoff);
    sound.resonance = juce::jlimit(0.5f, 10.0f, q);
    sound.filterEnvelopeAmount = juce::jlimit(-8.0f, 8.0f, amount);

    const EnvelopeSettings newAmp{ampAttack, ampDecay, ampSustain, ampRelease};
    const EnvelopeSettings newFilter{filterAttack, filterDecay, filterSustain, filterRelease};
    // The version moves only when an envelope really changes, so a reader comparing versions can
    // skip rebuilding work for unchanged calls.
    if (newAmp != sound.ampEnvelope || newFilter != sound.filterEnvelope)
        ++sound.envelopeVersion;
    sound.ampEnvelope = newAmp;
    sound.filterEnvelope = newFilter;

    if (instrument != nullptr)
        instrument->soundShapingChanged(sound);
}

void SoundFontEngine::setMasterVolume(float value)
{
    const juce::ScopedLock sl(lock);
    value = juce::jlimit(0.0f, 2.0f, value);
    if (value == masterGain)
        return;
    masterGain = value;
    appliedGain.target = value;
    // A ramp runs only when notes sound and prepare has set a ramp length; otherwise the gain
    // jumps, since nothing audible can click. At 48 kHz the ramp is 240 samples, so going from
    // 0.85 to 0.25 steps by -0.0025 per sample. The ramp starts from the current value, so a
    // change made mid-ramp continues smoothly.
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

void SoundFontEngine::setOutputRouting(int routing)
{
    // Any value other than 1 or 2, negative ones included, means main only.
    const auto next = routing == 1 ? OutputRouting::perChannel
                      : routing == 2 ? OutputRouting::bySfzOutput
                                     : OutputRouting::mainOnly;
    const juce::ScopedLock sl(lock);
    if (next == outputRouting)
        return;
    outputRouting = next;
    if (instrument != nullptr)
        instrument->setOutputRouting(next);
}

void SoundFontEngine::setPolyphony(float value)
{
    const juce::ScopedLock sl(lock);
    // The voice arrays are reserved for this many, so more would allocate on the audio thread.
    const int voices = juce::jlimit(1, minimumVoiceCapacity, (int) std::lround(value));
    if (voices == polyphony)
        return;
    polyphony = voices;
    if (instrument != nullptr)
        instrument->setVoiceLimit(voices);
}

// Pitch settings reach the channels only when they change (and at load and reset), so what MIDI sets on a
// channel (RPN 0, 1 and 2) holds between changes of the parameter.
void SoundFontEngine::setTranspose(float semitones)
{
    const juce::ScopedLock sl(lock);
    semitones = juce::jlimit(-24.0f, 24.0f, semitones);
    if (semitones == sound.transpose)
        return;
    sound.transpose = semitones;
    if (instrument != nullptr)
        instrument->pitchSettingsChanged(sound);
}

void SoundFontEngine::setPitchBendRange(float semitones)
{
    const juce::ScopedLock sl(lock);
    semitones = juce::jlimit(0.0f, 24.0f, semitones);
    if (semitones == sound.pitchBendRange)
        return;
    sound.pitchBendRange = semitones;
    if (instrument != nullptr)
        instrument->pitchSettingsChanged(sound);
}

void SoundFontEngine::setGlissandoTime(float milliseconds)
{
    const juce::ScopedLock sl(lock);
    glissandoTimeMs = juce::jlimit(0.0f, 2000.0f, milliseconds);
}

void SoundFontEngine::setSweepOffset(float semitones)
{
    const juce::ScopedLock sl(lock);
    sweepOffset = juce::jlimit(-24.0f, 24.0f, semitones);
}

void SoundFontEngine::setGlideMode(int mode)
{
    const juce::ScopedLock sl(lock);
    // Modes 1..4 are cast directly; anything else falls back to sweep.
    glideMode = (mode >= 1 && mode <= 4) ? static_cast<GlideMode>(mode) : GlideMode::sweep;
}

// ---------------------------------------------------------------------------------------------------------------
// Lifecycle, lock held by the caller.

void SoundFontEngine::prepare(double newSampleRate, int newMaximumBlockSize)
{
    // A non-positive rate falls back to 44100 Hz and the block size to at least 1, so the sizes
    // derived below are never zero.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    maximumBlockSize = std::max(1, newMaximumBlockSize);
    preparedSampleRate.store(sampleRate);
    preparedBlockSize.store(maximumBlockSize);
    // Fading instruments are dropped before fadeMix is resized, since they would render into it at
    // the old size.
    dropOutgoing();
    // At 44100 Hz this is 0.01 × 44100 = 441 frames, with a floor of one frame.
    fadeLength = std::max(1, (int)std::lround(handOverFadeSeconds * sampleRate));
    // Two channels per output, the main's first, matching how the outgoing instrument renders into
    // it.
    fadeMix.setSize(2 * (auxOutputCount + 1), maximumBlockSize, false, true, false);
    // A 5 ms ramp, truncated: at 44100 Hz this gives 220 samples.
    appliedGain.rampLength = (int) (0.005 * sampleRate);
    appliedGain.current = appliedGain.target = masterGain;
    appliedGain.countdown = 0;
    appliedGain.step = 0.0f;
    sendEffects.prepare(sampleRate, maximumBlockSize);
    monoMix.setSize(2, maximumBlockSize, false, true, false);
    if (instrument != nullptr)
        instrument->prepare(sampleRate, maximumBlockSize, sound);
}

void SoundFontEngine::setSendEffects(const EffectSettings& requested)
{
    // Clamping is done before the lock to keep the critical section short. Equal settings return
    // early, so the effects are not set again.
    EffectSettings clamped;
    clamped.reverbLevel = juce::jlimit(0.0f, 1.0f, requested.reverbLevel);
    clamped.reverbSize = juce::jlimit(0.0f, 1.0f, requested.reverbSize);
    clamped.reverbDamping = juce::jlimit(0.0f, 1.0f, requested.reverbDamping);
    clamped.chorusLevel = juce::jlimit(0.0f, 1.0f, requested.chorusLevel);
    clamped.chorusRate = juce::jlimit(0.05f, 5.0f, requested.chorusRate);
    clamped.chorusDepth = juce::jlimit(0.0f, 1.0f, requested.chorusDepth);
    clamped.reverbSend = juce::jlimit(0.0f, 1.0f, requested.reverbSend);
    clamped.chorusSend = juce::jlimit(0.0f, 1.0f, requested.chorusSend);
    const juce::ScopedLock sl(lock);
    if (clamped == sendEffects.getSettings())
        return;
    sendEffects.setSettings(clamped);
    // With the reverb level at zero there is no tail to report, whatever the room size.
    tailSeconds.store(clamped.reverbLevel > 0.0f ? (float) sendEffects.tailSeconds() : 0.0f);
}

double SoundFontEngine::getTailSeconds() const
{
    return tailSeconds.load();
}

void SoundFontEngine::resetVoices()
{
    // Fades, the gain ramp and the effect tails are all cut, and the instrument starts on the
    // current preset again with glide cleared.
    dropOutgoing();
    packedEnvelopeReadout.store(0);
    appliedGain.current = appliedGain.target = masterGain;
    appliedGain.countdown = 0;
    appliedGain.step = 0.0f;
    sendEffects.reset();
    if (instrument != nullptr)
        instrument->reset(currentBank, currentProgram);
    resetAllGlideState();
}

void SoundFontEngine::applyMasterGain(juce::AudioBuffer<float>& buffer, int numSamples)
{
    applyMasterGain(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), std::min(numSamples, buffer.getNumSamples()));
}

void SoundFontEngine::applyMasterGain(float* const* out, int channels, int numSamples)
{
    // Fast path when no ramp runs: current snaps to target and each channel is scaled in one
    // vector multiply.
    if (appliedGain.countdown <= 0)
    {
        appliedGain.current = appliedGain.target;
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::multiply(out[c], appliedGain.target, numSamples);
        return;
    }
    for (int i = 0; i < numSamples; ++i)
    {
        if (appliedGain.countdown > 0)
        {
            // The last step sets current to the exact target instead of adding one more step, so
            // float error cannot leave it a little off. With a ramp of 220 samples, current equals
            // target after the 220th sample. The countdown is kept between calls, so a ramp goes
            // on across block boundaries.
            appliedGain.current = --appliedGain.countdown == 0 ? appliedGain.target
                                                                : appliedGain.current + appliedGain.step;
        }
        for (int c = 0; c < channels; ++c)
            out[c][i] *= appliedGain.current;
    }
}

bool SoundFontEngine::selectLoadedPreset(int bank, int program)
{
    // The readout is cleared even when the preset is refused. A missing instrument or preset
    // returns false and leaves the current bank and program as they were.
    packedEnvelopeReadout.store(0);
    if (instrument == nullptr || !instrument->hasPreset(bank, program))
        return false;
    instrument->reset(bank, program);
    currentBank = bank;
    currentProgram = program;
    resetAllGlideState();
    return true;
}

bool SoundFontEngine::anyVoiceSounding() const
{
    return instrument != nullptr && instrument->anyVoiceSounding();
}

int SoundFontEngine::countActiveVoices() const
{
    return instrument != nullptr ? instrument->countActiveVoices() : 0;
}

uint64_t SoundFontEngine::computeEnvelopeReadout() const
{
    return instrument != nullptr ? instrument->envelopeReadout() : 0;
}

uint64_t SoundFontEngine::getLateStreamFrames() const
{
    return instrument != nullptr ? instrument->lateStreamFrames() : 0;
}

uint64_t SoundFontEngine::getLateStreamReads() const
{
    return instrument != nullptr ? instrument->lateStreamReads() : 0;
}
