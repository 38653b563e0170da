/*
 * Gives one plug-in instance its view of the shared InstrumentLibrary: its own selection, storage
 * folder request, notices and import queue. The selection is kept as an entry key, not an index,
 * so it outlasts entries added or removed around it; selectedIndex turns it back into a position
 * on each call. selected, storagePath, entryToShow and selectionFromDefaultLibrary are read and
 * written under mutex. Actions report through hooks.showStatus and announce changes through
 * hooks.instanceChanged. The import queue is made in the constructor with hooks that lead back
 * into this class, and destroyed in stopImportsAndListening together with the library change
 * callback.
 */
#include "library/InstanceLibrary.h"

#include "core/DebugLog.h"
#include "library/AppDataPaths.h"
#include "library/ImportPipeline.h"

namespace
{
// Walks backwards so removing child i does not shift the children still to be visited.
void removeChildrenNamed(juce::ValueTree& tree, const juce::Identifier& type)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild(i).hasType(type))
            tree.removeChild(i, nullptr);
}

// Empty for any index getLibrary rejects, such as the -1 of a failed lookup.
juce::String keyOfIndex(const InstrumentLibrary& library, int index)
{
    ImportedSoundFont entry;
    return library.getLibrary(index, entry) ? libraryEntryKey(entry) : juce::String();
}
} // namespace

// A headless instance still gets an import queue, but takes no notice serial and registers no
// change callback.
InstanceLibrary::InstanceLibrary(Hooks hooksToUse, bool isHeadless)
    : hooks(std::move(hooksToUse)), headless(isHeadless)
{
    ImportQueue::Hooks queueHooks;
    // Asked again for each item, so a folder chosen meanwhile applies to the next file started.
    queueHooks.folderForImports = [this] { return storageFolder(); };
    queueHooks.reportStatus = hooks.showStatus;
    queueHooks.enterIntoCatalogue = [this](const ImportedSoundFont& entry, const juce::File& folder,
                                           bool load) { return enterImport(entry, folder, load); };
    queueHooks.queueChanged = hooks.instanceChanged;
    // The identifier waits in entryToShow until takeShownEntry collects it.
    queueHooks.revealEntry = [this](const juce::String& identifier)
    {
        {
            const std::lock_guard<std::mutex> guard(mutex);
            entryToShow = identifier;
        }
        hooks.instanceChanged();
    };
    importQueue = std::make_unique<ImportQueue>(std::move(queueHooks), *library);
    if (headless)
        return;
    // Notices the library gives while this instance starts it up are this window's to show.
    shownNoticeSerial = library->getNoticeSerial();
    watcher = library->addChangeCallback(hooks.instanceChanged);
}

InstanceLibrary::~InstanceLibrary()
{
    stopImportsAndListening();
}

// The change callback goes first, and std::exchange makes a second call do nothing; resetting the
// queue runs its destructor, which also deletes a copy finished but never entered.
void InstanceLibrary::stopImportsAndListening()
{
    if (watcher != 0)
        library->removeChangeCallback(std::exchange(watcher, 0));
    // Stops a copy in flight and records what was not imported.
    importQueue.reset();
}

// Index of the default library in the list, or -1 when none is set or it is no longer listed.
// Marking the selection as taken from the default lets adoptRestoredSelection replace it with a
// host's restored state.
int InstanceLibrary::readAtStartup()
{
    library->loadFromDisk();
    const auto identifier = library->getDefaultLibraryIdentifier();
    if (identifier.isEmpty())
        return -1;
    int index = -1;
    for (const auto& entry : library->getLibraries())
    {
        ++index;
        if (entry.identifier == identifier)
        {
            const std::lock_guard<std::mutex> guard(mutex);
            selected = libraryEntryKey(entry);
            selectionFromDefaultLibrary = true;
            return index;
        }
    }
    return -1;
}

