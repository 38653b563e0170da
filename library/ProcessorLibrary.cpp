// The processor's instrument library: catalogue files, included instruments, catalogue actions and the
// background preset hydration.

#include "core/DebugLog.h"
#include "core/PluginProcessor.h"
#include "core/StateBlob.h"
#include "library/AppDataPaths.h"

namespace
{
// The preferred user data folder. The state file, the hidden list and the default-library file are
// all read and written here.
juce::File userDataFolder()
{
    return AppDataPaths::getPreferredUserProductDataDirectory(AppDataPaths::makerFolderName);
}

// Walks backwards so that removing a child does not shift the children still to be visited. Every
// child of the type is removed, not only the first.
void removeChildrenNamed(juce::ValueTree& tree, const juce::Identifier& type)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild(i).hasType(type))
            tree.removeChild(i, nullptr);
}

// Lower-cases the name and keeps only ASCII letters and digits, so spaces, punctuation and
// underscores don't affect comparisons: "Muted_Trumpet" becomes "mutedtrumpet". A name made only
// of other characters becomes empty.
juce::String normalisedPresetName(const juce::String& name)
{
    juce::String result;
    for (auto c : name.toLowerCase())
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            result += juce::String::charToString(c);
    return result;
}
} // namespace

// Saves always go to this file in the preferred folder. Startup may read a copy from another user
// data folder.
juce::File CantrelAudioProcessor::getLibraryStateFile()
{
    return userDataFolder().getChildFile(libraryStateFileName);
}

// ---------------------------------------------------------------------------------------------------------------
// Reading and writing the catalogue

void CantrelAudioProcessor::serialiseImportedLibraries(juce::ValueTree& tree) const
{
    // The old list is removed first, so serialising into the same tree twice leaves one list. The
    // tree is built under the lock and appended after it is released.
    removeChildrenNamed(tree, "ImportedLibraries");
    juce::ValueTree list;
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        list = buildImportedLibrariesTree(importedLibraries);
    }
    tree.appendChild(list, nullptr);
}

void CantrelAudioProcessor::serialiseFavoriteInstruments(juce::ValueTree& tree) const
{
    // Same pattern as the library list: replace any earlier list and copy under the lock.
    removeChildrenNamed(tree, "FavoriteInstruments");
    juce::ValueTree list;
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        list = buildFavoriteInstrumentsTree(favoriteInstruments);
    }
    tree.appendChild(list, nullptr);
}

void CantrelAudioProcessor::deserialiseImportedLibraries(const juce::ValueTree& tree)
{
    // A tree without the list leaves the catalogue and selection untouched.
    const auto list = tree.getChildWithName("ImportedLibraries");
    if (!list.isValid())
        return;
    auto libraries = readImportedLibrariesTree(list);
    // A stored selection outside -1 through count-1 becomes -1. With 3 entries, 5 becomes -1 and
    // -4 becomes -1.
    const int selection = (int)tree.getProperty("selectedLibraryIndex", -1);
    const std::lock_guard<std::mutex> guard(libraryMutex);
    importedLibraries = std::move(libraries);
    // Prunes the favourites held at this moment against the new catalogue. Favourites read
    // afterwards are replaced without pruning.
    pruneFavoriteInstrumentsForAvailableLibraries();
    selectedLibraryIndex = selection < (int)importedLibraries.size() ? selection : -1;
    if (selectedLibraryIndex < -1)
        selectedLibraryIndex = -1;
}

void CantrelAudioProcessor::deserialiseFavoriteInstruments(const juce::ValueTree& tree)
{
    const auto list = tree.getChildWithName("FavoriteInstruments");
    if (!list.isValid())
        return;
    // Replaces the favourites as read, without checking them against the catalogue.
    // syncIncludedLibrariesFromDisk prunes them later.
    auto favorites = readFavoriteInstrumentsTree(list);
    const std::lock_guard<std::mutex> guard(libraryMutex);
    favoriteInstruments = std::move(favorites);
}

// The caller must hold libraryMutex, since both lists are read and changed without locking here.
// Each favourite is checked against every entry, so the cost is favourites times entries.
void CantrelAudioProcessor::pruneFavoriteInstrumentsForAvailableLibraries()
{
    favoriteInstruments.erase(std::remove_if(favoriteInstruments.begin(), favoriteInstruments.end(),
                                             [this](const FavoriteInstrument& favorite)
                                             {
                                                 // An included library may only be hidden: its
                                                 // favourites wait for it to be restored.
                                                 if (favorite.libraryIdentifier.startsWith("included-"))
                                                     return false;
                                                 for (const auto& library : importedLibraries)
                                                     if (library.identifier == favorite.libraryIdentifier)
                                                         return false;
                                                 return true;
                                             }),
                              favoriteInstruments.end());
}

