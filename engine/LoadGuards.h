#pragma once

// What keeps an instrument load bounded: only regular files are opened, declared sizes are checked before
// memory is taken, and a load nobody wants any more stops at its next chunk.

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdio>

namespace LoadGuards
{
// True for a regular file. Pipes and devices named like an instrument or a sample are refused: opening or
// reading one could block for good.
bool isRegularFile(const juce::File& file);

// Opens a regular file for reading, or returns null. Opened without blocking and checked on the open
// descriptor, so a pipe put in the file's place after a check is refused as well.
std::FILE* openRegularFile(const juce::File& file);

// The status text of an instrument that is a pipe, a device or a folder.
juce::String notRegularText(const juce::File& file);

// The most memory one load may take for its samples: half the machine's memory, unless set.
juce::int64 memoryLimit();
// Sets the limit in bytes (0 goes back to half the machine's memory).
void setMemoryLimit(juce::int64 bytes);
// The status text of a load refused by the limit.
juce::String tooLargeText(const juce::File& file);

// Called with the file before every chunk a load or a scan reads; tests use it to hold a read the way a hung
// disk would.
using ReadHook = void (*)(const juce::File& file);
void setReadHook(ReadHook hook);

// Called before a file is read.
void beforeReading(const juce::File& file);
// Called by a load before each chunk of `file`: false when it must stop because a newer request cancelled it.
bool continueLoad(const std::atomic<bool>* cancel, const juce::File& file);
} // namespace LoadGuards
