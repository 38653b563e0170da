// This instance's view of the process's instrument library: its selection, the catalogue actions the
// window offers, favourites, imports and removals, and preset names of the loaded instrument.

#include "core/DebugLog.h"
#include "core/PluginProcessor.h"
#include "library/AppDataPaths.h"
#include "library/ImportPipeline.h"

namespace
{
// Walks the children from last to first, so removing child i never shifts an index still to be
// visited. Every child of the given type goes, not only the first, so the serialisers below always
// append exactly one fresh list.
void removeChildrenNamed(juce::ValueTree& tree, const juce::Identifier& type)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild(i).hasType(type))
            tree.removeChild(i, nullptr);
}

// Lowercases, then keeps only the ASCII letters a to z and the digits. Spaces, punctuation,
// underscores and any other letters drop out, so "Acoustic Gr." becomes "acousticgr". A name made
// only of such characters gives an empty string, which getExpandedPresetDisplayName treats as no
// match.
juce::String normalisedPresetName(const juce::String& name)
{
    juce::String result;
    for (auto c : name.toLowerCase())
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            result += juce::String::charToString(c);
    return result;
}

// Turns a catalogue position into that entry's key. An index the library rejects, such as the -1
// that indexOfStoredPath gives for a path it does not hold, yields an empty key, which the
// selection code stores as nothing selected.
juce::String keyOfIndex(const InstrumentLibrary& library, int index)
{
    ImportedSoundFont entry;
    return library.getLibrary(index, entry) ? libraryEntryKey(entry) : juce::String();
}
} // namespace

// Joins a success message and a write error into one status line. With no error the text comes
// back unchanged. Otherwise trailing whitespace and one trailing full stop are dropped, and the
// error follows with its first letter lowercased: "Renamed imported library to Drums." and "Could
// not write the file." give "Renamed imported library to Drums, but could not write the file." A
// text that is empty or only "." gives the error alone.
juce::String CantrelAudioProcessor::withWriteFailure(const juce::String& text, const juce::String& error)
{
    if (error.isEmpty())
        return text;
    auto lead = text.trimEnd();
    if (lead.endsWithChar('.'))
        lead = lead.dropLastCharacters(1);
    if (lead.isEmpty())
        return error;
    return lead + ", but " + error.substring(0, 1).toLowerCase() + error.substring(1);
}

juce::File CantrelAudioProcessor::getLibraryStateFile()
{
    return InstrumentLibrary::getLibraryStateFile();
}

// An empty path returns an empty key without a lookup. A path no entry holds also ends as an empty
// key, through keyOfIndex.
juce::String CantrelAudioProcessor::libraryKeyForPath(const juce::String& path) const
{
    return path.isEmpty() ? juce::String() : keyOfIndex(*library, library->indexOfStoredPath(path));
}

// A headless instance never re-reads the catalogue, so a render keeps the catalogue it started
// with. Otherwise the library itself decides whether the file on disk changed.
void CantrelAudioProcessor::refreshLibraryFromDisk()
{
    if (!headless)
        library->refreshFromDiskIfChanged();
}

// ---------------------------------------------------------------------------------------------------------------
// Reading and writing the catalogue

bool CantrelAudioProcessor::saveGlobalLibraryState()
{
    // On failure the library's error becomes the status text and false is returned. On success the
    // status is left as it was.
    juce::String error;
    if (library->saveLibraryState(error))
        return true;
    setStatusText(error);
    return false;
}

void CantrelAudioProcessor::serialiseImportedLibraries(juce::ValueTree& tree) const
{
    // Any earlier copy of the list is removed before appending, so saving into the same tree again
    // never stacks several lists.
    removeChildrenNamed(tree, "ImportedLibraries");
    tree.appendChild(buildImportedLibrariesTree(library->getLibraries()), nullptr);
}

void CantrelAudioProcessor::serialiseFavoriteInstruments(juce::ValueTree& tree) const
{
    removeChildrenNamed(tree, "FavoriteInstruments");
    tree.appendChild(buildFavoriteInstrumentsTree(library->getFavorites()), nullptr);
}

