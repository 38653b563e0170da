/*
 * Keeps the process's catalogue of imported and included sound libraries, their favourites and the
 * saved sound presets, and keeps them in step with shared files in the user data folder that other
 * processes may write too. Each change goes through changeSharedFile. Under a LibraryFileLock on
 * the data folder, it merges the file as it is now into the in-memory copy `mine` (against `base`,
 * the file as last read or written). It then applies the change under `mutex` and writes the whole
 * file with replaceFileAtomically, recording its stamp and digest. A write that is blocked or
 * fails sets a pending flag and starts a retry thread, which tries again on an interval and once
 * more in the destructor. A background thread fills empty preset lists by scanning the files, and
 * registered callbacks are told after each change.
 */
#include "library/InstrumentLibrary.h"

#include "core/DebugLog.h"
#include "library/AppDataPaths.h"
#include "library/ImportPipeline.h"

#include <map>
#include <set>

namespace
{
// Absolute paths of storage folders the user chose, one per line; getRememberedStorageFolders
// skips any line that is not an absolute path.
constexpr const char* storageFoldersFileName = "storage_folders.txt";
// File names of imports that were cut short; recordInterruptedImports appends to it and
// takeInterruptedImports reads it once and deletes it.
constexpr const char* interruptedImportsFileName = "interrupted_imports.txt";

// One name per line, CRLF after each, as hidden_included_libraries.txt has always been written.
juce::StringArray readLines(const juce::File& file)
{
    juce::StringArray lines;
    // A missing file reads as no lines, so callers need no existence check.
    if (!file.existsAsFile())
        return lines;
    lines.addLines(file.loadFileAsString());
    // Trimming then dropping empty strings makes a trailing line break, blank lines or padded
    // names read back as the bare names.
    lines.trim();
    lines.removeEmptyStrings();
    return lines;
}

juce::String linesText(const juce::StringArray& lines)
{
    // Joins and then turns every LF into CRLF, so {"a","b"} becomes "a\r\nb\r\n"; an empty array
    // gives "\r\n", which readLines turns back into no lines.
    return (lines.joinIntoString("\n") + "\n").replace("\n", "\r\n");
}

bool sameLibraries(const std::vector<ImportedSoundFont>& a, const std::vector<ImportedSoundFont>& b)
{
    // Order counts: the same entries in another order compare as different, which the merge treats
    // as a change.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameLibraryEntry(a[i], b[i]))
            return false;
    return true;
}

// Drops each favourite whose library identifier matches no entry in `state.libraries`, keeping
// those of included libraries.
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

// Linear search for the first entry with this key; -1 when none has it.
int findKey(const std::vector<ImportedSoundFont>& libraries, const juce::String& key)
{
    for (size_t i = 0; i < libraries.size(); ++i)
        if (libraryEntryKey(libraries[i]) == key)
            return (int)i;
    return -1;
}

// The last child with the key wins, matching the lookup a caller sees when duplicates exist; an
// invalid tree when none matches.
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
    {
        // The hydration thread is joined first because its saves can reach markPending; once
        // `stopping` is set below, markPending no longer starts a retry thread, and the final
        // writePendingChanges covers what is still waiting.
        const std::lock_guard<std::mutex> guard(hydrationThreadMutex);
        if (hydrationThread.joinable())
            hydrationThread.join();
    }
    {
        const std::lock_guard<std::mutex> guard(retryMutex);
        // Set under retryMutex so the retry loop, which checks it while holding that mutex, cannot
        // miss it between its check and its wait.
        stopping = true;
    }
    // Notified after the lock is released, so the woken retry thread can take retryMutex at once
    // and see `stopping`.
    retryWake.notify_all();
    if (retryThread.joinable())
        retryThread.join();
    // The last chance for what could not be written: the process may be about to end.
    writePendingChanges();
}

juce::File InstrumentLibrary::getDataFolder()
{
    // Every shared file lives in this folder, and the cross-process LibraryFileLock is taken on
    // this folder too.
    return AppDataPaths::getPreferredUserProductDataDirectory(AppDataPaths::makerFolderName);
}

juce::File InstrumentLibrary::getLibraryStateFile()
{
    return getDataFolder().getChildFile(libraryStateFileName);
}

juce::File InstrumentLibrary::getDefaultStorageFolder()
{
    return getDataFolder().getChildFile("ImportedSoundFonts");
}

juce::File InstrumentLibrary::getSoundPresetsFile()
{
    return getDataFolder().getChildFile("sound_presets.xml");
}

// ---------------------------------------------------------------------------------------------------------------
// Listeners and notices

int InstrumentLibrary::addChangeCallback(std::function<void()> changed)
{
    const std::lock_guard<std::mutex> guard(listenerMutex);
    // Identifiers start at 1 and only grow, so a removed watcher's number is never handed out
    // again.
    listeners.emplace_back(++lastWatcher, std::move(changed));
    return lastWatcher;
}

void InstrumentLibrary::removeChangeCallback(int watcher)
{
    const std::lock_guard<std::mutex> guard(listenerMutex);
    // Removing an identifier that is not registered changes nothing.
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [watcher](const auto& listener) { return listener.first == watcher; }),
                    listeners.end());
}

