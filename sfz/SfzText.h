#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <unordered_set>
#include <vector>

// Text helpers shared by the SFZ preprocessor, the opcode table and the parser.
namespace sfz::text
{
// Nobody writes an SFZ text this large; the cap keeps a hostile include of a device or a huge file bounded.
constexpr int64_t maximumSfzTextBytes = 32 * 1024 * 1024;

bool isSpace(char c);
bool isDigit(char c);
// Letters, digits, '_' and '$': what may stand before the '=' of an opcode.
bool isIdentifierChar(char c);
std::string trimmed(const std::string& s);
std::string lowerCased(std::string s);
bool startsWithIgnoringCase(const std::string& s, const char* prefix);
std::string toStd(const juce::String& s);
juce::String toJuce(const std::string& s);
// Drops one leading and one trailing double quote.
std::string withoutQuotes(std::string s);
// Cuts the line at the first "//" outside double quotes.
std::string stripComment(const std::string& line);

// The leading decimal integer, saturated to the int range; 0 when the text does not start with one.
int parseIntegerValue(const std::string& text);
// The leading decimal number, kept finite and within +-1e9; 0 when the text does not start with one.
float parseFloatValue(const std::string& text);
// A MIDI note from a number or a note name (C4 = 60), clamped to 0..127; empty text gives 60.
int parseNote(const std::string& text);

// A sample or include reference against the folder of `baseFile` and the optional default path.
juce::File resolveReference(const juce::File& baseFile, const std::string& defaultPath,
                            const std::string& reference);
// Appends the file when its full path was not seen yet.
void addUniqueFile(std::vector<juce::File>& files, std::unordered_set<std::string>& seenPaths,
                   const juce::File& file);
// Devices and pipes count as missing: reading one could block or never end.
bool isRegularFile(const juce::File& file);
// The file as text (at most maximumSfzTextBytes); invalid UTF-8 bytes become '?'. False when the file is
// no regular file (checked on the opened file) or cannot be opened.
bool readText(const juce::File& file, std::string& text);
std::vector<std::string> splitLines(const std::string& text);
} // namespace sfz::text
