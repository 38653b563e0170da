#pragma once

#include "library/LibraryCatalogue.h"
#include "library/LibraryFiles.h"
#include "library/LibraryMerge.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The instrument library of this process: the catalogue, favourites, hidden starter names, the default
// library and the sound presets, shared by every plug-in instance in the process (hold it through a
// juce::SharedResourcePointer<InstrumentLibrary>). Its files are shared with other processes: every write
// takes the library file lock, re-reads the file, merges this process's changes into it entry by entry
// and replaces it atomically; a write that fails keeps the change in memory and tries again every few
// seconds, with the next change, and when the library goes (at exit). A file that cannot be read is moved
// aside, never written over.
//
// Thread-safe: one mutex guards the data and is never held while touching the disk; the file lock is
// taken before it. Listeners hear of every change, from whichever thread made it.
class InstrumentLibrary
{
  public:
    InstrumentLibrary();
    ~InstrumentLibrary();

    // `changed` runs on any thread after every change; it must not call back into the library
    // synchronously. The number returned ends it (removeChangeCallback), after which it is never called
    // again.
    int addChangeCallback(std::function<void()> changed);
    void removeChangeCallback(int watcher);

    // The first call reads the files, syncs the included instruments and starts the preset hydration;
    // later calls only pick up what other processes changed.
    void loadFromDisk();
    // Merges in what another process wrote since the files were last seen (their stamps tell, confirmed
    // by the contents when a stamp is too recent to be trusted). True when something changed.
    bool refreshFromDiskIfChanged();

    // Writes what failed to be written before; true when nothing is left pending.
    bool writePendingChanges();
    // How often failed writes are tried again (default 5 s).
    static void setRetryIntervalForTesting(int milliseconds);

    static juce::File getDataFolder();
    // Where imports go unless the user chose another folder.
    static juce::File getDefaultStorageFolder();
    static juce::File getLibraryStateFile();
    static juce::File getSoundPresetsFile();

    // Catalogue
    std::vector<ImportedSoundFont> getLibraries() const;
    int getLibraryCount() const;
    bool getLibrary(int index, ImportedSoundFont& library) const;
    // Index of the entry with this key (libraryEntryKey) or stored path; -1 when there is none.
    int indexOfKey(const juce::String& key) const;
    int indexOfStoredPath(const juce::String& path) const;
    std::vector<FavoriteInstrument> getFavorites() const;
    bool hasHiddenIncludedLibraries() const;
    juce::StringArray loadHiddenIncludedLibraryNames() const;

    // Changes. Each writes its file; false with `error` (a sentence for the status line) when the write
    // failed, in which case the change stays in memory and goes out with the next write.
    bool saveLibraryState(juce::String& error);
    int addLibrary(const ImportedSoundFont& library, juce::String& error); // returns its index
    // Adds the entries and favourites this library lacks; never removes one.
    bool mergeCatalogue(const std::vector<ImportedSoundFont>& libraries, const std::vector<FavoriteInstrument>& favorites,
                        juce::String& error);
    bool renameLibrary(const juce::String& key, const juce::String& name, juce::String& error);
    // Removes the entry and its favourites; false with an empty error when there was no such entry.
    bool removeLibrary(const juce::String& key, juce::String& error);
    bool hideIncludedLibrary(const juce::String& fileName, juce::String& error);
    bool restoreStarterSounds(juce::String& error);
    bool isFavorite(const juce::String& identifier, int bank, int program) const;
    // Adds or removes; `added` says which.
    bool toggleFavorite(const juce::String& identifier, int bank, int program, bool& added, juce::String& error);
    // True when the catalogue changed.
    bool syncIncludedLibrariesFromDisk();

    juce::String getDefaultLibraryIdentifier() const;
    // Whether imports use the chosen files where they are instead of copying them into the storage folder
    // (a big bank the user keeps elsewhere). Copying is the default.
    bool importsUseFilesInPlace() const;
    bool setImportsUseFilesInPlace(bool inPlace, juce::String& error);
    // An empty identifier clears the default.
    bool setDefaultLibraryIdentifier(const juce::String& identifier, juce::String& error);

    // Preset catalogue
    bool ensurePresetsLoaded(int index, ImportedSoundFont& library, juce::String& error);
    void startBackgroundHydration();
    bool isHydrating() const { return hydrationInProgress.load(); }

