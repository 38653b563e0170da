// SF2 voices: note-on and slot allocation, envelopes, and the per-voice renderer.

#include "core/PrewarpedTan.h"
#include "sf2/tsf.h"
#include "sf2/tsf_voice_kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace
{
constexpr int renderBlockFrames = 64;
// A voice that nothing moves takes sub-blocks this long: each would find it as the last left it.
constexpr int steadyBlockFrames = 256;
// The longest an LFO advances in one step: its triangle folds back at most once within it.
constexpr int lfoStepFrames = 64;
// A moving cutoff that has gone less than this far from the one the filter's coefficients were made for
// keeps them: far below what an ear can tell, and a slow envelope or sweep skips most blocks' updates.
constexpr double cutoffStepCents = 0.5;
constexpr int sustainForever = 2147483647;
constexpr int doneCount = 134217727;     // 2^27 - 1
// Decay and release fall 96 dB (full scale to silence) over their stated time: ln(10^(-96/20)).
constexpr float decayExponent = -11.052408f;

// Seconds to whole samples, truncated; saturates instead of overflowing on absurd lengths.
int secondsToSamples(double seconds, double rate)
{
    const double n = seconds * rate;
    if (!(n > 0.0))
        return 0;
    if (n >= (double)INT_MAX)
        return INT_MAX;
    return (int)n;
}

// 2^x for what moves every block (pitch, cutoff, gain): 2^(i/64) from a table times a short series for the
// rest, as exact as the library's own to within a few units in the last place, at a fraction of its cost.
struct Exp2Steps
{
    double step[64];
    Exp2Steps()
    {
        for (int i = 0; i < 64; ++i)
            step[i] = std::exp2(i / 64.0);
    }
};
const Exp2Steps exp2Steps;

double blockExp2(double x)
{
    if (!(x > -1000.0 && x < 1000.0))
        return std::exp2(x); // NaN, infinities and the far ends keep the library's answers
    const double scaled = x * 64.0;
    int n = (int)scaled;
    if ((double)n > scaled)
        --n;
    const double r = (scaled - (double)n) * (0.69314718055994530942 / 64.0); // [0, ln 2 / 64)
    // e^r to r^6, summed in pairs (Estrin) so the terms do not wait for one another.
    const double r2 = r * r;
    const double series = ((1.0 + r) + r2 * (1.0 / 2.0 + r * (1.0 / 6.0))) +
                          (r2 * r2) * ((1.0 / 24.0 + r * (1.0 / 120.0)) + r2 * (1.0 / 720.0));
    // 2^(n / 64 rounded down) as the bits of a double; n / 64 stays well inside the exponent's range here.
    const uint64_t bits = (uint64_t)(1023 + (n >> 6)) << 52;
    double whole;
    std::memcpy(&whole, &bits, sizeof whole);
    return whole * exp2Steps.step[n & 63] * series;
}

// A gain in dB as a factor; silence below -100 dB.
float blockGainOf(float db)
{
    return db > -100.0f ? (float)blockExp2((double)db * (0.05 * 3.32192809488736234787)) : 0.0f;
}

// Key-scaled hold/decay arrive in timecents; below -10000 they vanish.
float keyedTimecentsToSeconds(float timecents)
{
    return timecents < -10000.0f ? 0.0f : std::pow(2.0f, timecents / 1200.0f);
}

void setLowpassCutoff(tsf_lowpass_state& filter, double cutoffCents, double rate)
{
    filter.cents = cutoffCents;
    if (cutoffCents > 13500.0)
    {
        filter.active = false;
        return;
    }
    // Products, not quotients, on the way from the cents to the coefficients: a division is the slowest step.
    const double f = blockExp2(cutoffCents * (1.0 / 1200.0)) * (8.176 / rate);
    filter.active = f < 0.499;
    if (!filter.active)
        return;
    // With k = n / d: 1 / (1 + k/Q + k^2) = d^2 / (d^2 + n·d/Q + n^2), one division for all four.
    double n, d;
    prewarpedTan(f, n, d);
    const double nn = n * n, dd = d * d, nd = n * d * filter.q_inverse;
    const double norm = 1.0 / (dd + nd + nn);
    filter.a0 = nn * norm * filter.gain;
    filter.a1 = 2.0 * filter.a0;
    filter.b1 = 2.0 * (nn - dd) * norm;
    filter.b2 = (dd - nd + nn) * norm;
}

// Q in centibels is the height of the resonant peak over the pass band. The quality factor whose peak is
// that high: for a peak P (linear), Q^2 = (P^2 + P·sqrt(P^2 - 1)) / 2, so 0 cB is the flat 1/sqrt(2). The
// pass band drops by half the peak in dB, so a resonant patch keeps about its level.
void setResonance(tsf_lowpass_state& filter, int filterQ)
{
    const double peakDb = filterQ / 10.0;
    const double p = std::pow(10.0, peakDb / 20.0);
    const double q = std::sqrt((p * p + p * std::sqrt(p * p - 1.0)) / 2.0);
    filter.q_inverse = 1.0 / q;
    filter.gain = std::pow(10.0, -peakDb / 40.0);
}

// delayOffset in timecents and frequencyOffset in cents come from the modulators.
void startLfo(tsf_lfo_state& lfo, float delaySeconds, int frequencyCents, float delayOffset,
              float frequencyOffset, float rate)
{
    if (delayOffset != 0.0f)
        delaySeconds *= std::exp2(delayOffset / 1200.0f);
    lfo.samples_until_start = secondsToSamples(delaySeconds, rate);
    lfo.level = 0.0f;
    lfo.delta = std::pow(2.0f, (frequencyCents + frequencyOffset) / 1200.0f) * 8.176f * 4.0f / rate;
}

// The envelope's parameters are already in env.params (the region's, moved by the modulators).
void startEnvelope(tsf_envelope_state& env, int key, int velocity, bool amplitude, float rate)
{
    const tsf_envelope_params params = env.params;
    if (params.key_to_hold != 0.0f)
        env.params.hold = keyedTimecentsToSeconds(params.hold + (60 - key) * params.key_to_hold);
    if (params.key_to_decay != 0.0f)
        env.params.decay = keyedTimecentsToSeconds(params.decay + (60 - key) * params.key_to_decay);
    env.is_amplitude = amplitude;
    env.velocity = (int16_t)velocity;
    env.segment = TSF_SEGMENT_NONE;
    tsf_voice_envelope_nextsegment(&env, TSF_SEGMENT_NONE, rate);
}

// slope^frames of an exponential segment, kept for the next block: within one call the slope and the block
// length rarely change, and the power is the costly part of a block's bookkeeping.
struct SlopePower
{
    float slope = 0.0f;
    int frames = 0;
    float power = 1.0f;

    float of(float s, int n)
    {
        if (s != slope || n != frames)
        {
            slope = s;
            frames = n;
            // By squaring, in double precision: exact to far below the float's last place, without a
            // library call.
            double base = s, result = 1.0;
            for (int e = n; e > 0; e >>= 1)
            {
                if ((e & 1) != 0)
                    result *= base;
                base *= base;
            }
            power = (float)result;
        }
        return power;
    }
};

// A modulation envelope rises along a convex curve: 1 + (5/12)·log10(t), the mirror image of the concave
// velocity law, so a sweep is half way up after about 6% of its attack time.
float convexAttack(float phase)
{
    if (phase >= 1.0f)
        return 1.0f;
    if (phase <= 0.003981f)
        return 0.0f;
    return 1.0f + (5.0f / 12.0f) * std::log10(phase);
}

TSF_ALWAYS_INLINE void advanceEnvelope(tsf_envelope_state& env, int frames, float rate, SlopePower& slopePower)
{
    // A sustain segment holds until a release; it never times out on its own.
    if (env.segment == TSF_SEGMENT_SUSTAIN)
        return;
    if (env.segment == TSF_SEGMENT_ATTACK && !env.is_amplitude)
    {
        env.attack_phase += env.slope * (float)frames;
        env.level = convexAttack(env.attack_phase);
    }
    else if (env.slope != 0.0f)
    {
        if (env.exponential)
            env.level *= slopePower.of(env.slope, frames);
        else
            env.level += env.slope * (float)frames;
    }
    env.samples_until_next -= frames;
    if (env.samples_until_next <= 0)
        tsf_voice_envelope_nextsegment(&env, env.segment, rate);
}

void advanceLfo(tsf_lfo_state& lfo, int frames)
{
    if (frames < lfo.samples_until_start)
    {
        lfo.samples_until_start -= frames;
        return;
    }
    lfo.samples_until_start = 0;
    lfo.level += lfo.delta * (float)frames;
    if (lfo.level > 1.0f)
    {
        lfo.level = 2.0f - lfo.level;
        lfo.delta = -lfo.delta;
    }
    else if (lfo.level < -1.0f)
    {
        lfo.level = -2.0f - lfo.level;
        lfo.delta = -lfo.delta;
    }
}

// The same over any number of frames: in one step where the triangle can fold back at most once within it
// (a long steady block of a slow LFO), else in steps of lfoStepFrames.
inline void advanceLfoBy(tsf_lfo_state& lfo, int frames)
{
    if (frames <= lfoStepFrames || (lfo.samples_until_start == 0 && std::abs(lfo.delta) * (float)frames <= 2.0f))
    {
        advanceLfo(lfo, frames);
        return;
    }
    for (int done = 0; done < frames; done += lfoStepFrames)
        advanceLfo(lfo, frames - done < lfoStepFrames ? frames - done : lfoStepFrames);
}

// Releasing slot whose release has run longest; null when none releases.
tsf_voice_slot* findVoiceToSteal(tsf_synth* synth)
{
    tsf_voice_slot* best = nullptr;
    long long bestElapsed = LLONG_MIN;
    for (int i = 0; i < synth->voice_count; ++i)
    {
        tsf_voice_slot& v = synth->voices[i];
        if (v.amp_env.segment != TSF_SEGMENT_RELEASE)
            continue;
        const double release = v.amp_env.params.release > 0.0f ? (double)v.amp_env.params.release : 0.01;
        const long long elapsed =
            (long long)secondsToSamples(release, synth->output_sample_rate) - v.amp_env.samples_until_next;
        if (elapsed > bestElapsed)
        {
            bestElapsed = elapsed;
            best = &v;
        }
    }
    return best;
}

void releaseByPreset(tsf_synth* synth, int presetIndex, int key)
{
    int lowest = 0;
    bool found = false;
    for (int i = 0; i < synth->voice_count; ++i)
    {
        const tsf_voice_slot& v = synth->voices[i];
        if (v.preset_index == presetIndex && v.key == key && v.amp_env.segment <= TSF_SEGMENT_SUSTAIN &&
            (!found || tsf_played_before(v.play_index, lowest)))
        {
            lowest = v.play_index;
            found = true;
        }
    }
    if (!found)
        return;
    for (int i = 0; i < synth->voice_count; ++i)
    {
        tsf_voice_slot& v = synth->voices[i];
        if (v.preset_index == presetIndex && v.key == key && v.amp_env.segment <= TSF_SEGMENT_SUSTAIN &&
            v.play_index == lowest)
            tsf_voice_release(&v, synth->output_sample_rate);
    }
}

struct FrameRun
{
    const int16_t* pool;
    uint32_t poolSize;
    double end;       // playback stops once the position reaches this
    double safeBelow; // positions below this read every point they need inside the pool and loop
    uint32_t loopStart, loopEnd;
    double step;
};

// Longest step the straight runs take; beyond it every frame goes through the careful path.
constexpr double longestRunStep = 1 << 20;

// One sample for the careful path: nothing outside the pool is read (it counts as silence).
inline float poolSample(const FrameRun& run, uint32_t index)
{
    return index < run.poolSize ? (float)run.pool[index] : 0.0f;
}

// A looping position past the loop's end goes back into the loop.
inline void wrapIntoLoop(const FrameRun& run, double& pos)
{
    const double loopWrapAt = (double)run.loopEnd + 1.0;
    if (pos >= loopWrapAt)
    {
        const double loopLength = (double)run.loopEnd - (double)run.loopStart + 1.0;
        pos -= loopLength;
        if (pos >= loopWrapAt) // a step longer than the loop
            pos = run.loopStart + std::fmod(pos - run.loopStart, loopLength);
    }
}

// How many of the next `frames` frames from `pos` the tight kernels may read: their positions certainly stay
// clear of the loop seam and the pool's ends.
template <bool looping, bool cubic>
int straightFrames(const FrameRun& run, double pos, int frames)
{
    // The straight run needs the point before the index too (cubic): not at the pool's first sample, and not
    // at loop_start inside the loop, whose predecessor is loop_end.
    double limit = run.safeBelow;
    if (cubic)
    {
        if (pos < 1.0)
            limit = 0.0;
        else if (looping && pos < (double)run.loopStart)
            limit = limit < (double)run.loopStart ? limit : (double)run.loopStart;
        else if (looping && pos < (double)run.loopStart + 1.0)
            limit = 0.0;
    }
    // Frames whose position certainly stays below the limit; one frame of margin covers rounding.
    const double room = limit - pos;
    const double ahead = room / run.step - 1.0; // inf for a zero step, NaN or negative when there is no room
    return room > 0.0 && run.step < longestRunStep && ahead > 0.0 ? (ahead < (double)frames ? (int)ahead : frames)
                                                                  : 0;
}

// Fills x with up to `frames` interpolated frames; returns how many (fewer when the sample ends).
// Runs of frames that stay clear of the loop seam and the pool's ends go through the tight kernel; the
// frames around a loop wrap or an end take the careful path one at a time. Across the seam the points
// come from the loop: after loop_end comes loop_start, and before loop_start comes loop_end.
template <bool looping, bool cubic>
int gatherFrames(const FrameRun& run, double& position, float* x, int frames, bool fused)
{
    const double end = run.end, step = run.step;
    const uint32_t loopStart = run.loopStart, loopEnd = run.loopEnd;
    double pos = position;

    auto next = [&](uint32_t i) -> uint32_t { return looping && i >= loopEnd ? loopStart : i + 1; };

    int f = 0;
    while (f < frames && pos < end)
    {
        const int straight = straightFrames<looping, cubic>(run, pos, frames - f);
        if (straight > 0)
        {
            const uint32_t i = (uint32_t)pos;
            const double frac = pos - (double)i;
            if (cubic)
                interpolateRunCubic(run.pool + i, frac, step, x + f, straight, fused);
            else
                interpolateRunLinear(run.pool + i, frac, step, x + f, straight);
            pos = (double)i + (frac + (double)straight * step);
            f += straight;
            if (looping)
                wrapIntoLoop(run, pos);
            continue;
        }

        const uint32_t i = (uint32_t)pos;
        const float alpha = (float)(pos - i);
        const float s0 = poolSample(run, i);
        const uint32_t i1 = next(i);
        const float s1 = poolSample(run, i1);
        if (cubic)
        {
            const float before = looping && i == loopStart ? poolSample(run, loopEnd)
                                                           : (i > 0 ? poolSample(run, i - 1) : 0.0f);
            x[f++] = catmullRom(before, s0, s1, poolSample(run, next(i1)), alpha) * tsf_sample_scale;
        }
        else
        {
            x[f++] = (s0 + alpha * (s1 - s0)) * tsf_sample_scale;
        }
        pos += step;
        if (looping)
            wrapIntoLoop(run, pos);
    }
    position = pos;
    return f;
}

#if defined(TSF_CUBIC_AVX2)
// How far a gain moves each frame to go from `from` at the first frame to `to` after the last (for the wide
// kernels, which ramp the gain as they mix).
float gainStep(float from, float to, int frames)
{
    return to == from ? 0.0f : (to - from) / (float)frames;
}

// A block of a voice without a low-pass as one straight 4-point run read and mixed into planar stereo in one
// pass, where the wide kernels run with fused multiply-adds; false leaves the block to the separate passes. (With a low-pass the
// separate passes are faster: the filter's own pass keeps its shuffles apart from the reader's.)
template <bool looping>
bool renderBlockInOnePass(const FrameRun& run, double& position, float fromLeft, float fromRight, float toLeft,
                          float toRight, float* left, float* right, int frames)
{
    if (!cpuHasFma || (frames & 7) != 0 || straightFrames<looping, true>(run, position, frames) < frames)
        return false;
    const uint32_t i = (uint32_t)position;
    const double frac = position - (double)i;
    const uint64_t start = (uint64_t)(frac * 4294967296.0);
    const uint64_t delta = (uint64_t)(run.step * 4294967296.0);
    const float stepLeft = gainStep(fromLeft, toLeft, frames), stepRight = gainStep(fromRight, toRight, frames);
    renderCubicPlanarEights(run.pool + i, start, delta, fromLeft, fromRight, stepLeft, stepRight, left, right,
                            frames);
    position = (double)i + (frac + (double)frames * run.step);
    if (looping)
        wrapIntoLoop(run, position);
    return true;
}
#endif

void freeVoice(tsf_voice_slot* voice)
{
    voice->preset_index = -1;
}

// Bumped whenever the kernels change: a plan made before may not suit the new ones.
int kernelChoice = 0;

// A low-pass retuned in one sub-block of a render call, kept for the next voices: voices whose filters move
// alike (the layers and sides of one note, notes struck together) reach the same cutoff in the same
// sub-block, and the same cutoff, resonance and rate give the same coefficients and plan.
struct SharedLowpass
{
    bool valid;
    int kernels;
    float rate;
    tsf_lowpass_state filter; // its cutoff, resonance and coefficients
    LowpassPlan plan;
};
// 2^x for one x.
struct SharedPower
{
    bool valid;
    double x, power;
};
constexpr int sharedSlots = 8; // sub-blocks of a render call with slots of their own
// The plan for a low-pass that holds still, by its coefficients: the voices of one patch share it from call
// to call instead of each making its own every call.
struct SteadyLowpass
{
    bool valid;
    int kernels;
    double a0, a1, b1, b2;
    LowpassPlan plan;
};
constexpr int steadySlots = 4; // filters kept at once, replaced in turn
} // namespace

