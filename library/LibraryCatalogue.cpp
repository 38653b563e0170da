// Catalogue records in their file forms, identifiers of included files, legacy starter files and atomic
// file replacement. No engine calls here: the state fuzzer links this file on its own.

#include "library/LibraryCatalogue.h"

#include "library/AppDataPaths.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <unordered_set>
#include <fcntl.h>
#include <unistd.h>

// Converts the library catalogue and the favourites to and from ValueTree form, builds hash-based
// identifiers for files in the included folders, and maps the older one-file-per-sound starter
// files onto programs of the single starter bank, each legacy file name in this table paired with
// the program it became. Favourites read back pass through normaliseFavorites, which calls
// migrateLegacyStarterIdentifier. That function in turn compares identifiers built by
// buildIncludedLibraryIdentifier for each legacy name in each folder from
// getIncludedLibraryFolders. replaceFileAtomically writes text to a hidden temporary file beside
// the target, flushes it to disk and renames it over the target. isReplaceTemporaryFileName
// recognises the names of those temporary files.
const std::array<LegacyStarterSound, 4> legacyStarterSounds{{{"01-upright-piano-kw.sf2", 0},
                                                             {"02-drawbar-organ.sf2", 16},
                                                             {"03-clarinet.sf2", 71},
                                                             {"04-synth-percussion.sf2", 118}}};

namespace
{
// The framework's shared random generator is not safe across threads; this runs on several.
uint64_t randomBits()
{
    // A fresh random_device on each call, so threads share no generator state; the first draw is
    // shifted into the high half and combined with the second.
    std::random_device device;
    return ((uint64_t)device() << 32) ^ (uint64_t)device();
}

// Reads a stored flag leniently: after trimming, "true" or "yes" in any letter case is true,
// otherwise any text whose number is non-zero is, so "1" and "2.5" give true while "false", "no"
// and empty text read as 0.0 and give false.
bool readFlag(const juce::var& value)
{
    const auto text = value.toString().trim();
    if (text.equalsIgnoreCase("true") || text.equalsIgnoreCase("yes"))
        return true;
    return text.getDoubleValue() != 0.0;
}
} // namespace

juce::String buildIncludedLibraryIdentifier(const juce::File& file)
{
    // Separators and case are normalised before hashing, so "C:\Sounds\A.sf2" and
    // "c:/sounds/a.sf2" give the same identifier.
    const auto path = file.getFullPathName().replaceCharacter('\\', '/').toLowerCase();
    const auto utf8 = path.toUTF8();
    // sizeInBytes counts the terminating null, which is left out of the hash.
    const juce::SHA256 digest(utf8.getAddress(), utf8.sizeInBytes() - 1);
    // Only 24 of the 64 hex digits are kept, so every identifier is "included-" followed by 24
    // lowercase hex characters.
    return "included-" + digest.toHexString().toLowerCase().substring(0, 24);
}

// Matches by file name only; `program` is written only on success, and a legacy name whose
// replacement bank is missing gives nullopt at once.
std::optional<juce::File> findStarterSoundsReplacement(const juce::File& file, int& program)
{
    const auto name = file.getFileName();
    for (const auto& legacy : legacyStarterSounds)
    {
        if (name != legacy.fileName)
            continue;
        const auto replacement = file.getSiblingFile(starterSoundsFileName);
        if (!replacement.existsAsFile())
            return std::nullopt;
        program = legacy.program;
        return replacement;
    }
    return std::nullopt;
}

juce::Array<juce::File> getIncludedLibraryFolders()
{
    juce::Array<juce::File> folders;
    // Each data directory contributes its IncludedSoundFonts child whether or not that folder
    // exists on disk.
    for (const auto& folder : AppDataPaths::getUserProductDataDirectories(AppDataPaths::makerFolderName))
        folders.add(folder.getChildFile(includedFolderName));
    for (const auto& folder : AppDataPaths::getCommonProductDataDirectories(AppDataPaths::makerFolderName))
        folders.add(folder.getChildFile(includedFolderName));
    return folders;
}

bool isPathInsideIncludedFolders(const juce::String& path)
{
    if (path.isEmpty())
        return false;
    // A relative path is resolved against the current working directory before the folder test.
    const juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(path));
    for (const auto& folder : getIncludedLibraryFolders())
        if (AppDataPaths::isInsideFolder(file, folder))
            return true;
    return false;
}