void InstrumentLibrary::notifyListeners()
{
    // Held while calling, so a listener that has removed itself is never called again.
    const std::lock_guard<std::mutex> guard(listenerMutex);
    // Because listenerMutex is a plain std::mutex held for the whole loop, a callback must not
    // call addChangeCallback or removeChangeCallback itself, or it would block on the same mutex.
    for (const auto& listener : listeners)
        listener.second();
}

void InstrumentLibrary::postNotice(const juce::String& text)
{
    appendDebugLog("library notice: " + text);
    {
        const std::lock_guard<std::mutex> guard(mutex);
        // The serial goes up even when the text is the same, so a window comparing serials still
        // sees a repeated notice as new.
        notice = text;
        ++noticeSerial;
    }
    // Listeners are told after `mutex` is released, so a callback that calls getNotice does not
    // block on it.
    notifyListeners();
}

juce::String InstrumentLibrary::getNotice(int& serial) const
{
    const std::lock_guard<std::mutex> guard(mutex);
    // Serial and text are read under one lock, so the serial a caller stores always belongs to the
    // text it got.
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

namespace
{
// What a merge of a shared file starts from: nothing when the file is as last seen, else its bytes.
struct FileCheck
{
    // True when the merge can be skipped because the file matches what was last seen.
    bool unchanged = false;
    FileStamp stamp;
    bool present = false; // `bytes` hold the file
    juce::MemoryBlock bytes;
    // Digest of `bytes`; empty when the file was not loaded here.
    std::optional<juce::uint64> digest;
};

// Looks at `file` against what was last seen of it (`stamp`, `digest` and `blocked`, guarded by `mutex`).
// When it is unchanged, its new stamp is taken (a racy one is trusted once old enough).
FileCheck checkFile(const juce::File& file, std::mutex& mutex, FileStamp& stamp, const std::optional<juce::uint64>& digest,
                    const bool& blocked)
{
    // What was last seen is copied under the lock, and the disk is read without it, so other
    // threads are not held up by file I/O.
    FileStamp known;
    std::optional<juce::uint64> knownDigest;
    bool wasBlocked = false;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        known = stamp;
        knownDigest = digest;
        wasBlocked = blocked;
    }
    FileCheck check;
    check.stamp = stampOf(file);
    // With a blocked file or no file, nothing is loaded and `unchanged` stays false, so the merge
    // goes on to its own read with no bytes passed to it.
    if (wasBlocked || !check.stamp.exists)
        return check;
    // A matching stamp is trusted without reading only when it is not racy.
    if (check.stamp == known && !known.isRacy())
        check.unchanged = true;
    // A stamp taken within a clock tick of a write can miss the next write: the bytes decide.
    else if (check.stamp.size < (juce::int64)512 * 1024 * 1024 && file.loadFileAsData(check.bytes))
    {
        check.present = true;
        check.digest = contentDigest(check.bytes.getData(), check.bytes.getSize());
        // Equal contents count as unchanged only when a digest was known and the last-seen stamp
        // existed, so the first read of a file always merges.
        check.unchanged = knownDigest.has_value() && *knownDigest == *check.digest && known.exists;
    }
    // Only an unchanged file gets its stamp stored here; otherwise the merge stores stamp and
    // digest itself once it has read the file.
    if (check.unchanged)
    {
        const std::lock_guard<std::mutex> guard(mutex);
        stamp = check.stamp;
    }
    return check;
}
} // namespace

