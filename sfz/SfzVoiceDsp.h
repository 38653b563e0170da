#pragma once

// The per-voice signal parts of an SFZ region: its envelopes, LFOs and filter. All inline and
// allocation-free; they run on the audio thread for every frame of a voice that uses them.

#include "core/CubicInterpolation.h"
#include "core/PrewarpedTan.h"

#include "sfz/SfzOpcodes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

// The four-point cubic through s0..s3, at fraction between s1 and s2.
inline float sfzCubic(float s0, float s1, float s2, float s3, float fraction)
{
    return cubicInterpolate(s0, s1, s2, s3, fraction);
}

// The cubic for a run of frames of one channel, at index[j] + fraction[j]; frames index[j] - 1 to
// index[j] + 2 must all be there. Four frames at a time with SSE2, each lane computed as sfzCubic computes
// it, so both paths give the same samples.
inline void sfzCubicRun(const float* frames, const int* index, const float* fraction, float* out, int count)
{
    int j = 0;
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps(0.5f), twoAndHalf = _mm_set1_ps(2.5f), two = _mm_set1_ps(2.0f),
                 oneAndHalf = _mm_set1_ps(1.5f);
    for (; j + 4 <= count; j += 4)
    {
        __m128 s0 = _mm_loadu_ps(frames + index[j] - 1), s1 = _mm_loadu_ps(frames + index[j + 1] - 1),
               s2 = _mm_loadu_ps(frames + index[j + 2] - 1), s3 = _mm_loadu_ps(frames + index[j + 3] - 1);
        _MM_TRANSPOSE4_PS(s0, s1, s2, s3); // from four frames' points to each point of four frames
        const __m128 f = _mm_loadu_ps(fraction + j);
        const __m128 c1 = _mm_mul_ps(half, _mm_sub_ps(s2, s0));
        const __m128 c2 = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(s0, _mm_mul_ps(twoAndHalf, s1)), _mm_mul_ps(two, s2)),
                                     _mm_mul_ps(half, s3));
        const __m128 c3 =
            _mm_add_ps(_mm_mul_ps(half, _mm_sub_ps(s3, s0)), _mm_mul_ps(oneAndHalf, _mm_sub_ps(s1, s2)));
        const __m128 y = _mm_add_ps(
            _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, f), c2), f), c1), f), s1);
        _mm_storeu_ps(out + j, y);
    }
#endif
    for (; j < count; ++j)
    {
        const float* p = frames + index[j] - 1;
        out[j] = sfzCubic(p[0], p[1], p[2], p[3], fraction[j]);
    }
}

// sin(2 pi x) for a phase x in 0..1, by an odd polynomial (within 1e-7): LFOs need speed, not the last digit.
inline float sfzSineOfPhase(double x)
{
    double whole = x - (double)(int64_t)x; // the phase within its cycle, without a call to floor
    if (whole < 0.0)
        whole += 1.0;
    float u = (float)whole - 0.5f; // -0.5..0.5, where the sine is the negated one
    if (u > 0.25f)
        u = 0.5f - u;
    else if (u < -0.25f)
        u = -0.5f - u;
    const float y = 6.28318531f * u, y2 = y * y;
    return -y * (1.0f + y2 * (-1.0f / 6.0f +
                              y2 * (1.0f / 120.0f +
                                    y2 * (-1.0f / 5040.0f + y2 * (1.0f / 362880.0f - y2 / 39916800.0f)))));
}

// The phase's whole cycles (its floor) without a call: SSE2 alone has no rounding instruction.
inline double wholeCycles(double phase)
{
    if (!(std::abs(phase) < 9.0e18))
        return std::floor(phase);
    const double whole = (double)(int64_t)phase;
    return whole > phase ? whole - 1.0 : whole;
}

// A segment's bend: 0 straight, above 0 slow then fast, below 0 fast then slow; x and the result in 0..1.
inline float sfzShaped(float x, float shape)
{
    x = std::clamp(x, 0.0f, 1.0f);
    if (shape == 0.0f)
        return x;
    return shape > 0.0f ? std::pow(x, 1.0f + shape) : 1.0f - std::pow(1.0f - x, 1.0f - shape);
}

