#include "core/PluginProcessor.h"

#include "core/DebugLog.h"
#include "engine/SharedSamplePools.h"
#include "library/AppDataPaths.h"
#include "sfz/SfzSampleStore.h"

#include <chrono>
#include <thread>

namespace
{
// How long a closing processor waits for a load that does not stop.
constexpr double abandonLoadAfterMs = 300.0;
} // namespace

CantrelAudioProcessor::CantrelAudioProcessor(Startup startup)
    : juce::AudioProcessor(outputBuses()),
      parameters(*this, nullptr, "CantrelState", createParameterLayout()), headless(startup == Startup::headless),
      playsIncludedLibraryFirst(startup == Startup::plugin)
{
    blockMidi.ensureSize((size_t)blockMidiBytes);
    keptMidi.ensureSize((size_t)blockMidiBytes);
    appendDebugLog("Constructing plugin processor");

    namespace id = ParameterIds;
    raw.masterVolume = parameters.getRawParameterValue(id::masterVolume);
    raw.polyphony = parameters.getRawParameterValue(id::polyphony);
    raw.transpose = parameters.getRawParameterValue(id::transpose);
    raw.pitchBendRange = parameters.getRawParameterValue(id::pitchBendRange);
    raw.glissandoTimeMs = parameters.getRawParameterValue(id::glissandoTimeMs);
    raw.glideMode = parameters.getRawParameterValue(id::glideMode);
    raw.sweepOffsetSemitones = parameters.getRawParameterValue(id::sweepOffsetSemitones);
    raw.filterCutoffHz = parameters.getRawParameterValue(id::filterCutoffHz);
    raw.filterResonance = parameters.getRawParameterValue(id::filterResonance);
    raw.filterEnvelopeAmount = parameters.getRawParameterValue(id::filterEnvelopeAmount);
    raw.ampAttackSeconds = parameters.getRawParameterValue(id::ampAttackSeconds);
    raw.ampDecaySeconds = parameters.getRawParameterValue(id::ampDecaySeconds);
    raw.ampReleaseSeconds = parameters.getRawParameterValue(id::ampReleaseSeconds);
    raw.filterAttackSeconds = parameters.getRawParameterValue(id::filterAttackSeconds);
    raw.filterDecaySeconds = parameters.getRawParameterValue(id::filterDecaySeconds);
    raw.filterReleaseSeconds = parameters.getRawParameterValue(id::filterReleaseSeconds);
    raw.ampSustain = parameters.getRawParameterValue(id::ampSustain);
    raw.filterSustain = parameters.getRawParameterValue(id::filterSustain);
    raw.filterType = parameters.getRawParameterValue(id::filterType);
    raw.reverbLevel = parameters.getRawParameterValue(id::reverbLevel);
    raw.reverbSize = parameters.getRawParameterValue(id::reverbSize);
    raw.reverbDamping = parameters.getRawParameterValue(id::reverbDamping);
    raw.chorusLevel = parameters.getRawParameterValue(id::chorusLevel);
    raw.chorusRate = parameters.getRawParameterValue(id::chorusRate);
    raw.chorusDepth = parameters.getRawParameterValue(id::chorusDepth);
    raw.outputRouting = parameters.getRawParameterValue(id::outputRouting);
    loaderLink->owner = this;
    loaderLink->keepAlive = {SharedSamplePools::keepAlive(), SfzSampleStore::keepAlive(), keepDebugLogAlive()};

    importQueue = std::make_unique<ImportQueue>(static_cast<ImportQueue::Host&>(*this), *library);
    if (headless)
        return;
    // Notices the library gives while this instance starts it up are this window's to show.
    shownNoticeSerial = library->getNoticeSerial();
    library->addListener(this);
    loadGlobalLibraryStateAtStartup();
}

