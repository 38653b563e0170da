// The SFZ voice's 4-point interpolation at loop seams and sample ends.

#include "sfz/SfzState.h"

#include "support/SfzFixtures.h"
#include "support/ToneFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace sfzfixtures;
using State = SoundFontEngine::SfzState;

namespace
{
constexpr double rate = 44100.0;
constexpr double pi = 3.14159265358979323846;

// Plays one note (velocity 100) of a lone region with a flat filter envelope; returns `frames` of output.
juce::AudioBuffer<float> playNote(const State::Region& region, int key, int frames)
{
    auto state = std::make_unique<State>();
    state->setSampleRate(rate);
    state->setVoiceLimit(4);
    state->setRegions({std::make_shared<const State::Region>(region)});
    state->masterGain = 1.0f;
    state->controllerChanged(0, 7, 127); // the channel's volume at full, at once
    state->updateChannelMix(0, true);
    state->applyEnvelopeSettings(EnvelopeSettings{0.0f, 0.0f, 1.0f, 0.0f}, state->settings.filterEnvelope);
    state->startVoicesForNote(0, key, 100, SfzTriggerMode::attack);
    juce::AudioBuffer<float> out(2, frames);
    out.clear();
    state->renderRange(out, 0, out.getNumSamples());
    return out;
}
} // namespace

// Across the loop seam the curve's points come from the loop, not from the frames beside it: a sine looped
// over whole periods between loud noise plays as a clean sine, at the root and pitched up.
TEST(SfzInterpolation, SeamPointsComeFromTheLoop)
{
    const int period = 50, start = 300, periods = 6;
    juce::AudioBuffer<float> data(1, 1200);
    for (int i = 0; i < data.getNumSamples(); ++i)
        data.setSample(0, i, i % 2 ? 1.0f : -1.0f);
    for (int i = 0; i < period * periods; ++i)
        data.setSample(0, start + i, 0.8f * (float)std::sin(2.0 * pi * i / period));

    for (int key : {60, 67, 79})
    {
        ParsedSfzRegion parsed;
        parsed.pitchKeycenter = 60;
        auto region = State::Region::fromParsed(parsed, share(data), rate);
        region.offset = start;
        region.loopStart = start;
        region.loopEnd = start + period * periods; // exclusive
        region.loopMode = 2;
        region.ampegAttack = 0.0f;
        region.ampVeltrack = 0.0f;
        region.tune = key == 60 ? 13.0f : 0.0f; // fractional positions at the root too
        const auto out = playNote(region, key, 8192);
        const double f = rate / period * std::pow(2.0, (key - 60 + region.tune / 100.0) / 12.0);
        EXPECT_LT(tonefit::spuriousDb(out.getReadPointer(0), (size_t)out.getNumSamples(), f, rate), -80.0)
            << key;
    }
}

// At the last frames of an unlooped sample the points past the end are the last frame held: a constant
// sample stays constant to its end, at any pitch.
TEST(SfzInterpolation, PointsPastTheEndHoldTheLastFrame)
{
    juce::AudioBuffer<float> data(1, 400);
    for (int i = 0; i < data.getNumSamples(); ++i)
        data.setSample(0, i, 0.5f);
    for (int key : {55, 60, 72})
    {
        ParsedSfzRegion parsed;
        parsed.pitchKeycenter = 60;
        auto region = State::Region::fromParsed(parsed, share(data), rate);
        region.ampegAttack = 0.0f;
        region.ampVeltrack = 0.0f;
        region.pan = 0.0f; // a centred mono sample plays at unity in each channel
        region.tune = 37.0f;
        const auto out = playNote(region, key, 2048);
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const float v = out.getSample(0, i);
            ASSERT_TRUE(v == 0.0f || std::fabs(v - 0.5f) < 1e-5f) << key << " frame " << i << ": " << v;
        }
        EXPECT_EQ(out.getSample(0, 0), 0.5f);
        EXPECT_EQ(out.getSample(0, out.getNumSamples() - 1), 0.0f); // played to its end
    }
}