// Callers hold the LibraryFileLock around this. `changed` is only ever set, never cleared, so
// several merges can share one flag.
void InstrumentLibrary::mergeLibraryFileLocked(bool& changed)
{
    const auto file = getLibraryStateFile();
    auto check = checkFile(file, mutex, libraryStamp, libraryDigest, libraryFileBlocked);
    if (check.unchanged)
        return;
    LibraryStateData disk;
    // -1 marks a file that names no theme; it is kept unless a read below names one.
    disk.theme = -1;
    // Written by a Sondrel save (the usual case): only the entries it has not seen yet are parsed.
    const bool readInLayout = check.present && textWriter.readLibraryState(check.bytes, disk);
    SharedXmlRead read;
    if (!readInLayout)
    {
        // The fallback parse gets the bytes checkFile already loaded, when it loaded them, so the
        // file is not read twice.
        read = readSharedXmlFile(file, "CantrelState",
                                 {{"ImportedLibrary", "ImportedLibraries"}, {"FavoriteInstrument", "FavoriteInstruments"}},
                                 "library", check.present ? &check.bytes : nullptr);
        if (read.xml != nullptr)
        {
            const auto tree = juce::ValueTree::fromXml(*read.xml);
            disk = readLibraryStateTree(tree);
            // Reset because readLibraryStateTree fills a theme even when the tree has none, and a
            // missing theme must not count as a change.
            if (!tree.hasProperty("editorTheme"))
                disk.theme = -1;
        }
    }
    const bool haveFile = readInLayout || read.xml != nullptr;
    // Told once, and written with the next save or at exit: every other reader reconciles alike meanwhile.
    const auto reconciled = reconcileDuplicateEntries(disk.libraries);
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (!reconciled.isEmpty())
            libraryPending = true;
        // Refreshed from the atomic, which can change without `mutex`, so the merge compares
        // against the theme in use now.
        mine.theme = sharedEditorTheme.load();
        // A file that is not there (deleted, or never written) or could not be read removed nothing: all
        // we hold is kept, and what could be salvaged joins it.
        if (!haveFile || read.wasUnreadable)
            base = LibraryStateData{};
        // When the last-read file named no theme, the base takes this process's theme, so the
        // merge sees no theme change on this side.
        if (base.theme < 0 || !haveFile)
            base.theme = mine.theme;
        auto merged = mergeLibraryStates(base, mine, disk);
        // Compared by entries in order, favourites and theme; any difference is reported to the
        // caller through `changed`.
        changed = changed || !sameLibraries(mine.libraries, merged.libraries) || mine.favorites != merged.favorites ||
                  mine.theme != merged.theme;
        mine = std::move(merged);
        sharedEditorTheme = mine.theme;
        // After a move aside there is no file: everything held here is still to be written.
        base = read.wasUnreadable ? LibraryStateData{} : std::move(disk);
        if (base.theme < 0)
            base.theme = mine.theme;
        // Stamp and digest follow what was just read; after an unreadable file the stamp is taken
        // again and the digest dropped, so the next check reads the contents.
        libraryFileBlocked = read.blocked;
        libraryReadFine = haveFile && !read.wasUnreadable;
        libraryStamp = read.wasUnreadable ? stampOf(file) : check.stamp;
        libraryDigest = read.wasUnreadable ? std::nullopt : check.digest;
    }
    if (read.notice.isNotEmpty())
        postNotice(read.notice);
    if (!reconciled.isEmpty())
        postNotice("The library file listed entries under one identifier. " + reconciled.joinIntoString(" "));
    // An unreadable file that is not blocked is written again at once from what is held here; a
    // failure is shown as a notice rather than returned.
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
    // A snapshot is taken under `mutex` and the file is written outside it, so readers of the
    // catalogue are not held up by the write.
    LibraryStateData written;
    bool blocked = false;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        blocked = libraryFileBlocked;
        mine.theme = sharedEditorTheme.load();
        written = mine;
    }
    // A blocked file is never overwritten: the change stays in memory and the retry thread tries
    // again later.
    if (blocked)
    {
        error = "The library file " + file.getFullPathName() +
                " could not be read, so nothing is saved over it. The change is kept in this session.";
        markPending(&InstrumentLibrary::libraryPending);
        return false;
    }
    juce::String reason;
    const auto text = textWriter.libraryStateText(written);
    // On failure `base` and the stamp keep their old values, so the next merge still sees this
    // process's changes as unwritten.
    if (!replaceFileAtomically(file, text, {}, &reason))
    {
        error = describeFailedWrite(file, reason);
        markPending(&InstrumentLibrary::libraryPending);
        return false;
    }
    const auto utf8 = text.toUTF8();
    const std::lock_guard<std::mutex> guard(mutex);
    // What was written is now the last-seen file, the base of the next three-way merge.
    base = std::move(written);
    libraryStamp = stampOf(file);
    // The digest covers the UTF-8 bytes of the text without the terminating null, which
    // sizeInBytes counts.
    libraryDigest = contentDigest(utf8.getAddress(), utf8.sizeInBytes() - 1);
    libraryPending = false;
    return true;
}

bool InstrumentLibrary::changeSharedFile(void (InstrumentLibrary::*merge)(bool&),
                                         bool (InstrumentLibrary::*write)(juce::String&), bool InstrumentLibrary::*pendingFlag,
                                         const std::function<bool()>& apply, juce::String& error)
{
    bool ok = false;
    {
        // The lock is scoped so it is released before listeners are told.
        const LibraryFileLock lock(getDataFolder());
        bool changed = false;
        // Without the file lock no merge happens, but the change is still applied in memory below.
        if (lock.held())
            (this->*merge)(changed);
        bool applied = true, writes = true;
        {
            const std::lock_guard<std::mutex> guard(mutex);
            applied = apply();
            // A write happens when the change applied something, or when an earlier write is still
            // pending, so a change that does nothing still flushes a pending one.
            writes = applied || this->*pendingFlag;
        }
        // Without the lock nothing is written: the error is reported and the pending flag starts
        // the retry thread.
        if (writes && !lock.held())
        {
            error = lock.describeMissingLock();
            markPending(pendingFlag);
        }
        else if (writes)
            ok = (this->*write)(error) && applied;
    }
    // Listeners are told on every outcome, success or not.
    notifyListeners();
    return ok;
}

bool InstrumentLibrary::changeLibraryState(const std::function<bool(LibraryStateData&)>& change, juce::String& error)
{
    return changeSharedFile(&InstrumentLibrary::mergeLibraryFileLocked, &InstrumentLibrary::writeLibraryStateLocked,
                            &InstrumentLibrary::libraryPending, [&] { return !change || change(mine); }, error);
}

bool InstrumentLibrary::saveLibraryState(juce::String& error)
{
    return changeLibraryState({}, error);
}

