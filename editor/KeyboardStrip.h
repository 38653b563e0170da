#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The strip along the bottom of the Play page: an on-screen keyboard that plays the processor (mouse, or
// the computer keys while it has the focus) and lights the notes that arrive by MIDI. In the standalone
// program, when no audio output is open, it says so beside the keys with a button to the audio settings.
class KeyboardStrip : public juce::Component, private juce::Timer
{
  public:
    explicit KeyboardStrip(juce::MidiKeyboardState& state);
    ~KeyboardStrip() override;

    // Set by the window in the standalone program only; unset, no notice is ever shown.
    std::function<bool()> isOutputOpen;
    std::function<void()> openAudioSettings;
    // Lights the keys of the notes the host holds; called about thirty times a second.
    std::function<void()> showHostNotes;

    // Re-reads the output state (the strip also polls it once a second).
    void refreshOutputNotice();
    bool isShowingOutputNotice() const { return outputNotice.isVisible(); }

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::MidiKeyboardComponent keyboard;
    juce::Label outputNotice;
    juce::TextButton audioSettingsButton;

    // The keys shown: C2 to C7.
    static constexpr int lowestKey = 36;
    static constexpr int highestKey = 96;

  private:
    void timerCallback() override;
    int ticks = 0;
};