bool migrateLegacyStarterIdentifier(juce::String& identifier, int& program)
{
    // Only identifiers of the included form can match, so any other skips the folder walk.
    if (!identifier.startsWith("included-"))
        return false;
    for (const auto& folder : getIncludedLibraryFolders())
    {
        for (const auto& legacy : legacyStarterSounds)
        {
            // The hash cannot be reversed to a path, so each legacy name is joined to each
            // included folder and hashed in turn until one gives this identifier.
            if (buildIncludedLibraryIdentifier(folder.getChildFile(legacy.fileName)) != identifier)
                continue;
            const auto starter = folder.getChildFile(starterSoundsFileName);
            // A match in a folder without the starter bank ends the search with false, leaving
            // identifier and program untouched.
            if (!starter.existsAsFile())
                return false;
            identifier = buildIncludedLibraryIdentifier(starter);
            // The whole legacy file becomes one program of the bank, so its program number
            // replaces the caller's.
            program = legacy.program;
            return true;
        }
    }
    return false;
}

// The property names here are the ones the readers below look up; renaming one side alone loses
// that value on reload.
juce::ValueTree buildImportedLibrariesTree(const std::vector<ImportedSoundFont>& libraries)
{
    juce::ValueTree list("ImportedLibraries");
    for (const auto& library : libraries)
    {
        juce::ValueTree entry("ImportedLibrary");
        entry.setProperty("identifier", library.identifier, nullptr);
        entry.setProperty("displayName", library.displayName, nullptr);
        entry.setProperty("storedFilePath", library.storedFilePath, nullptr);
        entry.setProperty("isIncludedContent", library.isIncludedContent, nullptr);
        juce::ValueTree presets("PresetList");
        for (const auto& preset : library.presets)
        {
            juce::ValueTree p("Preset");
            p.setProperty("selectedBank", preset.bank, nullptr);
            p.setProperty("selectedProgram", preset.program, nullptr);
            p.setProperty("presetIndex", preset.presetIndex, nullptr);
            p.setProperty("presetName", preset.name, nullptr);
            presets.appendChild(p, nullptr);
        }
        entry.appendChild(presets, nullptr);
        list.appendChild(entry, nullptr);
    }
    return list;
}

juce::ValueTree buildFavoriteInstrumentsTree(const std::vector<FavoriteInstrument>& favorites)
{
    juce::ValueTree list("FavoriteInstruments");
    for (const auto& favorite : favorites)
    {
        juce::ValueTree entry("FavoriteInstrument");
        entry.setProperty("libraryIdentifier", favorite.libraryIdentifier, nullptr);
        entry.setProperty("selectedBank", favorite.bank, nullptr);
        entry.setProperty("selectedProgram", favorite.program, nullptr);
        list.appendChild(entry, nullptr);
    }
    return list;
}

std::vector<ImportedSoundFont> readImportedLibrariesTree(const juce::ValueTree& importedLibraries)
{
    std::vector<ImportedSoundFont> libraries;
    // A tree with no children gives an empty list.
    libraries.reserve((size_t)importedLibraries.getNumChildren());
    for (const auto& child : importedLibraries)
    {
        ImportedSoundFont entry;
        entry.identifier = child.getProperty("identifier").toString();
        entry.displayName = child.getProperty("displayName").toString();
        entry.storedFilePath = child.getProperty("storedFilePath").toString();
        // Entries stored without the flag are classed by whether their stored file lies inside an
        // included folder.
        entry.isIncludedContent = child.hasProperty("isIncludedContent")
                                      ? readFlag(child.getProperty("isIncludedContent"))
                                      : isPathInsideIncludedFolders(entry.storedFilePath);
        // Without a PresetList the lookup gives a tree with no children, so presets stay empty,
        // the state the header calls not yet known.
        const auto presets = child.getChildWithName("PresetList");
        entry.presets.reserve((size_t)presets.getNumChildren());
        for (const auto& p : presets)
        {
            SoundFontEngine::PresetInfo preset;
            // Missing properties read as 0 through the default argument.
            preset.bank = (int)p.getProperty("selectedBank", 0);
            preset.program = (int)p.getProperty("selectedProgram", 0);
            preset.presetIndex = (int)p.getProperty("presetIndex", 0);
            preset.name = p.getProperty("presetName").toString();
            entry.presets.push_back(std::move(preset));
        }
        libraries.push_back(std::move(entry));
    }
    return libraries;
}

std::vector<FavoriteInstrument> readFavoriteInstrumentsTree(const juce::ValueTree& favoriteInstruments)
{
    std::vector<FavoriteInstrument> favorites;
    for (const auto& child : favoriteInstruments)
        favorites.push_back({child.getProperty("libraryIdentifier").toString(), (int)child.getProperty("selectedBank", 0),
                             (int)child.getProperty("selectedProgram", 0)});
    // Every read goes through normalisation, so legacy starter favourites are migrated and
    // duplicates removed before use.
    return normaliseFavorites(favorites);
}