CantrelAudioProcessor::~CantrelAudioProcessor()
{
    library->removeListener(this);
    // Stops a copy in flight and records what was not imported.
    importQueue.reset();
    // The library's hydration thread goes with the library, after the last instance. The load in flight is
    // cancelled and nothing queued runs. A load stuck in a read (a hung network mount) is waited for only
    // briefly, then left behind: it holds its own link and samples, and finds no processor when it comes
    // back.
    {
        const std::lock_guard<std::mutex> guard(restoreRequestMutex);
        restorePending = false;
        loaderLink->cancel.store(true);
    }
    {
        const std::lock_guard<std::mutex> guard(restoreThreadMutex);
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + abandonLoadAfterMs;
        while (restoreInProgress.load() && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep(1);
        if (!restoreInProgress.load())
        {
            if (restoreThread.joinable())
                restoreThread.join();
        }
        else
        {
            {
                const std::lock_guard<std::mutex> ownerGuard(loaderLink->ownerMutex);
                loaderLink->owner = nullptr;
            }
            restoreThread.detach();
            appendDebugLog("A load still reading was left behind by its closing processor");
        }
    }
    cancelPendingUpdate();
    engine.unload();
}

juce::AudioProcessorValueTreeState::ParameterLayout CantrelAudioProcessor::createParameterLayout()
{
    return createSondrelParameterLayout();
}

juce::AudioProcessor::BusesProperties CantrelAudioProcessor::outputBuses()
{
    auto buses = BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true);
    // Hosts offer the others for routing; off by default, so a plain instance has one stereo output.
    for (int k = 1; k <= auxOutputCount; ++k)
        buses = buses.withOutput("Aux " + juce::String(k), juce::AudioChannelSet::stereo(), false);
    return buses;
}

bool CantrelAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    if (!layouts.inputBuses.isEmpty() && !layouts.getMainInputChannelSet().isDisabled())
        return false;
    for (int bus = 1; bus < layouts.outputBuses.size(); ++bus)
    {
        const auto& set = layouts.outputBuses.getReference(bus);
        if (!set.isDisabled() && set != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

void CantrelAudioProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    requestFirstStart();
    appendDebugLog("prepareToPlay sampleRate=" + juce::String(sampleRate, 2) +
                   " blockSize=" + juce::String(maximumExpectedSamplesPerBlock));
    {
        const juce::ScopedLock sl(engine.getLock());
        engine.prepare(sampleRate, maximumExpectedSamplesPerBlock);
    }
    syncParametersToEngine();
}

void CantrelAudioProcessor::releaseResources()
{
    const juce::ScopedLock sl(engine.getLock());
    engine.resetVoices();
    // No block runs now: the voices these would have acted on are gone.
    keptMidi.clear();
}

void CantrelAudioProcessor::syncParametersToEngine()
{
    engine.setSoundShaping((int) std::lround(raw.filterType->load()), raw.filterCutoffHz->load(),
                           raw.filterResonance->load(), raw.filterEnvelopeAmount->load(),
                           raw.ampAttackSeconds->load(), raw.ampDecaySeconds->load(), raw.ampSustain->load(),
                           raw.ampReleaseSeconds->load(), raw.filterAttackSeconds->load(),
                           raw.filterDecaySeconds->load(), raw.filterSustain->load(),
                           raw.filterReleaseSeconds->load());
    engine.setMasterVolume(raw.masterVolume->load());
    engine.setPolyphony(raw.polyphony->load());
    engine.setTranspose(raw.transpose->load());
    engine.setPitchBendRange(raw.pitchBendRange->load());
    engine.setGlissandoTime(raw.glissandoTimeMs->load());
    engine.setSweepOffset(raw.sweepOffsetSemitones->load());
    engine.setGlideMode((int) std::lround(raw.glideMode->load()));
    EffectSettings effects;
    effects.reverbLevel = raw.reverbLevel->load();
    effects.reverbSize = raw.reverbSize->load();
    effects.reverbDamping = raw.reverbDamping->load();
    effects.chorusLevel = raw.chorusLevel->load();
    effects.chorusRate = raw.chorusRate->load();
    effects.chorusDepth = raw.chorusDepth->load();
    engine.setSendEffects(effects);
    engine.setOutputRouting((int)std::lround(raw.outputRouting->load()));
}

namespace
{
// Length of a complete channel message at `data`, or 0 for anything the engine ignores (SysEx and other
// system messages, running status, a message cut short). Read from the raw bytes, before a juce::MidiMessage
// is made, because the framework copies a message longer than a few bytes to the heap.
int channelMessageLength(const juce::uint8* data, int size)
{
    if (size < 1 || data[0] < 0x80 || data[0] >= 0xf0)
        return 0;
    const int length = juce::MidiMessage::getMessageLengthFromFirstByte(data[0]);
    return size >= length ? length : 0;
}

// A note-on that starts a note (velocity above 0): the one kind of event a bypassed instrument drops. Everything
// else still acts, so note-offs, the pedal and controllers 120/121/123 end notes and the wheel, volume and pan
// are where the player left them when the bypass ends.
bool startsNote(const juce::uint8* data, int size)
{
    return (data[0] & 0xf0) == 0x90 && size >= 3 && data[2] != 0;
}

// A message that ends sound: a note-off, the pedal, all sound or all notes off, a controller reset. Kept
// even when the room for held-back messages is nearly used up, so no note is left hanging.
bool endsSound(const juce::uint8* data, int size)
{
    const int type = data[0] & 0xf0;
    if (type == 0x80 || (type == 0x90 && size >= 3 && data[2] == 0))
        return true;
    return type == 0xb0 && size >= 3 && (data[1] == 64 || (data[1] >= 120 && data[1] <= 123));
}
} // namespace

void CantrelAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    renderBlock(buffer, midi, false);
}

void CantrelAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    renderBlock(buffer, midi, true);
}

void CantrelAudioProcessor::renderBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                        bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;
    struct TimedBlock
    {
        CallbackTiming& timing;
        ~TimedBlock() { timing.blockFinished(CallbackTiming::now()); }
    } timedBlock{callbackTiming};
    const double now = CallbackTiming::now();
    callbackTiming.blockStarted(now, buffer.getNumSamples(), getSampleRate(), restoreInProgress.load());
    lastBlockStart.store(now, std::memory_order_relaxed);

    const int numSamples = buffer.getNumSamples();
    if (!buffer.hasBeenCleared())
        buffer.clear();

    // Loads hand their instrument over through a slot this block empties, and preset choices come as
    // messages, so nobody holds the engine lock while audio runs. Should it be busy all the same (a thread
    // standing in for a stopped host), the block stays silent rather than waiting, and is counted; its MIDI
    // acts at the start of the next block that plays.
    const juce::ScopedTryLock sl(engine.getLock());
    if (!sl.isLocked())
    {
        blocksWithoutEngine.fetch_add(1, std::memory_order_relaxed);
        soundingAuxOutputs.store(0, std::memory_order_relaxed);
        keepBlockMidi(midi, numSamples, bypassed);
        midi.clear();
        outputPeaks[0].store(0.0f, std::memory_order_relaxed);
        outputPeaks[1].store(0.0f, std::memory_order_relaxed);
        return;
    }
    syncParametersToEngine();
    engine.setOfflineRendering(isNonRealtime());
    engine.applyPosted();

    gatherBlockMidi(midi, numSamples);
    // The main output is the first bus; routed voices also play on the other outputs the host gives.
    // Unused outputs stay as cleared above.
    OutputTable auxOutputs;
    const bool routed = findAuxOutputs(buffer, auxOutputs);
    const int mainChannels = getTotalNumOutputChannels() == buffer.getNumChannels()
                                 ? juce::jlimit(1, buffer.getNumChannels(), getMainBusNumOutputChannels())
                                 : buffer.getNumChannels();
    juce::AudioBuffer<float> main(buffer.getArrayOfWritePointers(), mainChannels, numSamples);
    const OutputTable* aux = routed ? &auxOutputs : nullptr;
    int renderPosition = 0;
    for (const auto metadata : blockMidi)
    {
        const int length = channelMessageLength(metadata.data, metadata.numBytes);
        if (length == 0 || (bypassed && startsNote(metadata.data, length)))
            continue;
        const int position = juce::jlimit(0, numSamples, metadata.samplePosition);
        if (position > renderPosition)
        {
            engine.renderRange(main, renderPosition, position - renderPosition, aux);
            renderPosition = position;
        }
        // At most three bytes, which a juce::MidiMessage holds without allocating.
        engine.handleMidiMessage(juce::MidiMessage(metadata.data, length, 0.0));
    }
    if (renderPosition < numSamples)
        engine.renderRange(main, renderPosition, numSamples - renderPosition, aux);
    engine.renderOutgoing(main, numSamples, aux);

    // Routed, the master volume acts on every output that got sound; the rest stay silent as cleared.
    if (routed)
    {
        std::array<float*, 2 * (auxOutputCount + 1)> sounding{};
        int count = 0;
        for (int c = 0; c < main.getNumChannels() && c < 2; ++c)
            sounding[(size_t)count++] = main.getWritePointer(c);
        for (int k = 1; k <= auxOutputCount; ++k)
            if ((auxOutputs.touched & (1u << k)) != 0 && auxOutputs.left[(size_t)k] != nullptr)
            {
                sounding[(size_t)count++] = auxOutputs.left[(size_t)k];
                sounding[(size_t)count++] = auxOutputs.right[(size_t)k];
            }
        engine.applyMasterGain(sounding.data(), count, numSamples);
    }
    else
        engine.applyMasterGain(main, numSamples);
    engine.packedEnvelopeReadout.store(engine.computeEnvelopeReadout(), std::memory_order_relaxed);
    if (bypassed)
        buffer.clear(); // the voices moved on (releases ran their course), but nothing is heard
    storeOutputPeaks(main, numSamples);
    soundingAuxOutputs.store(routed && !bypassed ? auxOutputs.touched & enabledAuxOutputs.load(std::memory_order_relaxed)
                                                 : 0u,
                             std::memory_order_relaxed);
    const bool metered = routed && !bypassed && auxMetersShown.load(std::memory_order_relaxed);
    for (int k = 1; metered && k <= auxOutputCount; ++k)
        for (int side = 0; side < 2 && (auxOutputs.touched & (1u << k)) != 0 && auxOutputs.left[(size_t)k] != nullptr;
             ++side)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax(
                side == 0 ? auxOutputs.left[(size_t)k] : auxOutputs.right[(size_t)k], numSamples);
            const float peak = juce::jmax(-range.getStart(), range.getEnd());
            auto& stored = auxOutputPeaks[(size_t)(2 * k + side)];
            if (peak > stored.load(std::memory_order_relaxed))
                stored.store(peak, std::memory_order_relaxed);
        }
    midi.clear();
}

