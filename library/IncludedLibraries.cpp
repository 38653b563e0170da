// Included instruments found on disk, and merging scan results into the catalogue.

#include "library/LibraryCatalogue.h"

#include "core/DebugLog.h"
#include "library/AppDataPaths.h"

#include <juce_cryptography/juce_cryptography.h>

namespace
{
// Reads the whole file; called only once two candidates already agree in name and size.
juce::String sha256Hex(const juce::File& file)
{
    return juce::SHA256(file).toHexString().toLowerCase();
}

// Two candidates are one instrument when they are the same path, or an .sf2 copied unchanged under the
// same name into another included folder.
struct IncludedCandidate
{
    juce::File file;
    mutable juce::String digest; // computed only when a name and size match

    // Hashes on first use and caches the result in the mutable field, so a kept candidate is
    // hashed at most once, however many later candidates are compared with it.
    const juce::String& contentDigest() const
    {
        if (digest.isEmpty())
            digest = sha256Hex(file);
        return digest;
    }
};

// Cheapest tests first: path, then the candidate's extension, name with case ignored, size and
// finally the two hashes. An .sfz candidate matches only a candidate with the same path.
bool sameInstrument(const IncludedCandidate& candidate, const IncludedCandidate& kept)
{
    if (candidate.file.getFullPathName() == kept.file.getFullPathName())
        return true;
    if (!candidate.file.hasFileExtension("sf2;sf3"))
        return false;
    if (!candidate.file.getFileName().equalsIgnoreCase(kept.file.getFileName()))
        return false;
    if (candidate.file.getSize() != kept.file.getSize())
        return false;
    return candidate.contentDigest() == kept.contentDigest();
}
} // namespace

// Walks each existing folder recursively and keeps one candidate per instrument in order of first
// sight, so the copy in an earlier folder wins over a later one. Files that
// findStarterSoundsReplacement recognises and files named in hiddenNames (case ignored) are
// skipped. A kept file whose preset scan fails still becomes an entry, just with no presets.
std::vector<ImportedSoundFont> collectIncludedLibraries(const juce::Array<juce::File>& folders,
                                                        const juce::StringArray& hiddenNames)
{
    std::vector<IncludedCandidate> kept;
    for (const auto& folder : folders)
    {
        if (!folder.isDirectory())
            continue;
        for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles))
        {
            IncludedCandidate candidate{entry.getFile(), {}};
            const auto& file = candidate.file;
            int program = 0;
            // The non-file check drops links and entries that vanished between listing and
            // reading.
            if (!file.existsAsFile() || !file.hasFileExtension(".sf2;.sf3;.sfz") ||
                findStarterSoundsReplacement(file, program).has_value())
                continue;
            bool hidden = false;
            for (const auto& name : hiddenNames)
                hidden = hidden || name.equalsIgnoreCase(file.getFileName());
            if (hidden)
                continue;
            // Each new candidate is compared with every kept one, so the work grows with the
            // square of the file count.
            bool duplicate = false;
            for (const auto& earlier : kept)
                if (sameInstrument(candidate, earlier))
                {
                    duplicate = true;
                    break;
                }
            if (!duplicate)
                kept.push_back(std::move(candidate));
        }
    }

    std::vector<ImportedSoundFont> entries;
    entries.reserve(kept.size());
    for (const auto& candidate : kept)
    {
        ImportedSoundFont entry;
        entry.identifier = buildIncludedLibraryIdentifier(candidate.file);
        entry.displayName = candidate.file.getFileNameWithoutExtension();
        entry.storedFilePath = candidate.file.getFullPathName();
        entry.isIncludedContent = true;
        juce::String error;
        // An empty preset list lets mergeIncludedLibraries fill it from the entry the catalogue
        // held before.
        if (!SoundFontEngine::scanSoundFontPresets(candidate.file, entry.presets, error))
            entry.presets.clear();
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Imported entries keep their places and order; every included entry of the current list is
// replaced by the fresh ones, appended after them. A fresh included entry with no presets borrows
// those of the old included entry with the same stored path, so a bank that failed to scan this
// time keeps its list.
std::vector<ImportedSoundFont> mergeIncludedLibraries(const std::vector<ImportedSoundFont>& current,
                                                      std::vector<ImportedSoundFont> included)
{
    std::vector<ImportedSoundFont> merged;
    merged.reserve(current.size() + included.size());
    for (const auto& entry : current)
        if (!entry.isIncludedContent)
            merged.push_back(entry);
    for (auto& entry : included)
    {
        if (entry.presets.empty())
            for (const auto& old : current)
                if (old.isIncludedContent && old.storedFilePath == entry.storedFilePath &&
                    !old.presets.empty())
                {
                    entry.presets = old.presets;
                    break;
                }
        merged.push_back(std::move(entry));
    }
    return merged;
}

// Position by position, so a reordering counts as a difference; presets are compared by count
// only, so a changed list of the same length does not.
bool catalogueDiffers(const std::vector<ImportedSoundFont>& a, const std::vector<ImportedSoundFont>& b)
{
    if (a.size() != b.size())
        return true;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].identifier != b[i].identifier || a[i].displayName != b[i].displayName ||
            a[i].storedFilePath != b[i].storedFilePath || a[i].isIncludedContent != b[i].isIncludedContent ||
            a[i].presets.size() != b[i].presets.size())
            return true;
    return false;
}

// Fills only entries still without presets, matched by identifier; results for entries that are
// gone or already filled are ignored. True when at least one entry was filled.
bool applyHydrationResults(std::vector<ImportedSoundFont>& libraries,
                           const std::vector<HydrationResult>& results)
{
    bool changed = false;
    for (const auto& result : results)
    {
        auto match = std::find_if(libraries.begin(), libraries.end(),
                                  [&](const ImportedSoundFont& entry)
                                  { return entry.identifier == result.identifier; });
        if (match != libraries.end() && match->presets.empty())
        {
            match->presets = result.presets;
            changed = true;
        }
    }
    return changed;
}

// Null or empty data fails. A starter file already in any included folder counts as installed and
// is never rewritten.
bool installStarterSounds(const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return false;
    for (const auto& folder : getIncludedLibraryFolders())
        if (folder.getChildFile(starterSoundsFileName).existsAsFile())
            return true;
    const auto target = AppDataPaths::getPreferredUserProductDataDirectory(AppDataPaths::makerFolderName)
                            .getChildFile(includedFolderName)
                            .getChildFile(starterSoundsFileName);
    // Written beside the target and renamed to it, so nobody ever reads half a bank.
    const auto folder = target.getParentDirectory();
    // True when the folder was already there or could be created.
    bool written = folder.isDirectory() || folder.createDirectory().wasOk();
    if (written)
    {
        juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
        {
            juce::FileOutputStream out(temporary.getFile());
            // The status is checked after the flush, so a write that failed only on flushing is
            // caught before the rename.
            written = out.openedOk() && out.write(data, size);
            out.flush();
            written = written && out.getStatus().wasOk();
        }
        // When the rename is not reached, the temporary file is deleted as it goes out of scope.
        written = written && temporary.overwriteTargetFileWithTemporary();
    }
    appendDebugLog((written ? "Wrote the built-in starter bank to " : "Could not write the built-in starter bank to ") +
                   target.getFullPathName());
    return written;
}