// A tree with no saved list leaves both the catalogue and this instance's selection untouched.
// Otherwise the saved entries are merged into the shared catalogue with an empty favourites list.
// A merge error only sets the status text: the selection is still restored from the saved list
// afterwards.
void CantrelAudioProcessor::deserialiseImportedLibraries(const juce::ValueTree& tree)
{
    const auto list = tree.getChildWithName("ImportedLibraries");
    if (!list.isValid())
        return;
    const auto libraries = readImportedLibrariesTree(list);
    juce::String error;
    if (!library->mergeCatalogue(libraries, {}, error))
        setStatusText(error);
    // The saved selection names an entry of the saved list; this instance selects that entry.
    const int selection = (int)tree.getProperty("selectedLibraryIndex", -1);
    juce::String key;
    if (selection >= 0 && selection < (int)libraries.size())
    {
        // An entry without an identifier joined the entry that holds its file.
        const auto& selected = libraries[(size_t)selection];
        key = selected.identifier.isEmpty() ? libraryKeyForPath(selected.storedFilePath) : libraryEntryKey(selected);
    }
    // The key is worked out before the lock is taken, so the library lookups never run while
    // instanceMutex is held. Only the assignment is guarded.
    const std::lock_guard<std::mutex> guard(instanceMutex);
    selectedLibraryKey = key;
}

// Favourites are merged with an empty list of libraries, so the catalogue entries stay as they
// are. An absent list leaves the favourites unchanged, and a merge error only sets the status
// text.
void CantrelAudioProcessor::deserialiseFavoriteInstruments(const juce::ValueTree& tree)
{
    const auto list = tree.getChildWithName("FavoriteInstruments");
    if (!list.isValid())
        return;
    juce::String error;
    if (!library->mergeCatalogue({}, readFavoriteInstrumentsTree(list), error))
        setStatusText(error);
}

juce::StringArray CantrelAudioProcessor::loadHiddenIncludedLibraryNames() const
{
    return library->loadHiddenIncludedLibraryNames();
}

juce::String CantrelAudioProcessor::getDefaultLibraryIdentifier() const
{
    return library->getDefaultLibraryIdentifier();
}

bool CantrelAudioProcessor::isIncludedLibraryPath(const juce::String& path) const
{
    return isPathInsideIncludedFolders(path);
}

std::vector<ImportedSoundFont> CantrelAudioProcessor::getImportedLibraries() const
{
    return library->getLibraries();
}

int CantrelAudioProcessor::getImportedLibraryCount() const
{
    return library->getLibraryCount();
}

std::vector<FavoriteInstrument> CantrelAudioProcessor::getFavoriteInstruments() const
{
    return library->getFavorites();
}

// The key is copied under the lock and resolved outside it, so the index reflects the catalogue as
// it is now. If entries were added or removed since the selection was made, the same entry is
// found at its new position. An empty or vanished key gives whatever indexOfKey returns for no
// match.
int CantrelAudioProcessor::getSelectedLibraryIndex() const
{
    juce::String key;
    {
        const std::lock_guard<std::mutex> guard(instanceMutex);
        key = selectedLibraryKey;
    }
    return library->indexOfKey(key);
}

// After the library rescans the included folders, the selection is reset to the entry holding the
// file loaded now (sf2Path), whether or not the scan changed anything. With nothing loaded, the
// selection clears. The lock is dropped between reading the path and storing the key, so the
// lookup runs unlocked. An async update is queued only when the scan reported a change.
bool CantrelAudioProcessor::syncIncludedLibrariesFromDisk()
{
    const bool changed = library->syncIncludedLibrariesFromDisk();
    juce::String path;
    {
        const std::lock_guard<std::mutex> guard(instanceMutex);
        path = sf2Path;
    }
    const auto key = libraryKeyForPath(path);
    {
        const std::lock_guard<std::mutex> guard(instanceMutex);
        selectedLibraryKey = key;
    }
    if (changed)
        triggerAsyncUpdate();
    return changed;
}

