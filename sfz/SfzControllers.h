#pragma once

// Keyswitch and controller state of one MIDI channel, and the rules by which it lets regions play and
// moves their level, pan, pitch, cutoff and envelope.

#include "sfz/SfzOpcodes.h"

#include <array>
#include <cstdint>

struct SfzChannelControls
{
    std::array<float, 128> cc{};            // current controller values, 0..1
    std::array<bool, 128> keyDown{};        // keys held now
    std::array<uint64_t, 128> keyOnFrame{}; // the sampler's frame count when each key last went down
    std::array<uint8_t, 128> keyVelocity{}; // the velocity each key last went down with
    int lastSwitch = -1;                    // the last keyswitch pressed, or the instrument's default
    int previousNote = -1;                  // the note before the one being started
    int keysDown = 0;                       // how many keys are held
    uint32_t changes = 0;                   // counts every change of `cc`, so voices see when nothing moved

    // Controllers to the instrument's start values (0..127 scale; below 0 where it sets none, and then the
    // MIDI defaults: volume 100, pan 64, expression 127, others 0), keys up, the default switch.
    void reset(const std::array<float, 128>& initialControllers, int defaultSwitch);
    static float defaultValue(const std::array<float, 128>& initialControllers, size_t controller);
    // All keys up (all notes off), leaving controllers and switches alone.
    void releaseKeys();
};

// What the controllers do to a region: amplitude modulations multiply, every other one adds its
// depth x curved value.
struct SfzControllerSums
{
    float amplitude = 1.0f; // factor
    float volumeDb = 0.0f;
    float pan = 0.0f;      // percent
    float position = 0.0f; // percent
    float width = 0.0f;    // percent
    float pitchCents = 0.0f;
    float cutoffCents = 0.0f;
    float offset = 0.0f;      // frames
    float ampVeltrack = 0.0f; // percent
    float ampLfoDb = 0.0f, pitchLfoCents = 0.0f, filLfoCents = 0.0f;
    float ampeg[7] = {}; // delay, start, attack, hold, decay, sustain, release
    float pitcheg[7] = {};
    float pitchegDepth = 0.0f, filegDepth = 0.0f;
};

// What the controllers add to the v2 modulators and the EQ: by LFO, by route, by band. Kept apart from the
// sums above, which every controller-driven voice makes at control rate, and filled only where asked for.
struct SfzModulatorSums
{
    float lfoFreq[sfzMaximumLfos], lfoDelay[sfzMaximumLfos], lfoFade[sfzMaximumLfos];
    float lfoDepth[sfzMaximumRoutes], egDepth[sfzMaximumRoutes];
    float eqGain[sfzEqBands], eqFreq[sfzEqBands], eqBw[sfzEqBands];
    float egTime[sfzMaximumEgs * SfzFlexEgParams::maximumPoints], egLevel[sfzMaximumEgs * SfzFlexEgParams::maximumPoints];
    void clear() { *this = SfzModulatorSums{}; }
    // The array a slotted target adds into, with its length; null for the other targets.
    float* forTarget(SfzCcTarget target, int& length);
};

namespace sfz
{
// locc/hicc: every controller window of the region holds the controller's present value.
bool controllersAllow(const SfzRegionModel& model, const SfzChannelControls& controls);
// sw_last, sw_down, sw_up, sw_previous and trigger=first/legato against the channel's keys; a key inside
// the region's own keyswitch range never sounds the region.
bool keyswitchAllows(const SfzRegionModel& model, const SfzChannelControls& controls, int key);
// Velocity gain: the squared law or the region's amp_velcurve points, scaled by amp_veltrack (percent;
// negative values turn the curve over).
float velocityGain(const SfzRegionModel& model, float ampVeltrack, int velocity);
// Fade-in and fade-out across velocity windows.
float velocityCrossfade(const SfzRegionModel& model, int velocity);
// The same across controller windows, at the channel's present values.
float controllerCrossfade(const SfzRegionModel& model, const SfzChannelControls& controls);
// A modulation's controller value through its curve.
float modulationValue(const SfzRegionModel& model, const SfzCcModulation& mod,
                      const SfzChannelControls& controls);
// Every modulation at the controllers' present values; those of the v2 modulators and the EQ go to `slots`
// (cleared first) when given.
SfzControllerSums controllerSums(const SfzRegionModel& model, const SfzChannelControls& controls,
                                 SfzModulatorSums* slots = nullptr);
// The same from values already through their curves, one per modulation in order (smoothed by a voice).
SfzControllerSums controllerSums(const SfzRegionModel& model, const float* values,
                                 SfzModulatorSums* slots = nullptr);
// Gain of a fade at `value` across lo..hi, rising (fade in) or falling; equal power or linear.
float crossfadeGain(int value, int lo, int hi, bool fadeIn, bool power);
} // namespace sfz