// Delay, attack (from a start level), hold, decay, sustain and release. The attack rises linearly; decay
// and release fall linearly in dB, by a factor of e^-9 (about 78 dB) over their stated time, and the voice
// ends when it is 80 dB down. A shape bends a segment (the decay and release along their fall in dB).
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

    static constexpr float floorLevel = 1.0e-4f; // -80 dB
    static constexpr double fallPerTime = -9.0;  // natural log of the fall over a stated time

    Stage stage = Stage::idle;
    float level = 0.0f;
    float startLevel = 0.0f, sustainLevel = 1.0f;
    float attackRate = 0.0f;
    float decayFactor = -1.0f; // per sample; below 0: no decay stage
    float releaseSeconds = 0.0f, releaseFactor = 0.0f;
    float attackSeconds = 0.0f, decaySeconds = 0.0f;
    int delayLeft = 0, holdFrames = 0, holdLeft = 0;
    double sampleRate = 44100.0;

    float attackShape = 0.0f, decayShape = 0.0f, releaseShape = 0.0f;
    // Shaped segments run on their progress (0..1) from the level they started at.
    float progress = 0.0f, progressStep = 0.0f, segmentFrom = 1.0f;

    // The per-sample factor that falls by e^-9 in `seconds`.
    static float fallFactor(double seconds, double rate)
    {
        return (float)std::exp(fallPerTime / std::max(1.0, seconds * rate));
    }

    void setShapes(float attack, float decay, float release)
    {
        attackShape = attack;
        decayShape = decay;
        releaseShape = release;
    }

    // New times for a sounding note (ampeg_dynamic): the stages to come and the one running take them.
    void retime(float attack, float decay, float sustain, float release)
    {
        const float start = startLevel;
        sustainLevel = std::clamp(sustain, 0.0f, 1.0f);
        attackRate = attack > 0.0f ? (float)((1.0 - start) / (attack * sampleRate)) : -1.0f;
        decayFactor = decay > 0.0f && sustainLevel < 1.0f ? fallFactor(decay, sampleRate) : -1.0f;
        decaySeconds = decay;
        attackSeconds = attack;
        setRelease(release);
        if (stage == Stage::attack && attackRate <= 0.0f)
        {
            level = 1.0f;
            afterPeak();
        }
        else if (stage == Stage::decay && decayFactor <= 0.0f)
            stage = Stage::sustain;
        else if (stage == Stage::release)
            releaseFactor = fallFactor(std::max(0.001f, releaseSeconds), sampleRate);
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
        attackSeconds = attack;
        decaySeconds = decay;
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
            beginShaped(releaseShape, releaseSeconds);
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

    // `frames` frames on, as that many calls of next() would leave it; a held sustain at once.
    void advance(int frames)
    {
        if (stage == Stage::sustain || stage == Stage::idle)
        {
            if (frames > 0)
                next();
            return;
        }
        for (int j = 0; j < frames; ++j)
            next();
    }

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
            if (attackShape != 0.0f)
                level = shapedRise();
            else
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
            if (decayShape != 0.0f)
                level = shapedFall(decayShape, decayFactor);
            else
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
            if (releaseShape != 0.0f)
                level = shapedFall(releaseShape, releaseFactor);
            else
                level *= releaseFactor;
            if (level <= floorLevel)
                reset();
            return level;
        }
        return level;
    }

  private:
    void beginShaped(float shape, float seconds)
    {
        segmentFrom = level;
        progress = 0.0f;
        progressStep = shape != 0.0f ? (float)(1.0 / std::max(1.0, (double)seconds * sampleRate)) : 0.0f;
    }

    // Shaped segments are rare: they stay out of the voice loop's own code.
    [[gnu::noinline]] float shapedRise()
    {
        progress += progressStep;
        return progress >= 1.0f ? 1.0f : startLevel + (1.0f - startLevel) * sfzShaped(progress, attackShape);
    }

    // A fall of e^-9 over the segment's time, bent along its course in dB.
    [[gnu::noinline]] float shapedFall(float shape, float factor)
    {
        if (progress >= 1.0f)
            return level * factor; // past its time the fall goes on at the straight rate
        progress += progressStep;
        return segmentFrom * (float)std::exp(fallPerTime * sfzShaped(progress, shape));
    }

    void beginAttack()
    {
        if (attackRate > 0.0f)
        {
            level = startLevel;
            stage = Stage::attack;
            beginShaped(attackShape, attackSeconds);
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

    void afterHold()
    {
        stage = decayFactor > 0.0f ? Stage::decay : Stage::sustain;
        if (stage == Stage::decay)
            beginShaped(decayShape, decaySeconds);
    }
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
        phase -= wholeCycles(phase);
        const float sine = phase == aheadPhase ? aheadSine : sfzSineOfPhase(phase);
        // The next call's sine now, by the same steps: a block's frames wait for their pitch and the pitch
        // for this sine, but a sine worked out a block early is ready before they ask.
        aheadPhase = phase + increment * frames;
        aheadPhase -= wholeCycles(aheadPhase);
        aheadSine = sfzSineOfPhase(aheadPhase);
        return depth * fade * sine;
    }

  private:
    double aheadPhase = -1.0; // never a phase: the first call works its sine out
    float aheadSine = 0.0f;
};

