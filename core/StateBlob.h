#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The host's state envelope: magic 0x21324356, the text length, UTF-8 XML, a terminating zero (all
// integers little-endian). Returns null for anything shorter than nine bytes, another magic, a length
// of zero or less, or text that does not parse. Reads at most `sizeInBytes` bytes, whatever the stored
// length says.
std::unique_ptr<juce::XmlElement> parseStateBlob(const void* data, int sizeInBytes);
