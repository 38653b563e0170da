// The instrument's shared reverb and chorus: buses the voices send into, and the units that turn them into
// the returns added to the output.

#include "engine/SendEffects.h"

#include "engine/SendUnits.h"

#include <algorithm>
#include <cmath>

namespace
{
// Level changes ramp over this long, so turning a unit down does not click.
constexpr double levelRampSeconds = 0.05;
// The reverb's comb filters are about this long on average (at 44.1 kHz, scaled with the rate), and its
// feedback grows with the room size from this offset by this scale.
constexpr double averageCombSeconds = 1378.0 / 44100.0;
constexpr double feedbackOffset = 0.7, feedbackScale = 0.28;
// The chorus delays by at most about this much; its output is silent this long after its input.
constexpr double chorusTailSeconds = 0.1;
// General MIDI devices return the chorus far louder than its send: a note with CC 93 at 127 comes out with
// about twice its dry energy added at the default level (0.5). The chorus unit returns about its input.
constexpr float chorusReturnScale = 20.0f;
// The reverb's damping for a setting of 0..1.
constexpr float dampingScale = 0.4f;
// What the user's sends add to every voice's own share at 100%: at full level the reverb's return is then
// about as strong as the dry sound, and the chorus (which returns far louder than its send, above) about
// doubles it.
constexpr float everyVoiceReverbShare = 0.5f;
constexpr float everyVoiceChorusShare = 0.1f;
// The chorus's delay around which it sweeps.
constexpr float chorusCentreDelayMs = 7.0f;

void addScaled(float* out, const float* in, float gain, int n)
{
    juce::FloatVectorOperations::addWithMultiply(out, in, gain, n);
}
} // namespace

struct SendEffects::Processors
{
    SendReverb reverb;
    SendChorus chorus;
};

SendEffects::SendEffects() : processors(std::make_unique<Processors>())
{
    applySettings();
    chorus.scale = chorusReturnScale;
    reverb.level.setCurrentAndTargetValue(settings.reverbLevel);
    chorus.level.setCurrentAndTargetValue(settings.chorusLevel);
}

SendEffects::~SendEffects() = default;

void SendEffects::prepare(double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    capacity = std::max(1, maximumBlockSize);
    reverbBus.setSize(2, capacity, false, true, false);
    chorusBus.setSize(2, capacity, false, true, false);
    voiceBus.setSize(2, capacity, false, true, false);
    processors->reverb.prepare(sampleRate);
    processors->chorus.prepare(sampleRate, capacity);
    processors->chorus.setCentreDelay(chorusCentreDelayMs);
    for (Unit* unit : {&reverb, &chorus})
    {
        const float target = unit->level.getTargetValue();
        unit->level.reset(sampleRate, levelRampSeconds);
        unit->level.setCurrentAndTargetValue(target);
    }
    applySettings();
    reset();
}

void SendEffects::reset()
{
    processors->reverb.reset();
    processors->chorus.reset();
    reverb.running = chorus.running = false;
    reverb.quietFrames = chorus.quietFrames = 0;
}

void SendEffects::setSettings(const EffectSettings& newSettings)
{
    if (newSettings == settings)
        return;
    settings = newSettings;
    // A unit that is not sounding takes a new level at once; one that is ramps to it.
    for (auto [unit, level] : {std::pair<Unit*, float>{&reverb, settings.reverbLevel}, {&chorus, settings.chorusLevel}})
    {
        if (unit->running)
            unit->level.setTargetValue(level);
        else
            unit->level.setCurrentAndTargetValue(level);
    }
    applySettings();
}

void SendEffects::applySettings()
{
    processors->reverb.setShape(juce::jlimit(0.0f, 1.0f, settings.reverbDamping) * dampingScale,
                                juce::jlimit(0.0f, 1.0f, settings.reverbSize) * (float)feedbackScale +
                                    (float)feedbackOffset);
    processors->chorus.setRate(juce::jlimit(0.01f, 20.0f, settings.chorusRate));
    processors->chorus.setDepth(juce::jlimit(0.0f, 1.0f, settings.chorusDepth));
}

bool SendEffects::unitOn(const Unit& unit) const
{
    return unit.level.getTargetValue() > 0.0f || unit.level.isSmoothing();
}