// Builds a fresh tree holding the theme, the catalogue and the favourites, and replaces the whole
// file. Each list is copied under its own hold of libraryMutex.
void CantrelAudioProcessor::saveGlobalLibraryState() const
{
    juce::ValueTree tree("CantrelState");
    tree.setProperty("editorTheme", sharedEditorTheme.load(), nullptr);
    serialiseImportedLibraries(tree);
    serialiseFavoriteInstruments(tree);
    replaceFileAtomically(getLibraryStateFile(), toXmlDocumentText(tree));
}

// One name per line, trimmed, with blank lines dropped. A missing file means nothing is hidden.
juce::StringArray CantrelAudioProcessor::loadHiddenIncludedLibraryNames() const
{
    juce::StringArray names;
    const auto file = userDataFolder().getChildFile(hiddenIncludedFileName);
    if (!file.existsAsFile())
        return names;
    names.addLines(file.loadFileAsString());
    names.trim();
    names.removeEmptyStrings();
    return names;
}

// The file holds one identifier, which is trimmed. A missing file gives an empty string, which
// callers take as no default library.
juce::String CantrelAudioProcessor::getDefaultLibraryIdentifier() const
{
    const auto file = userDataFolder().getChildFile(defaultLibraryFileName);
    return file.existsAsFile() ? file.loadFileAsString().trim() : juce::String();
}

bool CantrelAudioProcessor::isIncludedLibraryPath(const juce::String& path) const
{
    return isPathInsideIncludedFolders(path);
}

// The caller must hold libraryMutex. Returns the first entry whose stored path matches exactly, or
// -1.
int CantrelAudioProcessor::findImportedLibraryByStoredPath(const juce::String& path) const
{
    for (size_t i = 0; i < importedLibraries.size(); ++i)
        if (importedLibraries[i].storedFilePath == path)
            return (int)i;
    return -1;
}

// The getters return copies taken under the lock, so callers can use them without holding it.
std::vector<ImportedSoundFont> CantrelAudioProcessor::getImportedLibraries() const
{
    const std::lock_guard<std::mutex> guard(libraryMutex);
    return importedLibraries;
}

int CantrelAudioProcessor::getImportedLibraryCount() const
{
    const std::lock_guard<std::mutex> guard(libraryMutex);
    return (int)importedLibraries.size();
}

std::vector<FavoriteInstrument> CantrelAudioProcessor::getFavoriteInstruments() const
{
    const std::lock_guard<std::mutex> guard(libraryMutex);
    return favoriteInstruments;
}

int CantrelAudioProcessor::getSelectedLibraryIndex() const
{
    const std::lock_guard<std::mutex> guard(libraryMutex);
    return selectedLibraryIndex;
}

// Scanning the included folders and reading the hidden list happen outside the lock. Only the
// merge and the assignments are locked.
bool CantrelAudioProcessor::syncIncludedLibrariesFromDisk()
{
    const auto hidden = loadHiddenIncludedLibraryNames();
    auto included = collectIncludedLibraries(getIncludedLibraryFolders(), hidden);

    bool changed = false;
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        auto merged = mergeIncludedLibraries(importedLibraries, std::move(included));
        changed = catalogueDiffers(importedLibraries, merged);
        importedLibraries = std::move(merged);
        hiddenIncludedLibraryNames = hidden;
        pruneFavoriteInstrumentsForAvailableLibraries();
        // The selection is recomputed from the loaded file's path on every call, so it follows the
        // loaded library, or becomes -1 when that file is no longer in the catalogue.
        selectedLibraryIndex = findImportedLibraryByStoredPath(sf2Path);
    }
    // The file is saved and listeners are notified only when the catalogue really changed, and
    // that is what the method returns. The hidden names, pruned favourites and selection are
    // updated either way.
    if (changed)
    {
        saveGlobalLibraryState();
        triggerAsyncUpdate();
    }
    return changed;
}

