// Catalogue changes made by importing and removing libraries, and the favourite presets.

#include "core/DebugLog.h"
#include "core/PluginProcessor.h"
#include "library/AppDataPaths.h"
#include "library/ImportPipeline.h"

// Appends the entry and selects it while holding libraryMutex, and returns its new index, which is
// the count minus one (a third entry gives 2). It neither saves the catalogue nor loads the
// library.
int CantrelAudioProcessor::addImportedLibrary(const ImportedSoundFont& library)
{
    const std::lock_guard<std::mutex> guard(libraryMutex);
    importedLibraries.push_back(library);
    selectedLibraryIndex = (int)importedLibraries.size() - 1;
    return selectedLibraryIndex;
}

void CantrelAudioProcessor::removeImportedLibrary(int index)
{
    // The entry is copied under the lock, and the rest of the work (files, unloading, status) runs
    // on that copy with the lock released. An index out of range does nothing.
    ImportedSoundFont library;
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        if (index < 0 || index >= (int)importedLibraries.size())
            return;
        library = importedLibraries[(size_t)index];
    }
    // Reads sf2Path under the lock on each call, because the loaded file can change between the
    // steps below.
    const auto loadedPath = [this]
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        return sf2Path;
    };

    // An included library is hidden rather than deleted. Its file name is added to the hidden list
    // once, compared without case, and the catalogue is then rebuilt from disk without it.
    if (library.isIncludedContent)
    {
        auto hidden = loadHiddenIncludedLibraryNames();
        const auto name = juce::File(library.storedFilePath).getFileName();
        if (!hidden.contains(name, true))
            hidden.add(name);
        const auto folder = AppDataPaths::getPreferredUserProductDataDirectory(AppDataPaths::makerFolderName);
        // One name per line with a trailing line end, written with CRLF: {"a.sf2", "b.sf2"}
        // becomes "a.sf2\r\nb.sf2\r\n". The reader trims each line, so the CR does no harm.
        const auto text = (hidden.joinIntoString("\n") + "\n").replace("\n", "\r\n");
        // When the list cannot be written, nothing is unloaded or resynced, so the catalogue still
        // shows the library.
        if (!replaceFileAtomically(folder.getChildFile(hiddenIncludedFileName), text))
        {
            setStatusText("Could not save the hidden library list.");
            return;
        }
        if (library.storedFilePath == loadedPath())
            unloadSoundFont();
        syncIncludedLibrariesFromDisk();
        setStatusText("Removed " + library.displayName + ". Restore it from Settings.");
        return;
    }

    {
        // An imported library is erased from the catalogue, its favourites go with it, and then
        // its stored file is deleted.
        const std::lock_guard<std::mutex> guard(libraryMutex);
        // Found again by identifier: the catalogue may have changed since the copy was taken.
        int position = -1;
        // Both the identifier and the stored path must match. Entries that share an identifier but
        // name another file are left alone.
        for (size_t i = 0; i < importedLibraries.size() && position < 0; ++i)
            if (importedLibraries[i].identifier == library.identifier &&
                importedLibraries[i].storedFilePath == library.storedFilePath)
                position = (int)i;
        if (position < 0)
            return;
        importedLibraries.erase(importedLibraries.begin() + position);
        favoriteInstruments.erase(std::remove_if(favoriteInstruments.begin(), favoriteInstruments.end(),
                                                 [&](const FavoriteInstrument& favorite) {
                                                     return favorite.libraryIdentifier == library.identifier;
                                                 }),
                                  favoriteInstruments.end());
        // If the removed entry was selected, the selection moves to the entry that slid into its
        // place, or to the new last entry. With 3 entries and entry 2 selected and removed, last
        // is 1 and 1 is selected; when the list becomes empty it is -1. A selection above the
        // removed entry shifts down by one so it keeps pointing at the same library.
        const int last = (int)importedLibraries.size() - 1;
        if (selectedLibraryIndex == position)
            selectedLibraryIndex = last < 0 ? -1 : std::min(selectedLibraryIndex, last);
        else if (selectedLibraryIndex > position)
            --selectedLibraryIndex;
    }
    // The empty-path check stops an entry without a stored file from matching an empty sf2Path
    // when nothing is loaded.
    if (library.storedFilePath.isNotEmpty() && library.storedFilePath == loadedPath())
        unloadSoundFont();
    if (library.storedFilePath.isNotEmpty())
        deleteImportedLibraryPayload(juce::File(library.storedFilePath),
                                     getManagedLibraryStorageDirectories());
    setStatusText("Removed " + library.displayName + " from the local library.");
    saveGlobalLibraryState();
}

// A favourite is identified by the library's identifier plus bank and program, not by the
// library's index. An index out of range gives false.
bool CantrelAudioProcessor::isFavoriteInstrument(int libraryIndex, int bank, int program) const
{
    const std::lock_guard<std::mutex> guard(libraryMutex);
    if (libraryIndex < 0 || libraryIndex >= (int)importedLibraries.size())
        return false;
    const FavoriteInstrument wanted{importedLibraries[(size_t)libraryIndex].identifier, bank, program};
    return std::find(favoriteInstruments.begin(), favoriteInstruments.end(), wanted) !=
           favoriteInstruments.end();
}

// Finds and then adds or erases under one hold of the lock, so two toggles cannot both add the
// same favourite. Status and save happen after the lock is released.
void CantrelAudioProcessor::toggleFavoriteInstrument(int libraryIndex, int bank, int program)
{
    juce::String displayName;
    bool added = false;
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        if (libraryIndex < 0 || libraryIndex >= (int)importedLibraries.size())
            return;
        const auto& library = importedLibraries[(size_t)libraryIndex];
        displayName = library.displayName;
        const FavoriteInstrument wanted{library.identifier, bank, program};
        const auto found = std::find(favoriteInstruments.begin(), favoriteInstruments.end(), wanted);
        added = found == favoriteInstruments.end();
        if (added)
            favoriteInstruments.push_back(wanted);
        else
            favoriteInstruments.erase(found);
    }
    // The name comes from the engine's loaded presets. For a library that is not loaded it is only
    // "[bank:program]".
    const auto presetName = getPresetDisplayName(bank, program);
    setStatusText(added ? "Added " + displayName + " - " + presetName + " to favourites."
                        : "Removed " + presetName + " from favourites.");
    saveGlobalLibraryState();
}
