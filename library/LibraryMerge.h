#pragma once

#include "library/LibraryCatalogue.h"

#include <juce_data_structures/juce_data_structures.h>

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

// Entries in disk order, then the ones this process added; favourites likewise, without favourites of
// imported libraries that are gone (an included library may only be hidden). A library removed here and
// edited elsewhere stays removed.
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