void CantrelAudioProcessor::loadGlobalLibraryStateAtStartup()
{
    {
        const ScopedDebugTimer timer("loadGlobalLibraryState");
        auto file = getLibraryStateFile();
        // When the preferred folder has no state file, the first other user data folder that has
        // one is read instead. The next save still goes to the preferred folder.
        if (!file.existsAsFile())
            for (const auto& folder :
                 AppDataPaths::getUserProductDataDirectories(AppDataPaths::makerFolderName))
                if (folder.getChildFile(libraryStateFileName).existsAsFile())
                {
                    file = folder.getChildFile(libraryStateFileName);
                    break;
                }
        if (file.existsAsFile())
            if (auto xml = parsePlainXmlFile(file))
            {
                const auto tree = juce::ValueTree::fromXml(*xml);
                // The theme is only taken when the file stores one, so an older file keeps the
                // current theme.
                if (tree.hasProperty("editorTheme"))
                    sharedEditorTheme = (int)tree.getProperty("editorTheme");
                deserialiseImportedLibraries(tree);
                deserialiseFavoriteInstruments(tree);
                const std::lock_guard<std::mutex> guard(libraryMutex);
                // The selection read from the file is dropped. At startup it comes from the loaded
                // path, the default library or the first start instead.
                selectedLibraryIndex = -1;
            }
    }
    // Merges the included folders into the catalogue just read, prunes favourites and sets the
    // selection before any preset scanning starts.
    syncIncludedLibrariesFromDisk();
    startBackgroundLibraryHydration();

    auto identifier = getDefaultLibraryIdentifier();
    if (identifier.isEmpty())
        return;
    int program = 0;
    // An old starter identifier is rewritten and saved back, so the file is migrated once.
    if (migrateLegacyStarterIdentifier(identifier, program))
        replaceFileAtomically(userDataFolder().getChildFile(defaultLibraryFileName), identifier);
    int index = -1;
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        // Finds the default by identifier, not by index. If it is missing nothing is loaded, and
        // the default file is left as it is.
        for (size_t i = 0; i < importedLibraries.size() && index < 0; ++i)
            if (importedLibraries[i].identifier == identifier)
                index = (int)i;
        if (index >= 0)
        {
            selectedLibraryIndex = index;
            // Marks the selection as coming from the default library, so a state that the host
            // restores afterwards can pick its own selection.
            selectionFromDefaultLibrary = true;
        }
    }
    if (index >= 0)
        loadImportedLibrary(index);
}

namespace
{
// Shared by every processor in the process. Only the pointer is stored, never a copy, so the
// memory must stay valid for as long as a first start can read it.
const void* bundledStarterData = nullptr;
size_t bundledStarterSize = 0;
} // namespace

void CantrelAudioProcessor::setBundledStarterSounds(const void* data, size_t size)
{
    bundledStarterData = data;
    bundledStarterSize = size;
}

void CantrelAudioProcessor::requestFirstStart()
{
    // Runs only for processors that play an included library first, and only once, because
    // exchange returns true on every later call. The work itself is deferred to the async update.
    if (!playsIncludedLibraryFirst || firstStartRequested.exchange(true))
        return;
    firstStartPending = true;
    triggerAsyncUpdate();
}

void CantrelAudioProcessor::runFirstStart()
{
    // A session the host restored, or a default library, decides what plays.
    if (stateRestoredByHost.load())
        return;
    // After a successful install the catalogue is resynced, so that the newly installed included
    // libraries are in it before one is chosen.
    if (bundledStarterData != nullptr && installStarterSounds(bundledStarterData, bundledStarterSize))
        syncIncludedLibrariesFromDisk();
    // Something will play when a restore is in progress or the engine already holds a sound. The
    // engine lock is taken only when no restore is running.
    const bool somethingLoads = restoreInProgress.load() || [this]
    {
        const juce::ScopedLock sl(engine.getLock());
        return engine.getKind() != EngineKind::none;
    }();
    if (!somethingLoads)
        loadFirstIncludedLibrary();
}

void CantrelAudioProcessor::loadFirstIncludedLibrary()
{
    int index = -1;
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        // Picks the first included entry in catalogue order. Without one, nothing is selected or
        // loaded.
        for (size_t i = 0; i < importedLibraries.size() && index < 0; ++i)
            if (importedLibraries[i].isIncludedContent)
                index = (int)i;
        if (index < 0)
            return;
        // Like a default library: a state the host restores next picks its own selection.
        selectedLibraryIndex = index;
        selectionFromDefaultLibrary = true;
    }
    appendDebugLog("First start: loading the first included library");
    loadImportedLibrary(index);
}

// ---------------------------------------------------------------------------------------------------------------
// Catalogue actions

