#pragma once

// The 16-bit sample data of every SoundFont loaded in this process, held once. Engines that load the same
// file (same path, size and modification time) share one pool; the pool is freed with its last holder.
// Used only by loading and unloading, never by the audio thread.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace SharedSamplePools
{
struct Pool
{
    int16_t* samples = nullptr; // from malloc, freed with the pool
    uint32_t size = 0;
    ~Pool();
};

using Handle = std::shared_ptr<const Pool>;

// A file's identity as the cache knows it: its full path, size and modification time.
struct Key
{
    juce::String path;
    juce::int64 size = 0;
    juce::int64 modified = 0;
};

Key keyFor(const juce::File& file);

// The pool already loaded for this key, or null.
Handle find(const Key& key);

// Takes ownership of `samples` (even when it returns null, when the pool record itself cannot be made) and
// lists the pool under `key` for later loads.
Handle adopt(const Key& key, int16_t* samples, uint32_t size);

// How many pools are alive (for tests and diagnostics).
int liveCount();
} // namespace SharedSamplePools