// Two floats the compiler keeps in one vector register: a stereo frame, left and right.
typedef float SfzStereoPair __attribute__((vector_size(8)));

// The region's own filter: one-pole or state-variable (trapezoidal) two-pole, both stereo sides in one
// vector.
struct SfzRegionFilter
{
    using Pair = SfzStereoPair;
    SfzFilterType type = SfzFilterType::lowPass2;
    float g = 0.0f, k = 1.41421356f, a = 1.0f; // a: 1 / (1 + g (g + k)), or g / (1 + g) for one pole
    Pair s1 = {0.0f, 0.0f}, s2 = {0.0f, 0.0f};

    void clear() { s1 = s2 = Pair{0.0f, 0.0f}; }

    // Resonance in dB above the flat (Butterworth) response.
    void setResonance(float resonanceDb)
    {
        const float q = 0.70710678f * std::pow(10.0f, std::clamp(resonanceDb, 0.0f, 40.0f) / 20.0f);
        k = 1.0f / q;
        stepsReady = false;
    }

    void setCutoff(double hz, double rate)
    {
        const double upper = 0.49 * rate;
        const double fc = std::clamp(hz, 5.0, upper);
        double num, den;
        prewarpedTan(fc / rate, num, den);
        g = (float)(num / den);
        if (type == SfzFilterType::lowPass1 || type == SfzFilterType::highPass1)
            a = g / (1.0f + g);
        else
            a = 1.0f / (1.0f + g * (g + k));
        stepsReady = false;
    }

    // Filters a block of frames in place; the coefficients hold across it.
    void process(float* left, float* right, int count)
    {
        switch (type)
        {
        case SfzFilterType::lowPass1:
            onePole<true>(left, right, count);
            break;
        case SfzFilterType::highPass1:
            onePole<false>(left, right, count);
            break;
        case SfzFilterType::highPass2:
            twoPole<SfzFilterType::highPass2>(left, right, count);
            break;
        case SfzFilterType::bandPass2:
            twoPole<SfzFilterType::bandPass2>(left, right, count);
            break;
        case SfzFilterType::bandReject2:
            twoPole<SfzFilterType::bandReject2>(left, right, count);
            break;
        default:
            twoPole<SfzFilterType::lowPass2>(left, right, count);
            break;
        }
    }

  private:
    // The recurrences written as the next state straight from the present one and the input, so a frame
    // waits on one multiply and two adds of the last rather than on the whole chain of the filter's steps.
    template <bool lowPass> void onePole(float* left, float* right, int count)
    {
        // low = a x + (1 - a) z; z' = 2 a x + (1 - 2 a) z
        const float a = this->a, keep = 1.0f - a, twiceA = 2.0f * a, twiceKeep = 1.0f - 2.0f * a;
        Pair z = s1;
        for (int i = 0; i < count; ++i)
        {
            const Pair x = {left[i], right[i]};
            const Pair low = a * x + keep * z;
            z = twiceA * x + twiceKeep * z;
            const Pair y = lowPass ? low : x - low;
            left[i] = y[0];
            right[i] = y[1];
        }
        s1 = z;
    }

    // high = a x - a (g + k) z1 - a z2, band = g high + z1, low = g band + z2; z1' = 2 band - z1,
    // z2' = 2 low - z2: per side the states step as z' = N z + V x. Both states of both sides sit in one
    // vector (z1 left, z1 right, z2 left, z2 right), and band and low are the means of old and new states.
    // The states four frames on come straight from the present ones, so the frames between wait on nothing.
    typedef float Quad __attribute__((vector_size(16)));
    struct Steps
    {
        // N, N^2 and N^4 as what each lane takes from its own state and from the other one.
        Quad own1, other1, own2, other2, own4, other4;
        // What an input contributes to the states 1, 2, 3 and 4 frames later: V, N V, N^2 V, N^3 V.
        Quad v, nv, n2v, n3v;
    };
    Steps steps;
    bool stepsReady = false; // made for the present coefficients