struct tsf_voice_share
{
    SharedLowpass lowpass[sharedSlots];
    SteadyLowpass steady[steadySlots];
    int nextSteady;
    // The pitch's and the volume's modulation as factors.
    SharedPower pitch[sharedSlots], volume[sharedSlots];
};

tsf_voice_share* tsf_voice_share_create()
{
    return new (std::nothrow) tsf_voice_share();
}

void tsf_voice_share_destroy(tsf_voice_share* share)
{
    delete share;
}

namespace
{
// Retunes lp to `cents` for sub-block `block` of a render call and returns the plan for its new coefficients
// (null when the filter is off): the one a voice made for the same filter in the same sub-block, or one
// made now into the slot (into `own` without the shared slots).
LowpassPlan* retuneLowpass(tsf_voice_share* share, int block, tsf_lowpass_state& lp, double cents, float rate,
                           LowpassPlan& own)
{
    if (!share)
    {
        setLowpassCutoff(lp, cents, rate);
        if (!lp.active)
            return nullptr;
        own.make(lp);
        return &own;
    }
    SharedLowpass& s = share->lowpass[block & (sharedSlots - 1)];
    const tsf_lowpass_state& f = s.filter;
    if (s.valid && f.cents == cents && f.q_inverse == lp.q_inverse && f.gain == lp.gain && s.rate == rate &&
        s.kernels == kernelChoice)
    {
        // The coefficients only: the state is the voice's own.
        lp.cents = cents;
        lp.active = f.active;
        lp.a0 = f.a0;
        lp.a1 = f.a1;
        lp.b1 = f.b1;
        lp.b2 = f.b2;
        return lp.active ? &s.plan : nullptr;
    }
    setLowpassCutoff(lp, cents, rate);
    s.valid = true;
    s.kernels = kernelChoice;
    s.rate = rate;
    s.filter = lp;
    if (!lp.active)
        return nullptr;
    s.plan.make(lp);
    return &s.plan;
}

// The plan for lp's coefficients as they stand: one kept for the same coefficients, or one made now into the
// next slot in turn (into `own` without the shared slots).
LowpassPlan* steadyLowpassPlan(tsf_voice_share* share, const tsf_lowpass_state& lp, LowpassPlan& own)
{
    if (!share)
    {
        own.make(lp);
        return &own;
    }
    for (SteadyLowpass& s : share->steady)
        if (s.valid && s.a0 == lp.a0 && s.b1 == lp.b1 && s.b2 == lp.b2 && s.a1 == lp.a1 &&
            s.kernels == kernelChoice)
            return &s.plan;
    SteadyLowpass& s = share->steady[share->nextSteady];
    share->nextSteady = (share->nextSteady + 1) & (steadySlots - 1);
    s.valid = true;
    s.kernels = kernelChoice;
    s.a0 = lp.a0;
    s.a1 = lp.a1;
    s.b1 = lp.b1;
    s.b2 = lp.b2;
    s.plan.make(lp);
    return &s.plan;
}

// 2^x for sub-block `block` of a render call: what a voice moved alike asked for there, or worked out now.
TSF_ALWAYS_INLINE double sharedExp2(SharedPower* slots, int block, double x)
{
    if (!slots)
        return blockExp2(x);
    SharedPower& s = slots[block & (sharedSlots - 1)];
    if (!(s.valid && s.x == x))
    {
        s.valid = true;
        s.x = x;
        s.power = blockExp2(x);
    }
    return s.power;
}
} // namespace