const SendBuses* SendEffects::beginRange(int count)
{
    const bool reverbOn = unitOn(reverb) && capacity > 0;
    const bool chorusOn = unitOn(chorus) && capacity > 0;
    if (!reverbOn && !chorusOn)
        return nullptr;
    count = std::min(count, capacity);
    buses.capacity = capacity;
    buses.everyVoiceReverb = juce::jlimit(0.0f, 1.0f, settings.reverbSend) * everyVoiceReverbShare;
    buses.everyVoiceChorus = juce::jlimit(0.0f, 1.0f, settings.chorusSend) * everyVoiceChorusShare;
    buses.reverbFed = buses.chorusFed = false;
    for (int side = 0; side < 2; ++side)
    {
        buses.voice[side] = voiceBus.getWritePointer(side);
        buses.reverb[side] = reverbOn ? reverbBus.getWritePointer(side) : nullptr;
        buses.chorus[side] = chorusOn ? chorusBus.getWritePointer(side) : nullptr;
        if (reverbOn)
            juce::FloatVectorOperations::clear(buses.reverb[side], count);
        if (chorusOn)
            juce::FloatVectorOperations::clear(buses.chorus[side], count);
    }
    return &buses;
}

int64_t SendEffects::reverbTailFrames() const
{
    return (int64_t)std::ceil(tailSeconds() * sampleRate);
}

double SendEffects::tailSeconds() const
{
    // Each pass through a comb loses 20·log10(feedback) dB; the tail is over 100 dB down.
    const double feedback = feedbackOffset + feedbackScale * juce::jlimit(0.0f, 1.0f, settings.reverbSize);
    const double lossPerPass = -20.0 * std::log10(std::min(feedback, 0.999));
    return 100.0 / lossPerPass * averageCombSeconds + 0.2;
}

void SendEffects::finishRange(float* outLeft, float* outRight, int count)
{
    count = std::min(count, capacity);
    if (count <= 0)
        return;
    if (outRight == nullptr)
        outRight = outLeft;

    auto run = [&](Unit& unit, bool fed, juce::AudioBuffer<float>& bus, int64_t tailFrames, auto&& process)
    {
        if (!unitOn(unit))
        {
            unit.running = false;
            return;
        }
        if (fed)
        {
            // Back from idle: start from silence, not from what was left when it stopped.
            if (!unit.running)
                process.reset();
            unit.running = true;
            unit.quietFrames = 0;
        }
        else
        {
            unit.quietFrames += count;
            if (unit.quietFrames > tailFrames)
                unit.running = false;
        }
        if (!unit.running)
        {
            unit.level.skip(count);
            return;
        }
        float* left = bus.getWritePointer(0);
        float* right = bus.getWritePointer(1);
        process.run(left, right, count);
        if (!unit.level.isSmoothing())
        {
            const float gain = unit.level.getCurrentValue() * unit.scale;
            addScaled(outLeft, left, gain, count);
            if (outRight != outLeft)
                addScaled(outRight, right, gain, count);
            else
                addScaled(outLeft, right, gain, count);
            return;
        }
        for (int i = 0; i < count; ++i)
        {
            const float gain = unit.level.getNextValue() * unit.scale;
            outLeft[i] += left[i] * gain;
            if (outRight != outLeft)
                outRight[i] += right[i] * gain;
            else
                outLeft[i] += right[i] * gain;
        }
    };

    struct ReverbRun
    {
        SendReverb& r;
        void reset() { r.reset(); }
        void run(float* l, float* rr, int n) { r.process(l, rr, n); }
    };
    struct ChorusRun
    {
        SendChorus& c;
        void reset() { c.reset(); }
        void run(float* l, float* r, int n) { c.process(l, r, n); }
    };

    if (inputTap != nullptr)
    {
        const int at = inputTap->getNumSamples();
        inputTap->setSize(4, at + count, true, true, false);
        for (int c = 0; c < 4; ++c)
        {
            float* bus = c < 2 ? buses.reverb[c] : buses.chorus[c - 2];
            if (bus != nullptr)
                inputTap->copyFrom(c, at, bus, count);
            else
                inputTap->clear(c, at, count);
        }
    }

    ReverbRun reverbRun{processors->reverb};
    ChorusRun chorusRun{processors->chorus};
    run(reverb, buses.reverb[0] != nullptr && buses.reverbFed, reverbBus, reverbTailFrames(), reverbRun);
    run(chorus, buses.chorus[0] != nullptr && buses.chorusFed, chorusBus,
        (int64_t)std::ceil(chorusTailSeconds * sampleRate), chorusRun);
    buses.reverbFed = buses.chorusFed = false;
}