// -1 when the list holds no included entry; the selection is then left as it was.
int InstanceLibrary::selectFirstIncluded()
{
    int index = -1;
    for (const auto& entry : library->getLibraries())
    {
        ++index;
        if (!entry.isIncludedContent)
            continue;
        // Like a default library: a state the host restores next picks its own selection.
        const std::lock_guard<std::mutex> guard(mutex);
        selected = libraryEntryKey(entry);
        selectionFromDefaultLibrary = true;
        return index;
    }
    return -1;
}

// An unchanged serial means already seen; a new serial is consumed even when its text is empty,
// and then reports false.
bool InstanceLibrary::takeNotice(juce::String& text)
{
    int serial = 0;
    text = library->getNotice(serial);
    if (serial == shownNoticeSerial)
        return false;
    shownNoticeSerial = serial;
    return text.isNotEmpty();
}

// ---------------------------------------------------------------------------------------------------------------
// Storage folders

juce::String InstanceLibrary::customStoragePath() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return storagePath;
}

void InstanceLibrary::requestStorageFolder(const juce::String& path)
{
    const std::lock_guard<std::mutex> guard(mutex);
    storagePath = path;
}

// Blank or whitespace means no request; a relative path resolves against the current working
// directory.
juce::File InstanceLibrary::requestedStorageFolder() const
{
    const auto custom = customStoragePath();
    if (custom.trim().isEmpty())
        return {};
    return juce::File::getCurrentWorkingDirectory().getChildFile(custom);
}

// Pending when the project names a folder other than the default that the library does not
// remember, i.e. one never confirmed through chooseStorageFolder.
bool InstanceLibrary::storageRequestPending() const
{
    const auto requested = requestedStorageFolder();
    return requested != juce::File() && requested != InstrumentLibrary::getDefaultStorageFolder() &&
           !library->isRememberedStorageFolder(requested);
}

// Imports go to the default folder until a pending request is confirmed.
juce::File InstanceLibrary::storageFolder() const
{
    if (requestedStorageFolder() == juce::File() || storageRequestPending())
        return InstrumentLibrary::getDefaultStorageFolder();
    return requestedStorageFolder();
}

// Remembering the folder before storing the request makes storageRequestPending false for it at
// once.
bool InstanceLibrary::chooseStorageFolder(const juce::File& folder)
{
    if (folder == juce::File())
        return false;
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
    {
        hooks.showStatus("Could not create the selected storage folder.");
        return false;
    }
    library->rememberStorageFolder(folder);
    requestStorageFolder(folder.getFullPathName());
    hooks.showStatus("Saved-bank storage folder updated for future imports.");
    return true;
}

void InstanceLibrary::resetStorageFolder()
{
    requestStorageFolder({});
    hooks.showStatus("Saved-bank storage folder reset to the default location.");
}

juce::String InstanceLibrary::storageFolderText() const
{
    if (storageRequestPending())
        return storageFolder().getFullPathName() + " (the project asks for " +
               requestedStorageFolder().getFullPathName() + ": choose that folder to use it)";
    return storageFolder().getFullPathName();
}

// Every root under which removal may delete an import folder. The first two may be the same
// folder; only remembered folders are checked against the list before being added.
juce::Array<juce::File> InstanceLibrary::managedStorageFolders() const
{
    juce::Array<juce::File> folders;
    folders.add(storageFolder());
    folders.add(InstrumentLibrary::getDefaultStorageFolder());
    for (const auto& legacy : AppDataPaths::getUserProductDataDirectories(AppDataPaths::legacyFolderName))
        folders.add(legacy.getChildFile("ImportedSoundFonts"));
    // Folders the user chose, in this process or an earlier one.
    for (const auto& remembered : library->getRememberedStorageFolders())
        if (!folders.contains(remembered))
            folders.add(remembered);
    return folders;
}

// ---------------------------------------------------------------------------------------------------------------
// Reading and writing the catalogue

bool InstanceLibrary::saveCatalogue()
{
    juce::String error;
    if (library->saveLibraryState(error))
        return true;
    hooks.showStatus(error);
    return false;
}

