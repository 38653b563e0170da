#include "library/InstrumentLibrary.h"

#include "core/DebugLog.h"
#include "library/AppDataPaths.h"

namespace
{
constexpr const char* storageFoldersFileName = "storage_folders.txt";
constexpr const char* interruptedImportsFileName = "interrupted_imports.txt";

// One name per line, CRLF after each, as hidden_included_libraries.txt has always been written.
juce::StringArray readLines(const juce::File& file)
{
    juce::StringArray lines;
    if (!file.existsAsFile())
        return lines;
    lines.addLines(file.loadFileAsString());
    lines.trim();
    lines.removeEmptyStrings();
    return lines;
}

juce::String linesText(const juce::StringArray& lines)
{
    return (lines.joinIntoString("\n") + "\n").replace("\n", "\r\n");
}

bool sameLibraries(const std::vector<ImportedSoundFont>& a, const std::vector<ImportedSoundFont>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameLibraryEntry(a[i], b[i]))
            return false;
    return true;
}

void pruneFavorites(LibraryStateData& state)
{
    auto& favorites = state.favorites;
    favorites.erase(std::remove_if(favorites.begin(), favorites.end(),
                                   [&state](const FavoriteInstrument& favorite)
                                   {
                                       // An included library may only be hidden: its favourites wait
                                       // for it to be restored.
                                       if (favorite.libraryIdentifier.startsWith("included-"))
                                           return false;
                                       for (const auto& library : state.libraries)
                                           if (library.identifier == favorite.libraryIdentifier)
                                               return false;
                                       return true;
                                   }),
                    favorites.end());
}

int findKey(const std::vector<ImportedSoundFont>& libraries, const juce::String& key)
{
    for (size_t i = 0; i < libraries.size(); ++i)
        if (libraryEntryKey(libraries[i]) == key)
            return (int)i;
    return -1;
}

juce::ValueTree lastChildWithKey(const juce::ValueTree& tree, const juce::String& key)
{
    juce::ValueTree found;
    for (const auto& child : tree)
        if (soundPresetKey(child) == key)
            found = child;
    return found;
}
} // namespace

InstrumentLibrary::InstrumentLibrary() = default;

InstrumentLibrary::~InstrumentLibrary()
{
    const std::lock_guard<std::mutex> guard(hydrationThreadMutex);
    if (hydrationThread.joinable())
        hydrationThread.join();
}

juce::File InstrumentLibrary::getDataFolder()
{
    return AppDataPaths::getPreferredUserProductDataDirectory(AppDataPaths::makerFolderName);
}

juce::File InstrumentLibrary::getLibraryStateFile()
{
    return getDataFolder().getChildFile(libraryStateFileName);
}

juce::File InstrumentLibrary::getSoundPresetsFile()
{
    return getDataFolder().getChildFile("sound_presets.xml");
}

// ---------------------------------------------------------------------------------------------------------------
// Listeners and notices

void InstrumentLibrary::addListener(Listener* listener)
{
    const std::lock_guard<std::mutex> guard(listenerMutex);
    listeners.push_back(listener);
}

void InstrumentLibrary::removeListener(Listener* listener)
{
    const std::lock_guard<std::mutex> guard(listenerMutex);
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void InstrumentLibrary::notifyListeners()
{
    // Held while calling, so a listener that has removed itself is never called again.
    const std::lock_guard<std::mutex> guard(listenerMutex);
    for (auto* listener : listeners)
        listener->instrumentLibraryChanged();
}

void InstrumentLibrary::postNotice(const juce::String& text)
{
    appendDebugLog("library notice: " + text);
    {
        const std::lock_guard<std::mutex> guard(mutex);
        notice = text;
        ++noticeSerial;
    }
    notifyListeners();
}

juce::String InstrumentLibrary::getNotice(int& serial) const
{
    const std::lock_guard<std::mutex> guard(mutex);
    serial = noticeSerial;
    return notice;
}

int InstrumentLibrary::getNoticeSerial() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return noticeSerial;
}

// ---------------------------------------------------------------------------------------------------------------
// The shared files