void tsf_allow_wide_kernels(bool allow)
{
#if defined(TSF_CUBIC_AVX2)
    cpuHasAvx2 = allow && cpuHasAvx2AtStart;
    cpuHasFma = allow && cpuHasFmaAtStart;
    ++kernelChoice;
#else
    (void)allow;
#endif
}

// Moves the envelope on from `current` to the next segment that has a nonzero length.
void tsf_voice_envelope_nextsegment(tsf_envelope_state* env, int current, float rate)
{
    const tsf_envelope_params& p = env->params;
    if (current <= TSF_SEGMENT_NONE)
    {
        const int n = secondsToSamples(p.delay, rate);
        if (n > 0)
        {
            env->segment = TSF_SEGMENT_DELAY;
            env->level = 0.0f;
            env->slope = 0.0f;
            env->exponential = false;
            env->samples_until_next = n;
            return;
        }
    }
    if (current <= TSF_SEGMENT_DELAY)
    {
        int n = secondsToSamples(p.attack, rate);
        if (n > 0)
        {
            if (n < 1)
                n = 1;
            env->segment = TSF_SEGMENT_ATTACK;
            env->level = 0.0f;
            env->attack_phase = 0.0f;
            env->slope = 1.0f / (float)n;
            env->exponential = false;
            env->samples_until_next = n;
            return;
        }
    }
    if (current <= TSF_SEGMENT_ATTACK)
    {
        const int n = secondsToSamples(p.hold, rate);
        if (n > 0)
        {
            env->segment = TSF_SEGMENT_HOLD;
            env->level = 1.0f;
            env->slope = 0.0f;
            env->exponential = false;
            env->samples_until_next = n;
            return;
        }
    }
    if (current <= TSF_SEGMENT_HOLD)
    {
        const int n = secondsToSamples(p.decay, rate);
        if (n > 0)
        {
            env->segment = TSF_SEGMENT_DECAY;
            env->level = 1.0f;
            if (env->is_amplitude)
            {
                const float perSample = decayExponent / (float)n;
                env->exponential = true;
                env->slope = std::exp(perSample);
                if (p.sustain > 0.0f)
                {
                    // Stop where the exponential fall meets the sustain level.
                    const double untilSustain = std::log((double)p.sustain) / perSample;
                    env->samples_until_next = untilSustain >= (double)INT_MAX ? INT_MAX : (int)untilSustain;
                }
                else
                {
                    env->samples_until_next = n;
                }
            }
            else
            {
                env->exponential = false;
                env->slope = -1.0f / (float)n;
                env->samples_until_next = secondsToSamples((1.0f - p.sustain) * p.decay, rate);
            }
            return;
        }
    }
    if (current <= TSF_SEGMENT_DECAY)
    {
        env->segment = TSF_SEGMENT_SUSTAIN;
        env->level = p.sustain;
        env->slope = 0.0f;
        env->exponential = false;
        env->samples_until_next = sustainForever;
        return;
    }
    if (current == TSF_SEGMENT_SUSTAIN)
    {
        int n = secondsToSamples(p.release > 0.0f ? (double)p.release : 0.01, rate);
        if (n < 1)
            n = 1;
        env->segment = TSF_SEGMENT_RELEASE;
        if (env->is_amplitude)
        {
            env->exponential = true;
            env->slope = std::exp(decayExponent / (float)n);
        }
        else
        {
            env->exponential = false;
            env->slope = -env->level / (float)n;
        }
        env->samples_until_next = n;
        return;
    }
    env->segment = TSF_SEGMENT_DONE;
    env->level = 0.0f;
    env->slope = 0.0f;
    env->samples_until_next = doneCount;
}

