#include "sfz/SfzState.h"

#include "engine/GlideLaw.h"
#include "engine/HeldNotes.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace
{
using SfzState = SoundFontEngine::SfzState;

constexpr uint64_t randomMask = (uint64_t(1) << 48) - 1;
// Voices for the largest polyphony are reserved up front, so a polyphony change never allocates.
constexpr size_t reservedVoices = 256;
// Pitch offsets beyond +-100 octaves only come from absurd opcodes; the limit keeps the step finite.
constexpr double pitchLimitSemitones = 1200.0;

void resetVisualEnvelope(VisualEnvelope& envelope)
{
    envelope.adsr.reset();
    envelope.level = 0.0f;
    envelope.progress = 0.0f;
    envelope.stage = EnvelopeStage::idle;
    envelope.releaseStartLevel = 0.0f;
    envelope.releasing = false;
}

bool validChannel(int channel)
{
    return channel >= 0 && channel < SoundFontEngine::channelCount;
}
} // namespace

SfzState::Region SfzState::Region::fromParsed(const ParsedSfzRegion& parsed,
                                              std::shared_ptr<const juce::AudioBuffer<float>> data,
                                              double rate, SampleLoop fileLoop)
{
    Region r;
    r.sampleData = std::move(data);
    r.sampleRate = rate;
    r.loKey = parsed.loKey;
    r.hiKey = parsed.hiKey;
    r.loVel = parsed.loVel;
    r.hiVel = parsed.hiVel;
    r.pitchKeycenter = parsed.pitchKeycenter;
    r.loopStart = parsed.loopStart;
    r.loopEnd = parsed.loopEnd;
    r.volumeGain = parsed.volumeGain;
    r.pan = parsed.pan;
    r.ampegAttack = parsed.ampegAttack;
    r.ampegDecay = parsed.ampegDecay;
    r.ampegSustain = parsed.ampegSustain;
    r.ampegRelease = parsed.ampegRelease;
    r.tune = parsed.tune;
    r.pitchKeytrack = parsed.pitchKeytrack;
    r.ampVeltrack = parsed.ampVeltrack;
    r.loRand = parsed.loRand;
    r.hiRand = parsed.hiRand;
    r.transpose = parsed.transpose;
    r.group = parsed.group;
    r.offBy = parsed.offBy;
    r.seqLength = parsed.seqLength;
    r.seqPosition = parsed.seqPosition;
    r.loopMode = parsed.loopMode;
    r.releaseTrigger = parsed.releaseTrigger;
    if (fileLoop.present())
    {
        if (r.loopStart < 0)
            r.loopStart = fileLoop.start;
        if (r.loopEnd < 0)
            r.loopEnd = fileLoop.end;
        if (!parsed.loopModeGiven)
            r.loopMode = 2; // loop_continuous
    }

    const int frames = r.frameCount();
    r.offset = std::max(0, std::min(parsed.offset, frames - 1));
    r.end = parsed.end < 1 ? frames : std::max(r.offset + 1, std::min(parsed.end, frames));
    if (frames < 1)
        r.end = 0;
    return r;
}

void SfzState::Voice::stop()
{
    region.reset();
    channel = -1;
    key = -1;
    active = false;
    held = false;
    deferredRelease = false;
    looping = false;
    envelopeOverride = false;
    position = 0.0;
    step = 1.0;
    gainLeft = 1.0f;
    gainRight = 1.0f;
    ampeg.reset();
    ampegLevel = 0.0f;
    resetVisualEnvelope(ampOverride);
    resetVisualEnvelope(filterEnvelope);
    filter.resetTo(FilterMode::off);
    group = 0;
}

SfzState::SfzState()
{
    formatManager.registerFormat(new juce::WavAudioFormat(), true);
    formatManager.registerFormat(new juce::AiffAudioFormat(), false);
    formatManager.registerFormat(new juce::FlacAudioFormat(), false);
    formatManager.registerFormat(new juce::OggVorbisAudioFormat(), false);

    randomState = (uint64_t)juce::Random::getSystemRandom().nextInt64() & randomMask;
    voices.reserve(reservedVoices);
    for (auto& channel : channels)
        channel.heldNotes.reserve(128);
    roundRobinCounters.assign((size_t)channelCount, 0);
}

