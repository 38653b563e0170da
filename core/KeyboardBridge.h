#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

// Joins the window's on-screen keyboard to the audio thread without a lock between them. The keyboard
// works on a juce::MidiKeyboardState, which guards itself with a lock that the window holds while it
// presses keys; the audio thread never touches that state. Keys pressed on screen reach the audio thread
// through a lock-free queue, and the notes the host plays come back as a table of flags that the window
// reads on its own timer to light the keys.
class KeyboardBridge : private juce::MidiKeyboardState::Listener
{
public:
    KeyboardBridge();
    ~KeyboardBridge() override;

    // The state the on-screen keyboard shows and changes (message thread).
    juce::MidiKeyboardState& getState() { return state; }

    // Audio thread: the keys pressed since the last block (at most `maxEvents`, so the block's reserved
    // room suffices; the rest wait for the next block), added at the block's start.
    void takeKeyEvents(juce::MidiBuffer& block, int maxEvents);
    // Audio thread: a channel message of the host's, remembered for the key lights.
    void noteFromHost(const juce::uint8* data, int length);

    // Message thread: lights the keys the host holds and puts out those it let go of.
    void showHostNotes();

private:
    void handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void push(juce::uint8 status, int note, float velocity);

    struct KeyEvent
    {
        juce::uint8 status = 0, note = 0, velocity = 0;
    };
    static constexpr int queueSize = 1024;
    std::array<KeyEvent, queueSize> events{};
    juce::AbstractFifo queue{queueSize};

    std::array<std::atomic<juce::uint8>, 16 * 128> hostHeld{};
    std::array<juce::uint8, 16 * 128> shown{}; // what the keys show of the host's notes
    bool showingHostNotes = false;             // the lights change: no key event for the audio thread

    juce::MidiKeyboardState state;
};