bool CantrelAudioProcessor::findAuxOutputs(juce::AudioBuffer<float>& buffer, OutputTable& outputs)
{
    // A buffer that is not laid out as the buses say (a host or tool calling with its own) is all main.
    uint32_t enabled = 0;
    const bool laidOut = getTotalNumOutputChannels() == buffer.getNumChannels();
    for (int k = 1; laidOut && k <= auxOutputCount && k < getBusCount(false); ++k)
    {
        const auto* bus = getBus(false, k);
        if (bus == nullptr || !bus->isEnabled() || bus->getNumberOfChannels() != 2)
            continue;
        const int first = getChannelIndexInProcessBlockBuffer(false, k, 0);
        if (first < 0 || first + 1 >= buffer.getNumChannels())
            continue;
        enabled |= 1u << k;
        outputs.left[(size_t)k] = buffer.getWritePointer(first);
        outputs.right[(size_t)k] = buffer.getWritePointer(first + 1);
    }
    enabledAuxOutputs.store(enabled, std::memory_order_relaxed);
    return enabled != 0 && engine.getOutputRouting() != OutputRouting::mainOnly;
}

void CantrelAudioProcessor::gatherBlockMidi(const juce::MidiBuffer& midi, int numSamples)
{
    blockMidi.clear();
    // What blocks without the engine held back comes first, in its order, at the block's first sample.
    for (const auto metadata : keptMidi)
        blockMidi.addEvent(metadata.data, metadata.numBytes, 0);
    keptMidi.clear();
    // Room kept for the keyboard's notes, which are few: the host's events stop where it begins, inside what
    // was reserved.
    constexpr int hostLimit = blockMidiBytes - 4096;
    for (const auto metadata : midi)
    {
        const int length = channelMessageLength(metadata.data, metadata.numBytes);
        if (length == 0)
            continue;
        if (blockMidi.data.size() + 16 > hostLimit)
            break;
        blockMidi.addEvent(metadata.data, length, juce::jlimit(0, juce::jmax(0, numSamples - 1),
                                                               metadata.samplePosition));
        keyboard.noteFromHost(metadata.data, length);
    }
    // The on-screen keys pressed since the last block, without touching the keyboard's own locked state.
    keyboard.takeKeyEvents(blockMidi, (blockMidiBytes - (int)blockMidi.data.size()) / 16);
}

void CantrelAudioProcessor::keepBlockMidi(const juce::MidiBuffer& midi, int numSamples, bool bypassed)
{
    // The block's messages, with the held-back ones first, as a playing block would take them.
    gatherBlockMidi(midi, numSamples);
    // Room for what ends sound is kept to the last: a note-off never gives way to a note-on.
    constexpr int ordinaryLimit = blockMidiBytes - 4096;
    for (const auto metadata : blockMidi)
    {
        const bool ending = endsSound(metadata.data, metadata.numBytes);
        if (bypassed && startsNote(metadata.data, metadata.numBytes))
            continue;
        if (keptMidi.data.size() + 16 > (ending ? blockMidiBytes : ordinaryLimit))
            continue;
        keptMidi.addEvent(metadata.data, metadata.numBytes, 0);
    }
    blockMidi.clear();
}