// ---------------------------------------------------------------------------------------------------------------
// Loading and settings

void SfzState::setRegions(std::vector<RegionPtr> newRegions)
{
    regions = std::move(newRegions);
    regionCounterSlot.assign(regions.size(), -1);
    roundRobinGroupKeys.clear();
    hasChannelKeyedSequences = false;
    for (size_t i = 0; i < regions.size(); ++i)
    {
        const auto& region = regions[i];
        if (region == nullptr || region->seqLength <= 0 || region->seqPosition <= 0)
            continue;
        if (region->group <= 0)
        {
            hasChannelKeyedSequences = true;
            continue;
        }
        auto found = std::find(roundRobinGroupKeys.begin(), roundRobinGroupKeys.end(), region->group);
        regionCounterSlot[i] = (int)(found - roundRobinGroupKeys.begin());
        if (found == roundRobinGroupKeys.end())
            roundRobinGroupKeys.push_back(region->group);
    }
    positiveGroupSlots = (int)roundRobinGroupKeys.size();
    roundRobinCounters.assign((size_t)(positiveGroupSlots + channelCount), 0);
}

void SfzState::setVoiceLimit(int count)
{
    voices.resize((size_t)std::max(0, count));
}

void SfzState::setSampleRate(double rate)
{
    outputSampleRate = rate > 0.0 ? rate : 44100.0;
    repitchAllVoices();
}

void SfzState::applyEnvelopeSettings(const EnvelopeSettings& amp, const EnvelopeSettings& filter)
{
    // Applied even when the copy already matches: callers may store the new values before calling.
    ampEnvelope = amp;
    filterEnvelope = filter;
    const auto adjusted = adjustedAmpEnvelope(amp);
    for (auto& voice : voices)
    {
        if (!voice.active)
            continue;
        voice.ampOverride.setParameters(adjusted.attack, adjusted.decay, adjusted.sustain, adjusted.release);
        voice.filterEnvelope.setParameters(filter.attack, filter.decay, filter.sustain, filter.release);
    }
}

FilterMode SfzState::effectiveFilterMode() const
{
    return ::effectiveFilterMode(filterType, cutoffHz, filterEnvelopeAmount);
}

void SfzState::updateStep(Voice& voice) const
{
    if (voice.region == nullptr || !validChannel(voice.channel))
        return;
    const auto& region = *voice.region;
    if (!(region.sampleRate > 0.0))
        return;
    const auto& channel = channels[(size_t)voice.channel];
    double glide = channel.glideOffset;
    // Stepped glides sound in whole semitones; the offset itself moves smoothly so the steps are spread
    // evenly.
    if (glideMode == GlideMode::stepped && channel.glideSamplesRemaining > 0)
        glide = std::round(glide);
    double semitones =
        region.tune / 100.0 + (voice.key - region.pitchKeycenter) * (double)region.pitchKeytrack / 100.0 +
        region.transpose + transpose + glide + (channel.pitchWheel - 8192) / 8192.0 * (double)pitchBendRange;
    if (!std::isfinite(semitones))
        return;
    semitones = std::clamp(semitones, -pitchLimitSemitones, pitchLimitSemitones);
    voice.step = std::exp2(semitones / 12.0) * (region.sampleRate / outputSampleRate);
}

void SfzState::repitchAllVoices()
{
    for (auto& voice : voices)
        if (voice.active)
            updateStep(voice);
}

void SfzState::repitchChannel(int channel)
{
    for (auto& voice : voices)
        if (voice.active && voice.channel == channel)
            updateStep(voice);
}

// ---------------------------------------------------------------------------------------------------------------
// Notes

double SfzState::nextRandom()
{
    randomState = (randomState * 25214903917ull + 11ull) & randomMask;
    const double r = (double)(randomState >> 16) * (1.0 / 4294967296.0);
    return std::min(r, 0.9999999);
}

