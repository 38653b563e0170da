#pragma once

#include "library/LibraryCatalogue.h"

#include <juce_data_structures/juce_data_structures.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Three-way merges of the library's shared files. `base` is what the file held when this process last
// read or wrote it, `mine` is this process's copy, `disk` what the file holds now: whatever this process
// changed since `base` is applied on top of `disk`, field by field within each entry (a catalogue entry's
// name, path, kind and preset list; each value of a sound preset), and everything else comes from `disk`,
// so no process undoes another's additions, removals or edits.

// The catalogue part of library_state.xml.
struct LibraryStateData
{
    std::vector<ImportedSoundFont> libraries;
    std::vector<FavoriteInstrument> favorites;
    int theme = 0;
};

// The key a catalogue entry is merged and selected by: its identifier, or its path when an old file gave
// it none.
juce::String libraryEntryKey(const ImportedSoundFont& entry);
bool sameLibraryEntry(const ImportedSoundFont& a, const ImportedSoundFont& b);

// Entries that share one key (a hand-edited file, an old merge) all stay: one naming the same file as an
// earlier entry is folded into it (its name and presets fill only what the earlier one lacks); one naming
// another file gets an identifier of its own, made from the shared one and its path, so every process
// reading the file gives it the same one. Favourites keep pointing at the first. Returns a sentence for the
// status line per entry changed; nothing when no key is shared. Linear in the number of entries.
juce::StringArray reconcileDuplicateEntries(std::vector<ImportedSoundFont>& libraries);

// Entries in disk order, then the ones this process added; favourites likewise, without favourites of
// imported libraries that are gone (an included library may only be hidden). A library removed here and
// edited elsewhere stays removed. Entries sharing a key in any of the three are reconciled first.
LibraryStateData mergeLibraryStates(const LibraryStateData& base, const LibraryStateData& mine,
                                    const LibraryStateData& disk);

// The key of a sound preset entry: its custom id, or (no id) its file, bank and program.
juce::String soundPresetKey(const juce::ValueTree& entry);

// The same merge for the children of a `SoundPresets` tree, by soundPresetKey; where a tree holds a key
// twice, its last entry counts.
juce::ValueTree mergeSoundPresetTrees(const juce::ValueTree& base, const juce::ValueTree& mine,
                                      const juce::ValueTree& disk);

// library_state.xml's tree and back (lenient, as every reader of our files).
juce::ValueTree buildLibraryStateTree(const LibraryStateData& state);
LibraryStateData readLibraryStateTree(const juce::ValueTree& tree);

// The text of library_state.xml and sound_presets.xml exactly as toXmlDocumentText writes their trees,
// made from the text of each entry, which is kept and reused while the entry stays the same: a save that
// changes one entry of thousands builds and formats only that one. Thread-safe.
class LibraryTextWriter
{
  public:
    juce::String libraryStateText(const LibraryStateData& state);
    juce::String soundPresetsText(const juce::ValueTree& tree);

    // Reads text in the layout written above (by this process or another), taking each entry whose text
    // was written or read here before from what is kept and parsing only the others: another process's
    // save changes one entry of thousands. False when the text is not in that layout; the caller then
    // parses it whole.
    bool readLibraryState(const juce::MemoryBlock& bytes, LibraryStateData& state);
    bool readSoundPresets(const juce::MemoryBlock& bytes, juce::ValueTree& tree);

  private:
    struct StringHash
    {
        size_t operator()(const juce::String& key) const { return (size_t)key.hash(); }
    };
    std::mutex mutex;
    std::unordered_map<juce::String, std::pair<ImportedSoundFont, juce::String>, StringHash> libraries;
    std::unordered_map<juce::String, std::pair<juce::ValueTree, juce::String>, StringHash> soundPresets;
    std::unordered_map<juce::String, juce::String, StringHash> favorites;
    std::unordered_map<std::string, ImportedSoundFont> librariesByText;
    std::unordered_map<std::string, FavoriteInstrument> favoritesByText;
    std::unordered_map<std::string, juce::ValueTree> soundPresetsByText;
};