void InstrumentLibrary::mergeLibraryFileLocked(bool& changed)
{
    const auto file = getLibraryStateFile();
    {
        // Unchanged since this process last read or wrote it: it holds `base`, nothing to merge.
        const auto now = stampOf(file);
        const std::lock_guard<std::mutex> guard(mutex);
        if (now.exists && now == libraryStamp && !libraryFileBlocked)
            return;
    }
    auto read = readSharedXmlFile(file, "CantrelState",
                                  {{"ImportedLibrary", "ImportedLibraries"}, {"FavoriteInstrument", "FavoriteInstruments"}},
                                  "library");
    LibraryStateData disk;
    disk.theme = -1;
    if (read.xml != nullptr)
    {
        const auto tree = juce::ValueTree::fromXml(*read.xml);
        disk = readLibraryStateTree(tree);
        if (!tree.hasProperty("editorTheme"))
            disk.theme = -1;
    }
    {
        const std::lock_guard<std::mutex> guard(mutex);
        mine.theme = sharedEditorTheme.load();
        // A file that is not there (deleted, or never written) or could not be read removed nothing: all
        // we hold is kept, and what could be salvaged joins it.
        if (read.xml == nullptr || read.wasUnreadable)
            base = LibraryStateData{};
        if (base.theme < 0 || read.xml == nullptr)
            base.theme = mine.theme;
        auto merged = mergeLibraryStates(base, mine, disk);
        changed = changed || !sameLibraries(mine.libraries, merged.libraries) || mine.favorites != merged.favorites ||
                  mine.theme != merged.theme;
        mine = std::move(merged);
        sharedEditorTheme = mine.theme;
        // After a move aside there is no file: everything held here is still to be written.
        base = read.wasUnreadable ? LibraryStateData{} : disk;
        if (base.theme < 0)
            base.theme = mine.theme;
        libraryFileBlocked = read.blocked;
        libraryStamp = stampOf(file);
    }
    if (read.notice.isNotEmpty())
        postNotice(read.notice);
    if (read.wasUnreadable && !read.blocked)
    {
        juce::String error;
        if (!writeLibraryStateLocked(error))
            postNotice(error);
    }
}

bool InstrumentLibrary::writeLibraryStateLocked(juce::String& error)
{
    const auto file = getLibraryStateFile();
    LibraryStateData written;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (libraryFileBlocked)
        {
            error = "The library file " + file.getFullPathName() +
                    " could not be read, so nothing is saved over it. The change is kept in this session.";
            return false;
        }
        mine.theme = sharedEditorTheme.load();
        written = mine;
    }
    juce::String reason;
    if (!replaceFileAtomically(file, toXmlDocumentText(buildLibraryStateTree(written)), {}, &reason))
    {
        error = describeFailedWrite(file, reason);
        return false;
    }
    const std::lock_guard<std::mutex> guard(mutex);
    base = std::move(written);
    libraryStamp = stampOf(file);
    return true;
}

bool InstrumentLibrary::saveLibraryState(juce::String& error)
{
    bool changed = false;
    bool ok = false;
    {
        const LibraryFileLock lock(getDataFolder());
        mergeLibraryFileLocked(changed);
        ok = writeLibraryStateLocked(error);
    }
    notifyListeners();
    return ok;
}

void InstrumentLibrary::mergeSoundPresetFileLocked(bool& changed)
{
    const auto file = getSoundPresetsFile();
    {
        const auto now = stampOf(file);
        const std::lock_guard<std::mutex> guard(mutex);
        if (now.exists && now == soundPresetsStamp && !soundPresetsFileBlocked)
            return;
    }
    auto read = readSharedXmlFile(file, "SoundPresets", {{"SoundPreset", {}}}, "sound preset");
    juce::ValueTree disk("SoundPresets");
    if (read.xml != nullptr)
        disk = juce::ValueTree::fromXml(*read.xml);
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (read.xml == nullptr || read.wasUnreadable)
            soundPresetsBase = juce::ValueTree("SoundPresets");
        auto merged = mergeSoundPresetTrees(soundPresetsBase, soundPresets, disk);
        changed = changed || !merged.isEquivalentTo(soundPresets);
        soundPresets = merged;
        soundPresetsBase = read.wasUnreadable ? juce::ValueTree("SoundPresets") : disk;
        soundPresetsFileBlocked = read.blocked;
        soundPresetsStamp = stampOf(file);
    }
    if (read.notice.isNotEmpty())
        postNotice(read.notice);
    if (read.wasUnreadable && !read.blocked)
    {
        juce::String error;
        if (!writeSoundPresetsLocked(error))
            postNotice(error);
    }
}