// Both envelopes into release from where they are; a loop-while-held voice plays on to its end.
void tsf_voice_release(tsf_voice_slot* voice, float output_sample_rate)
{
    tsf_voice_envelope_nextsegment(&voice->amp_env, TSF_SEGMENT_SUSTAIN, output_sample_rate);
    tsf_voice_envelope_nextsegment(&voice->mod_env, TSF_SEGMENT_SUSTAIN, output_sample_rate);
    if (voice->region && voice->region->loop_mode == 2)
        voice->loop_end = voice->loop_start;
}

// Shortest possible release (10 ms) for voices that must make room or be silenced.
void tsf_voice_end_quick(tsf_voice_slot* voice, float output_sample_rate)
{
    voice->ended_quickly = 1;
    voice->amp_env.params.release = 0.0f;
    tsf_voice_envelope_nextsegment(&voice->amp_env, TSF_SEGMENT_SUSTAIN, output_sample_rate);
    voice->mod_env.params.release = 0.0f;
    tsf_voice_envelope_nextsegment(&voice->mod_env, TSF_SEGMENT_SUSTAIN, output_sample_rate);
}

void tsf_note_on(tsf_synth* synth, int preset_index, int key, int velocity)
{
    if (!synth || preset_index < 0 || preset_index >= synth->preset_count)
        return;
    if (velocity <= 0)
    {
        releaseByPreset(synth, preset_index, key);
        return;
    }

    const int play = synth->note_on_counter;
    synth->note_on_counter = (int)((uint32_t)play + 1u); // wraps after 2^32 notes instead of overflowing
    const int midiVelocity = velocity > 127 ? 127 : velocity;
    const int channel = synth->channels ? synth->channels->active_channel : 0;
    const float rate = synth->output_sample_rate;
    const tsf_preset_entry& preset = synth->presets[preset_index];

    for (int regionIndex = 0; regionIndex < preset.region_count; ++regionIndex)
    {
        const tsf_region_entry& region = preset.regions[regionIndex];
        if (key < region.key_low || key > region.key_high || midiVelocity < region.velocity_low ||
            midiVelocity > region.velocity_high)
            continue;

        tsf_voice_slot* voice = nullptr;
        if (region.exclusive_group != 0)
        {
            for (int i = 0; i < synth->voice_count; ++i)
            {
                tsf_voice_slot& v = synth->voices[i];
                if (v.preset_index == -1)
                {
                    if (!voice)
                        voice = &v;
                }
                else if (v.preset_index == preset_index && v.channel == channel && v.play_index != play &&
                         v.region && v.region->exclusive_group == region.exclusive_group)
                {
                    // Earlier notes of the class on this channel end; the voices of this note-on (both
                    // sides of a stereo hi-hat) sound together.
                    tsf_voice_end_quick(&v, rate);
                }
            }
        }
        else
        {
            for (int i = 0; i < synth->voice_count && !voice; ++i)
                if (synth->voices[i].preset_index == -1)
                    voice = &synth->voices[i];
        }

        if (!voice)
        {
            if (synth->max_voice_count == 0)
            {
                const int grown = synth->voice_count + 4;
                auto* slots = (tsf_voice_slot*)std::realloc(synth->voices, sizeof(tsf_voice_slot) * grown);
                if (!slots)
                    return;
                synth->voices = slots;
                for (int i = synth->voice_count; i < grown; ++i)
                {
                    slots[i] = tsf_voice_slot{};
                    slots[i].preset_index = -1;
                }
                voice = &slots[synth->voice_count];
                synth->voice_count = grown;
            }
            else
            {
                voice = findVoiceToSteal(synth);
                if (!voice)
                    continue;
            }
        }

        voice->region = &region;
        voice->preset_index = preset_index;
        voice->key = key;
        voice->sustained = 0;
        voice->ended_quickly = 0;
        voice->play_index = play;
        voice->velocity = midiVelocity;
        voice->channel = channel;
        voice->amp_env.params = region.amp_envelope;
        voice->mod_env.params = region.mod_envelope;
        // Velocity reaches the gain through the default velocity-to-attenuation modulator.
        float lfoOffsets[4];
        tsf_voice_start_modulators(synth, voice, lfoOffsets);
        voice->note_gain_db = synth->global_gain_db - voice->attenuation_db;

        if (synth->channels && synth->channels->setup_voice)
            synth->channels->setup_voice(synth, voice);
        else
        {
            tsf_voice_set_pitch(synth, voice, 0.0);
            tsf_voice_set_pan(voice, voice->pan);
        }

        voice->position = region.sample_start;
        if (region.loop_mode != 0 && region.loop_start < region.loop_end)
        {
            voice->loop_start = region.loop_start;
            voice->loop_end = region.loop_end;
        }
        else
        {
            voice->loop_start = 0;
            voice->loop_end = 0;
        }

        startEnvelope(voice->amp_env, key, midiVelocity, true, rate);
        startEnvelope(voice->mod_env, key, midiVelocity, false, rate);

        voice->lowpass = tsf_lowpass_state{};
        tsf_voice_set_filter(synth, voice);

        startLfo(voice->mod_lfo, region.mod_lfo_delay, region.mod_lfo_frequency, lfoOffsets[0], lfoOffsets[1],
                 rate);
        startLfo(voice->vib_lfo, region.vib_lfo_delay, region.vib_lfo_frequency, lfoOffsets[2], lfoOffsets[3],
                 rate);
    }
}