int SfzState::counterSlotFor(size_t regionIndex, int channel) const
{
    const int slot = regionIndex < regionCounterSlot.size() ? regionCounterSlot[regionIndex] : -1;
    return slot >= 0 ? slot : positiveGroupSlots + channel;
}

uint64_t SfzState::roundRobinCount(int groupKey) const
{
    int slot = -1;
    if (groupKey > 0)
    {
        const auto found = std::find(roundRobinGroupKeys.begin(), roundRobinGroupKeys.end(), groupKey);
        if (found != roundRobinGroupKeys.end())
            slot = (int)(found - roundRobinGroupKeys.begin());
    }
    else if (groupKey >= -channelCount && groupKey <= -1)
        slot = positiveGroupSlots + (-groupKey - 1);
    return slot >= 0 && slot < (int)roundRobinCounters.size() ? roundRobinCounters[(size_t)slot] : 0;
}

void SfzState::startVoicesForNote(int channel, int key, int velocity, SfzTriggerMode mode)
{
    if (!validChannel(channel))
        return;

    if (velocity < 1)
    {
        for (auto& voice : voices)
            if (voice.active && voice.channel == channel && voice.key == key)
                applyReleaseRule(voice);
        return;
    }

    const double r = nextRandom();
    const bool releaseTrigger = mode == SfzTriggerMode::release;
    const bool countersReady = roundRobinCounters.size() >= (size_t)(positiveGroupSlots + channelCount);

    for (size_t index = 0; index < regions.size(); ++index)
    {
        const auto& regionPtr = regions[index];
        if (regionPtr == nullptr)
            continue;
        const auto& region = *regionPtr;
        if (key < region.loKey || key > region.hiKey || velocity < region.loVel || velocity > region.hiVel ||
            r < region.loRand || r > region.hiRand || region.releaseTrigger != releaseTrigger)
            continue;
        if (region.seqLength > 0 && region.seqPosition > 0)
        {
            const uint64_t count =
                countersReady ? roundRobinCounters[(size_t)counterSlotFor(index, channel)] : 0;
            if ((int64_t)(count % (uint64_t)region.seqLength) + 1 != region.seqPosition)
                continue;
        }

        if (voices.empty())
            return;

        size_t chosen = voices.size();
        for (size_t i = 0; i < voices.size() && chosen == voices.size(); ++i)
            if (!voices[i].active)
                chosen = i;
        if (chosen == voices.size())
        {
            chosen = 0;
            for (size_t i = 1; i < voices.size(); ++i)
                if (voices[i].age < voices[chosen].age)
                    chosen = i;
        }

        if (region.offBy > 0)
            for (auto& other : voices)
                if (other.active && other.channel == channel && other.group == region.offBy)
                    chokeVoice(other);

        auto& voice = voices[chosen];
        voice.stop();
        voice.region = regionPtr;
        voice.channel = channel;
        voice.key = key;
        voice.active = true;
        voice.held = true;
        voice.deferredRelease = false;
        voice.group = region.group;
        voice.position = region.offset;
        voice.envelopeOverride = !ampEnvelope.isNeutral();
        voice.looping = region.loopMode == 2 && region.sampleData != nullptr;

        const float v = std::clamp(velocity / 127.0f, 0.0f, 1.0f);
        const float t = region.ampVeltrack / 100.0f;
        const float velocityGain = std::clamp(1.0f - t + v * t, 0.0f, 1.0f);
        voice.gainLeft = region.volumeGain * (region.pan > 0.0f ? 1.0f - region.pan : 1.0f) * velocityGain;
        voice.gainRight = region.volumeGain * (region.pan < 0.0f ? 1.0f + region.pan : 1.0f) * velocityGain;

        voice.ampeg.setSampleRate(outputSampleRate);
        voice.ampeg.setParameters(
            {region.ampegAttack, region.ampegDecay, region.ampegSustain, region.ampegRelease});
        voice.ampeg.noteOn();
        voice.ampegLevel = region.ampegAttack > 0.0f  ? 0.0f
                           : region.ampegDecay > 0.0f ? 1.0f
                                                      : region.ampegSustain;

        const auto amp = adjustedAmpEnvelope(ampEnvelope);
        voice.ampOverride.setSampleRate(outputSampleRate);
        voice.ampOverride.setParameters(amp.attack, amp.decay, amp.sustain, amp.release);
        voice.ampOverride.noteOn();
        voice.filterEnvelope.setSampleRate(outputSampleRate);
        voice.filterEnvelope.setParameters(filterEnvelope.attack, filterEnvelope.decay,
                                           filterEnvelope.sustain, filterEnvelope.release);
        voice.filterEnvelope.noteOn();

        voice.filter.resetTo(effectiveFilterMode());
        if (releaseTrigger)
        {
            // A key-up sample answers a key that is already up: nothing will release it later, so it plays
            // its sample once rather than holding or looping.
            voice.held = false;
            voice.looping = false;
        }
        voice.age = ++noteCounter;
        updateStep(voice);
    }

    // Every note-on moves every round-robin group on by one, whether or not a region of it answered. A key
    // going up starts its release samples through here too, but it is not a new turn.
    if (countersReady && !releaseTrigger)
    {
        for (int slot = 0; slot < positiveGroupSlots; ++slot)
            ++roundRobinCounters[(size_t)slot];
        if (hasChannelKeyedSequences)
            ++roundRobinCounters[(size_t)(positiveGroupSlots + channel)];
    }
}

