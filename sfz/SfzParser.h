#pragma once

#include "sfz/SfzOpcodes.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <vector>

// One playable region of an SFZ instrument with every supported opcode resolved to its value.
struct ParsedSfzRegion
{
    juce::File sample;
    int loKey = 0;
    int hiKey = 127;
    int loVel = 1;
    int hiVel = 127;
    int pitchKeycenter = 63;
    int offset = 0;
    int end = -1;       // -1: the sample's own end
    int loopStart = -1; // -1: take it from the sample file
    int loopEnd = -1;   // -1: take it from the sample file
    float volumeGain = 1.0f;
    float pan = 0.0f;
    float ampegAttack = 0.005f;
    float ampegDecay = 0.0f;
    float ampegSustain = 1.0f;
    float ampegRelease = 0.05f;
    float tune = 0.0f;            // cents
    float pitchKeytrack = 100.0f; // cents per key
    float ampVeltrack = 100.0f;   // percent
    float loRand = 0.0f;
    float hiRand = 1.0f;
    int transpose = 0;
    int group = 0;
    int offBy = 0;
    int seqLength = 1; // a round robin of one: every turn
    int seqPosition = 1;
    int loopMode = 0;           // 0 none, 1 one_shot, 2 loop_continuous / loop_sustain
    bool loopModeGiven = false; // loop_mode was written; without it a loop stored in the sample plays
    bool releaseTrigger = false;
    SfzGenerator generator = SfzGenerator::none; // a built-in source instead of the sample file
    SfzRegionModel model;                        // the opcodes beyond the basic set
};

// A parsed SFZ file: its name, its regions in file order and every file it needs.
struct ParsedSfzDocument
{
    juce::String name;
    std::vector<ParsedSfzRegion> regions;
    // The SFZ file, its includes and its samples, each once, in order of first use.
    std::vector<juce::File> requiredFiles;
    // Samples the instrument names that do not exist, each once; their regions were left out.
    std::vector<juce::File> missingSamples;
    // Controller values before any MIDI arrives (set_ccN); -1 where the instrument sets none.
    std::array<int, 128> initialControllers{};
    int keyOffset = 0; // note_offset + 12 x octave_offset, added to incoming keys
};

// Reads an SFZ file with its #include files. Checks that every sample exists and has a supported
// extension but reads no audio. On failure returns false with a user-readable `error`.
bool parseSfzFile(const juce::File& file, ParsedSfzDocument& document, juce::String& error);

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
