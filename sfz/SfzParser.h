#pragma once

#include "sfz/SfzOpcodes.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// A parsed SFZ file: its name, its regions in file order and every file it needs.
struct ParsedSfzDocument
{
    juce::String name;
    std::vector<ParsedSfzRegion> regions;
    // The SFZ file, its includes and its samples, each once, in order of first use.
    std::vector<juce::File> requiredFiles;
    // Samples the instrument names that do not exist, each once; their regions were left out.
    std::vector<juce::File> missingSamples;
    // Controller values before any MIDI arrives, on the 0..127 scale (set_ccN, or set_hdccN x 127; either may
    // fall between steps); -1 where the instrument sets none.
    std::array<float, 128> initialControllers{};
    int keyOffset = 0; // note_offset + 12 x octave_offset, added to incoming keys
    // Names the instrument gives its controllers (label_ccN) and its keyswitches (sw_label), by number, for
    // the window to show.
    std::vector<std::pair<int, juce::String>> controllerLabels;
    std::vector<std::pair<int, juce::String>> keyswitchLabels;
    // A multi-program instrument (regions carrying loprog/hiprog): its programs in order with their names
    // (the <master> or <group> label, else "Program N"); empty for an instrument of one program.
    std::vector<std::pair<int, juce::String>> programs;
    // The curves its modulations use, with the instrument's <curve> definitions (also on every region).
    std::shared_ptr<const SfzCurveSet> curves;
};

// Reads an SFZ file with its #include files. Checks that every sample exists and has a supported
// extension but reads no audio. On failure returns false with a user-readable `error` (empty when `cancel`
// was raised: the parse stops within a few thousand lines of it).
bool parseSfzFile(const juce::File& file, ParsedSfzDocument& document, juce::String& error,
                  const std::atomic<bool>* cancel = nullptr);

// The parser's building blocks, exposed for tests.
namespace sfz::detail
{
// Cuts the line at the first "//" outside double quotes.
juce::String stripLineComment(const juce::String& line);
// Splits one comment-free, trimmed line into header tokens ("<region>") and opcode tokens ("key=value").
juce::StringArray tokeniseLine(const juce::String& line);
// A MIDI note from a number or a note name (C4 = 60), clamped to 0..127; empty text gives 60.
int parseMidiNote(const juce::String& text);
// The leading decimal integer, saturated to the int range; 0 when the text does not start with one.
int parseIntegerText(const juce::String& text);
// The leading decimal number, kept finite and within +-1e9; 0 when the text does not start with one.
float parseFloatText(const juce::String& text);
// Resolves a sample or include reference against the folder of `baseFile` and the optional default path.
juce::File resolveSfzReference(const juce::File& baseFile, const juce::String& defaultPath,
                               const juce::String& reference);
} // namespace sfz::detail
