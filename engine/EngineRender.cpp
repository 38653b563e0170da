// SF2 mixing: each voice through its own filter and envelopes, or straight into the output when the
// user's settings are neutral; plus the live envelope readout.

#include "engine/SoundFontEngine.h"

#include "sf2/tsf.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
// Per-voice work runs in chunks of this many samples so the envelope levels fit on the stack.
constexpr int chunkLength = 64;
// Glides update the channel tuning at least this often.
constexpr int glidePieceLength = 32;

// Advances the envelope by n samples, writing each sample's level. The display fields end exactly as n calls
// of VisualEnvelope::step would leave them; they are only worked out once, after the last sample.
void advanceEnvelope(VisualEnvelope& env, float* __restrict levels, int n)
{
    // Idle, or holding its sustain level: n more samples change nothing, so they are not stepped one by one.
    if (!env.adsr.isActive() ||
        (!env.releasing && env.stage == EnvelopeStage::sustain && env.level == env.sustain))
    {
        const float level = env.adsr.isActive() ? env.level : 0.0f;
        std::fill(levels, levels + n, level);
        env.level = level;
        if (!env.adsr.isActive())
            env.stage = EnvelopeStage::idle;
        return;
    }
    float previous = env.level;
    float level = previous;
    for (int j = 0; j < n; ++j)
    {
        previous = level;
        level = env.adsr.getNextSample();
        levels[j] = level;
    }
    env.level = level;
    if (!env.adsr.isActive())
    {
        env.level = 0.0f;
        env.stage = EnvelopeStage::idle;
    }
    else if (env.releasing)
    {
        env.stage = EnvelopeStage::release;
        env.progress = env.releaseStartLevel > 0.0f ? 1.0f - level / env.releaseStartLevel : 1.0f;
    }
    else if (level > previous)
    {
        env.stage = EnvelopeStage::attack;
        env.progress = level;
    }
    else if (level < previous)
    {
        env.stage = EnvelopeStage::decay;
        env.progress = (1.0f - level) / std::max(1.0f - env.sustain, 0.00001f);
    }
    else
    {
        env.stage = EnvelopeStage::sustain;
        env.progress = 0.5f;
    }
}

// One filter output with fixed coefficients and no crossfade: the common case, without the mixing weights.
// The trapezoidal update is rearranged so each sample's integrator input u follows from the previous u by one
// multiply-add (u' = e + d * u, with e made of the older states), instead of a chain of six dependent
// operations; the states themselves are updated exactly as in the general path.
template <int output>
void filterSteady(VoiceFilter& f, const float* inLeft, const float* inRight, float* left, float* right,
                  const float* gains, int n, float g, float k, float a)
{
    const float ga = g * a;
    const float d = 2.0f * a - 2.0f * g * ga;
    const float g2 = 2.0f * g;
    auto select = [k](float x, float u, float v)
    {
        if constexpr (output == VoiceFilter::lowPassOut)
            return v;
        else if constexpr (output == VoiceFilter::highPassOut)
            return x - k * u - v;
        else if constexpr (output == VoiceFilter::bandPassOut)
            return k * u;
        else
            return x - k * u;
    };
    float l1 = f.ic1[0], l2 = f.ic2[0], r1 = f.ic1[1], r2 = f.ic2[1];
    float ul = (inLeft[0] - l2) * ga + l1 * a;
    float ur = (inRight[0] - r2) * ga + r1 * a;
    for (int j = 0; j < n; ++j)
    {
        const float xl = inLeft[j];
        const float xr = inRight[j];
        left[j] += select(xl, ul, g * ul + l2) * gains[j];
        right[j] += select(xr, ur, g * ur + r2) * gains[j];
        float nextUl = 0.0f, nextUr = 0.0f;
        if (j + 1 < n)
        {
            nextUl = (inLeft[j + 1] * ga - l1 * a - l2 * ga) + d * ul;
            nextUr = (inRight[j + 1] * ga - r1 * a - r2 * ga) + d * ur;
        }
        l1 = 2.0f * ul - l1;
        l2 = l2 + g2 * ul;
        r1 = 2.0f * ur - r1;
        r2 = r2 + g2 * ur;
        ul = nextUl;
        ur = nextUr;
    }
    f.ic1[0] = l1;
    f.ic2[0] = l2;
    f.ic1[1] = r1;
    f.ic2[1] = r2;
}

