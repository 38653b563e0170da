#pragma once

#include "engine/Instrument.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

// The standalone program's outputs beyond the main pair, and the MIDI that arrives beside them.
//
// The framework's device layer carries one stereo pair from the device to the processor's player. The JACK
// device of the standalone offers one more pair per auxiliary output and a MIDI port; those travel through
// this exchange instead. The device fills it at the start of each cycle and empties it at the end; the
// bridge that plays the processor reads it in between, on the same thread, within the same call. So nothing
// here waits or locks. A cycle may reach the bridge in more than one slice (the player keeps blocks to the
// size the device started with); `take` hands each slice its place in the cycle.
class ExtraOutputs
{
public:
    static constexpr int maxPairs = auxOutputCount;
    static constexpr int maxEvents = 1024;
    static constexpr int maxMidiBytes = 16384;

    // Set by the device while it opens and closes (never while a cycle runs): how many pairs it carries.
    std::atomic<int> pairs{0};

    // -- The device, on its audio thread.

    // `channels` holds 2 * pairs pointers (left, right of output 1, then of output 2 ...), each `frames` long.
    void beginCycle(float* const* channels, int pairCount, int frames) noexcept
    {
        numChannels = 2 * juce::jlimit(0, maxPairs, pairCount);
        for (int c = 0; c < numChannels; ++c)
            cycleChannels[(size_t) c] = channels[c];
        cycleFrames = frames;
        taken = 0;
        numEvents = 0;
        usedBytes = 0;
        active = true;
    }

    // False when the cycle holds no more; the message is dropped then, as a full MIDI port would.
    bool addMidi(int frame, const std::uint8_t* data, int size) noexcept
    {
        if (size <= 0 || numEvents >= maxEvents || usedBytes + size > maxMidiBytes)
            return false;
        events[(size_t) numEvents++] = {frame, usedBytes, size};
        std::memcpy(midiBytes.data() + usedBytes, data, (size_t) size);
        usedBytes += size;
        return true;
    }

    void endCycle() noexcept { active = false; }

    // -- The bridge, inside the device's callback.

    // Claims the next `frames` frames of the cycle and returns where they start in it; -1 outside a cycle
    // (another device is playing, or a test calls the bridge alone).
    int take(int frames) noexcept
    {
        if (!active || taken >= cycleFrames)
            return -1;
        const int start = taken;
        taken += frames;
        return start;
    }

    int channelCount() const noexcept { return active ? numChannels : 0; }
    float* channel(int c) const noexcept { return cycleChannels[(size_t) c]; }
    int frames() const noexcept { return cycleFrames; }

    // Calls fn(data, size, frame) for each message of the cycle in [start, start + length), in order.
    template <typename Fn>
    void forEachMidi(int start, int length, Fn&& fn) const noexcept
    {
        for (int i = 0; i < numEvents; ++i)
        {
            const auto& e = events[(size_t) i];
            if (e.frame >= start && e.frame < start + length)
                fn(midiBytes.data() + e.offset, e.size, e.frame);
        }
    }

private:
    struct Event
    {
        int frame, offset, size;
    };

    std::array<float*, 2 * maxPairs> cycleChannels{};
    int numChannels = 0, cycleFrames = 0, taken = 0;
    bool active = false;
    std::array<Event, maxEvents> events{};
    std::array<std::uint8_t, maxMidiBytes> midiBytes{};
    int numEvents = 0, usedBytes = 0;
};
