#pragma once

#include "library/ImportQueue.h"
#include "library/InstrumentLibrary.h"
#include "library/LibraryCatalogue.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// One plug-in instance's side of the process's InstrumentLibrary: which entry it selects, where its imports
// go, its import queue, and the catalogue actions its window offers (rename, default library, favourites,
// removal), each telling its outcome on the instance's status line. It lives in library/ because all it
// works on is the library; what it needs of its instance (the status line, the loaded file, loading and
// unloading) comes in as callbacks, so nothing here knows the processor.
//
// Thread-safe: one mutex guards the selection and the storage folder and is never held while calling out
// or touching the disk. The actions that load or unload (removal, import, starter sounds) run on the
// message thread.
class InstanceLibrary
{
  public:
    struct Hooks
    {
        std::function<void(const juce::String&)> showStatus;
        std::function<juce::String()> currentStatus;
        // The instance's window should look again (any thread).
        std::function<void()> instanceChanged;
        // The file the instance plays or is loading, or empty.
        std::function<juce::String()> loadedFile;
        // Loads the catalogue entry at this index; false (with a status) when it cannot.
        std::function<bool(int)> loadEntry;
        std::function<void()> unloadInstrument;
        // "[bank:program] name" of a preset of the loaded instrument.
        std::function<juce::String(int bank, int program)> nameOfPreset;
    };

    // `headless` reads nothing from disk at start and listens to nothing (an offline render).
    InstanceLibrary(Hooks hooks, bool headless);
    ~InstanceLibrary();

    // The process's library, shared by every instance.
    InstrumentLibrary& shared() { return *library; }
    const InstrumentLibrary& shared() const { return *library; }

    // Start-up: reads the library's files and selects the default library; its index when there is one to
    // load, else -1.
    int readAtStartup();
    // First start of a plug-in: selects the first included library (like a default one); its index or -1.
    int selectFirstIncluded();
    // Stops listening and stops the import in flight; called first by a closing instance.
    void stopImportsAndListening();
    // A notice the library gives every window (a file moved aside...) that this instance has not shown yet.
    bool takeNotice(juce::String& text);

    // Storage folders. A folder named by a project (`customStoragePath`) is only a request until the user
    // chooses it here or in an earlier window: imports never go, and removals never delete, where a
    // project alone says.
    juce::File storageFolder() const;
    juce::File requestedStorageFolder() const;
    bool storageRequestPending() const;
    juce::String storageFolderText() const;
    juce::Array<juce::File> managedStorageFolders() const;
    juce::String customStoragePath() const;
    void requestStorageFolder(const juce::String& path);
    bool chooseStorageFolder(const juce::File& folder);
    void resetStorageFolder();

    // Catalogue
    bool saveCatalogue();
    void writeCatalogue(juce::ValueTree& state) const;
    void writeFavourites(juce::ValueTree& state) const;
    // A saved catalogue adds what the library lacks and removes nothing; its selection is this instance's.
    void readCatalogue(const juce::ValueTree& state);
    void readFavourites(const juce::ValueTree& state);
    // Re-reads the included folders and selects the entry of the loaded file; true when the catalogue
    // changed.
    bool syncIncluded();
    void refreshFromDisk();
    std::vector<ImportedSoundFont> entries() const { return library->getLibraries(); }
    int entryCount() const { return library->getLibraryCount(); }
    std::vector<FavoriteInstrument> favourites() const { return library->getFavorites(); }

    // Selection
    int selectedIndex() const;
    juce::String selectedKey() const;
    bool selectEntry(int index);
    // Selects the entry holding `path` when nothing is selected.
    void selectPathIfNone(const juce::String& path);
    void clearSelection();
    // A restored state's file: selected when nothing was, or when only a default library was.
    void adoptRestoredSelection(const juce::String& path);

    // Catalogue actions, each reporting on the status line.
    void renameEntry(int index, const juce::String& newName);
    void makeDefault(int index);
    void restoreStarters();
    bool importsInPlace() const { return library->importsUseFilesInPlace(); }
    void useFilesInPlace(bool inPlace);
    bool isFavourite(int index, int bank, int program) const;
    void toggleFavourite(int index, int bank, int program);

    // Importing and removing
    void queueImports(const juce::StringArray& paths);
    bool importing() const { return importQueue != nullptr && importQueue->isBusy(); }
    juce::StringArray takeFailures();
    juce::String takeShownEntry();
    int addEntry(const ImportedSoundFont& entry);
    void removeEntry(int index);

  private:
    juce::String keyForPath(const juce::String& path) const;
    void setSelectedKey(const juce::String& key);
    juce::String enterImport(const ImportedSoundFont& entry, const juce::File& storageFolder,
                             bool loadAfterImport);

    const Hooks hooks;
    const bool headless;
    juce::SharedResourcePointer<InstrumentLibrary> library;
    int watcher = 0;
    int shownNoticeSerial = 0; // message thread

    mutable std::mutex mutex;
    juce::String selected; // libraryEntryKey of the selected entry; empty for none
    bool selectionFromDefaultLibrary = false;
    juce::String storagePath;
    juce::String entryToShow;

    std::unique_ptr<ImportQueue> importQueue;

    JUCE_DECLARE_NON_COPYABLE(InstanceLibrary)
};