// Any earlier list child is removed first, so writing twice leaves one list.
void InstanceLibrary::writeCatalogue(juce::ValueTree& state) const
{
    removeChildrenNamed(state, "ImportedLibraries");
    state.appendChild(buildImportedLibrariesTree(library->getLibraries()), nullptr);
}

void InstanceLibrary::writeFavourites(juce::ValueTree& state) const
{
    removeChildrenNamed(state, "FavoriteInstruments");
    state.appendChild(buildFavoriteInstrumentsTree(library->getFavorites()), nullptr);
}

// Saved entries merge into the shared catalogue rather than replacing it. selectedLibraryIndex
// counts positions in the saved list, so it becomes a key before the merged order matters: index 2
// picks the saved libraries[2]; -1 or out of range clears the selection.
void InstanceLibrary::readCatalogue(const juce::ValueTree& state)
{
    const auto list = state.getChildWithName("ImportedLibraries");
    if (!list.isValid())
        return;
    const auto libraries = readImportedLibrariesTree(list);
    juce::String error;
    if (!library->mergeCatalogue(libraries, {}, error))
        hooks.showStatus(error);
    // The saved selection names an entry of the saved list; this instance selects that entry.
    const int selection = (int)state.getProperty("selectedLibraryIndex", -1);
    juce::String key;
    if (selection >= 0 && selection < (int)libraries.size())
    {
        // An entry without an identifier joined the entry that holds its file.
        const auto& chosen = libraries[(size_t)selection];
        // keyForPath finds the merged entry by its stored path.
        key = chosen.identifier.isEmpty() ? keyForPath(chosen.storedFilePath) : libraryEntryKey(chosen);
    }
    setSelectedKey(key);
}

void InstanceLibrary::readFavourites(const juce::ValueTree& state)
{
    const auto list = state.getChildWithName("FavoriteInstruments");
    if (!list.isValid())
        return;
    juce::String error;
    if (!library->mergeCatalogue({}, readFavoriteInstrumentsTree(list), error))
        hooks.showStatus(error);
}

bool InstanceLibrary::syncIncluded()
{
    const bool changed = library->syncIncludedLibrariesFromDisk();
    // The selection follows the loaded file: an empty path, or a file no entry stores, clears it.
    setSelectedKey(keyForPath(hooks.loadedFile()));
    if (changed)
        hooks.instanceChanged();
    return changed;
}

void InstanceLibrary::refreshFromDisk()
{
    if (!headless)
        library->refreshFromDiskIfChanged();
}

// ---------------------------------------------------------------------------------------------------------------
// Selection

juce::String InstanceLibrary::keyForPath(const juce::String& path) const
{
    // An unlisted path gives index -1 and so an empty key.
    return path.isEmpty() ? juce::String() : keyOfIndex(*library, library->indexOfStoredPath(path));
}

void InstanceLibrary::setSelectedKey(const juce::String& key)
{
    const std::lock_guard<std::mutex> guard(mutex);
    selected = key;
}

juce::String InstanceLibrary::selectedKey() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return selected;
}

int InstanceLibrary::selectedIndex() const
{
    return library->indexOfKey(selectedKey());
}

bool InstanceLibrary::selectEntry(int index)
{
    // -1 clears the selection; anything outside -1 to count-1 changes nothing and returns false.
    if (index < -1 || index >= library->getLibraryCount())
        return false;
    setSelectedKey(index < 0 ? juce::String() : keyOfIndex(*library, index));
    hooks.instanceChanged();
    return true;
}

void InstanceLibrary::selectPathIfNone(const juce::String& path)
{
    const auto key = keyForPath(path);
    const std::lock_guard<std::mutex> guard(mutex);
    if (selected.isEmpty())
        selected = key;
}

void InstanceLibrary::clearSelection()
{
    setSelectedKey({});
}