void SfzState::applyReleaseRule(Voice& voice)
{
    if (!voice.active || voice.region == nullptr)
        return;
    // A one-shot plays to its end unless the engine's envelope governs it.
    if (voice.region->loopMode == 1 && !voice.envelopeOverride)
        return;
    voice.held = false;
    if (validChannel(voice.channel) && channels[(size_t)voice.channel].sustainPedal)
    {
        voice.deferredRelease = true;
        return;
    }
    beginRelease(voice);
}

void SfzState::beginRelease(Voice& voice)
{
    if (!voice.envelopeOverride)
        voice.looping = false; // the sample plays out past its loop while the region's release runs
    voice.ampeg.noteOff();
    voice.ampOverride.startRelease();
    voice.filterEnvelope.startRelease();
}

void SfzState::chokeVoice(Voice& voice)
{
    if (!voice.active || voice.region == nullptr)
        return;
    // An off_by group (a closing hi-hat) silences its targets even when they are one-shots or held by the
    // pedal: that is what the group is for.
    voice.held = false;
    voice.deferredRelease = false;
    beginRelease(voice);
}

void SfzState::releaseVoice(Voice& voice, bool immediately)
{
    if (immediately)
        voice.stop();
    else
        applyReleaseRule(voice);
}

void SfzState::releaseDeferredVoices(int channel)
{
    for (auto& voice : voices)
    {
        if (!voice.active || voice.channel != channel || !voice.deferredRelease)
            continue;
        voice.deferredRelease = false;
        beginRelease(voice);
    }
}

void SfzState::beginGlide(int channel, float offset)
{
    if (!validChannel(channel))
        return;
    auto& state = channels[(size_t)channel];
    state.glideTarget = offset;
    if (glideTimeMs > 0.0f && outputSampleRate > 0.0 && std::abs(state.glideOffset - offset) >= 0.0001f)
    {
        const double samples = std::round(glideTimeMs / 1000.0 * outputSampleRate);
        state.glideSamplesRemaining = (int)std::clamp(samples, 1.0, (double)std::numeric_limits<int>::max());
    }
    else
    {
        state.glideSamplesRemaining = 0;
        state.glideOffset = offset;
    }
    repitchChannel(channel);
}

