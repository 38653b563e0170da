/*
 * Decides whether a region may sound given one channel's controller and key state, and works out
 * the gains and modulation totals the controllers apply to it. SfzChannelControls is the shared
 * state: controller values kept on a 0..1 scale, plus the held keys, the last keyswitch and the
 * previous note. The allow checks and the gain functions only read that state. Both controllerSums
 * overloads go through sumModulations. One evaluates each modulation's curve now, the other takes
 * values already curved and smoothed. Slotted targets are routed through forTarget into an
 * SfzModulatorSums.
 */
#include "sfz/SfzControllers.h"

#include <algorithm>
#include <cmath>

// Each case uses the comma operator to store the array's length and then return the array. For the
// default case, `length` is left as the caller set it. The EG arrays are flat, so their length is
// the EG count times the points per EG.
float* SfzModulatorSums::forTarget(SfzCcTarget target, int& length)
{
    switch (target)
    {
    case SfzCcTarget::lfoFreq:
        return length = sfzMaximumLfos, lfoFreq;
    case SfzCcTarget::lfoDelay:
        return length = sfzMaximumLfos, lfoDelay;
    case SfzCcTarget::lfoFade:
        return length = sfzMaximumLfos, lfoFade;
    case SfzCcTarget::lfoDepth:
        return length = sfzMaximumRoutes, lfoDepth;
    case SfzCcTarget::egDepth:
        return length = sfzMaximumRoutes, egDepth;
    case SfzCcTarget::eqGain:
        return length = sfzEqBands, eqGain;
    case SfzCcTarget::eqFreq:
        return length = sfzEqBands, eqFreq;
    case SfzCcTarget::eqBw:
        return length = sfzEqBands, eqBw;
    case SfzCcTarget::egTime:
        return length = sfzMaximumEgs * SfzFlexEgParams::maximumPoints, egTime;
    case SfzCcTarget::egLevel:
        return length = sfzMaximumEgs * SfzFlexEgParams::maximumPoints, egLevel;
    default:
        return nullptr;
    }
}

// A set value is capped at 127 and scaled, so 200 gives 1.0 and 64 gives about 0.504. A negative
// value means the instrument sets none, and the MIDI default for that controller number is used
// instead.
float SfzChannelControls::defaultValue(const std::array<float, 128>& initialControllers, size_t controller)
{
    const float set = initialControllers[controller];
    if (set >= 0.0f)
        return std::min(set, 127.0f) / 127.0f;
    switch (controller)
    {
    case 7:
        return 100.0f / 127.0f;
    case 10:
        return 64.0f / 127.0f;
    case 11:
        return 1.0f;
    default:
        return 0.0f;
    }
}

void SfzChannelControls::reset(const std::array<float, 128>& initialControllers, int defaultSwitch)
{
    for (size_t i = 0; i < cc.size(); ++i)
        cc[i] = defaultValue(initialControllers, i);
    // Counts the reset as a change, so voices reread the controllers even if every value came out
    // the same.
    ++changes;
    keyDown.fill(false);
    keysDown = 0;
    keyOnFrame.fill(0);
    keyVelocity.fill(0);
    lastSwitch = defaultSwitch;
    previousNote = -1;
}

void SfzChannelControls::releaseKeys()
{
    keyDown.fill(false);
    keysDown = 0;
}

