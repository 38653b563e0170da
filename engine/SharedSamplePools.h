#pragma once

// The 16-bit sample data of every SoundFont loaded in this process, held once. Engines that load the same
// file (same path, size and modification time) share one pool; the pool is freed with its last holder, on
// the freeing thread. A load in flight is known too: a second load of the same file waits for its pool
// instead of reading the samples again.
// Used only by loading and unloading, never by the audio thread.

#include "engine/MappedFile.h"
#include "engine/Retirement.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace SharedSamplePools
{
struct Pool : Retirement::Retiree
{
    const int16_t* samples = nullptr;
    uint32_t size = 0;
    // Where the samples live, given back with the pool: memory from malloc, or the file's map (the samples
    // point into it, and are never written).
    int16_t* allocated = nullptr;
    MappedFile::Mapping mapping;
    ~Pool() override;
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

// What `reserve` gives a load: the pool some other load has read, or the duty to read it (then `adopt` it).
// Letting go of a duty without adopting (a failed or cancelled load) passes it to the next load waiting.
class Reservation
{
  public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation();

    Handle pool;            // set when another load read it
    bool cancelled = false; // the wait was given up because the load was cancelled
    bool mustRead() const { return owned; }

  private:
    friend Reservation reserve(const Key&, const std::atomic<bool>*);
    friend Handle adopt(Reservation&, int16_t*, uint32_t);
    friend Handle adoptMapped(Reservation&, const MappedFile::Mapping&, const int16_t*, uint32_t);
    void release();
    Key key;
    bool owned = false;
};

// The pool of `key`: at once when it is loaded, after waiting when another load is reading it, or else the
// duty to read it. A wait ends early when `cancel` is set.
Reservation reserve(const Key& key, const std::atomic<bool>* cancel);

// Takes ownership of `samples` (even when it returns null, when the pool record itself cannot be made) and
// lists the pool under `key` for later loads.
Handle adopt(const Key& key, int16_t* samples, uint32_t size);
// The same, fulfilling a reservation: loads waiting for it take the pool.
Handle adopt(Reservation& reservation, int16_t* samples, uint32_t size);

// The same for samples lying in a mapped file: the pool owns `mapping` (unmapped with it, or at once when it
// returns null).
Handle adoptMapped(Reservation& reservation, const MappedFile::Mapping& mapping, const int16_t* samples,
                   uint32_t size);

// How many pools are alive (for tests and diagnostics).
int liveCount();

// Holds the cache's own records alive: a load left behind by its closing processor keeps this, so the cache
// outlives static destruction for as long as that load may still use it.
std::shared_ptr<void> keepAlive();
} // namespace SharedSamplePools