void SfzState::handleLegatoNoteOff(int channel, int key)
{
    if (!validChannel(channel))
        return;
    auto& state = channels[(size_t)channel];
    if (state.legatoBaseNote < 0)
    {
        for (auto& voice : voices)
            if (voice.active && voice.channel == channel && voice.key == key)
                applyReleaseRule(voice);
        return;
    }

    auto& held = state.heldNotes;
    heldnotes::remove(held, key);
    if (held.empty())
    {
        for (auto& voice : voices)
            if (voice.active && voice.channel == channel && voice.key == state.legatoBaseNote)
                applyReleaseRule(voice);
        resetChannelState(channel);
    }
    else if (key == state.legatoCurrentNote)
    {
        state.legatoCurrentNote = held.back();
        beginGlide(channel, (float)(state.legatoCurrentNote - state.legatoBaseNote));
    }
}

void SfzState::resetChannelState(int channel)
{
    if (!validChannel(channel))
        return;
    auto& state = channels[(size_t)channel];
    state.legatoBaseNote = -1;
    state.legatoCurrentNote = -1;
    state.lastNote = -1;
    state.glideOffset = 0.0f;
    state.glideTarget = 0.0f;
    state.glideSamplesRemaining = 0;
    state.heldNotes.clear();
    repitchChannel(channel);
}

void SfzState::reset()
{
    for (auto& voice : voices)
        voice.stop();
    for (int c = 0; c < channelCount; ++c)
    {
        auto& state = channels[(size_t)c];
        state.pitchWheel = 8192;
        state.gain = 1.0f;
        state.sustainPedal = false;
        resetChannelState(c);
    }
}

bool SfzState::hasActiveVoiceOnChannel(int channel) const
{
    return std::any_of(voices.begin(), voices.end(),
                       [channel](const Voice& v) { return v.active && v.channel == channel; });
}

bool SfzState::anyVoiceActive() const
{
    return std::any_of(voices.begin(), voices.end(), [](const Voice& v) { return v.active; });
}

// ---------------------------------------------------------------------------------------------------------------
// Rendering

void SfzState::renderVoice(Voice& voice, juce::AudioBuffer<float>& buffer, int start, int count,
                           FilterMode mode, float staticG, float k)
{
    const auto& region = *voice.region;
    const auto& data = *region.sampleData;
    const int frames = data.getNumSamples();
    if (frames < 1 || data.getNumChannels() < 1 || !validChannel(voice.channel))
    {
        voice.stop(); // nothing to play
        return;
    }

    if (voice.filter.currentMode != mode)
        voice.filter.startCrossfade(mode, std::max(1, (int)(0.005 * outputSampleRate)));

    const int offset = std::max(0, std::min(region.offset, frames - 1));
    const int end = std::max(offset + 1, std::min(region.end < 1 ? frames : region.end, frames));
    const int loopStart =
        (region.loopStart < 0 || region.loopStart < offset) ? offset : std::min(region.loopStart, end - 1);
    const int loopEnd = region.loopEnd > loopStart ? std::min(end, region.loopEnd) : end;
    const double loopLength = (double)(loopEnd - loopStart);

    const float* left = data.getReadPointer(0);
    const float* right = data.getNumChannels() > 1 ? data.getReadPointer(1) : left;
    float* outLeft = buffer.getWritePointer(0, start);
    float* outRight = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1, start) : nullptr;

    const auto& channel = channels[(size_t)voice.channel];
    const float outputGain = masterGain * channel.gain;
    const bool sweepCutoff = mode != FilterMode::off && filterEnvelopeAmount != 0.0f;

    for (int n = 0; n < count; ++n)
    {
        if (voice.looping && voice.position >= loopEnd)
            voice.position = loopStart + std::fmod(voice.position - loopStart, loopLength);
        if (voice.position >= end)
        {
            voice.stop();
            return;
        }

        const double clamped = std::clamp(voice.position, (double)offset, (double)(end - 1));
        const int i = (int)clamped;
        const float fraction = (float)(voice.position - i);
        // Four points for the cubic: while looping, after the loop's last frame comes its first and before
        // its first its last; otherwise they are held inside offset..end-1.
        const auto ahead = [&](int k)
        {
            if (voice.looping && k >= loopEnd && i < loopEnd)
                return loopStart + (k - loopEnd) % (loopEnd - loopStart);
            return std::min(k, end - 1);
        };
        const int p0 = voice.looping && i == loopStart ? loopEnd - 1 : std::max(i - 1, offset);
        const int p2 = ahead(i + 1), p3 = ahead(i + 2);
        const auto cubic = [&](const float* s)
        {
            const float c1 = 0.5f * (s[p2] - s[p0]);
            const float c2 = s[p0] - 2.5f * s[i] + 2.0f * s[p2] - 0.5f * s[p3];
            const float c3 = 0.5f * (s[p3] - s[p0]) + 1.5f * (s[i] - s[p2]);
            return ((c3 * fraction + c2) * fraction + c1) * fraction + s[i];
        };
        float l = cubic(left);
        float r = cubic(right);

        voice.ampegLevel = voice.ampeg.getNextSample();
        voice.ampOverride.step();
        const float filterLevel = voice.filterEnvelope.step();

        float g = staticG;
        if (sweepCutoff)
            g = filterCoefficientFor(cutoffHz * std::exp2(filterLevel * filterEnvelopeAmount),
                                     outputSampleRate);
        voice.filter.stepCrossfade();
        l = voice.filter.process(0, l, g, k);
        r = voice.filter.process(1, r, g, k);

        const float amp = (voice.envelopeOverride ? voice.ampOverride.level : voice.ampegLevel) * outputGain;
        outLeft[n] += l * voice.gainLeft * amp;
        if (outRight != nullptr)
            outRight[n] += r * voice.gainRight * amp;

        voice.position += voice.step;

        const bool governingIdle =
            voice.envelopeOverride ? voice.ampOverride.isIdle() : !voice.ampeg.isActive();
        if (governingIdle && !voice.held && !voice.deferredRelease)
        {
            voice.stop();
            return;
        }
    }
}