bool InstrumentLibrary::writeSoundPresetsLocked(juce::String& error)
{
    const auto file = getSoundPresetsFile();
    juce::ValueTree written;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (soundPresetsFileBlocked)
        {
            error = "The sound preset file " + file.getFullPathName() +
                    " could not be read, so nothing is saved over it. The change is kept in this session.";
            return false;
        }
        written = soundPresets.createCopy();
    }
    juce::String reason;
    if (!replaceFileAtomically(file, toXmlDocumentText(written), {}, &reason))
    {
        error = describeFailedWrite(file, reason);
        return false;
    }
    const std::lock_guard<std::mutex> guard(mutex);
    soundPresetsBase = written;
    soundPresetsStamp = stampOf(file);
    return true;
}

bool InstrumentLibrary::saveSoundPresets(juce::String& error)
{
    bool changed = false, ok = false;
    {
        const LibraryFileLock lock(getDataFolder());
        mergeSoundPresetFileLocked(changed);
        ok = writeSoundPresetsLocked(error);
    }
    notifyListeners();
    return ok;
}

void InstrumentLibrary::loadFromDisk()
{
    {
        const std::lock_guard<std::mutex> guard(loadMutex);
        if (loaded)
        {
            refreshFromDiskIfChanged();
            return;
        }
        loaded = true;
        const ScopedDebugTimer timer("loadGlobalLibraryState");
        {
            const std::lock_guard<std::mutex> dataGuard(mutex);
            // The file's theme, when it names one, is the one to start with.
            base.theme = mine.theme = sharedEditorTheme.load();
        }
        bool changed = false;
        const LibraryFileLock lock(getDataFolder());
        mergeSoundPresetFileLocked(changed);
        mergeLibraryFileLocked(changed);
    }
    syncIncludedLibrariesFromDisk();
    startBackgroundHydration();

    auto identifier = getDefaultLibraryIdentifier();
    int program = 0;
    if (identifier.isNotEmpty() && migrateLegacyStarterIdentifier(identifier, program))
    {
        juce::String error;
        if (!setDefaultLibraryIdentifier(identifier, error))
            postNotice(error);
    }
    notifyListeners();
}

bool InstrumentLibrary::refreshFromDiskIfChanged()
{
    const auto libraryNow = stampOf(getLibraryStateFile());
    const auto presetsNow = stampOf(getSoundPresetsFile());
    bool libraryChanged = false, presetsChanged = false;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        libraryChanged = libraryNow != libraryStamp;
        presetsChanged = presetsNow != soundPresetsStamp;
    }
    if (!libraryChanged && !presetsChanged)
        return false;
    bool changed = false;
    {
        const LibraryFileLock lock(getDataFolder());
        if (libraryChanged)
            mergeLibraryFileLocked(changed);
        if (presetsChanged)
            mergeSoundPresetFileLocked(changed);
    }
    if (changed)
    {
        const std::lock_guard<std::mutex> guard(mutex);
        hiddenNames = readLines(getDataFolder().getChildFile(hiddenIncludedFileName));
    }
    if (changed)
        notifyListeners();
    return changed;
}

// ---------------------------------------------------------------------------------------------------------------
// Catalogue

std::vector<ImportedSoundFont> InstrumentLibrary::getLibraries() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return mine.libraries;
}

int InstrumentLibrary::getLibraryCount() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return (int)mine.libraries.size();
}

bool InstrumentLibrary::getLibrary(int index, ImportedSoundFont& library) const
{
    const std::lock_guard<std::mutex> guard(mutex);
    if (index < 0 || index >= (int)mine.libraries.size())
        return false;
    library = mine.libraries[(size_t)index];
    return true;
}

int InstrumentLibrary::indexOfKey(const juce::String& key) const
{
    if (key.isEmpty())
        return -1;
    const std::lock_guard<std::mutex> guard(mutex);
    return findKey(mine.libraries, key);
}

int InstrumentLibrary::indexOfStoredPath(const juce::String& path) const
{
    const std::lock_guard<std::mutex> guard(mutex);
    for (size_t i = 0; i < mine.libraries.size(); ++i)
        if (mine.libraries[i].storedFilePath == path)
            return (int)i;
    return -1;
}

std::vector<FavoriteInstrument> InstrumentLibrary::getFavorites() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return mine.favorites;
}

