#pragma once

// Instruments and sample pools that are no longer played are freed on a low-priority thread of their own,
// never where they were let go of: freeing a big pool gives hundreds of megabytes back to the system, which
// is slow and must not happen on the audio thread or hold up a load.

#include <cstdint>

namespace Retirement
{
// Something the freeing thread deletes. The link makes handing it over free of locks and allocations.
struct Retiree
{
    virtual ~Retiree() = default;
    Retiree* nextRetiree = nullptr;
};

// Hands `object` to the freeing thread, which deletes it (null only starts the thread). Lock-free and
// allocation-free, so any thread may call it, the audio thread included. After the freeing thread has stopped
// (the library is being unloaded) the object is deleted at once.
void retire(Retiree* object);

// Blocks until everything handed over before the call is deleted (tests and tools).
void waitUntilFreed();

// Releases `bytes` of memory at `data` to the system in pieces, with a pause between them, before it is
// freed: the kernel work of a big block never runs in one stretch.
void releaseInPieces(void* data, std::uint64_t bytes);
} // namespace Retirement