std::vector<FavoriteInstrument> normaliseFavorites(const std::vector<FavoriteInstrument>& read)
{
    std::vector<FavoriteInstrument> favorites;
    favorites.reserve(read.size());
    std::unordered_set<juce::String> seen; // linear: a long list of favourites is read on every merge
    seen.reserve(read.size());
    for (auto favorite : read)
    {
        // The migration writes into a local; bank becomes 0 and program is replaced only when it
        // succeeds.
        int program = favorite.program;
        if (migrateLegacyStarterIdentifier(favorite.libraryIdentifier, program))
        {
            favorite.bank = 0;
            favorite.program = program;
        }
        // Duplicates are judged after migration, so entries that now name the same library, bank
        // and program keep only the first; the newlines keep fields apart, e.g. identifier "x1"
        // with bank 2 differs from "x" with bank 12.
        if (favorite.libraryIdentifier.isEmpty() ||
            !seen.insert(favorite.libraryIdentifier + "\n" + juce::String(favorite.bank) + "\n" +
                         juce::String(favorite.program))
                 .second)
            continue;
        favorites.push_back(std::move(favorite));
    }
    return favorites;
}

bool replaceFileAtomically(const juce::File& target, const juce::String& text,
                           const std::function<bool(const juce::File&)>& beforeRename, juce::String* reason)
{
    // Gives the system text for errno, or a fixed message when the error is 0, which is how a
    // false from beforeRename is reported.
    const auto fail = [reason](int error)
    {
        if (reason != nullptr)
            *reason = error != 0 ? juce::String(std::strerror(error)) : juce::String("the write was stopped");
        return false;
    };
    const auto folder = target.getParentDirectory();
    if (!folder.isDirectory())
    {
        const auto created = folder.createDirectory();
        if (created.failed() && !folder.isDirectory()) // made by another process meanwhile is fine
        {
            if (reason != nullptr)
                *reason = created.getErrorMessage();
            return false;
        }
    }

    // Same folder as the target, so the final rename never crosses a file system. Created exclusively under
    // a random name: two threads saving at once each write a file of their own, and the later rename wins.
    juce::File temporary;
    std::FILE* handle = nullptr;
    // O_EXCL makes open fail on a name already taken, so a clash draws new random bits; after 16
    // failed tries the errno left by the last one is reported.
    for (int attempt = 0; attempt < 16 && handle == nullptr; ++attempt)
    {
        // The name has the form ".<target name>.<hex>.tmp" that isReplaceTemporaryFileName
        // recognises.
        temporary = folder.getChildFile("." + target.getFileName() + "." +
                                        juce::String::toHexString((juce::int64)randomBits()) + ".tmp");
        const int fd =
            ::open(temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            handle = ::fdopen(fd, "wb");
        // A descriptor that fdopen could not wrap is closed here, since no FILE owns it.
        if (fd >= 0 && handle == nullptr)
            ::close(fd);
    }
    if (handle == nullptr)
        return fail(errno);
    const auto utf8 = text.toUTF8();
    // sizeInBytes includes the null terminator, which is not written.
    const size_t size = utf8.sizeInBytes() - 1;
    // Flushed to the disk before the rename, so a power cut cannot leave the new name on empty contents.
    errno = 0;
    bool written = std::fwrite(utf8.getAddress(), 1, size, handle) == size && std::fflush(handle) == 0 &&
                   ::fsync(::fileno(handle)) == 0;
    // errno is captured before fclose can overwrite it.
    int error = errno;
    // fclose runs whether or not the write worked, so the handle is always released; its errno is
    // used only when the write itself succeeded.
    const bool closed = std::fclose(handle) == 0;
    if (written && !closed)
        error = errno;
    written = closed && written;
    if (!written)
    {
        // The partly written temporary file is removed before reporting.
        temporary.deleteFile();
        return fail(error);
    }
    // When the hook refuses, the temporary file is left in place, as after a crash just before the
    // rename.
    if (beforeRename && !beforeRename(temporary))
        return fail(0);
    // rename(2) swaps the name in one step; the framework's move deletes the target first.
    if (std::rename(temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;
    // A failed rename leaves the old target as it was; only the temporary copy is deleted.
    error = errno;
    temporary.deleteFile();
    return fail(error);
}

// ".library_state.xml.3fa9.tmp" gives stem ".library_state.xml.3fa9", digits "3fa9" and a last dot
// past index 1, so it matches; ".x.tmp" fails because its only dot is the leading one at index 0,
// and uppercase hex digits are refused.
bool isReplaceTemporaryFileName(const juce::String& name)
{
    if (!name.startsWithChar('.') || !name.endsWith(".tmp"))
        return false;
    const auto stem = name.dropLastCharacters(4);
    const auto digits = stem.fromLastOccurrenceOf(".", false, false);
    return stem.lastIndexOfChar('.') > 1 && digits.isNotEmpty() && digits.containsOnly("0123456789abcdef");
}

juce::String toXmlDocumentText(const juce::ValueTree& tree)
{
    // createXml gives null for an invalid tree, which comes out as empty text.
    if (auto xml = tree.createXml())
        return xml->toString();
    return {};
}