    static Quad swapped(const Quad& z) { return __builtin_shufflevector(z, z, 2, 3, 0, 1); }

    // The steps from g, k and a, once per change of the coefficients.
    void makeSteps()
    {
        struct Matrix
        {
            float m11, m12, m21, m22;
            Matrix operator*(const Matrix& o) const
            {
                return {m11 * o.m11 + m12 * o.m21, m11 * o.m12 + m12 * o.m22, m21 * o.m11 + m22 * o.m21,
                        m21 * o.m12 + m22 * o.m22};
            }
            Quad own() const { return Quad{m11, m11, m22, m22}; }
            Quad other() const { return Quad{m12, m12, m21, m21}; }
            Quad operator*(const Quad& z) const { return own() * z + other() * swapped(z); }
        };
        const float bx = g * a, b1 = 1.0f - g * a * (g + k), b2 = -g * a;
        const float lx = g * bx, l1 = g * b1, l2 = 1.0f + g * b2;
        const Matrix n1 = {2.0f * b1 - 1.0f, 2.0f * b2, 2.0f * l1, 2.0f * l2 - 1.0f};
        const Matrix n2 = n1 * n1, n4 = n2 * n2;
        steps.own1 = n1.own();
        steps.other1 = n1.other();
        steps.own2 = n2.own();
        steps.other2 = n2.other();
        steps.own4 = n4.own();
        steps.other4 = n4.other();
        steps.v = Quad{2.0f * bx, 2.0f * bx, 2.0f * lx, 2.0f * lx};
        steps.nv = n1 * steps.v;
        steps.n2v = n2 * steps.v;
        steps.n3v = n1 * steps.n2v;
        stepsReady = true;
    }

    template <SfzFilterType output> void twoPole(float* left, float* right, int count)
    {
        if (!stepsReady)
            makeSteps();
        const Steps t = steps; // a local: the stores below may not alias it
        const float k = this->k;
        // The output from the input, band and low, for a frame or four.
        const auto shape = [k](const auto& x, const auto& band, const auto& low)
        {
            if constexpr (output == SfzFilterType::highPass2)
                return x - k * band - low;
            else if constexpr (output == SfzFilterType::bandPass2)
                return k * band;
            else if constexpr (output == SfzFilterType::bandReject2)
                return x - k * band;
            else
                return low;
        };
        Quad z = {s1[0], s1[1], s2[0], s2[1]};
        int i = 0;
        // Four frames at a time, read and written as one vector per side, as the passes before and after
        // this one read and write them.
        for (; i + 4 <= count; i += 4)
        {
            Quad inLeft, inRight;
            std::memcpy(&inLeft, left + i, sizeof(Quad));
            std::memcpy(&inRight, right + i, sizeof(Quad));
            const Quad x0 = __builtin_shufflevector(inLeft, inRight, 0, 4, 0, 4),
                       x1 = __builtin_shufflevector(inLeft, inRight, 1, 5, 1, 5),
                       x2 = __builtin_shufflevector(inLeft, inRight, 2, 6, 2, 6),
                       x3 = __builtin_shufflevector(inLeft, inRight, 3, 7, 3, 7);
            const Quad across = swapped(z);
            const Quad z1 = t.v * x0 + (t.own1 * z + t.other1 * across);
            const Quad z2 = (t.nv * x0 + t.v * x1) + (t.own2 * z + t.other2 * across);
            const Quad z3 = t.v * x2 + (t.own1 * z2 + t.other1 * swapped(z2));
            const Quad z4 =
                ((t.n3v * x0 + t.n2v * x1) + (t.nv * x2 + t.v * x3)) + (t.own4 * z + t.other4 * across);
            // Each frame's band and low (left, right, left, right), then gathered by side.
            const Quad m0 = 0.5f * (z + z1), m1 = 0.5f * (z1 + z2), m2 = 0.5f * (z2 + z3),
                       m3 = 0.5f * (z3 + z4);
            const Quad band01 = __builtin_shufflevector(m0, m1, 0, 4, 1, 5),
                       band23 = __builtin_shufflevector(m2, m3, 0, 4, 1, 5),
                       low01 = __builtin_shufflevector(m0, m1, 2, 6, 3, 7),
                       low23 = __builtin_shufflevector(m2, m3, 2, 6, 3, 7);
            const Quad outLeft = shape(inLeft, __builtin_shufflevector(band01, band23, 0, 1, 4, 5),
                                       __builtin_shufflevector(low01, low23, 0, 1, 4, 5));
            const Quad outRight = shape(inRight, __builtin_shufflevector(band01, band23, 2, 3, 6, 7),
                                        __builtin_shufflevector(low01, low23, 2, 3, 6, 7));
            std::memcpy(left + i, &outLeft, sizeof(Quad));
            std::memcpy(right + i, &outRight, sizeof(Quad));
            z = z4;
        }
        for (; i < count; ++i)
        {
            const Quad next =
                t.v * Quad{left[i], right[i], left[i], right[i]} + (t.own1 * z + t.other1 * swapped(z));
            const Quad mean = 0.5f * (z + next);
            left[i] = shape(left[i], mean[0], mean[2]);
            right[i] = shape(right[i], mean[1], mean[3]);
            z = next;
        }
        s1 = Pair{z[0], z[1]};
        s2 = Pair{z[2], z[3]};
    }
};

