#pragma once

#include "engine/VisualEnvelope.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <optional>

class CantrelAudioProcessor;

// The shape of one ADSR envelope drawn from its four sliders, with a live marker at the stage and level of
// the newest sounding voice. The readout is polled on a 33 ms timer while the control is showing; it is one
// atomic read, never a lock. The sliders (and the amount slider and combo box, given for the filter envelope
// only) must outlive the control.
class EnvelopeControl : public juce::Component, private juce::Slider::Listener, private juce::Timer
{
  public:
    using ReadoutFunction = std::function<EnvelopeReadout()>;

    EnvelopeControl(juce::Slider* attack, juce::Slider* decay, juce::Slider* sustain, juce::Slider* release,
                    ReadoutFunction readout, juce::Slider* amountSlider = nullptr,
                    juce::ComboBox* filterTypeBox = nullptr);
    ~EnvelopeControl() override;

    // Readouts of the processor's live envelope value: the amplitude envelope in the low half, the filter
    // envelope in the high half.
    static ReadoutFunction amplitudeReadout(const CantrelAudioProcessor& processor);
    static ReadoutFunction filterReadout(const CantrelAudioProcessor& processor);

    void paint(juce::Graphics& g) override;

    // Takes a fresh readout and repaints; the timer does this only while the control is showing.
    void pollReadout();
    const EnvelopeReadout& getLastReadout() const { return lastReadout; }

    juce::Rectangle<float> plotArea() const;
    bool showsStageNames() const;
    // The five corners of the drawn shape and the stage boundaries as fractions of the width.
    std::array<juce::Point<float>, 5> shapePoints() const;
    std::array<float, 5> stageBoundaries() const;
    bool isActive() const;
    juce::String statusText() const;
    // Where the live marker is drawn; none when inactive or nothing sounds.
    std::optional<juce::Point<float>> markerPosition() const;

  private:
    void sliderValueChanged(juce::Slider*) override { repaint(); }
    void timerCallback() override;
    int shownStage() const;

    juce::Slider* attackSlider;
    juce::Slider* decaySlider;
    juce::Slider* sustainSlider;
    juce::Slider* releaseSlider;
    ReadoutFunction readoutFunction;
    juce::Slider* amountSlider;
    juce::ComboBox* filterTypeBox;
    EnvelopeReadout lastReadout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EnvelopeControl)
};