void InstrumentLibrary::mergeSoundPresetFileLocked(bool& changed)
{
    const auto file = getSoundPresetsFile();
    auto check = checkFile(file, mutex, soundPresetsStamp, soundPresetsDigest, soundPresetsFileBlocked);
    if (check.unchanged)
        return;
    juce::ValueTree disk("SoundPresets");
    const bool readInLayout = check.present && textWriter.readSoundPresets(check.bytes, disk);
    SharedXmlRead read;
    if (!readInLayout)
    {
        read = readSharedXmlFile(file, "SoundPresets", {{"SoundPreset", {}}}, "sound preset",
                                 check.present ? &check.bytes : nullptr);
        if (read.xml != nullptr)
            disk = juce::ValueTree::fromXml(*read.xml);
    }
    {
        const std::lock_guard<std::mutex> guard(mutex);
        // When no file could be read, the base is emptied so nothing held in memory looks deleted
        // on disk.
        if ((!readInLayout && read.xml == nullptr) || read.wasUnreadable)
            soundPresetsBase = juce::ValueTree("SoundPresets");
        auto merged = mergeSoundPresetTrees(soundPresetsBase, soundPresets, disk);
        // ValueTree equivalence compares properties and children in depth.
        changed = changed || !merged.isEquivalentTo(soundPresets);
        soundPresets = merged;
        // After an unreadable file the base is left empty, so everything held here is still seen
        // as unwritten.
        soundPresetsBase = read.wasUnreadable ? juce::ValueTree("SoundPresets") : disk;
        soundPresetsFileBlocked = read.blocked;
        soundPresetsStamp = read.wasUnreadable ? stampOf(file) : check.stamp;
        soundPresetsDigest = read.wasUnreadable ? std::nullopt : check.digest;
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
    bool blocked = false;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        blocked = soundPresetsFileBlocked;
        // createCopy makes a deep copy; a plain ValueTree copy shares the same data, so later
        // edits to `soundPresets` would show up in what is being written.
        written = soundPresets.createCopy();
    }
    if (blocked)
    {
        error = "The sound preset file " + file.getFullPathName() +
                " could not be read, so nothing is saved over it. The change is kept in this session.";
        markPending(&InstrumentLibrary::soundPresetsPending);
        return false;
    }
    juce::String reason;
    const auto text = textWriter.soundPresetsText(written);
    if (!replaceFileAtomically(file, text, {}, &reason))
    {
        error = describeFailedWrite(file, reason);
        markPending(&InstrumentLibrary::soundPresetsPending);
        return false;
    }
    const auto utf8 = text.toUTF8();
    const std::lock_guard<std::mutex> guard(mutex);
    // `written` is a separate copy, so the base does not change when `soundPresets` is edited
    // later.
    soundPresetsBase = written;
    soundPresetsStamp = stampOf(file);
    soundPresetsDigest = contentDigest(utf8.getAddress(), utf8.sizeInBytes() - 1);
    soundPresetsPending = false;
    return true;
}

bool InstrumentLibrary::changeSoundPresets(const std::function<bool(juce::ValueTree&)>& change, juce::String& error)
{
    return changeSharedFile(&InstrumentLibrary::mergeSoundPresetFileLocked, &InstrumentLibrary::writeSoundPresetsLocked,
                            &InstrumentLibrary::soundPresetsPending, [&] { return !change || change(soundPresets); },
                            error);
}

bool InstrumentLibrary::saveSoundPresets(juce::String& error)
{
    return changeSoundPresets({}, error);
}

// ---------------------------------------------------------------------------------------------------------------
// Writes that failed

namespace
{
// Shared by every InstrumentLibrary in the process, so the testing setter changes the interval for
// all of them.
std::atomic<int> retryIntervalMs{5000};
}

void InstrumentLibrary::setRetryIntervalForTesting(int milliseconds)
{
    retryIntervalMs = milliseconds;
}

void InstrumentLibrary::markPending(bool InstrumentLibrary::*flag)
{
    {
        const std::lock_guard<std::mutex> guard(mutex);
        // The flag is set under `mutex`, the lock its readers use.
        this->*flag = true;
    }
    const std::lock_guard<std::mutex> guard(retryMutex);
    // The thread is started once, the first time a write is marked pending, and then runs until
    // the destructor stops it; it is never started once `stopping` is set.
    if (!retryThread.joinable() && !stopping)
        retryThread = std::thread([this] { retryPendingWrites(); });
}

void InstrumentLibrary::retryPendingWrites()
{
    std::unique_lock<std::mutex> lock(retryMutex);
    while (!stopping)
    {
        // It wakes on the interval or on the destructor's notify; a spurious wake only brings the
        // check forward.
        retryWake.wait_for(lock, std::chrono::milliseconds(retryIntervalMs.load()));
        if (stopping)
            break;
        // retryMutex is released while writing, because a failed write calls markPending, which
        // takes retryMutex.
        lock.unlock();
        bool wasPending = false;
        {
            const std::lock_guard<std::mutex> guard(mutex);
            wasPending = libraryPending || soundPresetsPending;
        }
        // The notice comes only after something was pending and every pending write then
        // succeeded.
        if (wasPending && writePendingChanges())
            postNotice("The changes kept in this session are saved now.");
        lock.lock();
    }
}

bool InstrumentLibrary::writePendingChanges()
{
    bool libraryWaits = false, presetsWait = false;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        libraryWaits = libraryPending;
        presetsWait = soundPresetsPending;
    }
    juce::String error;
    // Both files are tried even when the first fails, since the save is evaluated before `ok`;
    // `error` keeps the latest failure.
    bool ok = true;
    if (libraryWaits)
        ok = saveLibraryState(error) && ok;
    if (presetsWait)
        ok = saveSoundPresets(error) && ok;
    if (!ok)
        appendDebugLog("Pending library write failed again: " + error);
    return ok;
}

