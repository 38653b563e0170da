/*
 * Works off queued instrument files one at a time. add filters the dropped paths into the pending
 * deque and posts an async update. handleAsyncUpdate then takes what the worker handed over under
 * handOverMutex (a finished outcome or the latest progress), and startNext launches the next item.
 * The worker's callbacks run on its thread and only write finishedOutcome or the progress fields
 * under the lock before triggering an update, so finish, fail and every hook call run on the
 * message thread. running and inFlight describe the one item in flight, and failures gathers
 * report lines until takeFailures empties it.
 */
#include "library/ImportQueue.h"

#include "library/InstrumentLibrary.h"
#include "library/LibraryFiles.h"

namespace
{
// Progress reaches the status line at most this often, so a large copy does not flood the message queue.
constexpr juce::uint32 progressIntervalMs = 100;

// Binary megabytes with one decimal: 5,242,880 bytes reads "5.0 MB".
juce::String megabytes(juce::int64 bytes)
{
    return juce::String((double)bytes / (1024.0 * 1024.0), 1) + " MB";
}
} // namespace

ImportQueue::ImportQueue(Hooks hooksToUse, InstrumentLibrary& libraryToUse)
    : hooks(std::move(hooksToUse)), library(libraryToUse)
{
}

ImportQueue::~ImportQueue()
{
    // Any update still posted is dropped, so handleAsyncUpdate never runs while the queue is being
    // torn down.
    cancelPendingUpdate();
    worker.cancelAndWait(); // a stopped copy removes its partial folder itself
    juce::StringArray notImported;
    {
        // The lock is taken as every other reader of finishedOutcome takes it; only a succeeded
        // outcome left a copy behind to delete.
        const std::lock_guard<std::mutex> guard(handOverMutex);
        // Finished but never entered into the catalogue: nobody will, so its copy goes too.
        if (finishedOutcome != nullptr && finishedOutcome->succeeded)
            removeImportLeftovers(*finishedOutcome, inFlightStorage);
    }
    // running stays true until finish runs, so an item whose outcome arrived but was never entered
    // is recorded as not imported too.
    if (running)
        notImported.add(inFlight.file.getFileName());
    for (const auto& item : pending)
        notImported.add(item.file.getFileName());
    if (!notImported.isEmpty())
    {
        appendDebugLog("Imports stopped by unloading: " + notImported.joinIntoString(", "));
        // The names come back through the library's takeInterruptedImports, which
        // InstanceLibrary::takeFailures turns into report lines.
        library.recordInterruptedImports(notImported);
    }
}

void ImportQueue::add(const juce::StringArray& paths)
{
    std::vector<juce::File> files;
    for (const auto& path : paths)
    {
        // A relative path resolves against the current working directory; an absolute one stands
        // as given.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
        // A folder whose name ends in an importable extension gets its own message; missing paths
        // and other folders are passed over silently.
        if (file.existsAsFile() && hasImportableExtension(file))
            files.push_back(file);
        else if (file.existsAsFile())
            // Named in the report rather than skipped without a word.
            failures.add(file.getFileName() + " is not a SoundFont or SFZ file.");
        else if (file.isDirectory() && hasImportableExtension(file))
            failures.add(file.getFileName() + " is a folder, not an instrument file: import the .sf2 or .sfz file "
                                              "itself.");
    }
    // Only the last file of one add call loads after import: for three files the flags are false,
    // false, true.
    for (size_t i = 0; i < files.size(); ++i)
        pending.push_back({files[i], i + 1 == files.size()});
    // With nothing queued the failures are reported at once, but only when idle, since startNext
    // calls queueChanged when the queue runs empty.
    if (!files.empty())
        triggerAsyncUpdate(); // the drop handler returns first
    else if (!failures.isEmpty() && !isBusy())
        hooks.queueChanged();
}

juce::StringArray ImportQueue::takeFailures()
{
    auto taken = failures;
    failures.clear();
    return taken;
}

// The outcome and progress are taken out under the lock and the lock released before finish or any
// hook runs, so the worker never waits on them. progressCopied goes back to -1 so each snapshot is
// shown once.
void ImportQueue::handleAsyncUpdate()
{
    std::unique_ptr<ImportOutcome> outcome;
    juce::int64 copied = -1, total = 0;
    {
        const std::lock_guard<std::mutex> guard(handOverMutex);
        outcome = std::move(finishedOutcome);
        copied = progressCopied;
        total = progressTotal;
        progressCopied = -1;
    }
    // A finished outcome takes precedence; progress read in the same pass for that item is
    // dropped.
    if (outcome != nullptr)
        finish(std::move(*outcome));
    else if (running && copied >= 0)
    {
        auto text = "Importing " + inFlight.file.getFileNameWithoutExtension() + "... ";
        // For 52,428,800 of 104,857,600 bytes the line reads "50% (50.0 MB of 100.0 MB)".
        if (total > 0 && copied <= total)
            text << (int)(100 * copied / total) << "% (" << megabytes(copied) << " of " << megabytes(total) << ")";
        else
            text << megabytes(copied) << " copied"; // a size not known in advance
        hooks.reportStatus(text);
    }
    // Called after every update, so the next pending item starts as soon as finish has cleared
    // running.
    startNext();
}

