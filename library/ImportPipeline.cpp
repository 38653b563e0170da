#include "library/ImportPipeline.h"

#include <juce_cryptography/juce_cryptography.h>

#include "core/DebugLog.h"
#include "library/AppDataPaths.h"
#include "library/LibraryCatalogue.h"
#include "library/LibraryFiles.h"
#include "sfz/SfzParser.h"

#include <climits>
#include <sys/stat.h>
#include <cstring>
#include <cstdlib>

namespace
{
// The path with symbolic links and ".." resolved, or empty when the file does not exist.
juce::String resolvedPath(const juce::File& file)
{
    char* resolved = ::realpath(file.getFullPathName().toRawUTF8(), nullptr);
    if (resolved == nullptr)
        return {};
    juce::String path = juce::String::fromUTF8(resolved);
    std::free(resolved);
    return path;
}

// What tells one version of a source file from the next while it is copied.
struct SourceVersion
{
    bool ok = false;
    bool regular = false; // a pipe has no versions to compare, and cannot be read twice
    juce::int64 size = 0, modifiedNs = 0, changedNs = 0, inode = 0;

    bool operator==(const SourceVersion& other) const
    {
        return ok && other.ok && size == other.size && modifiedNs == other.modifiedNs &&
               changedNs == other.changedNs && inode == other.inode;
    }
};

SourceVersion versionOf(const juce::File& file)
{
    struct stat info
    {
    };
    SourceVersion version;
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return version;
    version.ok = true;
    version.regular = S_ISREG(info.st_mode);
    version.size = (juce::int64)info.st_size;
    version.modifiedNs = (juce::int64)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    version.changedNs = (juce::int64)info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec;
    version.inode = (juce::int64)info.st_ino;
    return version;
}

enum class CopyResult
{
    copied,
    changed, // the source was rewritten meanwhile: the copy mixes versions
    failed,
    cancelled
};

// Copies in chunks so that a large sample set reports progress and can be stopped part way. The source's
// size, times and inode before and after tell whether the copy holds one version of it. `reason` says why
// a copy failed, as the system put it.
CopyResult copyFileInChunks(const juce::File& from, const juce::File& to, juce::int64& copied, juce::int64 total,
                            const ImportProgress& progress, const std::atomic<bool>& cancel, juce::String& reason)
{
    const auto before = versionOf(from);
    juce::FileInputStream in(from);
    if (!in.openedOk())
    {
        reason = "could not read " + from.getFileName() + " (" + in.getStatus().getErrorMessage() + ")";
        return CopyResult::failed;
    }
    to.deleteFile();
    juce::FileOutputStream out(to);
    if (!out.openedOk())
    {
        reason = "could not write " + to.getFullPathName() + " (" + out.getStatus().getErrorMessage() + ")";
        return CopyResult::failed;
    }
    juce::HeapBlock<char> buffer(1 << 20);
    juce::int64 copiedHere = 0;
    for (;;)
    {
        if (cancel.load())
            return CopyResult::cancelled;
        const int read = in.read(buffer.get(), 1 << 20);
        if (read < 0)
        {
            reason = "could not read " + from.getFileName();
            return CopyResult::failed;
        }
        if (read == 0)
            break;
        if (!out.write(buffer.get(), (size_t)read))
        {
            reason = "could not write " + to.getFullPathName() + " (" + out.getStatus().getErrorMessage() + ")";
            return CopyResult::failed;
        }
        copied += read;
        copiedHere += read;
        if (progress)
            progress(copied, total);
    }
    out.flush();
    if (!out.getStatus().wasOk())
    {
        reason = "could not write " + to.getFullPathName() + " (" + out.getStatus().getErrorMessage() + ")";
        return CopyResult::failed;
    }
    if (!before.regular)
        return CopyResult::copied;
    const auto after = versionOf(from);
    return before == after && copiedHere == after.size ? CopyResult::copied : CopyResult::changed;
}

// Copies one file, again when its source was rewritten meanwhile, a few times before giving up.
CopyResult copyOneVersion(const juce::File& from, const juce::File& to, juce::int64& copied, juce::int64 total,
                          const ImportProgress& progress, const std::atomic<bool>& cancel, juce::String& reason)
{
    constexpr int attempts = 3;
    for (int attempt = 0;; ++attempt)
    {
        const auto start = copied;
        const auto result = copyFileInChunks(from, to, copied, total, progress, cancel, reason);
        if (result != CopyResult::changed || attempt + 1 == attempts)
            return result;
        copied = start;
        juce::Thread::sleep(100 * (attempt + 1)); // let the writer finish
    }
}
// Inside an import folder: the folder of the source its paths start from (the common folder of the first
// program imported into it), so that later programs of the same library can join it.
constexpr const char* sourceNoteName = ".imported-from";

bool sameContents(const juce::File& a, const juce::File& b)
{
    if (a.getSize() != b.getSize())
        return false;
    juce::FileInputStream first(a), second(b);
    if (!first.openedOk() || !second.openedOk())
        return false;
    constexpr int chunk = 1 << 16;
    juce::HeapBlock<char> x(chunk), y(chunk);
    for (;;)
    {
        const int readFirst = first.read(x.get(), chunk), readSecond = second.read(y.get(), chunk);
        if (readFirst != readSecond || readFirst < 0)
            return false;
        if (readFirst == 0)
            return true;
        if (std::memcmp(x.get(), y.get(), (size_t)readFirst) != 0)
            return false;
    }
}

// The import folder directly inside `storage` that holds `file`, or none.
juce::File importFolderHolding(const juce::File& file, const juce::File& storage)
{
    if (!AppDataPaths::isInsideFolder(file, storage))
        return {};
    auto top = file;
    while (top.getParentDirectory() != storage)
        top = top.getParentDirectory();
    return top.isDirectory() && !top.isSymbolicLink() && isImportFolderName(top.getFileName()) ? top
                                                                                               : juce::File();
}

// An import folder of an earlier program of the same library: its source folder holds every file this
// program needs, and each of them is either missing there or the same file. `root` is that source folder.
juce::File findSharedImportFolder(const ImportRequest& request, const std::vector<juce::File>& required,
                                  juce::File& root)
{
    // A bank is one file: there is nothing to share.
    if (!request.source.hasFileExtension("sfz"))
        return {};
    const auto common = findCommonImportFolder(required);
    juce::Array<juce::File> seen;
    for (const auto& existing : request.existingEntries)
    {
        const auto folder = importFolderHolding(existing.second, request.storageFolder);
        if (folder == juce::File() || seen.contains(folder))
            continue;
        seen.add(folder);
        const auto source = folder.getChildFile(sourceNoteName).loadFileAsString().trim();
        if (!juce::File::isAbsolutePath(source))
            continue;
        const juce::File sourceFolder(source);
        if (common != sourceFolder && !common.isAChildOf(sourceFolder))
            continue;
        const bool fits = std::all_of(required.begin(), required.end(),
                                      [&](const juce::File& file)
                                      {
                                          const auto there =
                                              folder.getChildFile(importRelativePath(file, sourceFolder));
                                          return AppDataPaths::isInsideFolder(there, folder) &&
                                                 (!there.exists() || sameContents(file, there));
                                      });
        if (fits)
        {
            root = sourceFolder;
            return folder;
        }
    }
    return {};
}
} // namespace

