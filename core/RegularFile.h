#pragma once

// Opening files that a file or a user names. Only regular files are read: the file is opened without
// blocking and checked on the open descriptor, so a pipe or a device put in its place after any earlier
// check is refused instead of blocking the reader for good.

#include <juce_core/juce_core.h>

#include <cstdio>
#include <memory>

namespace RegularFile
{
// A descriptor open for reading (blocking reads, close-on-exec), or -1 when the path is no regular file.
int openDescriptor(const juce::File& file);

// The same as a stdio handle, or null.
std::FILE* open(const juce::File& file);

// The same as a seekable stream, or null.
std::unique_ptr<juce::InputStream> openStream(const juce::File& file);

// Called between the path's check and its open by `openDescriptor`; tests put a pipe in the file's place
// there.
using OpenHook = void (*)(const juce::File& file);
void setOpenHook(OpenHook hook);
} // namespace RegularFile