// Holds the SoundFont's amplitude envelope at full level so the user's envelope alone shapes the voice, and
// keeps a looping region looping through the release.
void parkSoundFontEnvelope(tsf_voice_slot& voice)
{
    auto& env = voice.amp_env;
    if (env.segment < TSF_SEGMENT_RELEASE)
        env.segment = TSF_SEGMENT_SUSTAIN;
    env.exponential = false;
    env.level = 1.0f;
    env.slope = 0.0f;
    env.samples_until_next = INT_MAX;
    if (voice.region != nullptr && voice.region->loop_mode != 0)
    {
        voice.loop_start = voice.region->loop_start;
        voice.loop_end = voice.region->loop_end;
    }
}

// A voice whose SoundFont release has faded below -100 dB full scale can no longer be heard; ending it there
// spares rendering the rest of a long exponential tail.
constexpr float inaudibleGain = 1.0e-5f;

void endInaudibleReleaseTail(tsf_voice_slot& voice)
{
    if (voice.preset_index == -1 || voice.amp_env.segment != TSF_SEGMENT_RELEASE)
        return;
    if (voice.note_gain_db <= -100.0f ||
        voice.amp_env.level * std::pow(10.0f, voice.note_gain_db * 0.05f) < inaudibleGain)
        voice.preset_index = -1;
}

EnvelopeReadout instrumentReadout(const tsf_voice_slot& voice)
{
    return {(int)EnvelopeStage::instrument, voice.amp_env.level, 0.5f};
}
} // namespace

void SoundFontEngine::renderRange(juce::AudioBuffer<float>& buffer, int start, int count)
{
    if (count <= 0 || buffer.getNumChannels() < 1)
        return;
    if (buffer.getNumChannels() == 1)
    {
        renderMonoRange(buffer, start, count);
        return;
    }
    if (synth != nullptr)
        renderSf2Range(buffer, start, count);
    else if (sfz != nullptr)
        sfzRenderRange(buffer, start, count);
}

void SoundFontEngine::renderMonoRange(juce::AudioBuffer<float>& buffer, int start, int count)
{
    start = std::max(0, start);
    count = std::min(count, buffer.getNumSamples() - start);
    if (count < 1 || (synth == nullptr && sfz == nullptr))
        return;
    if (monoMix.getNumChannels() < 2 || monoMix.getNumSamples() < 1)
        monoMix.setSize(2, maximumBlockSize, false, true, false); // only when rendering without prepare
    float* out = buffer.getWritePointer(0, start);
    for (int done = 0; done < count;)
    {
        const int n = std::min(count - done, monoMix.getNumSamples());
        monoMix.clear();
        renderRange(monoMix, 0, n);
        // The mean of both sides: a centred voice is as loud as on each side of a stereo output, and a
        // voice panned hard to one side is still heard.
        const float* left = monoMix.getReadPointer(0);
        const float* right = monoMix.getReadPointer(1);
        for (int i = 0; i < n; ++i)
            out[done + i] += 0.5f * (left[i] + right[i]);
        done += n;
    }
}

void SoundFontEngine::renderSf2Range(juce::AudioBuffer<float>& buffer, int start, int count)
{
    if (scratch.size() < 2)
        scratch.assign((size_t)(2 * maximumBlockSize), 0.0f);
    // A host block longer than announced is rendered in several pieces rather than growing the scratch
    // buffer.
    const int pieceLimit = (int)(scratch.size() / 2);

    int position = start;
    int remaining = count;
    while (remaining > 0)
    {
        // The glides belong to the channels, which the outgoing instrument no longer plays.
        const bool gliding = !renderingOutgoing && anyGlideRunning();
        int piece = std::min(remaining, pieceLimit);
        if (gliding)
            piece = std::min(piece, glidePieceLength);
        renderSf2Piece(buffer, position, piece);
        if (gliding)
            advanceGlides(piece);
        position += piece;
        remaining -= piece;
    }

    for (int channel = 2; channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, start, count);
}

bool SoundFontEngine::anyVoiceEffectsPending() const
{
    const int records = std::min((int)voiceEffects.size(), synth->voice_count);
    for (int i = 0; i < records; ++i)
    {
        const auto& effects = voiceEffects[(size_t)i];
        if (!effects.initialised)
            continue;
        if (!effects.envelopeOverride && effects.voiceFilter.crossfadeRemaining == 0 &&
            effects.voiceFilter.currentMode == FilterMode::off)
            continue;
        const auto& voice = synth->voices[i];
        if (voice.preset_index != -1 && voice.play_index == effects.boundPlayIndex)
            return true;
    }
    return false;
}