void CantrelAudioProcessor::storeOutputPeaks(const juce::AudioBuffer<float>& buffer, int numSamples)
{
    const int channels = buffer.getNumChannels();
    for (int side = 0; side < 2; ++side)
    {
        if (channels == 0)
            break;
        const float peak = buffer.getMagnitude(juce::jmin(side, channels - 1), 0, numSamples);
        // The window takes the peak (and resets it) about thirty times a second; the loudest block between
        // two looks is the one it shows.
        if (peak > outputPeaks[(size_t)side].load(std::memory_order_relaxed))
            outputPeaks[(size_t)side].store(peak, std::memory_order_relaxed);
    }
}

float CantrelAudioProcessor::takeOutputPeak(int channel)
{
    return outputPeaks[(size_t)juce::jlimit(0, 1, channel)].exchange(0.0f, std::memory_order_relaxed);
}

float CantrelAudioProcessor::takeAuxOutputPeak(int output, int side)
{
    const int index = 2 * juce::jlimit(0, auxOutputCount, output) + juce::jlimit(0, 1, side);
    return auxOutputPeaks[(size_t)index].exchange(0.0f, std::memory_order_relaxed);
}

bool CantrelAudioProcessor::audioRunning() const
{
    // A host calls once a period; a few periods without a call means it stopped.
    const double period = callbackTiming.read().periodMs / 1000.0;
    const double patience = juce::jlimit(0.02, 0.5, 4.0 * period + 0.02);
    return CallbackTiming::now() - lastBlockStart.load(std::memory_order_relaxed) < patience;
}

