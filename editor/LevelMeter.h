#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

// The output level: two thin bars (left above right) that rise at once to a block's peak and fall back
// slowly. About thirty times a second it takes the peaks the audio thread left (without any lock).
class LevelMeter : public juce::Component, public juce::SettableTooltipClient, private juce::Timer
{
  public:
    // `takePeak` (channel 0 or 1) returns the loudest sample since it was last asked, and resets it.
    explicit LevelMeter(std::function<float(int)> takePeak);
    ~LevelMeter() override;

    void paint(juce::Graphics& g) override;
    // One look at the peaks, as the timer takes it (tests call it directly).
    void takePeaks();
    // The shown level of a side, 0 (silence, -60 dB or lower) to 1 (full scale).
    float getShownLevel(int channel) const { return shown[(size_t)juce::jlimit(0, 1, channel)]; }

  private:
    void timerCallback() override { takePeaks(); }

    std::function<float(int)> takePeakFunction;
    std::array<float, 2> shown{};
    std::array<float, 2> clipHold{};
};