void InstanceLibrary::adoptRestoredSelection(const juce::String& path)
{
    // The key is looked up before taking the lock, since keyForPath goes to the library.
    const auto key = keyForPath(path);
    const std::lock_guard<std::mutex> guard(mutex);
    // A selection taken from the default library gives way once to the restored path, even when
    // that path gives an empty key; any other selection is kept unless empty.
    if (selectionFromDefaultLibrary)
    {
        selectionFromDefaultLibrary = false;
        selected = key;
    }
    else if (selected.isEmpty())
        selected = key;
}

// ---------------------------------------------------------------------------------------------------------------
// Catalogue actions

void InstanceLibrary::renameEntry(int index, const juce::String& newName)
{
    const auto name = newName.trim();
    ImportedSoundFont entry;
    if (!library->getLibrary(index, entry))
        return;
    // Included entries are only ever hidden or restored, never renamed.
    if (entry.isIncludedContent)
    {
        hooks.showStatus("Included sounds keep their built-in names.");
        return;
    }
    if (name.isEmpty())
    {
        hooks.showStatus("Library name cannot be empty.");
        return;
    }
    juce::String error;
    library->renameLibrary(libraryEntryKey(entry), name, error);
    hooks.showStatus(appendWriteFailure("Renamed imported library to " + name + ".", error));
}

void InstanceLibrary::makeDefault(int index)
{
    ImportedSoundFont entry;
    if (!library->getLibrary(index, entry))
        return;
    juce::String error;
    // An entry without an identifier (from an old or edited state file) cannot be named in the file:
    // writing it would leave an empty file behind a message saying it will load.
    if (entry.identifier.isEmpty() || entry.identifier == library->getDefaultLibraryIdentifier())
    {
        hooks.showStatus(library->setDefaultLibraryIdentifier({}, error)
                             ? juce::String("New instances start with no library loaded.")
                             : error);
        return;
    }
    library->setDefaultLibraryIdentifier(entry.identifier, error);
    hooks.showStatus(appendWriteFailure("New instances will load " + entry.displayName + ".", error));
}

void InstanceLibrary::restoreStarters()
{
    juce::String error;
    if (!library->restoreStarterSounds(error))
    {
        hooks.showStatus(error);
        return;
    }
    syncIncluded();
    hooks.showStatus("Restored the starter sounds.");
}

void InstanceLibrary::useFilesInPlace(bool inPlace)
{
    juce::String error;
    if (!library->setImportsUseFilesInPlace(inPlace, error))
    {
        hooks.showStatus(error);
        return;
    }
    hooks.showStatus(inPlace ? "New imports use the files where they are; removing one never deletes them."
                             : "New imports are copied into the storage folder.");
}

bool InstanceLibrary::isFavourite(int index, int bank, int program) const
{
    ImportedSoundFont entry;
    return library->getLibrary(index, entry) && library->isFavorite(entry.identifier, bank, program);
}

void InstanceLibrary::toggleFavourite(int index, int bank, int program)
{
    ImportedSoundFont entry;
    if (!library->getLibrary(index, entry))
        return;
    bool added = false;
    juce::String error;
    library->toggleFavorite(entry.identifier, bank, program, added, error);
    const auto presetName = hooks.nameOfPreset(bank, program);
    hooks.showStatus(
        appendWriteFailure(added ? "Added " + entry.displayName + " - " + presetName + " to favourites."
                                 : "Removed " + presetName + " from favourites.",
                           error));
}

// ---------------------------------------------------------------------------------------------------------------
// Importing and removing

void InstanceLibrary::queueImports(const juce::StringArray& paths)
{
    if (importQueue != nullptr)
        importQueue->add(paths);
}

juce::StringArray InstanceLibrary::takeFailures()
{
    juce::StringArray lines;
    // Imports stopped when an earlier queue was destroyed are reported first.
    for (const auto& name : library->takeInterruptedImports())
        lines.add(name + ": The import was stopped when Sondrel was closed. Import it again.");
    // Queue failures wait while it is busy, so they arrive as one report once it runs empty.
    if (importQueue != nullptr && !importQueue->isBusy())
        lines.addArray(importQueue->takeFailures());
    return lines;
}

