// The plug-in state blob, the background restore thread and the load requests that feed it.

#include "core/DebugLog.h"
#include "core/PluginProcessor.h"
#include "core/StateBlob.h"
#include "engine/LoadGuards.h"

#include <cmath>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
constexpr const char* noInstrumentText = "Import an SF2 or SFZ to get started.";

// Set on the restore thread: a preset chosen there is the one its load asked for, not a new choice.
thread_local bool onRestoreThread = false;
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Saved state

void CantrelAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    // A parameter restored from a state that did not name it, and left at its default, has a child without
    // a value; write every value so the saved state stands on its own.
    for (auto child : state)
        if (child.hasType("PARAM") && !child.hasProperty("value"))
            if (auto* value = parameters.getRawParameterValue(child.getProperty("id").toString()))
                child.setProperty("value", value->load(), nullptr);
    const int selection = getSelectedLibraryIndex();
    {
        const std::lock_guard<std::mutex> guard(instanceMutex);
        state.setProperty("sf2Path", sf2Path, nullptr);
        juce::String loadedFile;
        int bank = 0, program = 0;
        readLoadedPreset(loadedFile, bank, program);
        {
            const std::lock_guard<std::mutex> hostGuard(hostPresetMutex);
            presetKnownToHost = presetKey(loadedFile, bank, program);
        }
        state.setProperty("selectedBank", bank, nullptr);
        state.setProperty("selectedProgram", program, nullptr);
        state.setProperty("selectedLibraryIndex", selection, nullptr);
        state.setProperty("customStoragePath", customStoragePath, nullptr);
    }
    // The window's scale, kept with the session (absent at 100%).
    const double scale = getEditorScale();
    if (std::abs(scale - 1.0) > 0.001)
        state.setProperty("editorScale", scale, nullptr);
    else
        state.removeProperty("editorScale", nullptr);
    serialiseImportedLibraries(state);
    serialiseFavoriteInstruments(state);
    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild(i).hasType("SoundPresets"))
            state.removeChild(i, nullptr);
    state.appendChild(library->getSoundPresetTree(), nullptr);
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        state.setProperty("activeCustomSoundPreset", activeCustomSoundPreset, nullptr);
    }
    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void CantrelAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const ScopedDebugTimer timer("setStateInformation size=" + juce::String(sizeInBytes));
    const auto xml = parseStateBlob(data, sizeInBytes);
    // Another tag is some other program's state: taking it would replace our parameters with nothing.
    if (xml == nullptr || !xml->hasTagName(parameters.state.getType()))
        return;
    const auto state = juce::ValueTree::fromXml(*xml);
    if (!state.isValid())
        return;
    stateRestoredByHost = true;

    bool hasFilterType = false;
    for (const auto& child : state)
        hasFilterType = hasFilterType || child.getProperty("id").toString() == ParameterIds::filterType;
    parameters.replaceState(state);
    if (!hasFilterType)
        if (auto* filterType = parameters.getParameter(ParameterIds::filterType))
            filterType->setValueNotifyingHost(0.0f);

    // The project's library entries and sound presets join the library; nothing in it is removed.
    const auto savedSoundPresets = state.getChildWithName("SoundPresets");
    if (savedSoundPresets.isValid())
    {
        juce::String error;
        if (!library->mergeSoundPresets(savedSoundPresets, error))
            setStatusText(error);
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        activeCustomSoundPreset = state.getProperty("activeCustomSoundPreset").toString();
    }

    setEditorScale((double)state.getProperty("editorScale", 1.0));
    deserialiseImportedLibraries(state);
    deserialiseFavoriteInstruments(state);
    syncIncludedLibrariesFromDisk();
    startBackgroundLibraryHydration();

    juce::String path = state.getProperty("sf2Path").toString();
    int bank = (int)state.getProperty("selectedBank", 0);
    int program = (int)state.getProperty("selectedProgram", 0);
    if (isIncludedLibraryPath(path))
    {
        int starterProgram = 0;
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
        if (const auto replacement = findStarterSoundsReplacement(file, starterProgram))
        {
            path = replacement->getFullPathName();
            program = starterProgram;
            bank = 0;
        }
    }
    {
        // What the engine will report once this state is loaded (nothing, when its file is gone).
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
        const bool loads = path.isNotEmpty() && file.existsAsFile();
        const std::lock_guard<std::mutex> guard(hostPresetMutex);
        presetKnownToHost = loads ? presetKey(file.getFullPathName(), bank, program) : presetKey({}, 0, 0);
    }
    const auto storage = state.getProperty("customStoragePath").toString();
    appendDebugLog("Restored state path=" + path + " bank=" + juce::String(bank) + " program=" +
                   juce::String(program) + " libraries=" + juce::String(getImportedLibraryCount()));
    {
        const auto keyForPath = libraryKeyForPath(path);
        const std::lock_guard<std::mutex> guard(instanceMutex);
        customStoragePath = storage;
        sf2Path = path;
        if (selectionFromDefaultLibrary)
        {
            selectionFromDefaultLibrary = false;
            selectedLibraryKey = keyForPath;
        }
        else if (selectedLibraryKey.isEmpty())
            selectedLibraryKey = keyForPath;
    }
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        pendingCustomSoundPreset.clear();
    }
    soundPresetRecallPending = false;
    // The parameter values just restored must survive the selection of the restored preset.
    skipNextSoundPresetRecall = path.isNotEmpty();

    if (isStorageRequestPending())
    {
        // A project is data, not a choice the user made here: its folder waits for the user to choose it.
        appendDebugLog("Restored state asks for storage folder " + storage + "; not chosen here, so not used");
        setStatusText("This project keeps imports in " + getRequestedStorageFolder().getFullPathName() +
                      "; new imports go to " + getLibraryStorageDirectory().getFullPathName() +
                      " until you choose that folder in Settings.");
    }

    if (path.isNotEmpty() || restoreInProgress.load())
        startBackgroundRestore(path, bank, program);
    else
        unloadSoundFont();
}