// Key distance from the root scaled by the key tracking; coarse and fine tune, the sample's correction and
// the modulators' tune are added unscaled.
void tsf_voice_set_pitch(const tsf_synth* synth, tsf_voice_slot* voice, double shift)
{
    const tsf_region_entry& r = *voice->region;
    const double rootKey = r.root_key;
    double semitones = (voice->key - rootKey) * r.key_tracking / 100.0 + rootKey + r.transpose + r.tune / 100.0 +
                       voice->pitch_offset_cents / 100.0;
    if (shift != 0.0)
        semitones += shift;
    voice->pitch_input_timecents = semitones * 100.0;
    voice->pitch_output_factor = r.sample_rate / (synth->output_sample_rate * std::pow(2.0, rootKey / 12.0));
}

void tsf_voice_set_pan(tsf_voice_slot* voice, float p)
{
    voice->pan_left = p <= -0.5f ? 1.0f : (p >= 0.5f ? 0.0f : std::sqrt(0.5f - p));
    voice->pan_right = p <= -0.5f ? 0.0f : (p >= 0.5f ? 1.0f : std::sqrt(0.5f + p));
}

void tsf_voice_set_filter(const tsf_synth* synth, tsf_voice_slot* voice)
{
    setResonance(voice->lowpass, voice->filter_q);
    setLowpassCutoff(voice->lowpass, voice->filter_cutoff, synth->output_sample_rate);
}

