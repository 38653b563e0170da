#pragma once

#include "engine/SoundFontEngine.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

// One entry of the instrument library: an imported file or an included starter instrument.
struct ImportedSoundFont
{
    juce::String identifier;
    juce::String displayName;
    juce::String storedFilePath;
    bool isIncludedContent = false;
    std::vector<SoundFontEngine::PresetInfo> presets; // empty: not known yet
};

// A favourite preset, naming its library by identifier so it survives renames and reordering.
struct FavoriteInstrument
{
    juce::String libraryIdentifier;
    int bank = 0;
    int program = 0;

    bool operator==(const FavoriteInstrument& other) const
    {
        return libraryIdentifier == other.libraryIdentifier && bank == other.bank && program == other.program;
    }
};

// The older one-file-per-sound starter set, now four programs of one bank.
struct LegacyStarterSound
{
    const char* fileName;
    int program;
};
extern const std::array<LegacyStarterSound, 4> legacyStarterSounds;
inline constexpr const char* starterSoundsFileName = "Starter Sounds.sf2";
inline constexpr const char* includedFolderName = "IncludedSoundFonts";

// The window's theme index, process-wide; kept in library_state.xml as `editorTheme`.
inline std::atomic<int> sharedEditorTheme{0};

// File names beside library_state.xml.
inline constexpr const char* libraryStateFileName = "library_state.xml";
inline constexpr const char* defaultLibraryFileName = "default_library.txt";
inline constexpr const char* hiddenIncludedFileName = "hidden_included_libraries.txt";
// Holds "in place" when imports use the user's files where they are; absent (the default), imports copy.
inline constexpr const char* importModeFileName = "import_mode.txt";

// "included-" + the first 24 hex digits of the SHA-256 of the lower-cased, forward-slashed path.
juce::String buildIncludedLibraryIdentifier(const juce::File& file);
// "Starter Sounds.sf2" beside a legacy starter file, with the program that replaces it.
std::optional<juce::File> findStarterSoundsReplacement(const juce::File& file, int& program);
// Rewrites the identifier of a legacy starter file to that of "Starter Sounds.sf2" in the same folder.
bool migrateLegacyStarterIdentifier(juce::String& identifier, int& program);

// Every IncludedSoundFonts folder: the per-user ones first, then the common ones.
juce::Array<juce::File> getIncludedLibraryFolders();
bool isPathInsideIncludedFolders(const juce::String& path);

// The included instruments found in `folders` (walked in order), without hidden names, superseded legacy
// files and second copies of the same file; each with its scanned presets.
std::vector<ImportedSoundFont> collectIncludedLibraries(const juce::Array<juce::File>& folders,
                                                        const juce::StringArray& hiddenNames);
// Imported entries of `current` in order, then `included`, each keeping a preset list it already knew.
std::vector<ImportedSoundFont> mergeIncludedLibraries(const std::vector<ImportedSoundFont>& current,
                                                      std::vector<ImportedSoundFont> included);
// What the browser would show differently: count, or per entry its names, path, kind or preset count.
bool catalogueDiffers(const std::vector<ImportedSoundFont>& a, const std::vector<ImportedSoundFont>& b);

// Tree forms shared by library_state.xml and the plug-in state.
juce::ValueTree buildImportedLibrariesTree(const std::vector<ImportedSoundFont>& libraries);
juce::ValueTree buildFavoriteInstrumentsTree(const std::vector<FavoriteInstrument>& favorites);
// Lenient readers: any child tag, missing strings empty, missing integers 0.
std::vector<ImportedSoundFont> readImportedLibrariesTree(const juce::ValueTree& importedLibraries);
std::vector<FavoriteInstrument> readFavoriteInstrumentsTree(const juce::ValueTree& favoriteInstruments);
// Favourites as read: legacy starter files moved to their replacement, empty and repeated ones dropped.
std::vector<FavoriteInstrument> normaliseFavorites(const std::vector<FavoriteInstrument>& read);

// Result of scanning one library in the background, matched back by identifier.
struct HydrationResult
{
    juce::String identifier;
    std::vector<SoundFontEngine::PresetInfo> presets;
};
// Fills entries that still have no presets; entries removed or filled meanwhile are left alone.
bool applyHydrationResults(std::vector<ImportedSoundFont>& libraries,
                           const std::vector<HydrationResult>& results);

// Replaces `target` through a temporary file in the same folder, so a reader sees the old or the new
// contents, never part of them. `beforeRename` (tests) sees the written temporary file; returning false
// stops there as a crash would. On failure `reason` (when given) says why, as the system put it (for
// example "No space left on device").
bool replaceFileAtomically(const juce::File& target, const juce::String& text,
                           const std::function<bool(const juce::File&)>& beforeRename = {},
                           juce::String* reason = nullptr);
// The name form of replaceFileAtomically's temporary files (".name.<hex>.tmp").
bool isReplaceTemporaryFileName(const juce::String& name);
// Writes the starter bank carried inside the plug-in (`data`) to the per-user IncludedSoundFonts folder
// when no included folder holds "Starter Sounds.sf2", so a plug-in copied alone still has sounds. True when
// the bank is there afterwards.
bool installStarterSounds(const void* data, size_t size);
// The framework's default XML text layout: declaration, two-space indent, CRLF, wrapped at 60 columns.
juce::String toXmlDocumentText(const juce::ValueTree& tree);