// ---------------------------------------------------------------------------------------------------------------
// Load requests and the restore thread

void CantrelAudioProcessor::startBackgroundRestore(const juce::String& path, int bank, int program,
                                                   bool presetChoice)
{
    appendDebugLog("startBackgroundRestore path=" + path + " bank=" + juce::String(bank) +
                   " program=" + juce::String(program));
    bool queued = false;
    {
        const std::lock_guard<std::mutex> guard(restoreRequestMutex);
        newestRestorePath = path;
        if (restoreInProgress.load())
        {
            restorePending = true;
            pendingRestorePath = path;
            pendingRestoreBank = bank;
            pendingRestoreProgram = program;
            pendingRestoreIsPresetChoice = presetChoice;
            // The load in flight stops at its next chunk and this one runs next; a preset chosen within the
            // file being loaded lets that load finish.
            if (!presetChoice)
                loaderLink->cancel.store(true);
            queued = true;
        }
        else
        {
            restorePending = false;
            pendingRestorePath.clear();
            loaderLink->cancel.store(false);
            restoreInProgress = true;
        }
    }
    if (queued)
    {
        appendDebugLog("Queued pending background restore request");
        return;
    }

    const std::lock_guard<std::mutex> guard(restoreThreadMutex);
    if (restoreThread.joinable())
    {
        appendDebugLog("Joining previous restore thread");
        restoreThread.join();
    }
    LoadJob job;
    job.path = path;
    job.bank = bank;
    job.program = program;
    job.presetChoice = presetChoice;
    restoreThread = std::thread(runRestoreThread, loaderLink, std::move(job));
}

void CantrelAudioProcessor::runRestoreThread(std::shared_ptr<LoaderLink> link, LoadJob job)
{
    onRestoreThread = true;
    // Loading can always wait for playing and for the window.
    setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 10);
    for (;;)
    {
        const ScopedDebugTimer timer("restoreSoundFontInBackground path=" + job.path);
        {
            const std::lock_guard<std::mutex> guard(link->ownerMutex);
            if (link->owner == nullptr)
                return;
            link->owner->beginLoad(job);
        }
        // The slow part, with no processor: a processor closing meanwhile may leave this thread behind.
        if (job.read)
        {
            // Nothing a file holds ends this thread: whatever escapes the load is a failed load.
            try
            {
                if (!job.file.existsAsFile())
                    job.missing = true;
                else
                    job.prepared = SoundFontEngine::prepareInstrument(job.file, job.voices, &job.knownPresets,
                                                                      job.settings, &link->cancel, job.error);
            }
            catch (const std::bad_alloc&)
            {
                job.prepared.reset();
                job.error = LoadGuards::tooLargeText(job.file);
            }
            catch (...)
            {
                job.prepared.reset();
                job.error = "The instrument could not be loaded: " + job.file.getFileName();
            }
        }
        const bool cancelled = link->cancel.load();
        {
            const std::lock_guard<std::mutex> guard(link->ownerMutex);
            if (link->owner == nullptr || !link->owner->finishLoad(job, cancelled))
                return;
        }
        appendDebugLog("Processing queued background restore request path=" + job.path);
    }
}