bool isImportFolderName(const juce::String& name)
{
    if (name.length() < 34 || name[32] != '_')
        return false;
    return name.substring(0, 32).containsOnly("0123456789abcdef");
}

bool hasImportableExtension(const juce::File& file)
{
    const auto extension = file.getFileExtension();
    return extension.equalsIgnoreCase(".sf2") || extension.equalsIgnoreCase(".sf3") ||
           extension.equalsIgnoreCase(".sfz");
}

juce::String sanitiseImportBaseName(const juce::String& name)
{
    const auto replaced = name.replaceCharacters("\\/?:*\"<>|", "---------");
    const auto kept =
        replaced.retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_ .");
    return kept.isEmpty() ? juce::String("ImportedInstrument") : kept;
}

bool collectRequiredImportFiles(const juce::File& source, std::vector<juce::File>& files, juce::String& error)
{
    const ScopedDebugTimer timer("collectRequiredFiles " + source.getFullPathName());
    files.clear();
    if (!source.existsAsFile())
    {
        error = "The selected instrument file does not exist.";
        return false;
    }
    const auto extension = source.getFileExtension();
    if (extension.equalsIgnoreCase(".sf2") || extension.equalsIgnoreCase(".sf3"))
    {
        files.push_back(source);
        return true;
    }
    if (extension.equalsIgnoreCase(".sfz"))
    {
        ParsedSfzDocument document;
        if (!parseSfzFile(source, document, error))
            return false;
        files = document.requiredFiles;
        return true;
    }
    error = "Only .sf2, .sf3 and .sfz files are supported.";
    return false;
}

