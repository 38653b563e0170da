#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <memory>

// The user's settings of the shared effects: return levels (0 turns a unit off), the reverb's room size and
// damping (0..1), the chorus's rate (Hz) and depth (0..1), and what every voice sends to each unit on top of
// its own share (0..1 of the most a send adds; 0, as a General MIDI device, by default).
struct EffectSettings
{
    float reverbLevel = 0.7f;
    float reverbSize = 0.5f;
    float reverbDamping = 0.4f;
    float chorusLevel = 0.5f;
    float chorusRate = 0.3f;
    float chorusDepth = 0.3f;
    float reverbSend = 0.0f;
    float chorusSend = 0.0f;

    bool operator==(const EffectSettings& o) const
    {
        return reverbLevel == o.reverbLevel && reverbSize == o.reverbSize && reverbDamping == o.reverbDamping &&
               chorusLevel == o.chorusLevel && chorusRate == o.chorusRate && chorusDepth == o.chorusDepth &&
               reverbSend == o.reverbSend && chorusSend == o.chorusSend;
    }
    bool operator!=(const EffectSettings& o) const { return !(*this == o); }
};

// Where a voice sends its output while one range is rendered: one stereo bus per unit in use (null when the
// unit is off) and a stereo scratch for the voice's own output. Every pointer holds `capacity` frames and
// index 0 is the first frame of the range.
struct SendBuses
{
    float* reverb[2] = {nullptr, nullptr};
    float* chorus[2] = {nullptr, nullptr};
    float* voice[2] = {nullptr, nullptr};
    int capacity = 0;
    // What every voice sends besides its own share (the user's sends), in the voice's send units.
    float everyVoiceReverb = 0.0f, everyVoiceChorus = 0.0f;
    // Set when a voice sent anything during the range.
    mutable bool reverbFed = false, chorusFed = false;

    bool wants(float toReverb, float toChorus) const
    {
        return (toReverb + everyVoiceReverb > 0.0f && reverb[0] != nullptr) ||
               (toChorus + everyVoiceChorus > 0.0f && chorus[0] != nullptr);
    }
    // Adds n frames of a voice's output (planar) to the output at `out` and, scaled by its sends with what
    // every voice sends added (at most the whole output), to the buses at `offset`.
    void mixVoice(const float* left, const float* right, float* outLeft, float* outRight, int offset, int n,
                  float toReverb, float toChorus) const
    {
        toReverb = std::min(1.0f, toReverb + everyVoiceReverb);
        toChorus = std::min(1.0f, toChorus + everyVoiceChorus);
        juce::FloatVectorOperations::add(outLeft, left, n);
        if (outRight != nullptr)
            juce::FloatVectorOperations::add(outRight, right, n);
        if (toReverb > 0.0f && reverb[0] != nullptr)
        {
            juce::FloatVectorOperations::addWithMultiply(reverb[0] + offset, left, toReverb, n);
            juce::FloatVectorOperations::addWithMultiply(reverb[1] + offset, right, toReverb, n);
            reverbFed = true;
        }
        if (toChorus > 0.0f && chorus[0] != nullptr)
        {
            juce::FloatVectorOperations::addWithMultiply(chorus[0] + offset, left, toChorus, n);
            juce::FloatVectorOperations::addWithMultiply(chorus[1] + offset, right, toChorus, n);
            chorusFed = true;
        }
    }
};

// One stereo reverb and one stereo chorus shared by every voice of the instrument. Voices add into the
// buses while a range renders; then both units run over the range and their returns are added to the
// output. A unit whose level is 0 costs nothing: no bus is cleared, no voice is rendered apart for it. A
// unit that has had no input for longer than its tail stops running until a voice feeds it again.
class SendEffects
{
public:
    SendEffects();
    ~SendEffects();

    SendEffects(const SendEffects&) = delete;
    SendEffects& operator=(const SendEffects&) = delete;

    // Allocates the buses and the units' memory; not on the audio thread.
    void prepare(double sampleRate, int maximumBlockSize);
    // Silences both units (their tails end).
    void reset();
    void setSettings(const EffectSettings& settings);
    const EffectSettings& getSettings() const { return settings; }

    // Starts a range of `count` frames (at most getCapacity()): clears the buses of the units in use and
    // returns where voices send, or null when both units are off.
    const SendBuses* beginRange(int count);
    // Runs the units over the range begun last and adds their returns to the output.
    void finishRange(float* outLeft, float* outRight, int count);

    int getCapacity() const { return capacity; }
    // How long the reverb rings after its input stops, at the current size.
    double tailSeconds() const;
    // Whether a unit ran over the last range (for tests).
    bool reverbRunning() const { return reverb.running; }
    bool chorusRunning() const { return chorus.running; }
    // For tests: every range's bus inputs are appended here before the units run (channels 0-1 the reverb's,
    // 2-3 the chorus's). Allocates; never set outside tests.
    void setInputTap(juce::AudioBuffer<float>* tap) { inputTap = tap; }

private:
    struct Unit
    {
        juce::SmoothedValue<float> level; // the level setting
        float scale = 1.0f;               // return gain at level 1
        bool running = false;             // processing; false while idle or off
        int64_t quietFrames = 0;          // frames since the last input
    };
    struct Processors; // the framework's reverb and chorus

    bool unitOn(const Unit& unit) const;
    int64_t reverbTailFrames() const;
    void applySettings();

    std::unique_ptr<Processors> processors;
    EffectSettings settings;
    juce::AudioBuffer<float> reverbBus, chorusBus, voiceBus;
    SendBuses buses;
    Unit reverb, chorus;
    double sampleRate = 44100.0;
    int capacity = 0;
    juce::AudioBuffer<float>* inputTap = nullptr;
};