void InstrumentLibrary::loadFromDisk()
{
    {
        const std::lock_guard<std::mutex> guard(loadMutex);
        // loadMutex serialises first loads: only the first call reads everything, and later calls
        // just pick up changes.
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
        // Presets are merged before the library, both under one folder lock.
        const LibraryFileLock lock(getDataFolder());
        mergeSoundPresetFileLocked(changed);
        mergeLibraryFileLocked(changed);
    }
    // Runs after loadMutex is released, so these steps can save and notify without holding it.
    syncIncludedLibrariesFromDisk();
    tidyAfterCrashes();
    startBackgroundHydration();

    auto identifier = getDefaultLibraryIdentifier();
    int program = 0;
    // When a legacy starter identifier is rewritten, the new form is stored as the default
    // library; a failure becomes a notice.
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
    // Only stamps are compared here, without reading the files, so a call with nothing changed
    // costs two stat calls.
    const auto libraryNow = stampOf(getLibraryStateFile());
    const auto presetsNow = stampOf(getSoundPresetsFile());
    bool libraryChanged = false, presetsChanged = false;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        // A racy stamp may hide a change: the merge looks at the contents.
        libraryChanged = libraryNow != libraryStamp || libraryStamp.isRacy();
        presetsChanged = presetsNow != soundPresetsStamp || soundPresetsStamp.isRacy();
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
        // The hidden list is read again with any change, since another process may have hidden or
        // restored libraries.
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
    // A copy is returned, so callers can hold it without the lock.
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
    // Out-of-range indexes, negative ones included, return false and leave `library` untouched.
    if (index < 0 || index >= (int)mine.libraries.size())
        return false;
    library = mine.libraries[(size_t)index];
    return true;
}

int InstrumentLibrary::indexOfKey(const juce::String& key) const
{
    // An empty key never matches and returns -1 without taking the lock.
    if (key.isEmpty())
        return -1;
    const std::lock_guard<std::mutex> guard(mutex);
    return findKey(mine.libraries, key);
}

int InstrumentLibrary::indexOfStoredPath(const juce::String& path) const
{
    const std::lock_guard<std::mutex> guard(mutex);
    // Matches the exact path string, first entry first.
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
    // Reads the cached list, which is refreshed by syncIncludedLibrariesFromDisk and
    // refreshFromDiskIfChanged.
    const std::lock_guard<std::mutex> guard(mutex);
    return !hiddenNames.isEmpty();
}

juce::StringArray InstrumentLibrary::loadHiddenIncludedLibraryNames() const
{
    // Reads the file on each call, unlike hasHiddenIncludedLibraries.
    return readLines(getDataFolder().getChildFile(hiddenIncludedFileName));
}

int InstrumentLibrary::addLibrary(const ImportedSoundFont& library, juce::String& error)
{
    // The result of the change is not checked; the index is looked up by key afterwards, and is -1
    // when no entry has the key.
    changeLibraryState(
        [&](LibraryStateData& state)
        {
            state.libraries.push_back(library);
            return true;
        },
        error);
    return indexOfKey(libraryEntryKey(library));
}

bool InstrumentLibrary::mergeCatalogue(const std::vector<ImportedSoundFont>& saved,
                                       const std::vector<FavoriteInstrument>& favorites, juce::String& error)
{
    // A project listing two entries under one identifier keeps both, as a library file does.
    auto libraries = saved;
    // Works on a copy, so the caller's list is untouched.
    const auto reconciled = reconcileDuplicateEntries(libraries);
    if (!reconciled.isEmpty())
        postNotice("The project listed entries under one identifier. " + reconciled.joinIntoString(" "));
    // Asked of the files as they are now, not of this process's copy, which may not have seen another
    // process's latest change: an entry it lacks but the file has must not come back older.
    const bool ok = changeLibraryState(
        [&](LibraryStateData& state)
        {
            bool added = false;
            // Keys and stored paths of the entries already in the library, as merged from the
            // file.
            std::set<juce::String> keys, paths;
            for (const auto& entry : state.libraries)
            {
                keys.insert(libraryEntryKey(entry));
                paths.insert(entry.storedFilePath);
            }
            // Each new entry goes before the first entry after it in the saved list that is already here,
            // keeping the saved order; without one, at the end.
            std::map<juce::String, std::vector<ImportedSoundFont>> before;
            std::vector<ImportedSoundFont> atEnd;
            juce::String anchor;
            std::vector<std::pair<size_t, juce::String>> adding;
            // Walking backwards, `anchor` is the key of the nearest later saved entry already
            // present. For saved [A,X,B,Y] with A and B present, X gets anchor B and Y none.
            for (size_t i = libraries.size(); i-- > 0;)
            {
                const auto key = libraryEntryKey(libraries[i]);
                if (keys.count(key) != 0)
                    anchor = key;
                else
                    adding.emplace_back(i, anchor);
            }
            // Going through `adding` in reverse restores the saved order, so entries sharing an
            // anchor keep their order. In the example, [A,B] becomes [A,X,B,Y].
            for (auto it = adding.rbegin(); it != adding.rend(); ++it)
            {
                const auto& entry = libraries[it->first];
                // An entry without an identifier (an old project's form) is the entry holding its file;
                // a key given twice is added once.
                if ((entry.identifier.isEmpty() && paths.count(entry.storedFilePath) != 0) ||
                    !keys.insert(libraryEntryKey(entry)).second)
                    continue;
                paths.insert(entry.storedFilePath);
                (it->second.isEmpty() ? atEnd : before[it->second]).push_back(entry);
                added = true;
            }
            if (added)
            {
                std::vector<ImportedSoundFont> merged;
                merged.reserve(state.libraries.size() + adding.size());
                for (auto& entry : state.libraries)
                {
                    // Each group of new entries goes in just ahead of its anchor; erasing the
                    // group means a later entry with the same key does not insert it again.
                    if (const auto group = before.find(libraryEntryKey(entry)); group != before.end())
                    {
                        for (auto& newEntry : group->second)
                            merged.push_back(std::move(newEntry));
                        before.erase(group);
                    }
                    merged.push_back(std::move(entry));
                }
                for (auto& entry : atEnd)
                    merged.push_back(std::move(entry));
                state.libraries = std::move(merged);
            }
            for (const auto& favorite : favorites)
                if (std::find(state.favorites.begin(), state.favorites.end(), favorite) == state.favorites.end())
                {
                    state.favorites.push_back(favorite);
                    added = true;
                }
            // Runs after favourites are added, so saved favourites whose library is absent are
            // dropped.
            pruneFavorites(state);
            // Returning false when nothing was added skips the write unless one is pending.
            return added;
        },
        error);
    // True when the merge wrote, or when nothing needed adding and no error was reported; false
    // only with an error.
    return ok || error.isEmpty();
}