    // Storage folders the user chose (in a window of this process, or listed in storage_folders.txt
    // since an earlier one): the only folders besides the default ones where imports go and removals
    // may delete. A folder named by a project is not one of them until the user chooses it.
    void rememberStorageFolder(const juce::File& folder);
    juce::Array<juce::File> getRememberedStorageFolders() const;
    bool isRememberedStorageFolder(const juce::File& folder) const;
    // The default storage folder, the earlier version's, then the remembered ones.
    juce::Array<juce::File> getStorageFolders() const;

    // Imports stopped before they finished (the plug-in was unloaded): kept on disk until a window shows them.
    void recordInterruptedImports(const juce::StringArray& fileNames);
    juce::StringArray takeInterruptedImports();

    // Sound presets (the `SoundPresets` tree of sound_presets.xml)
    juce::ValueTree getSoundPresetTree() const;
    // A copy of the entry with this soundPresetKey (the last one), or an invalid tree.
    juce::ValueTree findSoundPreset(const juce::String& key) const;
    // Replaces the entries with the entry's key by the entry (appended when new), in memory.
    void putSoundPreset(const juce::ValueTree& entry);
    void removeSoundPreset(const juce::String& key);
    bool saveSoundPresets(juce::String& error);
    // Adds the entries of a saved `SoundPresets` tree this library lacks, and writes them.
    bool mergeSoundPresets(const juce::ValueTree& tree, juce::String& error);

    // Something every window should show (a file moved aside, a background write that failed), with a
    // serial number that grows with every new notice.
    juce::String getNotice(int& serial) const;
    int getNoticeSerial() const;

  private:
    // Takes the file lock, brings this process's copy up to date with the file, applies `change` to it
    // under the mutex and writes the result. `change` returns false when it changed nothing; then nothing
    // is written (unless an earlier write is pending) and the result is false with an empty error.
    // Without the file lock the change is kept in memory and the error says so.
    bool changeLibraryState(const std::function<bool(LibraryStateData&)>& change, juce::String& error);
    bool changeSoundPresets(const std::function<bool(juce::ValueTree&)>& change, juce::String& error);
    // Both of the above: `apply` runs under the mutex after the merge.
    bool changeSharedFile(void (InstrumentLibrary::*merge)(bool&), bool (InstrumentLibrary::*write)(juce::String&),
                          bool InstrumentLibrary::*pendingFlag, const std::function<bool()>& apply, juce::String& error);
    void markPending(bool InstrumentLibrary::*flag);
    void retryPendingWrites();
    // Start-up: temporary files and unused import folders a crash left, older than a day.
    void tidyAfterCrashes();
    void notifyListeners();
    void postNotice(const juce::String& text);
    // Reads library_state.xml under the file lock and merges it into this process's copy; moves an
    // unreadable file aside and writes back what was salvaged. Caller holds the file lock.
    void mergeLibraryFileLocked(bool& changed);
    void mergeSoundPresetFileLocked(bool& changed);
    bool writeLibraryStateLocked(juce::String& error);
    bool writeSoundPresetsLocked(juce::String& error);
    void hydrateInBackground();

    mutable std::mutex mutex;
    LibraryStateData mine, base;
    juce::ValueTree soundPresets{"SoundPresets"}, soundPresetsBase{"SoundPresets"};
    juce::StringArray hiddenNames;
    FileStamp libraryStamp, soundPresetsStamp;
    // Digests of the bytes last read or written, to see through a racy stamp.
    std::optional<juce::uint64> libraryDigest, soundPresetsDigest;
    bool libraryFileBlocked = false, soundPresetsFileBlocked = false;
    bool libraryReadFine = false; // library_state.xml was there and read whole at the last merge
    LibraryTextWriter textWriter;
    // A failed write waits to be tried again; a reconciled library file, to be written with the next save.
    bool libraryPending = false, soundPresetsPending = false;
    juce::Array<juce::File> chosenStorageFolders;

    std::mutex retryMutex;
    std::condition_variable retryWake;
    std::thread retryThread;
    bool stopping = false;
    juce::String notice;
    int noticeSerial = 0;

    std::mutex loadMutex;
    bool loaded = false;

    std::mutex listenerMutex;
    std::vector<std::pair<int, std::function<void()>>> listeners;
    int lastWatcher = 0;

    std::atomic<bool> hydrationInProgress{false};
    std::mutex hydrationThreadMutex;
    std::thread hydrationThread;

    JUCE_DECLARE_NON_COPYABLE(InstrumentLibrary)
};

// A status text followed by why a file write failed (the change itself is kept): "Saved x, but <error>".
juce::String appendWriteFailure(const juce::String& text, const juce::String& error);
