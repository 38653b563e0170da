#pragma once

// The per-voice signal parts of an SFZ region: its envelopes, LFOs and filter. All inline and
// allocation-free; they run on the audio thread for every frame of a voice that uses them.

#include "sfz/SfzOpcodes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// Delay, attack (from a start level), hold, decay, sustain and release. The attack rises linearly; decay
// and release fall linearly in dB, 96 dB over their stated time (so a release from full level lasts
// exactly its time, and the voice ends when it is 96 dB down).
struct SfzEnvelope
{
    enum class Stage : uint8_t
    {
        idle,
        delay,
        attack,
        hold,
        decay,
        sustain,
        release
    };

    static constexpr float floorLevel = 1.5848932e-5f; // -96 dB

    Stage stage = Stage::idle;
    float level = 0.0f;
    float startLevel = 0.0f, sustainLevel = 1.0f;
    float attackRate = 0.0f;
    float decayFactor = -1.0f; // per sample; below 0: no decay stage
    float releaseSeconds = 0.0f, releaseFactor = 0.0f;
    int delayLeft = 0, holdFrames = 0, holdLeft = 0;
    double sampleRate = 44100.0;

    // The per-sample factor that falls 96 dB in `seconds`.
    static float fallFactor(double seconds, double rate)
    {
        return (float)std::exp(std::log((double)floorLevel) / std::max(1.0, seconds * rate));
    }

    // Times in seconds (negative ones count as 0), levels 0..1.
    void setup(double rate, float delay, float start, float attack, float hold, float decay, float sustain,
               float release)
    {
        sampleRate = rate > 0.0 ? rate : 44100.0;
        startLevel = std::clamp(start, 0.0f, 1.0f);
        sustainLevel = std::clamp(sustain, 0.0f, 1.0f);
        attackRate = attack > 0.0f ? (float)((1.0 - startLevel) / (attack * sampleRate)) : -1.0f;
        decayFactor = decay > 0.0f && sustainLevel < 1.0f ? fallFactor(decay, sampleRate) : -1.0f;
        setRelease(release);
        delayLeft = delay > 0.0f ? (int)std::lround(std::min(1.0e9, delay * sampleRate)) : 0;
        holdFrames = hold > 0.0f ? (int)std::lround(std::min(1.0e9, hold * sampleRate)) : 0;
    }

    // The release time, which a controller may still change until the release starts.
    void setRelease(float seconds)
    {
        releaseSeconds = std::max(0.0f, std::isfinite(seconds) ? seconds : 0.0f);
    }

    void noteOn()
    {
        if (delayLeft > 0)
        {
            stage = Stage::delay;
            level = 0.0f;
        }
        else
            beginAttack();
    }

    void noteOff()
    {
        if (stage == Stage::idle)
            return;
        if (releaseSeconds > 0.0f && stage != Stage::delay && level > floorLevel)
        {
            releaseFactor = fallFactor(releaseSeconds, sampleRate);
            stage = Stage::release;
        }
        else
            reset();
    }

    void reset()
    {
        stage = Stage::idle;
        level = 0.0f;
    }

    bool isActive() const { return stage != Stage::idle; }

    float next()
    {
        // The stage a sounding note spends most of its time in comes first.
        if (stage == Stage::sustain)
            return level = sustainLevel;
        switch (stage)
        {
        case Stage::idle:
            return 0.0f;
        case Stage::delay:
            if (--delayLeft <= 0)
                beginAttack();
            return level;
        case Stage::attack:
            level += attackRate;
            if (level >= 1.0f)
            {
                level = 1.0f;
                afterPeak();
            }
            return level;
        case Stage::hold:
            if (--holdLeft <= 0)
                afterHold();
            return level;
        case Stage::decay:
            level *= decayFactor;
            if (level <= sustainLevel || level <= floorLevel)
            {
                level = sustainLevel;
                stage = Stage::sustain;
            }
            return level;
        case Stage::sustain:
            level = sustainLevel;
            return level;
        case Stage::release:
            level *= releaseFactor;
            if (level <= floorLevel)
                reset();
            return level;
        }
        return level;
    }