bool InstrumentLibrary::renameLibrary(const juce::String& key, const juce::String& name, juce::String& error)
{
    return changeLibraryState(
        [&](LibraryStateData& state)
        {
            // The key is looked up in the merged state, so an entry another process removed
            // reports false.
            const int index = findKey(state.libraries, key);
            if (index < 0)
                return false;
            state.libraries[(size_t)index].displayName = name;
            return true;
        },
        error);
}

bool InstrumentLibrary::removeLibrary(const juce::String& key, juce::String& error)
{
    return changeLibraryState(
        [&](LibraryStateData& state)
        {
            const int index = findKey(state.libraries, key);
            if (index < 0)
                return false;
            const auto identifier = state.libraries[(size_t)index].identifier;
            state.libraries.erase(state.libraries.begin() + index);
            // Favourites of the removed entry's identifier go with it.
            auto& list = state.favorites;
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const FavoriteInstrument& f) { return f.libraryIdentifier == identifier; }),
                       list.end());
            return true;
        },
        error);
}

bool InstrumentLibrary::hideIncludedLibrary(const juce::String& fileName, juce::String& error)
{
    {
        // The lock is scoped to end before syncIncludedLibrariesFromDisk, which takes it again
        // when it saves through changeSharedFile.
        const LibraryFileLock lock(getDataFolder());
        const auto file = getDataFolder().getChildFile(hiddenIncludedFileName);
        auto hidden = readLines(file);
        // The second argument makes the comparison ignore case, so a name differing only in case
        // is not added twice.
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
        // Deleting the hidden list shows every included library again; a missing file counts as
        // success.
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
    // Asks the in-memory copy only, without looking at the file.
    const FavoriteInstrument wanted{identifier, bank, program};
    return std::find(mine.favorites.begin(), mine.favorites.end(), wanted) != mine.favorites.end();
}

bool InstrumentLibrary::toggleFavorite(const juce::String& identifier, int bank, int program, bool& added,
                                       juce::String& error)
{
    return changeLibraryState(
        [&](LibraryStateData& state)
        {
            // Decided on the merged state, so the toggle acts on another process's latest change;
            // `added` tells which way it went.
            const FavoriteInstrument wanted{identifier, bank, program};
            const auto found = std::find(state.favorites.begin(), state.favorites.end(), wanted);
            added = found == state.favorites.end();
            if (added)
                state.favorites.push_back(wanted);
            else
                state.favorites.erase(found);
            return true;
        },
        error);
}

bool InstrumentLibrary::syncIncludedLibrariesFromDisk()
{
    // The hidden names and included folders are read before `mutex` is taken, keeping disk I/O
    // outside it.
    const auto hidden = loadHiddenIncludedLibraryNames();
    auto included = collectIncludedLibraries(getIncludedLibraryFolders(), hidden);
    bool changed = false;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        auto merged = mergeIncludedLibraries(mine.libraries, std::move(included));
        changed = catalogueDiffers(mine.libraries, merged);
        mine.libraries = std::move(merged);
        hiddenNames = hidden;
        // Favourites whose library is gone are pruned with each sync.
        pruneFavorites(mine);
    }
    // The file is written only when the catalogue changed, but listeners are told in any case.
    if (changed)
    {
        juce::String error;
        if (!saveLibraryState(error))
            postNotice(error);
    }
    notifyListeners();
    return changed;
}

bool InstrumentLibrary::importsUseFilesInPlace() const
{
    const auto file = getDataFolder().getChildFile(importModeFileName);
    // Only a file reading "in place" once trimmed turns this on; a missing file or any other text
    // reads as false.
    return file.existsAsFile() && file.loadFileAsString().trim() == "in place";
}

bool InstrumentLibrary::setImportsUseFilesInPlace(bool inPlace, juce::String& error)
{
    const LibraryFileLock lock(getDataFolder());
    const auto file = getDataFolder().getChildFile(importModeFileName);
    // Turning it off deletes the file; a file that is already missing counts as success.
    if (!inPlace)
    {
        if (!file.exists() || file.deleteFile())
            return true;
        error = "Could not save the import setting: " + file.getFullPathName() + " could not be deleted.";
        return false;
    }
    juce::String reason;
    if (replaceFileAtomically(file, "in place", {}, &reason))
        return true;
    error = describeFailedWrite(file, reason);
    return false;
}