bool InstrumentLibrary::hasHiddenIncludedLibraries() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return !hiddenNames.isEmpty();
}

juce::StringArray InstrumentLibrary::loadHiddenIncludedLibraryNames() const
{
    return readLines(getDataFolder().getChildFile(hiddenIncludedFileName));
}

int InstrumentLibrary::addLibrary(const ImportedSoundFont& library, juce::String& error)
{
    {
        const std::lock_guard<std::mutex> guard(mutex);
        mine.libraries.push_back(library);
    }
    saveLibraryState(error);
    return indexOfKey(libraryEntryKey(library));
}

bool InstrumentLibrary::mergeCatalogue(const std::vector<ImportedSoundFont>& libraries,
                                       const std::vector<FavoriteInstrument>& favorites, juce::String& error)
{
    bool added = false;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        // Each new entry goes before the one that follows it in the saved list, keeping the saved order.
        for (size_t i = 0; i < libraries.size(); ++i)
        {
            if (findKey(mine.libraries, libraryEntryKey(libraries[i])) >= 0)
                continue;
            int position = -1;
            for (size_t j = i + 1; j < libraries.size() && position < 0; ++j)
                position = findKey(mine.libraries, libraryEntryKey(libraries[j]));
            mine.libraries.insert(position < 0 ? mine.libraries.end() : mine.libraries.begin() + position, libraries[i]);
            added = true;
        }
        for (const auto& favorite : favorites)
            if (std::find(mine.favorites.begin(), mine.favorites.end(), favorite) == mine.favorites.end())
            {
                mine.favorites.push_back(favorite);
                added = true;
            }
        pruneFavorites(mine);
    }
    if (!added)
        return true;
    return saveLibraryState(error);
}

bool InstrumentLibrary::renameLibrary(const juce::String& key, const juce::String& name, juce::String& error)
{
    {
        const std::lock_guard<std::mutex> guard(mutex);
        const int index = findKey(mine.libraries, key);
        if (index < 0)
            return false;
        mine.libraries[(size_t)index].displayName = name;
    }
    return saveLibraryState(error);
}

bool InstrumentLibrary::removeLibrary(const juce::String& key, juce::String& error)
{
    {
        const std::lock_guard<std::mutex> guard(mutex);
        const int index = findKey(mine.libraries, key);
        if (index < 0)
            return false;
        const auto identifier = mine.libraries[(size_t)index].identifier;
        mine.libraries.erase(mine.libraries.begin() + index);
        mine.favorites.erase(std::remove_if(mine.favorites.begin(), mine.favorites.end(),
                                            [&](const FavoriteInstrument& f) { return f.libraryIdentifier == identifier; }),
                             mine.favorites.end());
    }
    return saveLibraryState(error);
}

bool InstrumentLibrary::hideIncludedLibrary(const juce::String& fileName, juce::String& error)
{
    {
        const LibraryFileLock lock(getDataFolder());
        const auto file = getDataFolder().getChildFile(hiddenIncludedFileName);
        auto hidden = readLines(file);
        if (!hidden.contains(fileName, true))
            hidden.add(fileName);
        juce::String reason;
        if (!replaceFileAtomically(file, linesText(hidden), {}, &reason))
        {
            error = "Could not save the hidden library list: " + reason + ".";
            return false;
        }
    }
    syncIncludedLibrariesFromDisk();
    return true;
}

bool InstrumentLibrary::restoreStarterSounds(juce::String& error)
{
    {
        const LibraryFileLock lock(getDataFolder());
        const auto file = getDataFolder().getChildFile(hiddenIncludedFileName);
        if (file.exists() && !file.deleteFile())
        {
            error = "Could not restore the starter sounds: " + file.getFullPathName() + " could not be deleted.";
            return false;
        }
    }
    syncIncludedLibrariesFromDisk();
    return true;
}

bool InstrumentLibrary::isFavorite(const juce::String& identifier, int bank, int program) const
{
    const std::lock_guard<std::mutex> guard(mutex);
    const FavoriteInstrument wanted{identifier, bank, program};
    return std::find(mine.favorites.begin(), mine.favorites.end(), wanted) != mine.favorites.end();
}