void SfzState::advanceGlides(int frames)
{
    for (int c = 0; c < channelCount; ++c)
    {
        auto& state = channels[(size_t)c];
        if (state.glideSamplesRemaining <= 0)
            continue;
        advanceGlideOffset(state.glideOffset, state.glideTarget, state.glideSamplesRemaining, frames);
        repitchChannel(c);
    }
}

void SfzState::renderRange(juce::AudioBuffer<float>& buffer, int start, int count)
{
    if (count < 1 || buffer.getNumChannels() < 1)
        return;
    // Never write outside the buffer, whatever range the caller asks for.
    start = std::max(0, start);
    count = std::min(count, buffer.getNumSamples() - start);
    if (count < 1)
        return;
    buffer.getWritePointer(0); // marks the buffer as not clear

    const FilterMode mode = effectiveFilterMode();
    const float k = 1.0f / std::max(resonance, 0.01f);
    const float staticG = filterCoefficientFor(cutoffHz, outputSampleRate);

    int position = start;
    int remaining = count;
    while (remaining > 0)
    {
        const bool gliding = std::any_of(channels.begin(), channels.end(),
                                         [](const Channel& c) { return c.glideSamplesRemaining > 0; });
        const int frames = gliding ? std::min(32, remaining) : remaining;
        for (auto& voice : voices)
        {
            if (!voice.active)
                continue;
            if (voice.region == nullptr || voice.region->sampleData == nullptr)
                voice.stop(); // a voice without sample data would never end
            else
                renderVoice(voice, buffer, position, frames, mode, staticG, k);
        }
        advanceGlides(frames);
        position += frames;
        remaining -= frames;
    }

    for (int c = 2; c < buffer.getNumChannels(); ++c)
        buffer.clear(c, start, count);
}

uint64_t SfzState::envelopeReadout() const
{
    const Voice* newest = nullptr;
    for (const auto& voice : voices)
        if (voice.active && (newest == nullptr || voice.age > newest->age))
            newest = &voice;
    if (newest == nullptr)
        return 0;
    const EnvelopeReadout amp =
        newest->envelopeOverride ? newest->ampOverride.readout()
                                 : EnvelopeReadout{(int)EnvelopeStage::instrument, newest->ampegLevel, 0.5f};
    return packEnvelopeReadouts(amp, newest->filterEnvelope.readout());
}