// An SFZ v2 LFO: one of several waves, with a start phase, a delay and a fade-in; its speed may follow a
// controller and another LFO. Evaluated once per control block; its output is -1..1 times the fade.
struct SfzFlexLfo
{
    double phase = 0.0;
    float freq = 0.0f; // Hz, with what controllers add
    int wave = 0;
    int delayLeft = 0;
    float fade = 1.0f, fadeStep = 1.0f;
    float value = 0.0f; // the last output
    float held = 0.0f;  // the random wave's present step
    uint32_t noise = 1;
    bool running = false;

    void setup(const SfzFlexLfoParams& p, float frequency, float delaySeconds, float fadeSeconds, double rate,
               uint32_t seed)
    {
        running = rate > 0.0;
        phase = p.phase;
        freq = frequency;
        wave = p.wave;
        delayLeft = delaySeconds > 0.0f ? (int)std::lround(std::min(1.0e9, delaySeconds * rate)) : 0;
        fadeStep = fadeSeconds > 0.0f ? (float)(1.0 / (fadeSeconds * rate)) : 1.0f;
        fade = fadeSeconds > 0.0f ? 0.0f : 1.0f;
        noise = seed | 1u;
        held = nextNoise();
        value = 0.0f;
    }

    float nextNoise()
    {
        noise = noise * 1664525u + 1013904223u;
        return (float)(noise >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }

    // The wave at the present phase.
    float shape() const
    {
        const float x = (float)phase;
        switch (wave)
        {
        case 0:
            return x < 0.25f ? 4.0f * x : x < 0.75f ? 2.0f - 4.0f * x : 4.0f * x - 4.0f;
        case 2:
            return x < 0.75f ? 1.0f : -1.0f;
        case 3:
            return x < 0.5f ? 1.0f : -1.0f;
        case 4:
            return x < 0.25f ? 1.0f : -1.0f;
        case 5:
            return x < 0.125f ? 1.0f : -1.0f;
        case 6:
            return 2.0f * x - 1.0f;
        case 7:
            return 1.0f - 2.0f * x;
        case 12:
            return held;
        default:
            return sfzSineOfPhase(phase);
        }
    }

    // Advances `frames` frames at `hz` and returns the output.
    float advance(int frames, float hz, double rate)
    {
        if (!running)
            return value = 0.0f;
        if (delayLeft > 0)
        {
            delayLeft -= frames;
            return value = 0.0f;
        }
        fade = std::min(1.0f, fade + fadeStep * (float)frames);
        phase += std::clamp((double)hz, 0.0, 0.25 * rate) / rate * frames;
        if (phase >= 1.0)
        {
            phase -= wholeCycles(phase);
            if (wave == 12)
                held = nextNoise();
        }
        return value = fade * shape();
    }
};

// An SFZ v2 flex envelope: from point 0, each point reached over its time along its shape, held at the
// sustain point while the key is down, then on to the last point. Evaluated once per control block.
struct SfzFlexEg
{
    // Its own copy: controllers may have moved the points' times and levels when the note started.
    SfzFlexEgParams params;
    bool ready = false;
    int point = 0;      // the point being reached
    float level = 0.0f; // now
    float from = 0.0f;  // where the segment started
    float progress = 0.0f;
    bool released = false;
    double rate = 44100.0;

