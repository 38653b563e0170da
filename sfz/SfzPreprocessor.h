#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <string>
#include <unordered_set>
#include <vector>

// The text of an SFZ instrument after its #define and #include directives: comment-free lines with every
// $NAME replaced, included files spliced in where their directive stood.
struct SfzPreprocessed
{
    std::vector<std::string> lines;
    // The instrument file and every file it includes, each once, in order of first use.
    std::vector<juce::File> requiredFiles;
    std::unordered_set<std::string> requiredPaths;
};

// Expands `root` with its includes. Include paths resolve against the root file's folder (then, for
// libraries written the other way, against the including file's folder). A file may be included many
// times, each time with the defines in force there; only a file already on the chain of files being
// included is skipped (a cycle), and the chain is limited in depth. What it produces is bounded too: the
// expanded text, each define's value and the number of inclusions. On failure returns false with a
// user-readable `error` (empty when `cancel` was raised).
bool preprocessSfzFile(const juce::File& root, SfzPreprocessed& result, juce::String& error,
                       const std::atomic<bool>* cancel = nullptr);

namespace sfz::detail
{
// Replaces every $NAME of `line` that has a definition (the longest defined name wins).
std::string substituteDefines(const std::string& line,
                              const std::vector<std::pair<std::string, std::string>>& defines);
// The same into `result`; false, as soon as it is known, when the result would pass `limit` characters.
bool substituteDefines(const std::string& line, const std::vector<std::pair<std::string, std::string>>& defines,
                       size_t limit, std::string& result);
} // namespace sfz::detail
