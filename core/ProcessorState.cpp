// The plug-in state blob, the background restore thread and the load requests that feed it.

#include "core/DebugLog.h"
#include "core/PluginProcessor.h"
#include "core/StateBlob.h"

#include <cmath>

namespace
{
constexpr const char* noInstrumentText = "Import an SF2 or SFZ to get started.";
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
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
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
        state.setProperty("selectedLibraryIndex", selectedLibraryIndex, nullptr);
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
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        state.appendChild(soundPresets.createCopy(), nullptr);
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

    const auto savedSoundPresets = state.getChildWithName("SoundPresets");
    if (savedSoundPresets.isValid())
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        soundPresets = savedSoundPresets.createCopy();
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
        const std::lock_guard<std::mutex> guard(libraryMutex);
        customStoragePath = storage;
        sf2Path = path;
        if (selectionFromDefaultLibrary)
        {
            selectionFromDefaultLibrary = false;
            selectedLibraryIndex = findImportedLibraryByStoredPath(path);
        }
        else if (selectedLibraryIndex < 0)
            selectedLibraryIndex = findImportedLibraryByStoredPath(path);
    }
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        pendingCustomSoundPreset.clear();
    }
    soundPresetRecallPending = false;
    // The parameter values just restored must survive the selection of the restored preset.
    skipNextSoundPresetRecall = path.isNotEmpty();

    if (path.isNotEmpty() || restoreInProgress.load())
        startBackgroundRestore(path, bank, program);
    else
        unloadSoundFont();
}

// ---------------------------------------------------------------------------------------------------------------
// Load requests and the restore thread

void CantrelAudioProcessor::startBackgroundRestore(const juce::String& path, int bank, int program)
{
    appendDebugLog("startBackgroundRestore path=" + path + " bank=" + juce::String(bank) +
                   " program=" + juce::String(program));
    bool queued = false;
    {
        const std::lock_guard<std::mutex> guard(restoreRequestMutex);
        if (restoreInProgress.load())
        {
            restorePending = true;
            pendingRestorePath = path;
            pendingRestoreBank = bank;
            pendingRestoreProgram = program;
            queued = true;
        }
        else
        {
            restorePending = false;
            pendingRestorePath.clear();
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
    restoreThread =
        std::thread([this, path, bank, program] { restoreSoundFontInBackground(path, bank, program); });
}

void CantrelAudioProcessor::restoreSoundFontInBackground(juce::String path, int bank, int program)
{
    for (;;)
    {
        const ScopedDebugTimer timer("restoreSoundFontInBackground path=" + path);
        restoreSoundFontFromPath(path, bank, program);
        appendDebugLog(CallbackTiming::describe(callbackTiming.read()));
        {
            const std::lock_guard<std::mutex> guard(restoreRequestMutex);
            if (!restorePending)
            {
                // Cleared under the lock that queues requests: a later request starts a new thread.
                restoreInProgress = false;
                // The window last looked while the flag was still set: without this it keeps showing
                // "Loading..." after the load.
                triggerAsyncUpdate();
                return;
            }
            restorePending = false;
            path = pendingRestorePath;
            bank = pendingRestoreBank;
            program = pendingRestoreProgram;
            pendingRestorePath.clear();
        }
        appendDebugLog("Processing queued background restore request path=" + path);
    }
}

void CantrelAudioProcessor::restoreSoundFontFromPath(const juce::String& path, int bank, int program)
{
    const ScopedDebugTimer timer("restoreSoundFontFromPath path=" + path + " bank=" + juce::String(bank) +
                                 " program=" + juce::String(program));
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        sf2Path = path;
        if (selectedLibraryIndex < 0)
            selectedLibraryIndex = findImportedLibraryByStoredPath(path);
    }

    if (path.isEmpty())
    {
        skipNextSoundPresetRecall = false;
        unloadSoundFont();
        return;
    }

    // A saved path is absolute; anything else from a foreign blob resolves against the working folder.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    if (!file.existsAsFile())
    {
        skipNextSoundPresetRecall = false;
        suspendAudioForLoad();
        engine.unload();
        resumeAudioAfterLoad();
        setStatusText("The saved instrument is missing: " + file.getFileName());
        return;
    }

    std::vector<SoundFontEngine::PresetInfo> known;
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        const int index = findImportedLibraryByStoredPath(path);
        if (index >= 0)
            known = importedLibraries[(size_t)index].presets;
    }
    juce::String error;
    suspendAudioForLoad();
    const int voices = (int)std::lround(raw.polyphony->load());
    const bool loaded = engine.loadSoundFont(file, voices, known.empty() ? nullptr : &known, error);
    resumeAudioAfterLoad();

    if (!loaded)
    {
        skipNextSoundPresetRecall = false;
        setStatusText(error);
        return;
    }
    // An SFZ instrument that loaded without some of its samples says how many are missing.
    const auto notice = engine.getLoadNotice();
    const auto noticeText = notice.isEmpty() ? juce::String() : "; " + notice + ".";
    if (selectPreset(bank, program))
        setStatusText("Loaded " + file.getFileName() + noticeText);
    else
        setStatusText("Loaded " + file.getFileName() + ", but the saved preset was unavailable." +
                      (notice.isEmpty() ? juce::String() : " " + notice + "."));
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
    bool selected = false;
    suspendAudioForLoad();
    {
        const juce::ScopedLock sl(engine.getLock());
        selected = engine.selectLoadedPreset(bank, program);
    }
    resumeAudioAfterLoad();
    if (!selected)
        return false;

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
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        if (selectedLibraryIndex < 0)
            selectedLibraryIndex = findImportedLibraryByStoredPath(sf2Path);
    }
    setStatusText("Ready: " + getPresetDisplayName(bank, program));
    return true;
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

bool CantrelAudioProcessor::loadPresetOfImportedLibrary(const ImportedSoundFont& library, int bank, int program)
{
    if (!juce::File(library.storedFilePath).existsAsFile())
    {
        setStatusText("The imported instrument is missing from local storage: " + library.displayName);
        return false;
    }

    bool differs = false;
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        differs = sf2Path != library.storedFilePath;
        if (differs)
            sf2Path = library.storedFilePath;
    }
    if (differs)
    {
        setStatusText("Loading " + library.displayName + "...");
        startBackgroundRestore(library.storedFilePath, bank, program);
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
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        activeCustomSoundPreset.clear();
        pendingCustomSoundPreset.clear();
    }
    suspendAudioForLoad();
    engine.unload();
    resumeAudioAfterLoad();
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        sf2Path.clear();
        selectedLibraryIndex = -1;
    }
    setStatusText(noInstrumentText);
}
