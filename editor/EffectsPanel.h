#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The shared reverb and chorus on the Sound page. It lies over the envelope column: two joined buttons at its
// top right switch between the envelopes (the panel then lets every click through but the buttons'), the
// effects' eight knobs (four per unit: what every voice sends to it first, then its own settings) and, for an
// instrument that names controllers, its own controls.
class EffectsPanel : public juce::Component
{
public:
    explicit EffectsPanel(juce::AudioProcessorValueTreeState& state);
    ~EffectsPanel() override;

    // What the panel shows: nothing over the envelopes, the effects' knobs, or (lying under the panel, shown
    // by the page) the instrument's own controls, whose button shows only while the instrument has any.
    enum class View
    {
        envelopes,
        effects,
        instrument
    };
    void showView(View view);
    View getView() const { return shownView; }
    void showEffects(bool show) { showView(show ? View::effects : View::envelopes); }
    bool showsEffects() const { return shownView == View::effects; }
    void setInstrumentViewAvailable(bool available);
    // Called after a switch, so the window can hide what the effects cover (keyboard focus skips it then).
    std::function<void()> onViewChanged;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    // Reverb send, level, size, damping; chorus send, level, rate, depth.
    static constexpr int knobsPerUnit = 4;
    static const std::array<const char*, 2 * knobsPerUnit> parameterIds;
    static const std::array<const char*, 2 * knobsPerUnit> labels;
    // What a knob shows for a value, and what a typed text means (a bare number in the unit the knob shows).
    static juce::String valueText(int index, double value);
    static double valueFromText(int index, const juce::String& text);

    juce::TextButton envelopesButton, effectsButton, instrumentButton;
    std::array<juce::Slider, 2 * knobsPerUnit> sliders;
    std::array<juce::Label, 2 * knobsPerUnit> captions;

private:
    void applyColours();

    View shownView = View::envelopes;
    bool instrumentViewAvailable = false;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> attachments;
};