juce::String InstrumentLibrary::getDefaultLibraryIdentifier() const
{
    const auto file = getDataFolder().getChildFile(defaultLibraryFileName);
    // The trimmed file contents, or empty when the file is missing.
    return file.existsAsFile() ? file.loadFileAsString().trim() : juce::String();
}

bool InstrumentLibrary::setDefaultLibraryIdentifier(const juce::String& identifier, juce::String& error)
{
    const LibraryFileLock lock(getDataFolder());
    const auto file = getDataFolder().getChildFile(defaultLibraryFileName);
    // An empty identifier clears the default by deleting its file.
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
    // Presets already held are returned at once without touching the file.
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
    // The scan runs without the lock; a failed scan or one with no presets is an error, and the
    // scanner's own message is preferred.
    if (!SoundFontEngine::scanSoundFontPresets(file, presets, scanError) || presets.empty())
    {
        error = scanError.isNotEmpty() ? scanError : "No presets were found in " + library.displayName + ".";
        return false;
    }
    {
        const std::lock_guard<std::mutex> guard(mutex);
        // The entry is looked up again by key after the scan, since its index may have moved or
        // the entry may have been removed meanwhile.
        const int now = findKey(mine.libraries, libraryEntryKey(library));
        if (now < 0)
        {
            error = "That imported library changed while it was loading.";
            return false;
        }
        mine.libraries[(size_t)now].presets = std::move(presets);
        // The caller's copy is refreshed with the stored entry, presets included.
        library = mine.libraries[(size_t)now];
    }
    juce::String saveError;
    // The presets stay in memory even when the save fails; the failure becomes a notice, and the
    // call still returns true.
    if (!saveLibraryState(saveError))
        postNotice(saveError);
    return true;
}

void InstrumentLibrary::startBackgroundHydration()
{
    appendDebugLog("startBackgroundLibraryHydration requested");
    // exchange lets only one pass run; the flag is cleared at the end of hydrateInBackground,
    // after which a new request joins the finished thread.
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
    // Only identifier and file are copied under the lock, and the slow scans run without it.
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
        // A failed or empty scan leaves that entry's presets empty, so a later pass tries it
        // again.
        if (SoundFontEngine::scanSoundFontPresets(item.file, result.presets, error) && !result.presets.empty())
            results.push_back(std::move(result));
        else
            appendDebugLog("Library hydration scan failed for " + item.file.getFullPathName() + ": " + error);
    }

    bool changed = false;
    if (!results.empty())
    {
        const std::lock_guard<std::mutex> guard(mutex);
        // Results are matched back by identifier, so entries added or removed during the scans do
        // not upset the apply.
        changed = applyHydrationResults(mine.libraries, results);
    }
    if (changed)
    {
        juce::String error;
        if (!saveLibraryState(error))
            postNotice(error);
    }
    // Cleared only after the save, so another pass cannot start while this one is still writing.
    hydrationInProgress = false;
    notifyListeners();
}

// ---------------------------------------------------------------------------------------------------------------
// Storage folders and interrupted imports

void InstrumentLibrary::rememberStorageFolder(const juce::File& folder)
{
    {
        // Known to this process even when the list cannot be written.
        const std::lock_guard<std::mutex> guard(mutex);
        chosenStorageFolders.addIfNotAlreadyThere(folder);
    }
    const LibraryFileLock lock(getDataFolder());
    // Without the lock the folder is only known in memory and the file is left as it is.
    if (!lock.held())
        return;
    const auto file = getDataFolder().getChildFile(storageFoldersFileName);
    auto folders = readLines(file);
    // Compared by the exact full path string.
    if (folders.contains(folder.getFullPathName()))
        return;
    folders.add(folder.getFullPathName());
    // The write result is not checked; the in-memory list above still holds the folder.
    replaceFileAtomically(file, linesText(folders));
}

juce::Array<juce::File> InstrumentLibrary::getRememberedStorageFolders() const
{
    juce::Array<juce::File> folders;
    // Lines that are not absolute paths are skipped, and addUniquePath keeps each folder once.
    for (const auto& line : readLines(getDataFolder().getChildFile(storageFoldersFileName)))
        if (juce::File::isAbsolutePath(line))
            AppDataPaths::addUniquePath(folders, juce::File(line));
    const std::lock_guard<std::mutex> guard(mutex);
    for (const auto& folder : chosenStorageFolders)
        AppDataPaths::addUniquePath(folders, folder);
    return folders;
}

bool InstrumentLibrary::isRememberedStorageFolder(const juce::File& folder) const
{
    // Reads the file on each call.
    return getRememberedStorageFolders().contains(folder);
}

juce::Array<juce::File> InstrumentLibrary::getStorageFolders() const
{
    juce::Array<juce::File> folders;
    // Order: the default folder first, then legacy data folders, then the folders the user chose.
    AppDataPaths::addUniquePath(folders, getDefaultStorageFolder());
    for (const auto& legacy : AppDataPaths::getUserProductDataDirectories(AppDataPaths::legacyFolderName))
        AppDataPaths::addUniquePath(folders, legacy.getChildFile("ImportedSoundFonts"));
    for (const auto& folder : getRememberedStorageFolders())
        AppDataPaths::addUniquePath(folders, folder);
    return folders;
}

