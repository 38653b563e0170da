#include "library/ImportPipeline.h"

#include <juce_cryptography/juce_cryptography.h>

#include "core/DebugLog.h"
#include "library/AppDataPaths.h"
#include "sfz/SfzParser.h"

#include <climits>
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

bool isImportFolderName(const juce::String& name)
{
    if (name.length() < 34 || name[32] != '_')
        return false;
    return name.substring(0, 32).containsOnly("0123456789abcdef");
}

// Copies in chunks so that a large sample set reports progress and can be stopped part way.
bool copyFileInChunks(const juce::File& from, const juce::File& to, juce::int64& copied, juce::int64 total,
                      const ImportProgress& progress, const std::atomic<bool>& cancel)
{
    juce::FileInputStream in(from);
    if (!in.openedOk())
        return false;
    to.deleteFile();
    juce::FileOutputStream out(to);
    if (!out.openedOk())
        return false;
    juce::HeapBlock<char> buffer(1 << 20);
    for (;;)
    {
        if (cancel.load())
            return false;
        const int read = in.read(buffer.get(), 1 << 20);
        if (read < 0)
            return false;
        if (read == 0)
            break;
        if (!out.write(buffer.get(), (size_t)read))
            return false;
        copied += read;
        if (progress)
            progress(copied, total);
    }
    out.flush();
    return out.getStatus().wasOk();
}
} // namespace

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

bool deleteImportedLibraryPayload(const juce::File& payload, const juce::Array<juce::File>& managedRoots)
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
        const bool topIsImportFolder =
            top.isDirectory() && !top.isSymbolicLink() && isImportFolderName(top.getFileName());
        if (resolved.isDirectory() && !isLink)
            return topIsImportFolder && resolved.deleteRecursively(false);
        if (topIsImportFolder && top != resolved)
            return top.deleteRecursively(false);
        // A loose file directly in the root goes alone; one deeper down, in a folder the import did not
        // make, is none of ours.
        return top == resolved && resolved.deleteFile();
    }
    return false;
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
    std::vector<juce::File> required;
    if (!collectRequiredImportFiles(request.source, required, outcome.error))
        return outcome;

    const auto folder = request.storageFolder.getChildFile(
        request.folderId + "_" + sanitiseImportBaseName(request.source.getFileNameWithoutExtension()));
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
    {
        outcome.error = "Could not create a local folder for the imported instrument.";
        return outcome;
    }
    outcome.importFolder = folder;
    const auto fail = [&](const juce::String& text)
    {
        deleteImportedLibraryPayload(folder, juce::Array<juce::File>{request.storageFolder});
        outcome.cancelled = cancel.load();
        outcome.error = text;
        outcome.succeeded = false;
        return outcome;
    };

    juce::int64 total = 0, copied = 0;
    for (const auto& file : required)
        total += file.getSize();

    const auto common = findCommonImportFolder(required);
    for (const auto& file : required)
    {
        const auto destination = folder.getChildFile(importRelativePath(file, common));
        // A reference such as "a/../../x" may not climb out of the import folder.
        if (!AppDataPaths::isInsideFolder(destination, folder))
            return fail("Could not copy the imported instrument files into the local library.");
        const auto destinationFolder = destination.getParentDirectory();
        if (!destinationFolder.isDirectory() && !destinationFolder.createDirectory().wasOk())
            return fail("Could not create the imported instrument folder structure.");
        if (destination != file)
        {
            if (!file.existsAsFile() || !copyFileInChunks(file, destination, copied, total, progress, cancel))
                return fail("Could not copy the imported instrument files into the local library.");
        }
        if (file == request.source)
            outcome.stagedMainFile = destination;
    }
    if (cancel.load())
        return fail("The import was stopped.");
    if (!outcome.stagedMainFile.existsAsFile())
        return fail("The imported instrument could not be staged into the local library.");

    juce::String scanError;
    if (!SoundFontEngine::scanSoundFontPresets(outcome.stagedMainFile, outcome.presets, scanError))
    {
        // A SoundFont is a RIFF file of form "sfbk": without that, the file only carries the name.
        char header[12] = {};
        juce::FileInputStream in(outcome.stagedMainFile);
        const bool soundFont = in.openedOk() && in.read(header, 12) == 12 &&
                               std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "sfbk", 4) == 0;
        if (!soundFont && outcome.stagedMainFile.hasFileExtension("sf2"))
            return fail(request.source.getFileName() + " is not a SoundFont or SFZ file.");
        return fail(scanError);
    }
    outcome.succeeded = true;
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