juce::String InstanceLibrary::takeShownEntry()
{
    const std::lock_guard<std::mutex> guard(mutex);
    return std::exchange(entryToShow, juce::String());
}

int InstanceLibrary::addEntry(const ImportedSoundFont& entry)
{
    juce::String error;
    const int index = library->addLibrary(entry, error);
    if (error.isNotEmpty())
        hooks.showStatus(error);
    // The selection moves to the new entry even when addLibrary reported an error.
    setSelectedKey(libraryEntryKey(entry));
    hooks.instanceChanged();
    return index;
}

// Called by the import queue for each staged instrument; the text returned joins the failure
// report, empty when all went well.
juce::String InstanceLibrary::enterImport(const ImportedSoundFont& entry, const juce::File& folder,
                                          bool loadAfterImport)
{
    // A removal later on may delete this import only inside a folder the library knows as its own.
    if (folder != InstrumentLibrary::getDefaultStorageFolder())
        library->rememberStorageFolder(folder);
    juce::String error;
    const int index = library->addLibrary(entry, error);
    setSelectedKey(libraryEntryKey(entry));
    if (loadAfterImport)
    {
        // A failed load keeps the entry, and the status the load left becomes the failure text.
        if (!hooks.loadEntry(index))
            return hooks.currentStatus(); // the entry stays; the report carries the text the load left
        hooks.showStatus(appendWriteFailure("Imported and loaded " + entry.displayName + ".", error));
        return {};
    }
    hooks.showStatus(appendWriteFailure("Imported " + entry.displayName + " into the local library.", error));
    return {};
}

void InstanceLibrary::removeEntry(int index)
{
    ImportedSoundFont entry;
    if (!library->getLibrary(index, entry))
        return;
    juce::String error;

    // An included entry is hidden by file name and its file stays on disk; syncIncluded then
    // rebuilds the list without it.
    if (entry.isIncludedContent)
    {
        if (!library->hideIncludedLibrary(juce::File(entry.storedFilePath).getFileName(), error))
        {
            hooks.showStatus("Could not save the hidden library list. " + error);
            return;
        }
        if (entry.storedFilePath == hooks.loadedFile())
            hooks.unloadInstrument();
        syncIncluded();
        hooks.showStatus("Removed " + entry.displayName + ". Restore it from Settings.");
        return;
    }

    // The selection moves to the entry that takes the removed one's place.
    const bool wasSelected = selectedKey() == libraryEntryKey(entry);
    // False without error text means the key was not listed and nothing else is done; with error
    // text, the removal still goes on and the error joins the status.
    if (!library->removeLibrary(libraryEntryKey(entry), error) && error.isEmpty())
        return; // already gone
    if (wasSelected)
    {
        const int count = library->getLibraryCount();
        setSelectedKey(count == 0 ? juce::String() : keyOfIndex(*library, std::min(index, count - 1)));
    }
    if (entry.storedFilePath.isNotEmpty() && entry.storedFilePath == hooks.loadedFile())
        hooks.unloadInstrument();

    auto text = "Removed " + entry.displayName + " from the local library.";
    const juce::File payload(entry.storedFilePath);
    // Only absolute paths are handed to deletion, and only when something is there, a dangling
    // link included.
    if (entry.storedFilePath.isNotEmpty() && juce::File::isAbsolutePath(entry.storedFilePath) &&
        (payload.exists() || payload.isSymbolicLink()))
    {
        // Never a folder another entry still uses (a second entry for the same file), nor a file another
        // program of the same library needs.
        juce::StringArray inUse;
        // The removed entry is no longer listed, so only the remaining entries protect shared
        // folders and files.
        for (const auto& other : library->getLibraries())
            inUse.add(other.storedFilePath);
        // When nothing was deleted, the status names the folder the files were left in.
        if (!deleteImportedProgram(payload, managedStorageFolders(), inUse))
            text = "Removed " + entry.displayName + " from the library; its files were left in place at " +
                   payload.getParentDirectory().getFullPathName() + ".";
    }
    hooks.showStatus(appendWriteFailure(text, error));
}