void CantrelAudioProcessor::handOver(std::unique_ptr<SoundFontEngine::PreparedInstrument> prepared)
{
    engine.postInstrument(std::move(prepared));
    const double deadline = CallbackTiming::now() + 1.0;
    while (engine.isHandOverPending() && audioRunning() && CallbackTiming::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (engine.isHandOverPending())
    {
        const juce::ScopedLock sl(engine.getLock());
        engine.applyPosted();
        engine.dropOutgoing(true);
    }
    callbackTiming.loadFinished(CallbackTiming::now());
}

const juce::String CantrelAudioProcessor::getProgramName(int)
{
    const auto summary = engine.getSummary();
    if (summary->kind != EngineKind::none)
        for (const auto& preset : summary->presets)
            if (preset.bank == summary->bank && preset.program == summary->program && preset.name.isNotEmpty())
                return preset.name;
    return "Default";
}

// ---------------------------------------------------------------------------------------------------------------

juce::String CantrelAudioProcessor::getStatusText() const
{
    const std::lock_guard<std::mutex> guard(instanceMutex);
    return statusText;
}

void CantrelAudioProcessor::setStatusText(const juce::String& text)
{
    appendDebugLog("status: " + text);
    {
        const std::lock_guard<std::mutex> guard(instanceMutex);
        statusText = text;
    }
    triggerAsyncUpdate();
}

void CantrelAudioProcessor::handleAsyncUpdate()
{
    if (firstStartPending.exchange(false))
        runFirstStart();
    // What the library has to tell every window (a file moved aside, a write that failed in the background).
    int serial = 0;
    const auto notice = library->getNotice(serial);
    if (serial != shownNoticeSerial)
    {
        shownNoticeSerial = serial;
        if (notice.isNotEmpty())
            setStatusText(notice);
    }
    if (soundPresetRecallPending.exchange(false))
        recallCurrentSoundPreset();
    announcePresetChangeToHost();
    sendChangeMessage();
}

juce::String CantrelAudioProcessor::presetKey(const juce::String& file, int bank, int program)
{
    return file + "\n" + juce::String(bank) + "\n" + juce::String(program);
}

void CantrelAudioProcessor::announcePresetChangeToHost()
{
    juce::String file;
    int bank = 0, program = 0;
    readLoadedPreset(file, bank, program);
    const auto key = presetKey(file, bank, program);
    bool changed = false, unsaved = false;
    {
        const std::lock_guard<std::mutex> guard(hostPresetMutex);
        changed = key != presetAnnouncedToHost;
        unsaved = key != presetKnownToHost;
        presetAnnouncedToHost = key;
    }
    // The host lists the program under the preset's name; a session restored as saved stays unmodified.
    if (changed)
        updateHostDisplay(juce::AudioProcessorListener::ChangeDetails()
                              .withProgramChanged(true)
                              .withNonParameterStateChanged(unsaved));
}

UiSnapshot CantrelAudioProcessor::getUiSnapshot() const
{
    UiSnapshot snapshot;
    const auto summary = engine.getSummary();
    snapshot.loadedFileName = juce::File(summary->file).getFileName();
    snapshot.currentBank = summary->bank;
    snapshot.currentProgram = summary->program;
    snapshot.hasLoadedInstrument = summary->kind != EngineKind::none;
    snapshot.isRestoring = restoreInProgress.load();
    snapshot.presets = summary->presets;
    snapshot.libraries = library->getLibraries();
    snapshot.favorites = library->getFavorites();
    snapshot.hasHiddenIncludedLibraries = library->hasHiddenIncludedLibraries();
    for (const auto& entry : snapshot.libraries)
        ++(entry.isIncludedContent ? snapshot.includedLibraryCount : snapshot.importedLibraryCount);
    juce::String key;
    {
        const std::lock_guard<std::mutex> guard(instanceMutex);
        snapshot.sf2Path = sf2Path;
        snapshot.statusText = statusText;
        key = selectedLibraryKey;
    }
    for (size_t i = 0; i < snapshot.libraries.size() && key.isNotEmpty(); ++i)
        if (libraryEntryKey(snapshot.libraries[i]) == key)
            snapshot.selectedLibraryIndex = (int)i;
    return snapshot;
}

// ---------------------------------------------------------------------------------------------------------------
// Storage locations

juce::File CantrelAudioProcessor::getDefaultLibraryStorageDirectory()
{
    return InstrumentLibrary::getDefaultStorageFolder();
}

juce::String CantrelAudioProcessor::getCustomStoragePath() const
{
    const std::lock_guard<std::mutex> guard(instanceMutex);
    return customStoragePath;
}

void CantrelAudioProcessor::setCustomStoragePath(const juce::String& path)
{
    const std::lock_guard<std::mutex> guard(instanceMutex);
    customStoragePath = path;
}

juce::File CantrelAudioProcessor::getRequestedStorageFolder() const
{
    const auto custom = getCustomStoragePath();
    if (custom.trim().isEmpty())
        return {};
    return juce::File::getCurrentWorkingDirectory().getChildFile(custom);
}

bool CantrelAudioProcessor::isStorageRequestPending() const
{
    const auto requested = getRequestedStorageFolder();
    return requested != juce::File() && requested != getDefaultLibraryStorageDirectory() &&
           !library->isRememberedStorageFolder(requested);
}

juce::File CantrelAudioProcessor::getLibraryStorageDirectory() const
{
    // A folder named by a project is only a request until the user chooses it: imports never go, and
    // removals never delete, where a project alone says.
    if (getRequestedStorageFolder() == juce::File() || isStorageRequestPending())
        return getDefaultLibraryStorageDirectory();
    return getRequestedStorageFolder();
}

bool CantrelAudioProcessor::chooseLibraryStorageFolder(const juce::File& folder)
{
    if (folder == juce::File())
        return false;
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
    {
        setStatusText("Could not create the selected storage folder.");
        return false;
    }
    library->rememberStorageFolder(folder);
    setCustomStoragePath(folder.getFullPathName());
    setStatusText("Saved-bank storage folder updated for future imports.");
    return true;
}

void CantrelAudioProcessor::resetLibraryStorageFolder()
{
    setCustomStoragePath({});
    setStatusText("Saved-bank storage folder reset to the default location.");
}

juce::String CantrelAudioProcessor::getLibraryStoragePathDisplayText() const
{
    if (isStorageRequestPending())
        return getLibraryStorageDirectory().getFullPathName() + " (the project asks for " +
               getRequestedStorageFolder().getFullPathName() + ": choose that folder to use it)";
    return getLibraryStorageDirectory().getFullPathName();
}

juce::Array<juce::File> CantrelAudioProcessor::getManagedLibraryStorageDirectories() const
{
    juce::Array<juce::File> folders;
    folders.add(getLibraryStorageDirectory());
    folders.add(getDefaultLibraryStorageDirectory());
    for (const auto& legacy : AppDataPaths::getUserProductDataDirectories(AppDataPaths::legacyFolderName))
        folders.add(legacy.getChildFile("ImportedSoundFonts"));
    // Folders the user chose, in this process or an earlier one.
    for (const auto& remembered : library->getRememberedStorageFolders())
        if (!folders.contains(remembered))
            folders.add(remembered);
    return folders;
}

