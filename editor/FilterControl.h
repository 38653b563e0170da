#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The filter's response curve over 20 Hz to 20 kHz on a log axis, with a handle the user drags: left/right
// sets the cutoff, up/down the resonance. It owns no parameter: it reads the editor's sliders and combo box,
// and writes the two parameters through the parameter state inside one change gesture per drag. The sliders
// and the combo box must outlive it.
class FilterControl : public juce::Component, private juce::Slider::Listener, private juce::ComboBox::Listener
{
  public:
    // Filter-type indexes of the combo box: Low Pass, High Pass, Band Pass, Notch, Off.
    enum Mode
    {
        lowPass = 0,
        highPass = 1,
        bandPass = 2,
        notch = 3,
        off = 4
    };

    FilterControl(juce::AudioProcessorValueTreeState& state, juce::Slider* cutoffSlider,
                  juce::Slider* resonanceSlider, juce::Slider* envelopeAmountSlider,
                  juce::ComboBox* filterTypeBox);
    ~FilterControl() override;

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    // Plot geometry for the current size.
    juce::Rectangle<float> plotArea() const;
    // The mode the curve shows: a wide-open low-pass without envelope counts as off, as it does in the
    // engine.
    int effectiveMode() const;
    // The drawn curve, one point per pixel column of the plot.
    std::vector<juce::Point<float>> curvePoints() const;
    // Where the handle is drawn.
    juce::Point<float> handlePosition() const;
    juce::String hintText() const;
    bool isDragging() const { return dragging; }

    // |H|^2 at x = frequency / cutoff.
    static double squaredMagnitude(int mode, double x, double resonance);

  private:
    void sliderValueChanged(juce::Slider*) override { repaint(); }
    void comboBoxChanged(juce::ComboBox*) override;

    int selectedType() const;
    double cutoff() const;
    double resonance() const;
    void setFromPosition(juce::Point<float> position);
    void endDrag();

    juce::AudioProcessorValueTreeState& parameters;
    juce::Slider* cutoffSlider;
    juce::Slider* resonanceSlider;
    juce::Slider* envelopeAmountSlider;
    juce::ComboBox* filterTypeBox;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FilterControl)
};