namespace sfz
{
bool controllersAllow(const SfzRegionModel& model, const SfzChannelControls& controls)
{
    for (const auto& range : model.ccRanges)
    {
        // On the 0..127 scale, where a high-resolution value may fall between steps.
        const float value = controls.cc[(size_t)range.cc] * 127.0f;
        // The 0.001 slack lets a stored value such as 64/127, which may come back as 63.99999
        // after scaling, still match lo=64.
        if (value < (float)range.lo - 0.001f || value > (float)range.hi + 0.001f)
            return false;
    }
    return true;
}

bool keyswitchAllows(const SfzRegionModel& model, const SfzChannelControls& controls, int key)
{
    // With sw_last, the channel's last switch must match. The region's own switch range defaults
    // to the single sw_last key, and pressing a key in that range only selects; it never sounds
    // the region. Without sw_last, the range is refused only when both ends are set.
    if (model.swLast >= 0)
    {
        if (controls.lastSwitch != model.swLast)
            return false;
        const int lo = model.swLoKey >= 0 ? model.swLoKey : model.swLast;
        const int hi = model.swHiKey >= 0 ? model.swHiKey : model.swLast;
        if (key >= lo && key <= hi)
            return false;
    }
    else if (model.swLoKey >= 0 && model.swHiKey >= 0 && key >= model.swLoKey && key <= model.swHiKey)
        return false;
    if (model.swDown >= 0 && !controls.keyDown[(size_t)model.swDown])
        return false;
    if (model.swUp >= 0 && controls.keyDown[(size_t)model.swUp])
        return false;
    if (model.swPrevious >= 0 && controls.previousNote != model.swPrevious)
        return false;
    // The key being started is already counted as down.
    if (model.triggerFirst && controls.keysDown > 1)
        return false;
    // Legato needs this key plus at least one more held.
    if (model.triggerLegato && controls.keysDown < 2)
        return false;
    return true;
}

float velocityGain(const SfzRegionModel& model, float ampVeltrack, int velocity)
{
    int v = std::clamp(velocity, 0, 127);
    // Here 1 maps to 127 and 127 maps to 1. Velocity 0 also maps to 127, because the +1 is
    // skipped.
    if (ampVeltrack < 0.0f)
        v = 127 - v + (v > 0 ? 1 : 0); // the curve turned over: soft notes loud
    float curve;
    const auto& points = model.ampVelcurve;
    if (points.empty())
    {
        const float x = v / 127.0f;
        curve = x * x;
    }
    else
    {
        // Linear between points, from (0, 0) up to the first point; the last point holds to 127.
        int x0 = 0;
        float y0 = 0.0f;
        curve = points.back().second;
        // With points (64, 0.5) and (127, 1.0), v=96 first passes 64, then gives 0.5 + 0.5·32/63 ≈
        // 0.754. A repeated x takes the new y rather than dividing by zero.
        for (const auto& [x1, y1] : points)
        {
            if (v <= x1)
            {
                curve = x1 == x0 ? y1 : y0 + (y1 - y0) * (float)(v - x0) / (float)(x1 - x0);
                break;
            }
            x0 = x1, y0 = y1;
        }
    }
    const float t = std::min(std::abs(ampVeltrack), 100.0f) / 100.0f;
    // Blends toward 1 as tracking falls: curve 0.25 with t=0.5 gives 0.625, and t=0 gives 1 for
    // every velocity.
    return std::clamp(1.0f + t * (curve - 1.0f), 0.0f, 1.0f);
}

float crossfadeGain(int value, int lo, int hi, bool fadeIn, bool power)
{
    float position;
    // The ends are tested first, so lo ≥ hi gives a hard step instead of a division by zero. For
    // example, value 96 with lo 64 and hi 127 gives 32/63 ≈ 0.508, and the equal-power law raises
    // that to about 0.713.
    if (value <= lo)
        position = 0.0f;
    else if (value >= hi)
        position = 1.0f;
    else
        position = (float)(value - lo) / (float)(hi - lo);
    if (!fadeIn)
        position = 1.0f - position;
    return power ? std::sqrt(position) : position;
}

float velocityCrossfade(const SfzRegionModel& model, int velocity)
{
    float gain = 1.0f;
    // A fade is applied only when one of its bounds has moved off its default (0 for fade-in, 127
    // for fade-out), so an untouched region keeps gain 1.
    if (model.xfinHiVel > 0 || model.xfinLoVel > 0)
        gain *= crossfadeGain(velocity, model.xfinLoVel, model.xfinHiVel, true, model.xfVelPower);
    if (model.xfoutLoVel < 127 || model.xfoutHiVel < 127)
        gain *= crossfadeGain(velocity, model.xfoutLoVel, model.xfoutHiVel, false, model.xfVelPower);
    return gain;
}

float controllerCrossfade(const SfzRegionModel& model, const SfzChannelControls& controls)
{
    float gain = 1.0f;
    for (const auto& fade : model.ccCrossfades)
    {
        // Rounds the 0..1 controller value back onto the integer 0..127 scale the windows use. The
        // max() below keeps hi from falling under lo.
        const int value = (int)std::lround(controls.cc[(size_t)fade.cc] * 127.0f);
        if (fade.inHi > 0 || fade.inLo > 0)
            gain *= crossfadeGain(value, fade.inLo, std::max(fade.inLo, fade.inHi), true, model.xfCcPower);
        if (fade.outLo < 127 || fade.outHi < 127)
            gain *=
                crossfadeGain(value, fade.outLo, std::max(fade.outLo, fade.outHi), false, model.xfCcPower);
    }
    return gain;
}

float modulationValue(const SfzRegionModel& model, const SfzCcModulation& mod,
                      const SfzChannelControls& controls)
{
    const float x = controls.cc[(size_t)mod.cc];
    // Uses the region's own curve set when it has one, otherwise the built-in curves.
    return model.curves != nullptr ? model.curves->eval(mod.curve, x) : SfzCurveSet::builtIn(mod.curve, x);
}

namespace
{
template <typename ValueAt>
SfzControllerSums sumModulations(const SfzRegionModel& model, ValueAt valueAt, SfzModulatorSums* slots)
{
    SfzControllerSums sums;
    // Slots are cleared even when the region has no modulations, so stale totals never remain.
    if (slots != nullptr)
        slots->clear();
    const size_t count = model.ccModulations.size();
    for (size_t i = 0; i < count; ++i)
    {
        const auto& mod = model.ccModulations[i];
        const float amount = mod.depth * valueAt(i);
        if (sfzIsAmpegTarget(mod.target))
        {
            // The index is the target's distance from ampegDelay, which lines up with the field's
            // delay-to-release order.
            sums.ampeg[(int)mod.target - (int)SfzCcTarget::ampegDelay] += amount;
            continue;
        }
        switch (mod.target)
        {
        case SfzCcTarget::amplitude:
            // Amplitude modulations multiply as percentages floored at zero: 50 and 200 give 0.5 ×
            // 2 = 1.0.
            sums.amplitude *= std::max(0.0f, amount / 100.0f);
            break;
        case SfzCcTarget::volume:
            sums.volumeDb += amount;
            break;
        case SfzCcTarget::pan:
            sums.pan += amount;
            break;
        case SfzCcTarget::position:
            sums.position += amount;
            break;
        case SfzCcTarget::width:
            sums.width += amount;
            break;
        case SfzCcTarget::pitch:
            sums.pitchCents += amount;
            break;
        case SfzCcTarget::cutoff:
            sums.cutoffCents += amount;
            break;
        case SfzCcTarget::offset:
            sums.offset += amount;
            break;
        case SfzCcTarget::ampVeltrack:
            sums.ampVeltrack += amount;
            break;
        case SfzCcTarget::ampLfoDepth:
            sums.ampLfoDb += amount;
            break;
        case SfzCcTarget::pitchLfoDepth:
            sums.pitchLfoCents += amount;
            break;
        case SfzCcTarget::filLfoDepth:
            sums.filLfoCents += amount;
            break;

        case SfzCcTarget::pitcheg:
            // The slot is clamped into the seven pitch EG stages.
            sums.pitcheg[std::clamp(mod.slot, 0, 6)] += amount;
            break;
        case SfzCcTarget::pitchegDepth:
            sums.pitchegDepth += amount;
            break;
        case SfzCcTarget::filegDepth:
            sums.filegDepth += amount;
            break;
        default:
            // What controllers add to an LFO, a route's depth or an EQ band, where asked for.
            int length = 0;
            // Targets that forTarget does not know, and every slotted target when no slots are
            // given, are dropped. The slot is clamped into the array's length.
            if (float* into = slots != nullptr ? slots->forTarget(mod.target, length) : nullptr)
                into[std::clamp(mod.slot, 0, length - 1)] += amount;
            break;
        }
    }
    return sums;
}

} // namespace

SfzControllerSums controllerSums(const SfzRegionModel& model, const float* values, SfzModulatorSums* slots)
{
    // `values` must hold one entry per modulation, in the model's order. They are used as given,
    // without passing through a curve.
    return sumModulations(
        model, [values](size_t i) { return values[i]; }, slots);
}

SfzControllerSums controllerSums(const SfzRegionModel& model, const SfzChannelControls& controls,
                                 SfzModulatorSums* slots)
{
    // Evaluates each modulation's curve at the channel's present controller value.
    return sumModulations(
        model, [&](size_t i) { return modulationValue(model, model.ccModulations[i], controls); }, slots);
}
} // namespace sfz