void SoundFontEngine::renderSf2Piece(juce::AudioBuffer<float>& buffer, int start, int count)
{
    float* outLeft = buffer.getWritePointer(0, start);
    float* outRight = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1, start) : nullptr;
    float* scratchLeft = scratch.data();
    float* scratchRight = scratch.data() + count;

    const bool ampNeutral = ampEnvelope.isNeutral();
    const FilterMode mode = effectiveFilterMode(filterType, cutoffHz, filterEnvelopeAmount);

    // Voices that send to the shared effects render on their own into this, then into the mix and the sends.
    // An outgoing instrument's fading voices stay dry: the effects run once per range, with the new one.
    const SendBuses* sends = !renderingOutgoing && count <= sendEffects.getCapacity() &&
                                     (int)voiceScratch.size() >= 2 * count
                                 ? sendEffects.beginRange(count)
                                 : nullptr;
    float* ownLeft = voiceScratch.data();
    float* ownRight = ownLeft + count;

    if (ampNeutral && mode == FilterMode::off && !anyVoiceEffectsPending())
    {
        std::memset(scratchLeft, 0, sizeof(float) * (size_t)(2 * count));
        for (int i = 0; i < synth->voice_count; ++i)
        {
            tsf_voice_slot& voice = synth->voices[i];
            if (voice.preset_index == -1)
                continue;
            if (sends != nullptr && sends->wants(voice.reverb_send, voice.chorus_send))
            {
                std::memset(ownLeft, 0, sizeof(float) * (size_t)(2 * count));
                const float toReverb = voice.reverb_send, toChorus = voice.chorus_send;
                tsf_voice_render(synth, &voice, ownLeft, count);
                sends->mixVoice(ownLeft, ownRight, scratchLeft, scratchRight, 0, count, toReverb, toChorus);
            }
            else
            {
                tsf_voice_render(synth, &voice, scratchLeft, count);
            }
            endInaudibleReleaseTail(voice);
        }
        juce::FloatVectorOperations::add(outLeft, scratchLeft, count);
        if (outRight != nullptr)
            juce::FloatVectorOperations::add(outRight, scratchRight, count);
        if (sends != nullptr)
            sendEffects.finishRange(outLeft, outRight, count);
        renderedNoteCounter = synth->note_on_counter;
        return;
    }

    if ((int)voiceEffects.size() < synth->voice_count)
        resizeVoiceEffects(synth->voice_count);

    const float staticG = filterCoefficientFor(cutoffHz, sampleRate);
    const float k = 1.0f / resonance;
    const bool cutoffFollowsEnvelope = mode != FilterMode::off && filterEnvelopeAmount != 0.0f;
    const int crossfadeLength = std::max(1, (int)(0.005 * sampleRate));
    static const std::array<float, chunkLength> unityGains = []
    {
        std::array<float, chunkLength> ones{};
        ones.fill(1.0f);
        return ones;
    }();
    const float* unity = unityGains.data();

    for (int i = 0; i < synth->voice_count; ++i)
    {
        auto& voice = synth->voices[i];
        if (voice.preset_index == -1)
            continue;
        auto& effects = voiceEffects[(size_t)i];

        if (effects.initialised && effects.boundPlayIndex == voice.play_index)
        {
            if (effects.settingsVersion != envelopeSettingsVersion)
                applyEnvelopeSettings(effects);
            if (mode != effects.voiceFilter.currentMode)
                effects.voiceFilter.startCrossfade(mode, crossfadeLength);
        }
        else
        {
            // A voice that was already sounding on the fast path fades into the filter like any other voice
            // when the filter is switched on, instead of jumping into it.
            const bool alreadySounding = tsf_played_before(voice.play_index, renderedNoteCounter);
            bindVoiceEffects(effects, voice.play_index, alreadySounding ? FilterMode::off : mode);
            // A note already sounding keeps its instrument's envelope: taking the user's envelope over now
            // would restart it from silence, a dropout on every held note when an amp control is touched.
            effects.overrideAllowed = !alreadySounding;
            if (alreadySounding && mode != FilterMode::off)
                effects.voiceFilter.startCrossfade(mode, crossfadeLength);
        }

        if (!ampNeutral && effects.overrideAllowed)
            effects.envelopeOverride = true;
        const bool override = effects.envelopeOverride;
        // A voice being stopped quickly (exclusive class, reset, preset change) keeps its 10 ms fade: parking
        // would hand it to the user's release and let it ring on.
        if (override && !voice.ended_quickly)
            parkSoundFontEnvelope(voice);

        if (!effects.releaseStarted && voice.amp_env.segment >= TSF_SEGMENT_RELEASE)
        {
            effects.amp.startRelease();
            effects.filter.startRelease();
            effects.releaseStarted = true;
        }

        std::memset(scratchLeft, 0, sizeof(float) * (size_t)(2 * count));
        const float toReverb = voice.reverb_send, toChorus = voice.chorus_send;
        tsf_voice_render(synth, &voice, scratchLeft, count);
        // A voice that feeds the shared effects is shaped into its own buffer first.
        const bool sending = sends != nullptr && sends->wants(toReverb, toChorus);
        float* const voiceLeft = sending ? ownLeft : outLeft;
        float* const voiceRight = sending ? ownRight : outRight;
        if (sending)
            std::memset(ownLeft, 0, sizeof(float) * (size_t)(2 * count));

        auto& f = effects.voiceFilter;
        float g = staticG;
        float a = 1.0f / ((k + g) * g + 1.0f);
        float lastFilterLevel = -1.0f;

        float ampLevels[chunkLength];
        float filterLevels[chunkLength];
        for (int chunkStart = 0; chunkStart < count; chunkStart += chunkLength)
        {
            const int n = std::min(chunkLength, count - chunkStart);
            advanceEnvelope(effects.amp, ampLevels, n);
            advanceEnvelope(effects.filter, filterLevels, n);
            const float* inLeft = scratchLeft + chunkStart;
            const float* inRight = scratchRight + chunkStart;
            float* left = voiceLeft + chunkStart;
            float* right = voiceRight != nullptr ? voiceRight + chunkStart : nullptr;

            if (f.isBypassed())
            {
                // Nothing to filter: only the gain, if the user's envelope shapes this voice.
                if (override)
                {
                    for (int j = 0; j < n; ++j)
                        left[j] += inLeft[j] * ampLevels[j];
                    if (right != nullptr)
                        for (int j = 0; j < n; ++j)
                            right[j] += inRight[j] * ampLevels[j];
                }
                else
                {
                    juce::FloatVectorOperations::add(left, inLeft, n);
                    if (right != nullptr)
                        juce::FloatVectorOperations::add(right, inRight, n);
                }
                continue;
            }

            bool steadyCutoff = !cutoffFollowsEnvelope;
            if (cutoffFollowsEnvelope && filterLevels[0] == filterLevels[n - 1] &&
                std::all_of(filterLevels, filterLevels + n, [&](float l) { return l == filterLevels[0]; }))
            {
                steadyCutoff = true;
                if (filterLevels[0] != lastFilterLevel)
                {
                    lastFilterLevel = filterLevels[0];
                    g = filterCoefficientFor(
                        cutoffHz * std::exp2((double)lastFilterLevel * filterEnvelopeAmount), sampleRate);
                    a = 1.0f / ((k + g) * g + 1.0f);
                }
            }
            if (steadyCutoff && f.crossfadeRemaining == 0)
            {
                const float* gains = override ? ampLevels : unity;
                // The engine renders a mono output through a stereo buffer, so both sides exist here.
                float* r = right;
                jassert(r != nullptr);
                switch (VoiceFilter::outputFor(f.currentMode))
                {
                case VoiceFilter::lowPassOut:
                    filterSteady<VoiceFilter::lowPassOut>(f, inLeft, inRight, left, r, gains, n, g, k, a);
                    break;
                case VoiceFilter::highPassOut:
                    filterSteady<VoiceFilter::highPassOut>(f, inLeft, inRight, left, r, gains, n, g, k, a);
                    break;
                case VoiceFilter::bandPassOut:
                    filterSteady<VoiceFilter::bandPassOut>(f, inLeft, inRight, left, r, gains, n, g, k, a);
                    break;
                default:
                    filterSteady<VoiceFilter::notchOut>(f, inLeft, inRight, left, r, gains, n, g, k, a);
                    break;
                }
                continue;
            }

            for (int j = 0; j < n; ++j)
            {
                const float gain = override ? ampLevels[j] : 1.0f;
                if (cutoffFollowsEnvelope && filterLevels[j] != lastFilterLevel)
                {
                    lastFilterLevel = filterLevels[j];
                    g = filterCoefficientFor(
                        cutoffHz * std::exp2((double)lastFilterLevel * filterEnvelopeAmount), sampleRate);
                    a = 1.0f / ((k + g) * g + 1.0f);
                }
                if (f.crossfadeRemaining > 0)
                    f.stepCrossfade();
                const float* w = f.weights;
                for (int c = 0; c < (right != nullptr ? 2 : 1); ++c)
                {
                    const float x = c == 0 ? inLeft[j] : inRight[j];
                    float& ic1 = f.ic1[c];
                    float& ic2 = f.ic2[c];
                    const float u = ((x - ic2) * g + ic1) * a;
                    ic1 = 2.0f * u - ic1;
                    const float v = g * u + ic2;
                    ic2 = 2.0f * v - ic2;
                    const float band = k * u;
                    const float y = v * w[VoiceFilter::lowPassOut] +
                                    (x - band - v) * w[VoiceFilter::highPassOut] +
                                    band * w[VoiceFilter::bandPassOut] +
                                    (x - band) * w[VoiceFilter::notchOut] + x * w[VoiceFilter::dryOut];
                    (c == 0 ? left : right)[j] += y * gain;
                }
            }
        }

        if (sending)
            sends->mixVoice(ownLeft, ownRight, outLeft, outRight, 0, count, toReverb, toChorus);

        if (override && effects.releaseStarted && effects.amp.isIdle())
            voice.preset_index = -1;
        else if (!override)
            endInaudibleReleaseTail(voice);
    }
    if (sends != nullptr)
        sendEffects.finishRange(outLeft, outRight, count);
    renderedNoteCounter = synth->note_on_counter;
}