bool InstrumentLibrary::toggleFavorite(const juce::String& identifier, int bank, int program, bool& added,
                                       juce::String& error)
{
    {
        const std::lock_guard<std::mutex> guard(mutex);
        const FavoriteInstrument wanted{identifier, bank, program};
        const auto found = std::find(mine.favorites.begin(), mine.favorites.end(), wanted);
        added = found == mine.favorites.end();
        if (added)
            mine.favorites.push_back(wanted);
        else
            mine.favorites.erase(found);
    }
    return saveLibraryState(error);
}

bool InstrumentLibrary::syncIncludedLibrariesFromDisk()
{
    const auto hidden = loadHiddenIncludedLibraryNames();
    auto included = collectIncludedLibraries(getIncludedLibraryFolders(), hidden);
    bool changed = false;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        auto merged = mergeIncludedLibraries(mine.libraries, std::move(included));
        changed = catalogueDiffers(mine.libraries, merged);
        mine.libraries = std::move(merged);
        hiddenNames = hidden;
        pruneFavorites(mine);
    }
    if (changed)
    {
        juce::String error;
        if (!saveLibraryState(error))
            postNotice(error);
    }
    notifyListeners();
    return changed;
}

juce::String InstrumentLibrary::getDefaultLibraryIdentifier() const
{
    const auto file = getDataFolder().getChildFile(defaultLibraryFileName);
    return file.existsAsFile() ? file.loadFileAsString().trim() : juce::String();
}

bool InstrumentLibrary::setDefaultLibraryIdentifier(const juce::String& identifier, juce::String& error)
{
    const LibraryFileLock lock(getDataFolder());
    const auto file = getDataFolder().getChildFile(defaultLibraryFileName);
    if (identifier.isEmpty())
    {
        if (!file.exists() || file.deleteFile())
            return true;
        error = "Could not clear the default library: " + file.getFullPathName() + " could not be deleted.";
        return false;
    }
    juce::String reason;
    if (replaceFileAtomically(file, identifier, {}, &reason))
        return true;
    error = describeFailedWrite(file, reason);
    return false;
}

// ---------------------------------------------------------------------------------------------------------------
// Preset catalogue

bool InstrumentLibrary::ensurePresetsLoaded(int index, ImportedSoundFont& library, juce::String& error)
{
    const ScopedDebugTimer timer("ensureImportedLibraryPresetsLoaded index=" + juce::String(index));
    if (!getLibrary(index, library))
    {
        error = "That imported library is no longer available.";
        return false;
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
    if (!SoundFontEngine::scanSoundFontPresets(file, presets, scanError) || presets.empty())
    {
        error = scanError.isNotEmpty() ? scanError : "No presets were found in " + library.displayName + ".";
        return false;
    }
    {
        const std::lock_guard<std::mutex> guard(mutex);
        const int now = findKey(mine.libraries, libraryEntryKey(library));
        if (now < 0)
        {
            error = "That imported library changed while it was loading.";
            return false;
        }
        mine.libraries[(size_t)now].presets = std::move(presets);
        library = mine.libraries[(size_t)now];
    }
    juce::String saveError;
    if (!saveLibraryState(saveError))
        postNotice(saveError);
    return true;
}

void InstrumentLibrary::startBackgroundHydration()
{
    appendDebugLog("startBackgroundLibraryHydration requested");
    if (hydrationInProgress.exchange(true))
    {
        appendDebugLog("startBackgroundLibraryHydration skipped: already in progress");
        return;
    }
    const std::lock_guard<std::mutex> guard(hydrationThreadMutex);
    if (hydrationThread.joinable())
    {
        appendDebugLog("Joining previous library hydration thread");
        hydrationThread.join();
    }
    hydrationThread = std::thread([this] { hydrateInBackground(); });
}

void InstrumentLibrary::hydrateInBackground()
{
    const ScopedDebugTimer timer("hydrateImportedLibrariesInBackground");
    struct WorkItem
    {
        juce::String identifier;
        juce::File file;
    };
    std::vector<WorkItem> work;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        for (const auto& library : mine.libraries)
            if (library.presets.empty() && library.storedFilePath.isNotEmpty())
                work.push_back({library.identifier, juce::File(library.storedFilePath)});
    }
    if (work.empty())
    {
        appendDebugLog("No library hydration work pending");
        hydrationInProgress = false;
        notifyListeners(); // a window may be showing the pass as running
        return;
    }

    appendDebugLog("Hydrating " + juce::String((int)work.size()) + " library preset caches");
    std::vector<HydrationResult> results;
    for (const auto& item : work)
    {
        appendDebugLog("Hydrating library presets for " + item.identifier + " from " + item.file.getFullPathName());
        HydrationResult result{item.identifier, {}};
        juce::String error;
        if (SoundFontEngine::scanSoundFontPresets(item.file, result.presets, error) && !result.presets.empty())
            results.push_back(std::move(result));
        else
            appendDebugLog("Library hydration scan failed for " + item.file.getFullPathName() + ": " + error);
    }

    bool changed = false;
    if (!results.empty())
    {
        const std::lock_guard<std::mutex> guard(mutex);
        changed = applyHydrationResults(mine.libraries, results);
    }
    if (changed)
    {
        juce::String error;
        if (!saveLibraryState(error))
            postNotice(error);
    }
    hydrationInProgress = false;
    notifyListeners();
}