// Reads the catalogue from disk, then selects and loads the first entry whose identifier equals
// the default library identifier. With no identifier set, or no matching entry, nothing is
// selected or loaded. Setting selectionFromDefaultLibrary marks the selection as one that a state
// restored by the host may replace.
void CantrelAudioProcessor::loadGlobalLibraryStateAtStartup()
{
    library->loadFromDisk();

    const auto identifier = library->getDefaultLibraryIdentifier();
    if (identifier.isEmpty())
        return;
    // Starts at -1 because it is incremented before the comparison, so the first entry is index 0
    // and the count matches the list's positions.
    int index = -1;
    for (const auto& entry : library->getLibraries())
    {
        ++index;
        if (entry.identifier == identifier)
        {
            {
                const std::lock_guard<std::mutex> guard(instanceMutex);
                selectedLibraryKey = libraryEntryKey(entry);
                selectionFromDefaultLibrary = true;
            }
            // Runs after the guarded block has closed, so the load never runs with instanceMutex
            // held.
            loadImportedLibrary(index);
            return;
        }
    }
}

namespace
{
// File-scope pointer and size, shared by every instance in the process. setBundledStarterSounds
// stores only the pointer, so the bytes must stay valid for as long as runFirstStart may read
// them.
const void* bundledStarterData = nullptr;
size_t bundledStarterSize = 0;
} // namespace

void CantrelAudioProcessor::setBundledStarterSounds(const void* data, size_t size)
{
    bundledStarterData = data;
    bundledStarterSize = size;
}

// Does nothing unless playsIncludedLibraryFirst is set. The exchange makes the request one-shot
// per instance: a second call, even from another thread, sees true and returns. The work itself is
// deferred: the call only sets firstStartPending and queues an async update.
void CantrelAudioProcessor::requestFirstStart()
{
    if (!playsIncludedLibraryFirst || firstStartRequested.exchange(true))
        return;
    firstStartPending = true;
    triggerAsyncUpdate();
}

// Steps run in order. First it stops if the host restored a state. Next it installs the bundled
// starter sounds, if any, and on success rescans so they join the catalogue. Only then does it
// load the first included library, and only if no restore is in progress and the engine reports
// nothing loaded. The rescan must come first, because loadFirstIncludedLibrary only sees entries
// already in the catalogue.
void CantrelAudioProcessor::runFirstStart()
{
    // A session the host restored, or a default library, decides what plays.
    if (stateRestoredByHost.load())
        return;
    if (bundledStarterData != nullptr && installStarterSounds(bundledStarterData, bundledStarterSize))
        syncIncludedLibrariesFromDisk();
    const bool somethingLoads = restoreInProgress.load() || engine.getSummary()->kind != EngineKind::none;
    if (!somethingLoads)
        loadFirstIncludedLibrary();
}

