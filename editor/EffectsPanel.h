#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The shared reverb and chorus on the Sound page. It lies over the envelope column: two joined buttons at its
// top right switch between the envelopes (the panel then lets every click through but the buttons') and the
// effects' six knobs.
class EffectsPanel : public juce::Component
{
public:
    explicit EffectsPanel(juce::AudioProcessorValueTreeState& state);
    ~EffectsPanel() override;

    void showEffects(bool show);
    bool showsEffects() const { return effectsShown; }
    // Called after a switch, so the window can hide what the effects cover (keyboard focus skips it then).
    std::function<void()> onViewChanged;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    // Reverb level, size, damping; chorus level, rate, depth.
    static const std::array<const char*, 6> parameterIds;
    static const std::array<const char*, 6> labels;

    juce::TextButton envelopesButton, effectsButton;
    std::array<juce::Slider, 6> sliders;
    std::array<juce::Label, 6> captions;

private:
    void applyColours();

    bool effectsShown = false;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> attachments;
};