// ---------------------------------------------------------------------------------------------------------------
// Storage folders and interrupted imports

void InstrumentLibrary::rememberStorageFolder(const juce::File& folder)
{
    const LibraryFileLock lock(getDataFolder());
    const auto file = getDataFolder().getChildFile(storageFoldersFileName);
    auto folders = readLines(file);
    if (folders.contains(folder.getFullPathName()))
        return;
    folders.add(folder.getFullPathName());
    replaceFileAtomically(file, linesText(folders));
}

juce::Array<juce::File> InstrumentLibrary::getRememberedStorageFolders() const
{
    juce::Array<juce::File> folders;
    for (const auto& line : readLines(getDataFolder().getChildFile(storageFoldersFileName)))
        if (juce::File::isAbsolutePath(line))
            folders.add(juce::File(line));
    return folders;
}

void InstrumentLibrary::recordInterruptedImports(const juce::StringArray& fileNames)
{
    if (fileNames.isEmpty())
        return;
    const LibraryFileLock lock(getDataFolder());
    const auto file = getDataFolder().getChildFile(interruptedImportsFileName);
    auto names = readLines(file);
    names.addArray(fileNames);
    replaceFileAtomically(file, linesText(names));
}

juce::StringArray InstrumentLibrary::takeInterruptedImports()
{
    const auto file = getDataFolder().getChildFile(interruptedImportsFileName);
    if (!file.existsAsFile())
        return {};
    const LibraryFileLock lock(getDataFolder());
    const auto names = readLines(file);
    file.deleteFile();
    return names;
}

// ---------------------------------------------------------------------------------------------------------------
// Sound presets

juce::ValueTree InstrumentLibrary::getSoundPresetTree() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return soundPresets.createCopy();
}

juce::ValueTree InstrumentLibrary::findSoundPreset(const juce::String& key) const
{
    const std::lock_guard<std::mutex> guard(mutex);
    const auto found = lastChildWithKey(soundPresets, key);
    return found.isValid() ? found.createCopy() : juce::ValueTree();
}

void InstrumentLibrary::putSoundPreset(const juce::ValueTree& entry)
{
    const auto key = soundPresetKey(entry);
    {
        const std::lock_guard<std::mutex> guard(mutex);
        int position = -1;
        for (int i = soundPresets.getNumChildren(); --i >= 0;)
            if (soundPresetKey(soundPresets.getChild(i)) == key)
            {
                soundPresets.removeChild(i, nullptr);
                position = i;
            }
        soundPresets.addChild(entry.createCopy(), position, nullptr);
    }
    notifyListeners();
}

void InstrumentLibrary::removeSoundPreset(const juce::String& key)
{
    {
        const std::lock_guard<std::mutex> guard(mutex);
        for (int i = soundPresets.getNumChildren(); --i >= 0;)
            if (soundPresetKey(soundPresets.getChild(i)) == key)
                soundPresets.removeChild(i, nullptr);
    }
    notifyListeners();
}

bool InstrumentLibrary::mergeSoundPresets(const juce::ValueTree& tree, juce::String& error)
{
    bool added = false;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        for (const auto& child : tree)
            if (!lastChildWithKey(soundPresets, soundPresetKey(child)).isValid())
            {
                soundPresets.appendChild(child.createCopy(), nullptr);
                added = true;
            }
    }
    if (!added)
        return true;
    return saveSoundPresets(error);
}