juce::File findCommonImportFolder(const std::vector<juce::File>& files)
{
    if (files.empty())
        return {};
    auto common = files.front().getParentDirectory();
    for (const auto& file : files)
    {
        const auto folder = file.getParentDirectory();
        while (!(folder == common || AppDataPaths::isInsideFolder(folder, common)))
        {
            const auto parent = common.getParentDirectory();
            if (parent == common)
                return common;
            common = parent;
        }
    }
    return common;
}

juce::String importRelativePath(const juce::File& file, const juce::File& common)
{
    auto relative = file.getRelativePathFrom(common).replaceCharacter('\\', '/');
    while (relative.startsWith("./"))
        relative = relative.substring(2);
    if (relative.isEmpty() || relative.startsWith("../") || relative == "..")
        return file.getFileName();
    return relative;
}

bool deleteImportedLibraryPayload(const juce::File& payload, const juce::Array<juce::File>& managedRoots,
                                  const juce::StringArray& pathsInUse)
{
    if (!payload.exists() && !payload.isSymbolicLink())
        return false;
    // A link planted in the storage folder goes, never what it points at.
    const bool isLink = payload.isSymbolicLink();
    const auto base = resolvedPath(isLink ? payload.getParentDirectory() : payload);
    if (base.isEmpty())
        return false;
    const auto target = isLink ? base.trimCharactersAtEnd("/") + "/" + payload.getFileName() : base;
    if (target == "/")
        return false;
    const juce::File resolved(target);

    for (const auto& root : managedRoots)
    {
        const auto rootPath = resolvedPath(root);
        if (rootPath.isEmpty())
            continue;
        const juce::File resolvedRoot(rootPath);
        if (!AppDataPaths::isInsideFolder(resolved, resolvedRoot))
            continue;

        // The folder directly inside the root that holds the payload: the per-import folder.
        auto top = resolved;
        while (top.getParentDirectory() != resolvedRoot)
            top = top.getParentDirectory();
        // Only a folder of the library's own name form: a file outside one (loose in the root, or in a
        // folder of the user's) was not made by an import.
        if (!top.isDirectory() || top.isSymbolicLink() || !isImportFolderName(top.getFileName()))
            return false;
        if (resolved.isDirectory() && !isLink && resolved != top)
            return false;
        // Another entry (a second entry for the same file, say) still uses it.
        for (const auto& path : pathsInUse)
        {
            const juce::File used(path);
            const juce::File usedFolder(resolvedPath(used.getParentDirectory()));
            if (AppDataPaths::isInsideFolder(used, top) || usedFolder == top ||
                AppDataPaths::isInsideFolder(usedFolder, top))
                return false;
        }
        return top.deleteRecursively(false);
    }
    return false;
}