void InstrumentLibrary::tidyAfterCrashes()
{
    // Only things over a day old are touched, so a replace or import still running in another
    // process keeps its files.
    const auto dayAgo = juce::Time::getCurrentTime() - juce::RelativeTime::days(1);
    const auto old = [&](const juce::File& f) { return f.getLastModificationTime() < dayAgo; };

    // Temporary files of a replace that a crash cut short: only our own name form, in our own folders.
    auto folders = getStorageFolders();
    // The data folder goes first, since the shared files are replaced there too.
    folders.insert(0, getDataFolder());
    for (const auto& folder : folders)
        for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, ".*.tmp"))
            if (isReplaceTemporaryFileName(file.getFileName()) && !file.isSymbolicLink() && old(file))
                file.deleteFile();

    // Import folders no entry uses, left by an import a crash cut short. Only judged against a catalogue
    // read whole: with a missing or damaged file every folder would look unused.
    std::vector<juce::String> paths;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (!libraryReadFine || libraryFileBlocked)
            return;
        for (const auto& entry : mine.libraries)
            paths.push_back(entry.storedFilePath);
    }
    for (const auto& root : getStorageFolders())
    {
        if (!root.isDirectory())
            continue;
        for (const auto& folder : root.findChildFiles(juce::File::findDirectories, false))
        {
            if (!isImportFolderName(folder.getFileName()) || folder.isSymbolicLink() || !old(folder))
                continue;
            // The trailing separator keeps folder "abc" from matching a path under "abcd".
            const auto prefix = folder.getFullPathName() + "/";
            const auto used = std::any_of(paths.begin(), paths.end(),
                                          [&](const juce::String& path) { return path.startsWith(prefix); });
            // The root is passed as the only folder deletion may happen in.
            if (!used && deleteImportedLibraryPayload(folder, juce::Array<juce::File>{root}))
                appendDebugLog("Removed an import folder no library entry uses: " + folder.getFullPathName());
        }
    }
}

void InstrumentLibrary::recordInterruptedImports(const juce::StringArray& fileNames)
{
    // An empty list writes nothing.
    if (fileNames.isEmpty())
        return;
    const LibraryFileLock lock(getDataFolder());
    const auto file = getDataFolder().getChildFile(interruptedImportsFileName);
    auto names = readLines(file);
    // Names are appended, duplicates included.
    names.addArray(fileNames);
    replaceFileAtomically(file, linesText(names));
}

juce::StringArray InstrumentLibrary::takeInterruptedImports()
{
    const auto file = getDataFolder().getChildFile(interruptedImportsFileName);
    // A missing file returns nothing without taking the lock; otherwise the list is read and
    // deleted under it, so each name is taken once.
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
    // A deep copy, so the caller's edits do not reach the shared tree.
    return soundPresets.createCopy();
}

juce::ValueTree InstrumentLibrary::findSoundPreset(const juce::String& key) const
{
    const std::lock_guard<std::mutex> guard(mutex);
    // When several children share the key, the last one is returned, as a copy.
    const auto found = lastChildWithKey(soundPresets, key);
    return found.isValid() ? found.createCopy() : juce::ValueTree();
}

void InstrumentLibrary::putSoundPreset(const juce::ValueTree& entry)
{
    const auto key = soundPresetKey(entry);
    {
        const std::lock_guard<std::mutex> guard(mutex);
        int position = -1;
        // All children with the key are removed; walking down leaves `position` at the lowest
        // index removed. For [k, x, k] it becomes 0 and the result is [new, x]; with no match -1
        // appends.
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
        // Walks down so removals do not shift the children still to be checked; memory only, like
        // putSoundPreset.
        for (int i = soundPresets.getNumChildren(); --i >= 0;)
            if (soundPresetKey(soundPresets.getChild(i)) == key)
                soundPresets.removeChild(i, nullptr);
    }
    notifyListeners();
}

bool InstrumentLibrary::mergeSoundPresets(const juce::ValueTree& tree, juce::String& error)
{
    // Asked of the file as it is now (see mergeCatalogue).
    const bool ok = changeSoundPresets(
        [&](juce::ValueTree& presets)
        {
            std::set<juce::String> keys;
            // Keys already in the merged tree; their entries are never overwritten.
            for (const auto& child : presets)
                keys.insert(soundPresetKey(child));
            bool added = false;
            for (const auto& child : tree)
                if (keys.insert(soundPresetKey(child)).second)
                {
                    presets.appendChild(child.createCopy(), nullptr);
                    added = true;
                }
            return added;
        },
        error);
    // As in mergeCatalogue: nothing to add and no error counts as success.
    return ok || error.isEmpty();
}

// Joins a status text and a write error into one sentence: "Renamed." with "Could not save x."
// gives "Renamed, but could not save x.".
juce::String appendWriteFailure(const juce::String& text, const juce::String& error)
{
    // With no error the text is returned unchanged.
    if (error.isEmpty())
        return text;
    auto lead = text.trimEnd();
    if (lead.endsWithChar('.'))
        lead = lead.dropLastCharacters(1);
    // With only whitespace or a lone full stop as text, the error is returned unchanged.
    if (lead.isEmpty())
        return error;
    // The error's first letter is lowered so it reads on from "but".
    return lead + ", but " + error.substring(0, 1).toLowerCase() + error.substring(1);
}
