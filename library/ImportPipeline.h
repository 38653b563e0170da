#pragma once

#include "engine/SoundFontEngine.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The file work of importing one instrument: which files it needs, where they go inside the library
// storage folder, copying them there and scanning the copy. Nothing here touches the catalogue.

// True when the path names a ".sf2", ".sf3" or ".sfz" file by its extension (case ignored; existence not checked).
bool hasImportableExtension(const juce::File& file);

// The folder-name form of an instrument name: path and shell-hostile characters become "-", anything
// outside plain ASCII letters, digits and "-_ ." is dropped; "ImportedInstrument" when nothing is left.
juce::String sanitiseImportBaseName(const juce::String& name);

// The main file and everything it needs (for an SFZ: its includes and samples), each once, in order of
// first use. False with a user-readable error.
bool collectRequiredImportFiles(const juce::File& source, std::vector<juce::File>& files,
                                juce::String& error);

// The deepest folder holding every file, walked up from the first file's folder; stops at the root.
juce::File findCommonImportFolder(const std::vector<juce::File>& files);

// Where `file` goes inside the import folder: its path below `common` with forward slashes, or its
// name alone when it does not lie below `common`.
juce::String importRelativePath(const juce::File& file, const juce::File& common);

// The name form of an import folder: 32 lower-case hex digits, "_", a name.
bool isImportFolderName(const juce::String& name);

// Deletes what an imported library left in a managed storage root: the import folder holding the
// payload (a direct child of the root named like an import folder), unless one of `pathsInUse` (the
// stored files of the entries that remain) lies in it. Paths are resolved first (symbolic links, ".."),
// so nothing outside a root, no root itself, no folder the import did not make and no file outside an
// import folder is ever deleted; a link goes as a link. True when something was deleted.
bool deleteImportedLibraryPayload(const juce::File& payload, const juce::Array<juce::File>& managedRoots,
                                  const juce::StringArray& pathsInUse = {});

// Deletes what a removed program left: when other programs in `pathsInUse` share its import folder (the
// programs of one SFZ library), only the files it alone needs; otherwise as deleteImportedLibraryPayload.
// True when something was deleted.
bool deleteImportedProgram(const juce::File& payload, const juce::Array<juce::File>& managedRoots,
                           const juce::StringArray& pathsInUse);

struct ImportRequest
{
    juce::File source;
    juce::File storageFolder; // exists
    juce::String folderId;    // 32 hex digits, names the import folder
    // The library's imported entries (identifier, stored main file): a source with the same contents as
    // one of them is not copied again, and another program of a library imported before joins its folder.
    std::vector<std::pair<juce::String, juce::File>> existingEntries;
    // Nothing is copied: the entry names the source file where it is (a big bank the user keeps elsewhere).
    bool useInPlace = false;
};

struct ImportOutcome
{
    bool succeeded = false;
    bool cancelled = false;
    juce::String error;
    juce::File importFolder; // set once created; removed again unless the import succeeded
    // Set instead of importFolder when the files joined the folder of a library imported before: the
    // files this import added there, removed again unless it succeeded.
    std::vector<juce::File> addedFiles;
    juce::File stagedMainFile;
    std::vector<SoundFontEngine::PresetInfo> presets;
    // Set instead of anything else when the source is already in the library: that entry's identifier.
    juce::String duplicateOf;
};

// Deletes what an import made, once nothing uses it: its own folder, or the files it added to a shared one.
void removeImportLeftovers(const ImportOutcome& outcome, const juce::File& storageFolder);

// The identifier of the first entry whose stored file has the same contents as `source` (same extension,
// size and SHA-256), or empty.
juce::String findEntryWithSameContents(const juce::File& source,
                                       const std::vector<std::pair<juce::String, juce::File>>& entries);

// Bytes copied so far out of the total of an import.
using ImportProgress = std::function<void(juce::int64 copied, juce::int64 total)>;

// Collects, stages and scans one instrument. The files of one SFZ library are stored once: a program whose
// files all lie in the source folder of an import folder made before (each file there either missing or
// the same) joins that folder, copying only what is missing. On any failure, or when `cancel` is raised,
// the import folder it made (or the files it added to a shared one) is deleted again.
ImportOutcome stageAndScanImport(const ImportRequest& request, const ImportProgress& progress,
                                 const std::atomic<bool>& cancel);

// Runs one stageAndScanImport at a time on a thread of its own, so a large bank never blocks the caller.
// The callbacks run on that thread. Destruction cancels the import in flight and waits for it.
class ImportWorker
{
  public:
    ImportWorker() = default;
    ~ImportWorker();

    // False while an import is still running.
    bool start(ImportRequest request, ImportProgress progress, std::function<void(ImportOutcome)> finished);
    // Stops the import in flight (its partial folder is removed) and waits for the thread.
    void cancelAndWait();
    bool isBusy() const { return busy.load(); }

  private:
    std::thread thread;
    std::atomic<bool> cancel{false};
    std::atomic<bool> busy{false};

    JUCE_DECLARE_NON_COPYABLE(ImportWorker)
};