void CantrelAudioProcessor::beginLoad(LoadJob& job)
{
    appendDebugLog("restoreSoundFontFromPath path=" + job.path + " bank=" + juce::String(job.bank) +
                   " program=" + juce::String(job.program));
    {
        const auto key = libraryKeyForPath(job.path);
        const std::lock_guard<std::mutex> guard(instanceMutex);
        sf2Path = job.path;
        if (selectedLibraryKey.isEmpty())
            selectedLibraryKey = key;
    }
    job.read = job.path.isNotEmpty();
    if (!job.read)
        return;
    // A saved path is absolute; anything else from a foreign blob resolves against the working folder.
    job.file = juce::File::getCurrentWorkingDirectory().getChildFile(job.path);
    // A preset chosen while this file loaded: it is playing now, so only the preset changes.
    if (job.presetChoice)
    {
        {
            const auto summary = engine.getSummary();
            job.selectOnly = summary->kind != EngineKind::none && summary->file == job.file.getFullPathName();
        }
        job.read = !job.selectOnly;
        if (job.selectOnly)
            return;
    }
    {
        ImportedSoundFont entry;
        if (library->getLibrary(library->indexOfStoredPath(job.path), entry))
            job.knownPresets = entry.presets;
    }
    job.voices = (int)std::lround(raw.polyphony->load());
    job.settings = engine.captureLoadSettings();
    job.settings.bank = job.bank;
    job.settings.program = job.program;
    job.epoch = engine.beginLoadEpoch();
}

bool CantrelAudioProcessor::finishLoad(LoadJob& job, bool cancelled)
{
    if (job.selectOnly)
    {
        if (selectPreset(job.bank, job.program))
            setStatusText("Loaded " + job.file.getFileName() + " - " +
                          getPresetDisplayName(job.bank, job.program));
        else
            setStatusText("Loaded " + job.file.getFileName() + ", but the saved preset was unavailable.");
    }
    else if (!job.read)
    {
        skipNextSoundPresetRecall = false;
        unloadSoundFont();
    }
    else if (cancelled)
    {
        // A newer request replaced this one: the current instrument stays until that one is read.
        appendDebugLog("Load cancelled by a newer request: " + job.file.getFullPathName());
    }
    else if (job.missing)
    {
        skipNextSoundPresetRecall = false;
        handOver(nullptr);
        setStatusText("The saved instrument is missing: " + job.file.getFileName());
    }
    else if (job.prepared == nullptr)
    {
        skipNextSoundPresetRecall = false;
        // The instrument that played before goes on: the saved state names it, not the file that failed.
        const auto summary = engine.getSummary();
        const auto playing = summary->kind != EngineKind::none ? summary->file : juce::String();
        {
            const std::lock_guard<std::mutex> guard(instanceMutex);
            sf2Path = playing;
        }
        setStatusText(job.error);
    }
    else
    {
        // The instrument comes with its channels on the chosen preset; the audio thread takes it over at its
        // next block while the one it replaces fades.
        const bool presetFound = job.prepared->presetFound && job.bank >= 0 && job.program >= 0;
        const auto notice = job.prepared->notice;
        job.prepared->loadEpoch = job.epoch;
        handOver(std::move(job.prepared));
        // An SFZ instrument that loaded without some of its samples says how many are missing.
        const auto noticeText = notice.isEmpty() ? juce::String() : "; " + notice + ".";
        if (presetFound)
        {
            presetSelected();
            setStatusText("Ready: " + getPresetDisplayName(job.bank, job.program));
        }
        if (presetFound)
            setStatusText("Loaded " + job.file.getFileName() + noticeText);
        else
            setStatusText("Loaded " + job.file.getFileName() + ", but the saved preset was unavailable." +
                          (notice.isEmpty() ? juce::String() : " " + notice + "."));
    }
    appendDebugLog(CallbackTiming::describe(callbackTiming.read()));
    if (const auto silent = blocksWithoutEngine.exchange(0))
        appendDebugLog(juce::String(silent) + " audio blocks were left silent: the engine lock was busy");

    const std::lock_guard<std::mutex> guard(restoreRequestMutex);
    if (!restorePending)
    {
        // Cleared under the lock that queues requests: a later request starts a new thread.
        restoreInProgress = false;
        // The window last looked while the flag was still set: without this it keeps showing "Loading..."
        // after the load.
        triggerAsyncUpdate();
        return false;
    }
    restorePending = false;
    LoadJob next;
    next.path = pendingRestorePath;
    next.bank = pendingRestoreBank;
    next.program = pendingRestoreProgram;
    next.presetChoice = pendingRestoreIsPresetChoice;
    pendingRestorePath.clear();
    loaderLink->cancel.store(false);
    Retirement::retire(job.prepared.release()); // read, then cancelled: freed away from this lock
    job = std::move(next);
    return true;
}

bool CantrelAudioProcessor::waitForBackgroundRestore(int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (restoreInProgress.load())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        juce::Thread::sleep(1);
    }
    const std::lock_guard<std::mutex> guard(restoreThreadMutex);
    if (restoreThread.joinable())
        restoreThread.join();
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Presets and libraries

