/*
 * Carries on-screen key presses to the audio thread through a single-writer, single-reader FIFO,
 * and the host's notes back to the window through atomic flags. The listener callbacks push
 * events, takeKeyEvents drains them, noteFromHost sets flags, and showHostNotes replays changed
 * flags into the keyboard state while it holds back the echo into the queue.
 */
#include "core/KeyboardBridge.h"

KeyboardBridge::KeyboardBridge()
{
    // The bridge listens for its whole lifetime and stops in the destructor, before the state
    // member is destroyed.
    state.addListener(this);
}

KeyboardBridge::~KeyboardBridge()
{
    state.removeListener(this);
}

void KeyboardBridge::handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    // Skipped while showHostNotes drives the state, so lights for host notes are not sent back as
    // notes played.
    if (!showingHostNotes)
        push((juce::uint8)(0x90 | ((channel - 1) & 15)), note,
             juce::jmax(1.0f / 127.0f, velocity)); // a velocity of 0 would read as a note-off
}

void KeyboardBridge::handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    if (!showingHostNotes)
        push((juce::uint8)(0x80 | ((channel - 1) & 15)), note, velocity);
}

void KeyboardBridge::push(juce::uint8 status, int note, float velocity)
{
    // Full only when no block has come for a long while; the newest keys are then the ones lost.
    const auto scope = queue.write(1);
    if (scope.blockSize1 + scope.blockSize2 == 0)
        return;
    // A one-slot write lands in exactly one of the two blocks. The scope commits it when it ends,
    // after the fields below are filled. A velocity of 0.5 becomes 64 (63.5 rounded).
    auto& slot = events[(size_t)(scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    slot.status = status;
    slot.note = (juce::uint8)juce::jlimit(0, 127, note);
    slot.velocity = (juce::uint8)juce::jlimit(0, 127, juce::roundToInt(velocity * 127.0f));
}

void KeyboardBridge::takeKeyEvents(juce::MidiBuffer& block, int maxEvents)
{
    // No more than maxEvents and no more than are ready. The two blocks cover a wrap past the end
    // of the array, and every event is placed at sample 0.
    const auto scope = queue.read(juce::jlimit(0, queue.getNumReady(), maxEvents));
    const auto add = [&block, this](int start, int count)
    {
        for (int i = start; i < start + count; ++i)
        {
            const auto& e = events[(size_t)i];
            const juce::uint8 bytes[3]{e.status, e.note, e.velocity};
            block.addEvent(bytes, 3, 0);
        }
    };
    add(scope.startIndex1, scope.blockSize1);
    add(scope.startIndex2, scope.blockSize2);
}

void KeyboardBridge::noteFromHost(const juce::uint8* data, int length)
{
    if (length < 3)
        return;
    // A note-on with velocity 0 clears a flag like a note-off. The index is channel*128+note, so
    // channel nibble 1 with note 60 gives 188. The two controllers named release every flag on the
    // channel.
    const int type = data[0] & 0xf0, channel = data[0] & 15;
    if (type == 0x90 || type == 0x80)
        hostHeld[(size_t)(channel * 128 + (data[1] & 127))].store(type == 0x90 && data[2] > 0 ? 1 : 0,
                                                                   std::memory_order_relaxed);
    else if (type == 0xb0 && (data[1] == 120 || data[1] == 123))
        for (int note = 0; note < 128; ++note)
            hostHeld[(size_t)(channel * 128 + note)].store(0, std::memory_order_relaxed);
}

// Each flag is compared with what was last shown, so only changes reach the state; the setter
// restores the guard even on early exit.
void KeyboardBridge::showHostNotes()
{
    const juce::ScopedValueSetter<bool> lights(showingHostNotes, true);
    for (size_t i = 0; i < hostHeld.size(); ++i)
    {
        const auto held = hostHeld[i].load(std::memory_order_relaxed);
        if (held == shown[i])
            continue;
        shown[i] = held;
        const int channel = (int)(i / 128) + 1, note = (int)(i % 128);
        if (held != 0)
            state.noteOn(channel, note, 1.0f);
        else
            state.noteOff(channel, note, 0.0f);
    }
}