// Picks the earliest entry flagged as included content, in catalogue order, and loads it. With no
// such entry nothing is selected, logged or loaded.
void CantrelAudioProcessor::loadFirstIncludedLibrary()
{
    int index = -1;
    for (const auto& entry : library->getLibraries())
    {
        ++index;
        if (!entry.isIncludedContent)
            continue;
        {
            // Like a default library: a state the host restores next picks its own selection.
            const std::lock_guard<std::mutex> guard(instanceMutex);
            selectedLibraryKey = libraryEntryKey(entry);
            selectionFromDefaultLibrary = true;
        }
        appendDebugLog("First start: loading the first included library");
        loadImportedLibrary(index);
        return;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Catalogue actions

bool CantrelAudioProcessor::selectImportedLibrary(int index)
{
    // Accepts -1, which clears the selection, or 0 to count-1. Any other index returns false and
    // leaves the selection unchanged. Only the key is stored and an async update queued; no
    // instrument is loaded here.
    if (index < -1 || index >= library->getLibraryCount())
        return false;
    const auto key = index < 0 ? juce::String() : keyOfIndex(*library, index);
    {
        const std::lock_guard<std::mutex> guard(instanceMutex);
        selectedLibraryKey = key;
    }
    triggerAsyncUpdate();
    return true;
}

void CantrelAudioProcessor::renameImportedLibrary(int index, const juce::String& newName)
{
    // The name is trimmed first, so a name of only spaces counts as empty. Checks run in order: an
    // unknown index returns silently, included content is refused with a message, and an empty
    // name is refused. The rename names the entry by key, not by index, and a write error is
    // appended to the renamed message.
    const auto name = newName.trim();
    ImportedSoundFont entry;
    if (!library->getLibrary(index, entry))
        return;
    if (entry.isIncludedContent)
    {
        setStatusText("Included sounds keep their built-in names.");
        return;
    }
    if (name.isEmpty())
    {
        setStatusText("Library name cannot be empty.");
        return;
    }
    juce::String error;
    library->renameLibrary(libraryEntryKey(entry), name, error);
    setStatusText(withWriteFailure("Renamed imported library to " + name + ".", error));
}

// Works as a toggle. Choosing the entry that is already the default, or an entry with no
// identifier, clears the default; any other entry becomes the default. When clearing, the status
// shows either the cleared message or the bare error.
void CantrelAudioProcessor::setDefaultLibrary(int index)
{
    ImportedSoundFont entry;
    if (!library->getLibrary(index, entry))
        return;
    juce::String error;
    // An entry without an identifier (from an old or edited state file) cannot be named in the file:
    // writing it would leave an empty file behind a message saying it will load.
    if (entry.identifier.isEmpty() || entry.identifier == library->getDefaultLibraryIdentifier())
    {
        setStatusText(library->setDefaultLibraryIdentifier({}, error) ? juce::String("New instances start with no library loaded.")
                                                                      : error);
        return;
    }
    // Here a write failure is joined to the message instead of replacing it, so the user still
    // sees which library was chosen.
    library->setDefaultLibraryIdentifier(entry.identifier, error);
    setStatusText(withWriteFailure("New instances will load " + entry.displayName + ".", error));
}

// On success the included folders are rescanned, so the restored entries appear in the catalogue
// and the selection follows the loaded file. A failure leaves only the library's error as the
// status.
void CantrelAudioProcessor::restoreStarterSounds()
{
    juce::String error;
    if (!library->restoreStarterSounds(error))
    {
        setStatusText(error);
        return;
    }
    syncIncludedLibrariesFromDisk();
    setStatusText("Restored the starter sounds.");
}

// ---------------------------------------------------------------------------------------------------------------
// Favourites

bool CantrelAudioProcessor::isFavoriteInstrument(int libraryIndex, int bank, int program) const
{
    // Favourites are keyed by the entry's identifier, bank and program, not by catalogue position.
    // An invalid index gives false.
    ImportedSoundFont entry;
    return library->getLibrary(libraryIndex, entry) && library->isFavorite(entry.identifier, bank, program);
}

// The library reports through added which way the toggle went. The preset name comes from the
// engine's current preset list, so it carries a name only when the loaded instrument has that bank
// and program. The removal message leaves out the library name.
void CantrelAudioProcessor::toggleFavoriteInstrument(int libraryIndex, int bank, int program)
{
    ImportedSoundFont entry;
    if (!library->getLibrary(libraryIndex, entry))
        return;
    bool added = false;
    juce::String error;
    library->toggleFavorite(entry.identifier, bank, program, added, error);
    const auto presetName = getPresetDisplayName(bank, program);
    setStatusText(withWriteFailure(added ? "Added " + entry.displayName + " - " + presetName + " to favourites."
                                         : "Removed " + presetName + " from favourites.",
                                   error));
}

// ---------------------------------------------------------------------------------------------------------------
// Importing and removing

void CantrelAudioProcessor::importFiles(const juce::StringArray& paths)
{
    // With no import queue, the paths are dropped without a message.
    if (importQueue != nullptr)
        importQueue->add(paths);
}

// Lists, with a fixed message each, the imports the library records as interrupted, then the
// queue's failures. The queue's failures are fetched only when it is not busy, so a batch still
// running reports nothing until a later call.
juce::StringArray CantrelAudioProcessor::takeImportFailures()
{
    juce::StringArray lines;
    for (const auto& name : library->takeInterruptedImports())
        lines.add(name + ": The import was stopped when Sondrel was closed. Import it again.");
    if (importQueue != nullptr && !importQueue->isBusy())
        lines.addArray(importQueue->takeFailures());
    return lines;
}

// The new entry becomes the selection by key even when addLibrary reported an error. The returned
// index is whatever addLibrary gave, and an async update is queued.
int CantrelAudioProcessor::addImportedLibrary(const ImportedSoundFont& entry)
{
    juce::String error;
    const int index = library->addLibrary(entry, error);
    if (error.isNotEmpty())
        setStatusText(error);
    {
        const std::lock_guard<std::mutex> guard(instanceMutex);
        selectedLibraryKey = libraryEntryKey(entry);
    }
    triggerAsyncUpdate();
    return index;
}

// Returns an empty string on success, or the status text a failed load left behind. A storage
// folder other than the default one is recorded before the entry is added. The selection moves to
// the new entry before any load, and with loadAfterImport the index from addLibrary goes straight
// to loadImportedLibrary.
juce::String CantrelAudioProcessor::catalogueImport(const ImportedSoundFont& entry, const juce::File& storageFolder,
                                                    bool loadAfterImport)
{
    // A removal later on may delete this import only inside a folder the library knows as its own.
    if (storageFolder != getDefaultLibraryStorageDirectory())
        library->rememberStorageFolder(storageFolder);
    juce::String error;
    const int index = library->addLibrary(entry, error);
    {
        const std::lock_guard<std::mutex> guard(instanceMutex);
        selectedLibraryKey = libraryEntryKey(entry);
    }
    if (loadAfterImport)
    {
        if (!loadImportedLibrary(index))
            return getStatusText(); // the entry stays; the report carries the text the load left
        setStatusText(withWriteFailure("Imported and loaded " + entry.displayName + ".", error));
        return {};
    }
    setStatusText(withWriteFailure("Imported " + entry.displayName + " into the local library.", error));
    return {};
}

// There are two paths. Included content is only hidden, under its file name: the file stays on
// disk and Settings can bring it back. A failure to save the hidden list stops before anything
// else changes. An imported entry is removed by key, the selection moves, a loaded copy is
// unloaded, and its files are then deleted where the helper allows it.
void CantrelAudioProcessor::removeImportedLibrary(int index)
{
    ImportedSoundFont entry;
    if (!library->getLibrary(index, entry))
        return;
    // A lambda, so the loaded path is read under the lock at each comparison rather than once at
    // the start.
    const auto loadedPath = [this]
    {
        const std::lock_guard<std::mutex> guard(instanceMutex);
        return sf2Path;
    };
    juce::String error;

    if (entry.isIncludedContent)
    {
        if (!library->hideIncludedLibrary(juce::File(entry.storedFilePath).getFileName(), error))
        {
            setStatusText("Could not save the hidden library list. " + error);
            return;
        }
        if (entry.storedFilePath == loadedPath())
            unloadSoundFont();
        syncIncludedLibrariesFromDisk();
        setStatusText("Removed " + entry.displayName + ". Restore it from Settings.");
        return;
    }

    // The selection moves to the entry that takes the removed one's place.
    bool wasSelected = false;
    {
        const std::lock_guard<std::mutex> guard(instanceMutex);
        wasSelected = selectedLibraryKey == libraryEntryKey(entry);
    }
    // A false return with no error means the key was already gone, so nothing else is done. A
    // false return with an error carries on, and the error is appended to the final message.
    if (!library->removeLibrary(libraryEntryKey(entry), error) && error.isEmpty())
        return; // already gone
    if (wasSelected)
    {
        const int count = library->getLibraryCount();
        // The entry now at the removed one's index takes the selection, or the last entry if the
        // removed one was last. Removing index 4 of 5 leaves 4 entries and selects min(4, 3) = 3.
        // Removing index 1 selects the entry that followed it. Removing the only entry clears the
        // selection.
        const auto key = count == 0 ? juce::String() : keyOfIndex(*library, std::min(index, count - 1));
        const std::lock_guard<std::mutex> guard(instanceMutex);
        selectedLibraryKey = key;
    }
    // An empty stored path is skipped, so an entry with no file never matches the empty path that
    // an instance with nothing loaded holds.
    if (entry.storedFilePath.isNotEmpty() && entry.storedFilePath == loadedPath())
        unloadSoundFont();

    auto text = "Removed " + entry.displayName + " from the local library.";
    const juce::File payload(entry.storedFilePath);
    // Deletion is tried only for an absolute path to something that exists, or to a symbolic link.
    // A relative or missing path leaves the plain removed message.
    if (entry.storedFilePath.isNotEmpty() && juce::File::isAbsolutePath(entry.storedFilePath) &&
        (payload.exists() || payload.isSymbolicLink()))
    {
        // Never a folder another entry still uses (a second entry for the same file).
        juce::StringArray inUse;
        // The list is built after the removal, so it holds only the entries that remain. The
        // helper gets these paths along with the managed storage folders.
        for (const auto& other : library->getLibraries())
            inUse.add(other.storedFilePath);
        // When the helper declines to delete or fails, the catalogue entry is still gone, and the
        // message names the folder where the files remain.
        if (!deleteImportedLibraryPayload(payload, getManagedLibraryStorageDirectories(), inUse))
            text = "Removed " + entry.displayName + " from the library; its files were left in place at " +
                   payload.getParentDirectory().getFullPathName() + ".";
    }
    setStatusText(withWriteFailure(text, error));
}

// ---------------------------------------------------------------------------------------------------------------
// Preset catalogue

bool CantrelAudioProcessor::ensureImportedLibraryPresetsLoaded(int index, ImportedSoundFont& entry, juce::String& error)
{
    return library->ensurePresetsLoaded(index, entry, error);
}

void CantrelAudioProcessor::startBackgroundLibraryHydration()
{
    library->startBackgroundHydration();
}

// Keeps the engine's order and returns an empty vector for a bank with no presets.
std::vector<SoundFontEngine::PresetInfo> CantrelAudioProcessor::getPresetsForBank(int bank) const
{
    std::vector<SoundFontEngine::PresetInfo> result;
    for (auto& preset : engine.getPresets())
        if (preset.bank == bank)
            result.push_back(std::move(preset));
    return result;
}

// Only bank 0, programs 0 to 127 are expanded, which also keeps the table index in range. The
// preset's own name is reduced to letters and digits. If that is a prefix of the table name,
// reduced the same way, the table name is returned. For program 0, "Acoustic Gr" reduces to
// "acousticgr", a prefix of "acousticgrandpiano", so it becomes "Acoustic Grand Piano". A name
// reducing to empty, or not a prefix, is kept as it is.
juce::String CantrelAudioProcessor::getExpandedPresetDisplayName(const SoundFontEngine::PresetInfo& preset) const
{
    if (preset.bank == 0 && preset.program >= 0 && preset.program <= 127)
    {
        const auto own = normalisedPresetName(preset.name);
        const juce::String tableName(gmProgramNames[(size_t)preset.program]);
        if (own.isNotEmpty() && normalisedPresetName(tableName).startsWith(own))
            return tableName;
    }
    return preset.name;
}

// Always begins with the bank and program, such as "[8:16]". The first engine preset with that
// bank and program adds its name, expanded where it applies. With no match, only the numbers are
// returned.
juce::String CantrelAudioProcessor::getPresetDisplayName(int bank, int program) const
{
    const juce::String numbers = "[" + juce::String(bank) + ":" + juce::String(program) + "]";
    for (const auto& preset : engine.getPresets())
        if (preset.bank == bank && preset.program == program)
            return numbers + " " + getExpandedPresetDisplayName(preset);
    return numbers;
}

// One name per program number, 0 to 127, read only by getExpandedPresetDisplayName for bank 0. The
// position of each name is its program number, so inserting or removing a line shifts every later
// name.
const std::array<const char*, 128> CantrelAudioProcessor::gmProgramNames{{"Acoustic Grand Piano",
                                                                          "Bright Acoustic Piano",
                                                                          "Electric Grand Piano",
                                                                          "Honky-tonk Piano",
                                                                          "Electric Piano 1",
                                                                          "Electric Piano 2",
                                                                          "Harpsichord",
                                                                          "Clavinet",
                                                                          "Celesta",
                                                                          "Glockenspiel",
                                                                          "Music Box",
                                                                          "Vibraphone",
                                                                          "Marimba",
                                                                          "Xylophone",
                                                                          "Tubular Bells",
                                                                          "Dulcimer",
                                                                          "Drawbar Organ",
                                                                          "Percussive Organ",
                                                                          "Rock Organ",
                                                                          "Church Organ",
                                                                          "Reed Organ",
                                                                          "Accordion",
                                                                          "Harmonica",
                                                                          "Tango Accordion",
                                                                          "Acoustic Guitar nylon",
                                                                          "Acoustic Guitar steel",
                                                                          "Electric Guitar jazz",
                                                                          "Electric Guitar clean",
                                                                          "Electric Guitar muted",
                                                                          "Overdriven Guitar",
                                                                          "Distortion Guitar",
                                                                          "Guitar harmonics",
                                                                          "Acoustic Bass",
                                                                          "Electric Bass finger",
                                                                          "Electric Bass pick",
                                                                          "Fretless Bass",
                                                                          "Slap Bass 1",
                                                                          "Slap Bass 2",
                                                                          "Synth Bass 1",
                                                                          "Synth Bass 2",
                                                                          "Violin",
                                                                          "Viola",
                                                                          "Cello",
                                                                          "Contrabass",
                                                                          "Tremolo Strings",
                                                                          "Pizzicato Strings",
                                                                          "Orchestral Harp",
                                                                          "Timpani",
                                                                          "String Ensemble 1",
                                                                          "String Ensemble 2",
                                                                          "SynthStrings 1",
                                                                          "SynthStrings 2",
                                                                          "Choir Aahs",
                                                                          "Voice Oohs",
                                                                          "Synth Voice",
                                                                          "Orchestra Hit",
                                                                          "Trumpet",
                                                                          "Trombone",
                                                                          "Tuba",
                                                                          "Muted_Trumpet",
                                                                          "French Horn",
                                                                          "Brass Section",
                                                                          "SynthBrass 1",
                                                                          "SynthBrass 2",
                                                                          "Soprano Sax",
                                                                          "Alto Sax",
                                                                          "Tenor Sax",
                                                                          "Baritone Sax",
                                                                          "Oboe",
                                                                          "English Horn",
                                                                          "Bassoon",
                                                                          "Clarinet",
                                                                          "Piccolo",
                                                                          "Flute",
                                                                          "Recorder",
                                                                          "Pan_Flute",
                                                                          "Blown Bottle",
                                                                          "Shakuhachi",
                                                                          "Whistle",
                                                                          "Ocarina",
                                                                          "Lead 1 square",
                                                                          "Lead 2 sawtooth",
                                                                          "Lead 3 calliope",
                                                                          "Lead 4 chiff",
                                                                          "Lead 5 charang",
                                                                          "Lead 6 voice",
                                                                          "Lead 7 fifths",
                                                                          "Lead 8 bass lead",
                                                                          "Pad 1 new age",
                                                                          "Pad 2 warm",
                                                                          "Pad 3 polysynth",
                                                                          "Pad 4 choir",
                                                                          "Pad 5 bowed",
                                                                          "Pad 6 metallic",
                                                                          "Pad 7 halo",
                                                                          "Pad 8 sweep",
                                                                          "FX 1 rain",
                                                                          "FX 2 soundtrack",
                                                                          "FX 3 crystal",
                                                                          "FX 4 atmosphere",
                                                                          "FX 5 brightness",
                                                                          "FX 6 goblins",
                                                                          "FX 7 echoes",
                                                                          "FX 8 sci-fi",
                                                                          "Sitar",
                                                                          "Banjo",
                                                                          "Shamisen",
                                                                          "Koto",
                                                                          "Kalimba",
                                                                          "Bag pipe",
                                                                          "Fiddle",
                                                                          "Shanai",
                                                                          "Tinkle Bell",
                                                                          "Agogo",
                                                                          "Steel Drums",
                                                                          "Woodblock",
                                                                          "Taiko Drum",
                                                                          "Melodic Tom",
                                                                          "Synth Drum",
                                                                          "Reverse Cymbal",
                                                                          "Guitar Fret Noise",
                                                                          "Breath Noise",
                                                                          "Seashore",
                                                                          "Bird Tweet",
                                                                          "Telephone Ring",
                                                                          "Helicopter",
                                                                          "Applause",
                                                                          "Gunshot"}};