bool deleteImportedProgram(const juce::File& payload, const juce::Array<juce::File>& managedRoots,
                           const juce::StringArray& pathsInUse)
{
    juce::File folder;
    for (const auto& root : managedRoots)
        if (folder == juce::File())
            folder = importFolderHolding(payload, root);
    juce::StringArray others;
    for (const auto& path : pathsInUse)
        if (folder != juce::File() && juce::File::isAbsolutePath(path) && juce::File(path).isAChildOf(folder))
            others.add(path);
    if (others.isEmpty() || others.contains(payload.getFullPathName()))
        return deleteImportedLibraryPayload(payload, managedRoots, pathsInUse);

    // Other programs of the same library stay: only what this one alone needs goes. Should any program's
    // files not be known (its text unreadable), nothing goes.
    std::vector<juce::File> mine, needed, theirs;
    juce::String error;
    if (!collectRequiredImportFiles(payload, mine, error))
        return false;
    for (const auto& path : others)
    {
        if (!collectRequiredImportFiles(juce::File(path), theirs, error))
            return false;
        needed.insert(needed.end(), theirs.begin(), theirs.end());
    }
    // Judged on resolved paths: a link planted inside the folder never leads a deletion outside it.
    const juce::File realFolder(resolvedPath(folder));
    bool deleted = false;
    for (const auto& file : mine)
        if (!file.isSymbolicLink() && std::find(needed.begin(), needed.end(), file) == needed.end() &&
            realFolder != juce::File() && juce::File(resolvedPath(file)).isAChildOf(realFolder))
            deleted = file.deleteFile() || deleted;
    return deleted;
}

juce::String findEntryWithSameContents(const juce::File& source,
                                       const std::vector<std::pair<juce::String, juce::File>>& entries)
{
    const auto size = source.getSize();
    juce::String sourceDigest;
    for (const auto& [identifier, stored] : entries)
    {
        // Sizes first: a digest is read only for a file that could be the same.
        if (!stored.existsAsFile() || stored.getSize() != size ||
            !stored.getFileExtension().equalsIgnoreCase(source.getFileExtension()))
            continue;
        if (sourceDigest.isEmpty())
            sourceDigest = juce::SHA256(source).toHexString();
        if (juce::SHA256(stored).toHexString() == sourceDigest)
            return identifier;
    }
    return {};
}

void removeImportLeftovers(const ImportOutcome& outcome, const juce::File& storageFolder)
{
    if (outcome.importFolder != juce::File())
        deleteImportedLibraryPayload(outcome.importFolder, juce::Array<juce::File>{storageFolder});
    // A shared folder stays with what earlier programs put there.
    for (const auto& file : outcome.addedFiles)
        if (!file.isSymbolicLink() && AppDataPaths::isInsideFolder(file, storageFolder))
            file.deleteFile();
}

namespace
{
// Reads the presets of the staged main file; on failure the outcome's error says why.
ImportOutcome& scanStagedImport(const ImportRequest& request, ImportOutcome& outcome)
{
    juce::String scanError;
    outcome.succeeded =
        SoundFontEngine::scanSoundFontPresets(outcome.stagedMainFile, outcome.presets, scanError);
    if (outcome.succeeded)
        return outcome;
    // A SoundFont is a RIFF file of form "sfbk": without that, the file only carries the name.
    char header[12] = {};
    juce::FileInputStream in(outcome.stagedMainFile);
    const bool soundFont = in.openedOk() && in.read(header, 12) == 12 &&
                           std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "sfbk", 4) == 0;
    outcome.error = !soundFont && outcome.stagedMainFile.hasFileExtension("sf2")
                        ? request.source.getFileName() + " is not a SoundFont or SFZ file."
                        : scanError;
    return outcome;
}
} // namespace