// Pops items until one starts on the worker or the deque is empty; an item failing a check goes to
// fail and the loop moves on. Files are checked again here because they may have moved since add
// queued them.
void ImportQueue::startNext()
{
    while (!running && !pending.empty())
    {
        const auto item = pending.front();
        pending.pop_front();
        // Times the whole item; fail, finish or an empty queue end it.
        itemTimer = std::make_unique<ScopedDebugTimer>("importSoundFont " + item.file.getFullPathName());

        if (!item.file.existsAsFile())
        {
            fail(item.file, item.file.getFullPathName() + " is no longer there.");
            continue;
        }
        if (!hasImportableExtension(item.file))
        {
            fail(item.file, "Only .sf2, .sf3 and .sfz files can be imported.");
            continue;
        }
        const auto storage = hooks.folderForImports();
        juce::String reason;
        // Another process importing at the same moment may create it first: that is no failure.
        if (!ensureFolderExists(storage, &reason))
        {
            fail(item.file, "Could not create the local instrument library folder " + storage.getFullPathName() +
                                ": " + reason + ".");
            continue;
        }

        inFlight = item;
        inFlightStorage = storage;
        running = true;
        hooks.reportStatus("Importing " + item.file.getFileNameWithoutExtension() + "...");

        // Runs on the worker thread. Calls within progressIntervalMs of the last shown one are
        // dropped unless copying is done: with lastProgressMs at 1000, a call at 1050 returns
        // early unless copied has reached total, so the final count always gets through.
        auto progress = [this](juce::int64 copiedBytes, juce::int64 totalBytes)
        {
            const auto now = juce::Time::getMillisecondCounter();
            const bool done = totalBytes > 0 && copiedBytes >= totalBytes;
            {
                const std::lock_guard<std::mutex> guard(handOverMutex);
                if (!done && now - lastProgressMs < progressIntervalMs)
                    return;
                lastProgressMs = now;
                progressCopied = copiedBytes;
                progressTotal = totalBytes;
            }
            triggerAsyncUpdate();
        };
        // Worker-thread half of the hand-over: parks the outcome for handleAsyncUpdate and wakes
        // the message thread.
        auto finished = [this](ImportOutcome outcome)
        {
            {
                const std::lock_guard<std::mutex> guard(handOverMutex);
                finishedOutcome = std::make_unique<ImportOutcome>(std::move(outcome));
            }
            triggerAsyncUpdate();
        };
        // A fresh Uuid names the import folder; the existing entries let the pipeline spot a
        // duplicate or join a library's folder.
        ImportRequest request{item.file, storage, juce::Uuid().toString(), {}};
        request.useInPlace = library.importsUseFilesInPlace();
        for (const auto& entry : library.getLibraries())
            request.existingEntries.emplace_back(entry.identifier, juce::File(entry.storedFilePath));
        // On false the item fails and the loop carries on with the next one.
        if (worker.start(std::move(request), std::move(progress), std::move(finished)))
            return;
        running = false;
        fail(item.file, "Could not copy the imported instrument files into the local library.");
    }
    // Only reached once nothing is running and nothing waits: the queue ran dry.
    if (!running && pending.empty())
    {
        itemTimer.reset();
        hooks.queueChanged();
    }
}

// Turns the worker's outcome for inFlight into a catalogue entry or a report line. A duplicate
// selects the entry already there and adds no failure, unless that entry has gone since the
// request was built. On success the staged main file becomes an entry with a fresh identifier,
// named after the source file without its extension.
void ImportQueue::finish(ImportOutcome outcome)
{
    const auto item = inFlight;
    running = false;
    if (outcome.duplicateOf.isNotEmpty())
    {
        // Nothing is copied twice: the entry already there is shown instead.
        for (const auto& entry : library.getLibraries())
            if (entry.identifier == outcome.duplicateOf)
            {
                hooks.reportStatus(item.file.getFileName() + " is already in the library as " + entry.displayName +
                                  ": selected it.");
                hooks.revealEntry(entry.identifier);
                itemTimer.reset();
                return;
            }
        fail(item.file, item.file.getFileName() + " is already in the library.");
        return;
    }
    if (!outcome.succeeded)
    {
        fail(item.file, outcome.error);
        return;
    }
    ImportedSoundFont entry;
    entry.identifier = juce::Uuid().toString();
    entry.displayName = item.file.getFileNameWithoutExtension();
    entry.storedFilePath = outcome.stagedMainFile.getFullPathName();
    entry.isIncludedContent = false;
    entry.presets = std::move(outcome.presets);
    const auto failure = hooks.enterIntoCatalogue(entry, inFlightStorage, item.loadAfterImport);
    // The hook has already set the status line; its text only joins the report.
    if (failure.isNotEmpty())
        failures.add(item.file.getFileName() + ": " + failure);
    itemTimer.reset();
}

// Shows the text and records it as a report line: "Only .sf2, .sf3 and .sfz files can be
// imported." becomes "piano.sf2: Only .sf2, ...", while "piano.sf2 is already in the library."
// stays as it is.
void ImportQueue::fail(const juce::File& source, const juce::String& text)
{
    hooks.reportStatus(text);
    // A sentence that names the file already stands alone.
    failures.add(text.startsWith(source.getFileName()) ? text : source.getFileName() + ": " + text);
    itemTimer.reset();
}
