#pragma once

// A file mapped read-only into memory, for sample data played where it lies: pages come in as voices touch
// them and are shared with every process that maps or reads the same file.
//
// A mapped file that shrinks on disk (truncated, or rewritten in place by a copy) would make every read past
// its new end a bus error that ends the process. A process-wide handler, installed while any map exists,
// catches those faults inside our maps and puts zero pages in place of the lost part, from the faulting page
// to the map's end, so the voices reading it play silence and the process lives on. Faults anywhere else go
// to the handler that was there before, which is put back with the last map. A file replaced by rename keeps
// its old pages: the map holds the old file.

#include <cstdint>

namespace MappedFile
{
struct Mapping
{
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    explicit operator bool() const { return bytes != nullptr; }
};

// Maps `size` bytes of the open descriptor `fd` from its start, read-only and private. Empty when the file
// cannot be mapped or the process already guards as many maps as it can (the caller reads the file then).
Mapping map(int fd, uint64_t size);

// Unmaps what `map` gave; nothing for an empty mapping.
void unmap(const Mapping& mapping);

// Asks the system to read `bytes` from `at` (inside `mapping`) into the page cache ahead of use, without
// waiting for it, so the first voice to play them does not wait for the disk.
void prefetch(const Mapping& mapping, const uint8_t* at, uint64_t bytes);

// How many bus errors inside maps were turned into silence, process-wide (tests and diagnostics).
int repairedFaults();
} // namespace MappedFile
