#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The host's state envelope: magic 0x21324356, the text length, UTF-8 XML, a terminating zero (all
// integers little-endian). Returns null for anything shorter than nine bytes, another magic, a length
// of zero or less, or text that does not parse. Reads at most `sizeInBytes` bytes, whatever the stored
// length says.
std::unique_ptr<juce::XmlElement> parseStateBlob(const void* data, int sizeInBytes);

// Parses UTF-8 XML text of our own files, with the same checks as the state blob (well-formed UTF-8,
// plain elements with quoted attributes, bounded nesting). Null when they fail or the text does not parse.
std::unique_ptr<juce::XmlElement> parsePlainXml(const void* data, int sizeInBytes);
std::unique_ptr<juce::XmlElement> parsePlainXmlFile(const juce::File& file);

// Reads one of our own files the way a person may have left it: bytes that are not UTF-8 are taken as
// Latin-1, and comments, a DOCTYPE and processing instructions are dropped, before the same checks as
// parsePlainXml. Null when it still does not parse.
std::unique_ptr<juce::XmlElement> parseLibraryXml(const void* data, size_t sizeInBytes);