bool CantrelAudioProcessor::selectImportedLibrary(int index)
{
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        // Accepts -1 (no selection) up to count-1. Anything else returns false without saving or
        // notifying.
        if (index < -1 || index >= (int)importedLibraries.size())
            return false;
        selectedLibraryIndex = index;
    }
    saveGlobalLibraryState();
    triggerAsyncUpdate();
    return true;
}

void CantrelAudioProcessor::renameImportedLibrary(int index, const juce::String& newName)
{
    // The name is trimmed before it is checked, so a name made only of spaces counts as empty.
    // Included entries and empty names only produce a status message; nothing is saved.
    const auto name = newName.trim();
    juce::String status;
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        if (index < 0 || index >= (int)importedLibraries.size())
            return;
        auto& library = importedLibraries[(size_t)index];
        if (library.isIncludedContent)
            status = "Included sounds keep their built-in names.";
        else if (name.isEmpty())
            status = "Library name cannot be empty.";
        else
            library.displayName = name;
    }
    if (status.isEmpty())
    {
        saveGlobalLibraryState();
        status = "Renamed imported library to " + name + ".";
    }
    setStatusText(status);
}

// Works as a toggle. Choosing the library that is already the default, or an entry without an
// identifier, deletes the default file: if X is the default and X is chosen again, new instances
// start empty.
void CantrelAudioProcessor::setDefaultLibrary(int index)
{
    ImportedSoundFont library;
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        if (index < 0 || index >= (int)importedLibraries.size())
            return;
        library = importedLibraries[(size_t)index];
    }
    const auto file = userDataFolder().getChildFile(defaultLibraryFileName);
    // An entry without an identifier (from an old or edited state file) cannot be named in the file:
    // writing it would leave an empty file behind a message saying it will load.
    if (library.identifier.isEmpty() || library.identifier == getDefaultLibraryIdentifier())
    {
        file.deleteFile();
        setStatusText("New instances start with no library loaded.");
        return;
    }
    replaceFileAtomically(file, library.identifier);
    setStatusText("New instances will load " + library.displayName + ".");
}

// Deleting the hidden list makes every included library visible again on the resync. The status
// message appears even when nothing was hidden.
void CantrelAudioProcessor::restoreStarterSounds()
{
    userDataFolder().getChildFile(hiddenIncludedFileName).deleteFile();
    syncIncludedLibrariesFromDisk();
    setStatusText("Restored the starter sounds.");
}

// ---------------------------------------------------------------------------------------------------------------
// Preset catalogue

bool CantrelAudioProcessor::ensureImportedLibraryPresetsLoaded(int index, ImportedSoundFont& library,
                                                               juce::String& error)
{
    // Returns at once when the entry already has presets. Otherwise it scans the stored file with
    // the lock released and stores the result. `library` always receives the catalogue's copy.
    const ScopedDebugTimer timer("ensureImportedLibraryPresetsLoaded index=" + juce::String(index));
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        if (index < 0 || index >= (int)importedLibraries.size())
        {
            error = "That imported library is no longer available.";
            return false;
        }
        library = importedLibraries[(size_t)index];
    }
    if (!library.presets.empty())
        return true;
    const juce::File file(library.storedFilePath);
    if (library.storedFilePath.isEmpty() || !file.existsAsFile())
    {
        error = "The imported instrument is missing from local storage: " + library.displayName;
        return false;
    }

    std::vector<SoundFontEngine::PresetInfo> presets;
    juce::String scanError;
    // A scan that succeeds but finds no presets counts as a failure, so an empty list is never
    // stored as loaded.
    if (!SoundFontEngine::scanSoundFontPresets(file, presets, scanError) || presets.empty())
    {
        error = scanError.isNotEmpty() ? scanError : "No presets were found in " + library.displayName + ".";
        return false;
    }
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        // During the scan, entries may have been removed or reordered. The presets are stored only
        // if the same index still holds the same identifier; otherwise the scan result is thrown
        // away.
        if (index >= (int)importedLibraries.size() ||
            importedLibraries[(size_t)index].identifier != library.identifier)
        {
            error = "That imported library changed while it was loading.";
            return false;
        }
        importedLibraries[(size_t)index].presets = std::move(presets);
        library = importedLibraries[(size_t)index];
    }
    saveGlobalLibraryState();
    triggerAsyncUpdate();
    return true;
}