    void setup(const SfzFlexEgParams& p, double sampleRate)
    {
        params = p;
        ready = true;
        rate = sampleRate > 0.0 ? sampleRate : 44100.0;
        point = 0;
        level = from = p.points > 0 ? p.level[0] : 0.0f;
        progress = 0.0f;
        released = false;
        point = 1;
    }

    void release() { released = true; }

    float advance(int frames)
    {
        if (!ready)
            return 0.0f;
        const auto& p = params;
        // Waiting at the sustain point while the key is down, or at the end.
        while (point < p.points)
        {
            if (!released && p.sustain >= 0 && point - 1 == p.sustain)
                return level;
            const float seconds = p.time[point];
            if (seconds <= 0.0f)
            {
                level = from = p.level[point];
                progress = 0.0f;
                ++point;
                continue;
            }
            progress += (float)(frames / (seconds * rate));
            if (progress >= 1.0f)
            {
                level = from = p.level[point];
                progress = 0.0f;
                ++point;
                return level;
            }
            level = from + (p.level[point] - from) * sfzShaped(progress, p.shape[point]);
            return level;
        }
        return level;
    }
};

// Three peaking bands (bandwidth in octaves), as biquads running both stereo sides in one vector.
struct SfzVoiceEq
{
    using Pair = SfzStereoPair;
    struct Band
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        Pair z1 = {0.0f, 0.0f}, z2 = {0.0f, 0.0f};
        bool active = false;
        float hz = -1.0f, octaves = -1.0f, gainDb = 0.0f; // what the coefficients were made for
        double rate = 0.0;
    };
    Band bands[sfzEqBands];

    void clear()
    {
        for (auto& band : bands)
            band.z1 = band.z2 = Pair{0.0f, 0.0f};
    }

    void set(int index, float hz, float octaves, float gainDb, double rate)
    {
        auto& band = bands[index];
        band.active = gainDb != 0.0f && hz > 0.0f;
        // Modulation moves a band by small steps: one under a hundredth of a dB or a cent is no change.
        if (!band.active ||
            (std::abs(gainDb - band.gainDb) < 0.01f && std::abs(hz - band.hz) < 0.0006f * hz &&
             octaves == band.octaves && rate == band.rate))
            return;
        band.rate = rate;
        band.hz = hz;
        band.octaves = octaves;
        band.gainDb = gainDb;
        const double fc = std::clamp((double)hz, 10.0, 0.45 * rate);
        const double w = 2.0 * 3.14159265358979323846 * fc / rate;
        const double a = std::pow(10.0, std::clamp((double)gainDb, -96.0, 24.0) / 40.0);
        const double bw = std::clamp((double)octaves, 0.01, 4.0);
        const double alpha = std::sin(w) * std::sinh(0.34657359 * bw * w / std::sin(w)); // ln 2 / 2
        const double norm = 1.0 / (1.0 + alpha / a);
        band.b0 = (float)((1.0 + alpha * a) * norm);
        band.b1 = band.a1 = (float)(-2.0 * std::cos(w) * norm);
        band.b2 = (float)((1.0 - alpha * a) * norm);
        band.a2 = (float)((1.0 - alpha / a) * norm);
    }

    // Runs a block of frames through the active bands in place, one band over the whole block at a time.
    void process(float* left, float* right, int count)
    {
        for (auto& band : bands)
        {
            if (!band.active)
                continue;
            Pair z1 = band.z1, z2 = band.z2;
            const float b0 = band.b0, b1 = band.b1, b2 = band.b2, a1 = band.a1, a2 = band.a2;
            for (int i = 0; i < count; ++i)
            {
                const Pair x = {left[i], right[i]};
                const Pair y = b0 * x + z1;
                z1 = b1 * x - a1 * y + z2;
                z2 = b2 * x - a2 * y;
                left[i] = y[0];
                right[i] = y[1];
            }
            band.z1 = z1;
            band.z2 = z2;
        }
    }
};