  private:
    void beginAttack()
    {
        if (attackRate > 0.0f)
        {
            level = startLevel;
            stage = Stage::attack;
        }
        else
        {
            level = 1.0f;
            afterPeak();
            if (stage == Stage::sustain)
                level = sustainLevel;
        }
    }

    void afterPeak()
    {
        if (holdFrames > 0)
        {
            holdLeft = holdFrames;
            stage = Stage::hold;
        }
        else
            afterHold();
    }

    void afterHold() { stage = decayFactor > 0.0f ? Stage::decay : Stage::sustain; }
};

// A sine LFO with a delay and a fade-in, evaluated once per control block.
struct SfzLfo
{
    double phase = 0.0, increment = 0.0; // cycles, per frame
    int delayLeft = 0;
    float fadeStep = 1.0f, fade = 1.0f; // per frame after the delay
    float depth = 0.0f;                 // the region's own depth plus what controllers add, set by the voice
    bool running = false;

    // `runs`: the LFO has a frequency and a depth, its own or from a controller.
    void setup(const SfzLfoParams& p, double rate, bool runs)
    {
        running = runs && rate > 0.0;
        phase = 0.0;
        increment = rate > 0.0 ? p.freq / rate : 0.0;
        delayLeft = p.delay > 0.0f ? (int)std::lround(std::min(1.0e9, p.delay * rate)) : 0;
        fadeStep = p.fade > 0.0f ? (float)(1.0 / (p.fade * rate)) : 1.0f;
        fade = p.fade > 0.0f ? 0.0f : 1.0f;
        depth = running ? p.depth : 0.0f;
    }

    // Advances `frames` frames and returns the value in the depth's units.
    float advance(int frames)
    {
        if (!running)
            return 0.0f;
        if (delayLeft > 0)
        {
            delayLeft -= frames;
            return 0.0f;
        }
        fade = std::min(1.0f, fade + fadeStep * (float)frames);
        phase += increment * frames;
        phase -= std::floor(phase);
        return depth * fade * (float)std::sin(2.0 * 3.14159265358979323846 * phase);
    }
};

// The region's own filter: one-pole or state-variable (trapezoidal) two-pole, per stereo side.
struct SfzRegionFilter
{
    SfzFilterType type = SfzFilterType::lowPass2;
    float g = 0.0f, k = 1.41421356f, a = 1.0f; // a: 1 / (1 + g (g + k)), or g / (1 + g) for one pole
    float s1[2] = {}, s2[2] = {};

    void clear() { s1[0] = s1[1] = s2[0] = s2[1] = 0.0f; }

    // Resonance in dB above the flat (Butterworth) response.
    void setResonance(float resonanceDb)
    {
        const float q = 0.70710678f * std::pow(10.0f, std::clamp(resonanceDb, 0.0f, 40.0f) / 20.0f);
        k = 1.0f / q;
    }

    void setCutoff(double hz, double rate)
    {
        const double upper = 0.49 * rate;
        const double fc = std::clamp(hz, 5.0, upper);
        g = (float)std::tan(3.14159265358979323846 * fc / rate);
        if (type == SfzFilterType::lowPass1 || type == SfzFilterType::highPass1)
            a = g / (1.0f + g);
        else
            a = 1.0f / (1.0f + g * (g + k));
    }

    float process(int c, float x)
    {
        switch (type)
        {
        case SfzFilterType::lowPass1:
        case SfzFilterType::highPass1:
        {
            const float v = (x - s1[c]) * a;
            const float low = v + s1[c];
            s1[c] = low + v;
            return type == SfzFilterType::lowPass1 ? low : x - low;
        }
        default:
        {
            const float high = (x - (g + k) * s1[c] - s2[c]) * a;
            const float band = g * high + s1[c];
            s1[c] = g * high + band;
            const float low = g * band + s2[c];
            s2[c] = g * band + low;
            switch (type)
            {
            case SfzFilterType::highPass2:
                return high;
            case SfzFilterType::bandPass2:
                return k * band;
            case SfzFilterType::bandReject2:
                return x - k * band;
            default:
                return low;
            }
        }
        }
    }
};
