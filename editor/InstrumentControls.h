#pragma once

#include "core/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// The loaded instrument's own controls on the Sound page: a knob for each controller it names (an SFZ
// label_ccN), in rows of four under the card's title. Turning one sends its controller on channel 1, as a
// MIDI controller's knob would. Shown in place of the envelopes when chosen; only instruments that name
// controllers offer it.
class InstrumentControls : public juce::Component
{
  public:
    explicit InstrumentControls(CantrelAudioProcessor& processor);

    // Reads the instrument's controllers again; the knobs are made anew (at their starting values) only when
    // the instrument names other ones.
    void refresh();
    bool hasControls() const { return !controllers.empty(); }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override { applyColours(); }

    static constexpr int knobsPerRow = 4, maxKnobs = 12;
    std::vector<std::unique_ptr<juce::Slider>> knobs;
    std::vector<std::unique_ptr<juce::Label>> captions;

  private:
    void applyColours();

    CantrelAudioProcessor& processorRef;
    std::vector<InstrumentController> controllers;
};