ImportOutcome stageAndScanImport(const ImportRequest& request, const ImportProgress& progress,
                                 const std::atomic<bool>& cancel)
{
    ImportOutcome outcome;
    if (request.source.existsAsFile())
    {
        outcome.duplicateOf = findEntryWithSameContents(request.source, request.existingEntries);
        if (outcome.duplicateOf.isNotEmpty())
            return outcome;
    }
    if (request.useInPlace)
    {
        // The user's own file stays where it is; the entry names it, and a removal never deletes it.
        outcome.stagedMainFile = request.source;
        return scanStagedImport(request, outcome);
    }
    std::vector<juce::File> required;
    if (!collectRequiredImportFiles(request.source, required, outcome.error))
        return outcome;

    juce::File root;
    auto folder = findSharedImportFolder(request, required, root);
    const bool shared = folder != juce::File();
    juce::String reason;
    if (!shared)
    {
        root = findCommonImportFolder(required);
        folder = request.storageFolder.getChildFile(
            request.folderId + "_" + sanitiseImportBaseName(request.source.getFileNameWithoutExtension()));
        if (!ensureFolderExists(folder, &reason))
        {
            outcome.error = "Could not create a local folder for the imported instrument in " +
                            request.storageFolder.getFullPathName() + ": " + reason + ".";
            return outcome;
        }
        outcome.importFolder = folder;
    }
    const auto fail = [&](const juce::String& text)
    {
        removeImportLeftovers(outcome, request.storageFolder);
        outcome.cancelled = cancel.load();
        outcome.error = text;
        outcome.succeeded = false;
        return outcome;
    };
    // Only the programs of an SFZ library share; a bank's folder is its own.
    const bool sfz = request.source.hasFileExtension("sfz");
    if (!shared && sfz && !replaceFileAtomically(folder.getChildFile(sourceNoteName), root.getFullPathName()))
        return fail("Could not copy the imported instrument files into the local library.");

    juce::int64 total = 0, copied = 0;
    for (const auto& file : required)
        total += file.getSize();

    for (const auto& file : required)
    {
        const auto destination = folder.getChildFile(importRelativePath(file, root));
        // A reference such as "a/../../x" may not climb out of the import folder.
        if (!AppDataPaths::isInsideFolder(destination, folder))
            return fail("Could not copy the imported instrument files into the local library.");
        const auto destinationFolder = destination.getParentDirectory();
        if (!ensureFolderExists(destinationFolder, &reason))
            return fail("Could not create the imported instrument folder structure: " + reason + ".");
        if (shared && destination.existsAsFile())
        {
            // Stored once for every program of the library (found the same when the folder was chosen).
            copied += file.getSize();
            if (progress)
                progress(copied, total);
        }
        else if (destination != file)
        {
            if (!file.existsAsFile())
                return fail("Could not copy the imported instrument files into the local library: " +
                            file.getFullPathName() + " is missing.");
            if (shared)
                outcome.addedFiles.push_back(destination);
            switch (copyOneVersion(file, destination, copied, total, progress, cancel, reason))
            {
                case CopyResult::copied:
                    break;
                case CopyResult::cancelled:
                    return fail("The import was stopped.");
                case CopyResult::changed:
                    return fail(file.getFileName() +
                                " kept changing while it was copied, so the copy would mix two versions of it. Import "
                                "it again once it is saved.");
                case CopyResult::failed:
                    return fail("Could not copy the imported instrument files into the local library: " + reason + ".");
            }
        }
        if (file == request.source)
            outcome.stagedMainFile = destination;
    }
    if (cancel.load())
        return fail("The import was stopped.");
    if (!outcome.stagedMainFile.existsAsFile())
        return fail("The imported instrument could not be staged into the local library.");
    if (!scanStagedImport(request, outcome).succeeded)
        return fail(outcome.error);
    return outcome;
}

ImportWorker::~ImportWorker()
{
    cancelAndWait();
}

bool ImportWorker::start(ImportRequest request, ImportProgress progress,
                         std::function<void(ImportOutcome)> finished)
{
    if (busy.exchange(true))
        return false;
    if (thread.joinable())
        thread.join();
    cancel = false;
    thread = std::thread(
        [this, request = std::move(request), progress = std::move(progress), finished = std::move(finished)]
        {
            ImportOutcome outcome;
            // Whatever the dropped file holds, the import ends in an outcome, never in an exception here.
            try
            {
                outcome = stageAndScanImport(request, progress, cancel);
            }
            catch (const std::bad_alloc&)
            {
                outcome = ImportOutcome();
                outcome.error = request.source.getFileName() + " is too large to load.";
            }
            catch (const std::exception& failure)
            {
                outcome = ImportOutcome();
                outcome.error = "Could not import " + request.source.getFileName() + " (" + failure.what() + ").";
            }
            busy = false;
            if (finished)
                finished(std::move(outcome));
        });
    return true;
}

void ImportWorker::cancelAndWait()
{
    cancel = true;
    if (thread.joinable())
        thread.join();
    busy = false;
}
