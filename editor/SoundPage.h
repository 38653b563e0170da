#pragma once

#include "core/PluginProcessor.h"
#include "editor/EffectsPanel.h"
#include "editor/EnvelopeControl.h"
#include "editor/FilterControl.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

// The Sound page below the Current Patch card: the filter card on the left, and on the right the volume and
// filter envelopes, or the shared effects in their place. It lies over the whole 940 x 750 layout, so its
// widgets keep the window's coordinates; only its widgets take clicks. The preset's Save buttons are the
// PatchCard's: they sit in the header's band and Tab reaches them before the Current Patch card.
class SoundPage : public juce::Component
{
  public:
    explicit SoundPage(CantrelAudioProcessor& processor);
    ~SoundPage() override;

    // The sound controls, with their captions.
    static const std::array<const char*, 11> parameterIds;
    static const std::array<const char*, 11> parameterLabels;
    // What a slider shows for a value, and what a typed text means.
    static juce::String valueText(int soundIndex, double value);
    static double valueFromText(int soundIndex, const juce::String& text);

    // Shows or hides the page with each of its widgets (what the effects cover stays hidden).
    void setShown(bool shown);

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The Tab stops of the page, in reading order (the effects panel stands for its own controls).
    std::vector<juce::Component*> getFocusOrder();

    juce::ComboBox filterTypeBox;
    std::array<juce::Label, 11> soundCaptions;
    std::array<juce::Slider, 11> soundSliders;

  private:
    void filterTypeChanged();

    CantrelAudioProcessor& processorRef;
    bool pageShown = false;
    // Attachments go after the widgets they are bound to, so that they go first.
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> filterTypeAttachment;

  public:
    // Graphs, made after the sliders they read.
    std::unique_ptr<FilterControl> filterControl;
    std::unique_ptr<EnvelopeControl> volumeEnvelope, filterEnvelope;
    // The shared reverb and chorus, over the envelope column.
    std::unique_ptr<EffectsPanel> effectsPanel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SoundPage)
};
