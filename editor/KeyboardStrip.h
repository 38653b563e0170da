#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The strip along the bottom of the window, under every page: an on-screen keyboard over the whole MIDI
// range (scrolled with its arrows) that plays the processor and lights the notes that arrive by MIDI, the
// octave the computer keys play (Z and X, or the buttons) and the velocity they and the mouse play with.
// The computer keys (A to K, sharps on W, E, T, Y, U, O, P) come to `playKey` from wherever the window
// has them, unless a text field is being typed in; the hint line says which. In the standalone program,
// when no audio output is open, it says so beside the keys with a button to the audio settings.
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

    // A computer key: a note key starts its note (once, however long it repeats), Z and X shift the octave.
    // False for any other key, and for keys held with Ctrl, Alt or Command (the window's shortcuts).
    bool playKey(const juce::KeyPress& key);
    // A computer key went up or down: the notes of the keys no longer held end.
    void releaseKeysUp();
    // The octave the A key plays (C of it), 0 to 9; 4 plays middle C (note 60).
    int getKeyOctave() const { return keyOctave; }
    void setKeyOctave(int octave);
    // The velocity of the computer keys and the mouse, 1 to 127.
    int getVelocity() const { return juce::roundToInt(velocitySlider.getValue()); }

    // Keys of the loaded instrument to mark: its playable ranges (the keys outside are dimmed once any range
    // is given) and its keyswitches (coloured, their names in the hint line).
    struct KeyMark
    {
        int lowKey = 0, highKey = 127;
        juce::String name;
        bool isKeyswitch = false;
    };
    void setKeyMarks(std::vector<KeyMark> marks);
    const std::vector<KeyMark>& getKeyMarks() const { return keyMarks; }
    // Set by the window: whether a text field takes the computer keys although it has no focus (a host that
    // keeps the focus for itself).
    std::function<bool()> isTextFieldTakingKeys;
    // What the hint line says, re-read from the focus about thirty times a second.
    juce::String getHintText() const { return hintText; }
    void refreshHint();

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override { return playKey(key); }
    bool keyStateChanged(bool isKeyDown) override;

    class MarkedKeyboard;
    std::unique_ptr<MarkedKeyboard> keyboardComponent;
    juce::MidiKeyboardComponent& keyboard;
    juce::TextButton octaveDownButton, octaveUpButton;
    juce::Label octaveLabel;
    juce::Slider velocitySlider;
    juce::Label outputNotice;
    juce::TextButton audioSettingsButton;

    // The keys shown when the window opens: C2 to C7 (the arrows reach the rest of the MIDI range).
    static constexpr int lowestKey = 36;
    static constexpr int highestKey = 96;

  private:
    void timerCallback() override;
    juce::MidiKeyboardState& keyboardState;
    std::vector<KeyMark> keyMarks;
    int keyOctave = 4;
    // The computer keys held, with the note each started.
    std::vector<std::pair<int, int>> heldKeys;
    juce::String hintText;
    int ticks = 0;
};