void SoundFontEngine::applyEnvelopeSettings(Sf2VoiceEffects& effects) const
{
    const auto amp = adjustedAmpEnvelope(ampEnvelope);
    effects.amp.setParameters(amp.attack, amp.decay, amp.sustain, amp.release);
    effects.filter.setParameters(filterEnvelope.attack, filterEnvelope.decay, filterEnvelope.sustain,
                                 filterEnvelope.release);
    effects.settingsVersion = envelopeSettingsVersion;
}

void SoundFontEngine::bindVoiceEffects(Sf2VoiceEffects& effects, int playIndex, FilterMode mode) const
{
    effects.initialised = true;
    effects.boundPlayIndex = playIndex;
    effects.releaseStarted = false;
    effects.envelopeOverride = false;
    effects.overrideAllowed = true;
    effects.voiceFilter.resetTo(mode);
    for (auto* env : {&effects.amp, &effects.filter})
    {
        // A slot reused while its previous envelope still had a level must start the new note from silence.
        env->adsr.reset();
        env->level = 0.0f;
        env->setSampleRate(sampleRate);
    }
    applyEnvelopeSettings(effects);
    effects.amp.noteOn();
    effects.filter.noteOn();
}

uint64_t SoundFontEngine::computeEnvelopeReadout() const
{
    if (sfz != nullptr)
        return sfzEnvelopeReadout();
    if (synth == nullptr)
        return 0;

    uint64_t packed = 0;
    int newest = INT_MIN;
    for (int i = 0; i < synth->voice_count; ++i)
    {
        const auto& voice = synth->voices[i];
        if (voice.preset_index == -1 || (packed != 0 && tsf_played_before(voice.play_index, newest)))
            continue;
        newest = voice.play_index;
        const bool bound = i < (int)voiceEffects.size() && voiceEffects[(size_t)i].initialised &&
                           voiceEffects[(size_t)i].boundPlayIndex == voice.play_index;
        if (bound)
        {
            const auto& effects = voiceEffects[(size_t)i];
            const auto amp = effects.envelopeOverride ? effects.amp.readout() : instrumentReadout(voice);
            packed = packEnvelopeReadouts(amp, effects.filter.readout());
        }
        else
        {
            packed = packEnvelopeReadouts(instrumentReadout(voice), EnvelopeReadout{});
        }
    }
    return packed;
}

int SoundFontEngine::countActiveVoices() const
{
    if (sfz != nullptr)
        return sfzCountActiveVoices();
    if (synth == nullptr)
        return 0;
    int count = 0;
    for (int i = 0; i < synth->voice_count; ++i)
        count += synth->voices[i].preset_index != -1 ? 1 : 0;
    return count;
}