// Adds `count` frames of one voice to `output`; frees the slot when the sample or the envelope ends.
void tsf_voice_render(tsf_synth* synth, tsf_voice_slot* voice, float* output, int count)
{
    if (!synth || !voice || !output || count <= 0 || voice->preset_index == -1 || !voice->region)
        return;
    const tsf_region_entry& r = *voice->region;
    const float rate = synth->output_sample_rate;
    const uint32_t poolSize = synth->sample_pool ? synth->sample_pool_size : 0;

    // Depths come from the voice: modulators move them while it sounds. The envelopes and LFOs run even at
    // depth 0 (a few operations per block), so a depth raised later finds them where they should be.
    const tsf_voice_slot& m = *voice;
    const bool filterModulated = m.mod_lfo_to_cutoff != 0 || m.mod_env_to_cutoff != 0;
    const bool pitchModulated = m.mod_env_to_pitch != 0 || m.mod_lfo_to_pitch != 0 || m.vib_lfo_to_pitch != 0;
    const bool modLfoRuns = voice->mod_lfo.delta != 0.0f;
    const bool vibLfoRuns = voice->vib_lfo.delta != 0.0f;
    const bool volumeLfo = m.mod_lfo_to_volume != 0;

    FrameRun run;
    run.pool = synth->sample_pool;
    run.poolSize = poolSize;
    // Never read past the pool, whatever the region or the caller put in the voice.
    run.end = (double)(r.sample_end < poolSize ? r.sample_end : poolSize);
    run.loopStart = voice->loop_start;
    run.loopEnd = poolSize > 0 && voice->loop_end > poolSize - 1 ? poolSize - 1 : voice->loop_end;
    const bool looping = run.loopStart < run.loopEnd;
    const bool cubic = synth->interpolation != TSF_INTERPOLATION_LINEAR;
    // The last index a straight run may read: the loop's end, or the pool's last sample.
    const double lastReadable = looping ? (double)run.loopEnd : (double)poolSize - 1.0;
    // Linear reads index + 1, cubic index + 2.
    const double partnerBound = lastReadable - (cubic ? 1.0 : 0.0);
    run.safeBelow = partnerBound < run.end ? partnerBound : run.end;

    run.step = blockExp2(voice->pitch_input_timecents / 1200.0) * voice->pitch_output_factor;
    float gain = blockGainOf(voice->note_gain_db);
    // Modulation moves pitch and volume by factors on the note's own, which voices moved alike share.
    const double noteStep = run.step;
    const double noteGain = volumeLfo ? blockExp2((double)voice->note_gain_db * (0.05 * 3.32192809488736234787)) : 0.0;
    tsf_voice_share* const share = synth->voice_share;

    float* left = output;
    float* right = output + (synth->output_mode == TSF_STEREO_UNWEAVED ? count : 1);
    double position = voice->position;
    tsf_lowpass_state& lp = voice->lowpass;
    // The filter's plan is found once per call (voices with the same coefficients share it) and made again
    // after each change of its coefficients, in single precision where that stays far below hearing.
    LowpassPlan own;
    LowpassPlan* plan = nullptr;
    bool planned = false;
    int block = 0;
    float frames[steadyBlockFrames];
    // No modulation reaches the voice: while both envelopes hold their sustain, its gain, pitch and filter
    // stay.
    const bool mayBeSteady = !filterModulated && !pitchModulated && !volumeLfo;
    double lastPitchCents = std::numeric_limits<double>::quiet_NaN();
    float lastVolumeDb = std::numeric_limits<float>::quiet_NaN();
    SlopePower ampSlopePower, modSlopePower;

    while (count > 0)
    {
        const bool steady = mayBeSteady && voice->amp_env.segment == TSF_SEGMENT_SUSTAIN &&
                            voice->mod_env.segment == TSF_SEGMENT_SUSTAIN;
        const int most = steady ? steadyBlockFrames : renderBlockFrames;
        const int n = count < most ? count : most;
        count -= n;

        // Modulation sources often stand still (an envelope in sustain, an LFO in its delay): the costly
        // conversions run only when their input moved.
        if (filterModulated)
        {
            const double cents = m.filter_cutoff + voice->mod_lfo.level * m.mod_lfo_to_cutoff +
                                 voice->mod_env.level * m.mod_env_to_cutoff;
            if (!(std::abs(cents - lp.cents) < cutoffStepCents))
            {
                plan = retuneLowpass(share, block, lp, cents, rate, own);
                planned = true;
            }
        }
        if (lp.active && !planned)
        {
            plan = steadyLowpassPlan(share, lp, own);
            planned = true;
        }
        if (pitchModulated)
        {
            const double cents = voice->mod_lfo.level * m.mod_lfo_to_pitch + voice->vib_lfo.level * m.vib_lfo_to_pitch +
                                 voice->mod_env.level * m.mod_env_to_pitch;
            if (!(cents == lastPitchCents))
            {
                lastPitchCents = cents;
                run.step = noteStep * sharedExp2(share ? share->pitch : nullptr, block, cents * (1.0 / 1200.0));
            }
        }
        if (volumeLfo)
        {
            const float db = voice->mod_lfo.level * m.mod_lfo_to_volume * 0.1f;
            if (!(db == lastVolumeDb))
            {
                lastVolumeDb = db;
                gain = voice->note_gain_db + db > -100.0f
                           ? (float)(noteGain * sharedExp2(share ? share->volume : nullptr, block,
                                                           (double)db * (0.05 * 3.32192809488736234787)))
                           : 0.0f;
            }
        }

        ++block;

        const float blockGain = gain * voice->amp_env.level;

        advanceEnvelope(voice->amp_env, n, rate, ampSlopePower);
        advanceEnvelope(voice->mod_env, n, rate, modSlopePower);
        if (modLfoRuns)
            advanceLfoBy(voice->mod_lfo, n);
        if (vibLfoRuns)
            advanceLfoBy(voice->vib_lfo, n);

        // A pitch that went non-finite or negative cannot be played; drop the voice rather than read
        // anywhere.
        if (!(run.step >= 0.0 && run.step < 1.0e12))
        {
            freeVoice(voice);
            return;
        }

        // Where the envelope stands after the block: the gain moves there across it rather than at once. A
        // slow decay moves by under 2% a block, a step far below the signal's own; only faster moves (an
        // attack, a short release, a voice ended quickly) pay for the ramp.
        const float endGain = gain * voice->amp_env.level;
        const bool flatGain = std::abs(endGain - blockGain) <= 0.02f * std::max(endGain, blockGain);
        const float pl = voice->pan_left, pr = voice->pan_right;
        int written = n;
#if defined(TSF_CUBIC_AVX2)
        const float toGain = flatGain ? blockGain : endGain;
        if (!(cubic && !lp.active && synth->output_mode == TSF_STEREO_UNWEAVED &&
              (looping ? renderBlockInOnePass<true>(run, position, blockGain * pl, blockGain * pr, toGain * pl,
                                                    toGain * pr, left, right, n)
                       : renderBlockInOnePass<false>(run, position, blockGain * pl, blockGain * pr, toGain * pl,
                                                     toGain * pr, left, right, n))))
#endif
        {
            // A low-pass in single precision differs from the narrow kernels' samples anyway: it takes the
            // reader with fused multiply-adds, and mixes as it filters.
            const bool fused = lp.active && plan->singlePrecision();
            written = looping ? (cubic ? gatherFrames<true, true>(run, position, frames, n, fused)
                                       : gatherFrames<true, false>(run, position, frames, n, fused))
                              : (cubic ? gatherFrames<false, true>(run, position, frames, n, fused)
                                       : gatherFrames<false, false>(run, position, frames, n, fused));
            bool mixed = false;
#if defined(TSF_CUBIC_AVX2)
            if (fused && cpuHasFma && synth->output_mode == TSF_STEREO_UNWEAVED)
                mixed = plan->runIntoPlanar(lp, frames, written, blockGain * pl, blockGain * pr,
                                           gainStep(blockGain * pl, toGain * pl, written),
                                           gainStep(blockGain * pr, toGain * pr, written), left, right);
#endif
            if (lp.active && !mixed)
                plan->run(lp, frames, written);
            if (!mixed && flatGain)
            {
                switch (synth->output_mode)
                {
                case TSF_STEREO_UNWEAVED:
                    mixPlanar(frames, written, blockGain * pl, blockGain * pr, left, right);
                    break;
                case TSF_MONO:
                    mixMono(frames, written, blockGain, left);
                    break;
                default:
                    mixInterleaved(frames, written, blockGain * pl, blockGain * pr, left);
                    break;
                }
            }
            else if (!mixed)
            {
                switch (synth->output_mode)
                {
                case TSF_STEREO_UNWEAVED:
                    mixPlanarRamp(frames, written, blockGain * pl, blockGain * pr, endGain * pl, endGain * pr,
                                  left, right);
                    break;
                case TSF_MONO:
                    mixMonoRamp(frames, written, blockGain, endGain, left);
                    break;
                default:
                    mixInterleavedRamp(frames, written, blockGain * pl, blockGain * pr, endGain * pl,
                                       endGain * pr, left);
                    break;
                }
            }
        }
        const bool planar = synth->output_mode == TSF_STEREO_UNWEAVED || synth->output_mode == TSF_MONO;
        left += planar ? written : 2 * written;
        if (synth->output_mode == TSF_STEREO_UNWEAVED)
            right += written;

        if (!(position < run.end) || voice->amp_env.segment == TSF_SEGMENT_DONE)
        {
            voice->position = position;
            freeVoice(voice);
            return;
        }
    }
    voice->position = position;
}