bool CantrelAudioProcessor::selectPreset(int bank, int program)
{
    // Chosen while a load runs: the choice is applied when that load ends, to the instrument it loads.
    if (!onRestoreThread && restoreInProgress.load())
    {
        // The file last asked for, not the one being read: a library chosen just before may still wait
        // its turn behind an older load.
        juce::String path;
        {
            const std::lock_guard<std::mutex> guard(restoreRequestMutex);
            path = newestRestorePath;
        }
        startBackgroundRestore(path, bank, program, true);
        return true;
    }
    // A message to the audio thread, which applies it at its next block; with no audio running it is
    // applied here.
    if (!engine.requestPreset(bank, program))
        return false;
    if (!audioRunning())
    {
        const juce::ScopedLock sl(engine.getLock());
        engine.applyPosted();
    }
    presetSelected();
    setStatusText("Ready: " + getPresetDisplayName(bank, program));
    return true;
}

void CantrelAudioProcessor::presetSelected()
{
    if (!skipNextSoundPresetRecall.exchange(false))
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            recallCurrentSoundPreset();
        else
        {
            soundPresetRecallPending = true;
            triggerAsyncUpdate();
        }
    }
    else // the values a host restored are this preset's own
        soundEdits.presetArrived(playingSoundKey(), false);
    {
        juce::String path;
        {
            const std::lock_guard<std::mutex> guard(instanceMutex);
            path = sf2Path;
        }
        const auto key = libraryKeyForPath(path);
        const std::lock_guard<std::mutex> guard(instanceMutex);
        if (selectedLibraryKey.isEmpty())
            selectedLibraryKey = key;
    }
}

bool CantrelAudioProcessor::loadImportedPreset(int libraryIndex, int bank, int program)
{
    const ScopedDebugTimer timer("loadImportedPreset library=" + juce::String(libraryIndex) +
                                 " bank=" + juce::String(bank) + " program=" + juce::String(program));
    ImportedSoundFont library;
    return takeImportedLibraryWithPresets(libraryIndex, library) &&
           loadPresetOfImportedLibrary(library, bank, program);
}

bool CantrelAudioProcessor::takeImportedLibraryWithPresets(int libraryIndex, ImportedSoundFont& library)
{
    if (libraryIndex < 0 || libraryIndex >= getImportedLibraryCount())
        return false;
    juce::String error;
    if (!ensureImportedLibraryPresetsLoaded(libraryIndex, library, error))
    {
        setStatusText(error);
        return false;
    }
    return true;
}

bool CantrelAudioProcessor::loadPresetOfImportedLibrary(const ImportedSoundFont& library, int bank,
                                                        int program)
{
    if (!juce::File(library.storedFilePath).existsAsFile())
    {
        setStatusText("The imported instrument is missing from local storage: " + library.displayName);
        return false;
    }

    // Only an instrument that is loaded and not about to be replaced changes its preset at once. A load
    // still running, or one that failed and left the previous instrument playing, goes through the
    // restore thread, where the newest choice wins.
    bool loadedHere = false;
    {
        const auto summary = engine.getSummary();
        loadedHere = summary->kind != EngineKind::none && summary->file == library.storedFilePath;
    }
    if (!loadedHere || restoreInProgress.load())
    {
        {
            const std::lock_guard<std::mutex> guard(instanceMutex);
            sf2Path = library.storedFilePath;
        }
        setStatusText("Loading " + library.displayName + "...");
        startBackgroundRestore(library.storedFilePath, bank, program, true);
        return true;
    }
    if (selectPreset(bank, program))
    {
        setStatusText("Loaded " + library.displayName + " - " + getPresetDisplayName(bank, program));
        return true;
    }
    setStatusText("Could not load the selected patch from " + library.displayName + ".");
    return false;
}

bool CantrelAudioProcessor::loadImportedLibrary(int libraryIndex)
{
    appendDebugLog("loadImportedLibrary index=" + juce::String(libraryIndex));
    ImportedSoundFont library;
    if (!takeImportedLibraryWithPresets(libraryIndex, library))
        return false;
    const auto& first = library.presets.front();
    return loadPresetOfImportedLibrary(library, first.bank, first.program);
}

void CantrelAudioProcessor::unloadSoundFont()
{
    // A load in flight would bring its instrument back: it is cancelled, and the unload waits in its queue
    // behind it, so whatever that load does at its end, nothing is loaded afterwards.
    if (!onRestoreThread && restoreInProgress.load())
        startBackgroundRestore({}, 0, 0);
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        activeCustomSoundPreset.clear();
        pendingCustomSoundPreset.clear();
    }
    handOver(nullptr);
    {
        const std::lock_guard<std::mutex> guard(instanceMutex);
        sf2Path.clear();
        selectedLibraryKey.clear();
    }
    setStatusText(noInstrumentText);
}