void CantrelAudioProcessor::startBackgroundLibraryHydration()
{
    appendDebugLog("startBackgroundLibraryHydration requested");
    // A request made while a pass is running does nothing. The flag is set before the thread is
    // created, so two requests cannot both start one.
    if (hydrationInProgress.exchange(true))
    {
        appendDebugLog("startBackgroundLibraryHydration skipped: already in progress");
        return;
    }
    const std::lock_guard<std::mutex> guard(hydrationThreadMutex);
    if (hydrationThread.joinable())
    {
        appendDebugLog("Joining previous library hydration thread");
        // The previous pass has already cleared the flag, so its thread is finished or about to
        // finish. Joining it before assigning is required, because assigning to a joinable
        // std::thread terminates the program.
        hydrationThread.join();
    }
    hydrationThread = std::thread([this] { hydrateImportedLibrariesInBackground(); });
}

void CantrelAudioProcessor::hydrateImportedLibrariesInBackground()
{
    const ScopedDebugTimer timer("hydrateImportedLibrariesInBackground");
    struct WorkItem
    {
        juce::String identifier;
        juce::File file;
    };
    std::vector<WorkItem> work;
    {
        // Collects only the identifier and the file under the lock. Scanning then runs unlocked,
        // so the catalogue stays usable during long scans.
        const std::lock_guard<std::mutex> guard(libraryMutex);
        for (const auto& library : importedLibraries)
            if (library.presets.empty() && library.storedFilePath.isNotEmpty())
                work.push_back({library.identifier, juce::File(library.storedFilePath)});
    }
    if (work.empty())
    {
        appendDebugLog("No library hydration work pending");
        hydrationInProgress = false;
        triggerAsyncUpdate(); // the window may be showing the pass as running
        return;
    }

    appendDebugLog("Hydrating " + juce::String((int)work.size()) + " library preset caches");
    std::vector<HydrationResult> results;
    for (const auto& item : work)
    {
        appendDebugLog("Hydrating library presets for " + item.identifier + " from " +
                       item.file.getFullPathName());
        HydrationResult result{item.identifier, {}};
        juce::String error;
        // A failed or empty scan is only logged. The entry keeps no presets and is collected again
        // by the next pass.
        if (SoundFontEngine::scanSoundFontPresets(item.file, result.presets, error) &&
            !result.presets.empty())
            results.push_back(std::move(result));
        else
            appendDebugLog("Library hydration scan failed for " + item.file.getFullPathName() + ": " + error);
    }

    bool changed = false;
    if (!results.empty())
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        // The results are applied under one hold of the lock, and the file is saved only when that
        // changed something.
        changed = applyHydrationResults(importedLibraries, results);
    }
    if (changed)
        saveGlobalLibraryState();
    // The flag is cleared before the notification, so the window sees the pass as finished and a
    // new request can start another.
    hydrationInProgress = false;
    triggerAsyncUpdate();
}

// Keeps the engine's presets of one bank, in the engine's order.
std::vector<SoundFontEngine::PresetInfo> CantrelAudioProcessor::getPresetsForBank(int bank) const
{
    std::vector<SoundFontEngine::PresetInfo> result;
    for (auto& preset : engine.getPresets())
        if (preset.bank == bank)
            result.push_back(std::move(preset));
    return result;
}

juce::String
CantrelAudioProcessor::getExpandedPresetDisplayName(const SoundFontEngine::PresetInfo& preset) const
{
    // Only General MIDI bank 0, programs 0 to 127, can be expanded, which also keeps the table
    // index in range. The preset's name is replaced by the table's name when its normalised form
    // is a prefix of the table's: "Fretless" at program 35 gives "fretless", a prefix of
    // "fretlessbass", so "Fretless Bass" is shown. A name that normalises to nothing stays as it
    // is.
    if (preset.bank == 0 && preset.program >= 0 && preset.program <= 127)
    {
        const auto own = normalisedPresetName(preset.name);
        const juce::String tableName(gmProgramNames[(size_t)preset.program]);
        if (own.isNotEmpty() && normalisedPresetName(tableName).startsWith(own))
            return tableName;
    }
    return preset.name;
}

juce::String CantrelAudioProcessor::getPresetDisplayName(int bank, int program) const
{
    // Looks the preset up in the engine's loaded presets and uses the first match. Bank 0, program
    // 35 named "Fretless" gives "[0:35] Fretless Bass"; with no match the result is just "[0:35]".
    const juce::String numbers = "[" + juce::String(bank) + ":" + juce::String(program) + "]";
    for (const auto& preset : engine.getPresets())
        if (preset.bank == bank && preset.program == program)
            return numbers + " " + getExpandedPresetDisplayName(preset);
    return numbers;
}

// Indexed by program number, 128 entries for programs 0 to 127. Comparisons go through
// normalisedPresetName, so the spaces and underscores in these names don't matter.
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
