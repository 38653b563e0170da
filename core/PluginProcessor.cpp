#include "core/PluginProcessor.h"

#include "core/DebugLog.h"
#include "core/GeneralMidiNames.h"
#include "core/StateBlob.h"
#include "engine/SharedSamplePools.h"
#include "sfz/SfzSampleStore.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
constexpr const char* noInstrumentText = "Import an SF2 or SFZ to get started.";
} // namespace

CantrelAudioProcessor::CantrelAudioProcessor(Startup startup)
    : juce::AudioProcessor(outputBuses()),
      parameters(*this, nullptr, "CantrelState", createParameterLayout()),
      soundEdits(parameters, {processorSoundParameterIds.begin(), processorSoundParameterIds.end()}),
      headless(startup == Startup::headless),
      playsIncludedLibraryFirst(startup == Startup::plugin),
      instanceLibrary(
          InstanceLibrary::Hooks{
              [this](const juce::String& text) { setStatusText(text); }, [this] { return getStatusText(); },
              [this] { triggerAsyncUpdate(); }, [this] { return getLoadedPath(); },
              [this](int index) { return loadImportedLibrary(index); }, [this] { unloadSoundFont(); },
              [this](int bank, int program) { return getPresetDisplayName(bank, program); }},
          headless),
      soundPresets(parameters, soundEdits, instanceLibrary.shared(),
                   InstanceSoundPresets::Hooks{[this](juce::String& file, int& bank, int& program)
                                               { readLoadedPreset(file, bank, program); },
                                               [this](const juce::String& text) { setStatusText(text); },
                                               [this] { triggerAsyncUpdate(); }},
                   headless),
      loader(InstrumentLoader::Hooks{[this](LoadJob& job) { beginLoad(job); },
                                     [this](LoadJob& job, bool cancelled) { finishLoad(job, cancelled); },
                                     // The window last looked while the load ran: without this it keeps
                                     // showing "Loading..." after the load.
                                     [this] { triggerAsyncUpdate(); }},
             {SharedSamplePools::keepAlive(), SfzSampleStore::keepAlive(), keepDebugLogAlive()})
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
    raw.reverbSend = parameters.getRawParameterValue(id::reverbSend);
    raw.chorusSend = parameters.getRawParameterValue(id::chorusSend);
    if (headless)
        return;
    const int defaultLibrary = instanceLibrary.readAtStartup();
    if (defaultLibrary >= 0)
        loadImportedLibrary(defaultLibrary);
}

CantrelAudioProcessor::~CantrelAudioProcessor()
{
    // Stops listening to the library, and the copy in flight (recording what was not imported).
    instanceLibrary.stopImportsAndListening();
    // The library's hydration thread goes with the library, after the last instance. The load in flight is
    // cancelled and nothing queued runs; one stuck in a read is left behind.
    loader.shutDown();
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
    effects.reverbSend = raw.reverbSend->load();
    effects.chorusSend = raw.chorusSend->load();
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
    callbackTiming.blockStarted(now, buffer.getNumSamples(), getSampleRate(), loader.isLoading());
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
    // Controllers moved in the window, at the block's first sample, before what the host sends
    // with it (they were moved before the block began).
    const auto taken = windowControllers.read(windowControllers.getNumReady());
    for (const auto& [start, size] : {std::pair{taken.startIndex1, taken.blockSize1},
                                     std::pair{taken.startIndex2, taken.blockSize2}})
        for (int i = start; i < start + size; ++i)
            if (blockMidi.data.size() + 16 <= blockMidiBytes)
                blockMidi.addEvent(windowControllerMessages[(size_t)i].data(), 3, 0);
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

void CantrelAudioProcessor::sendInstrumentController(int number, int value)
{
    if (number < 0 || number > 127)
        return;
    const auto write = windowControllers.write(1);
    if (write.blockSize1 < 1)
        return; // the audio thread has not taken the last ones yet (none running)
    windowControllerMessages[(size_t)write.startIndex1] = {0xb0, (juce::uint8)number,
                                                           (juce::uint8)juce::jlimit(0, 127, value)};
}

KeyboardLayout CantrelAudioProcessor::getKeyboardLayout() const
{
    KeyboardLayout keyboardLayout;
    const auto summary = engine.getSummary();
    if (summary->layout == nullptr)
        return keyboardLayout;
    for (const auto& preset : summary->layout->presetKeys)
    {
        if (preset.bank != summary->bank || preset.program != summary->program)
            continue;
        for (int k = 0; k < 128; ++k)
        {
            if (!preset.keys[(size_t)k])
                continue;
            if (!keyboardLayout.playable.empty() && keyboardLayout.playable.back().high == k - 1)
                keyboardLayout.playable.back().high = k;
            else
                keyboardLayout.playable.push_back({k, k});
        }
    }
    for (const auto& keyswitch : summary->layout->keyswitches)
        keyboardLayout.keyswitches.push_back({keyswitch.key, keyswitch.label});
    return keyboardLayout;
}

std::vector<InstrumentController> CantrelAudioProcessor::getInstrumentControllers() const
{
    std::vector<InstrumentController> controllers;
    const auto summary = engine.getSummary();
    if (summary->layout != nullptr)
        for (const auto& controller : summary->layout->controllers)
            controllers.push_back({controller.number, controller.label, controller.defaultValue});
    return controllers;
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
    juce::String notice;
    if (instanceLibrary.takeNotice(notice))
        setStatusText(notice);
    soundPresets.recallIfAsked();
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
    snapshot.isRestoring = loader.isLoading();
    snapshot.presets = summary->presets;
    snapshot.libraries = instanceLibrary.entries();
    snapshot.favorites = instanceLibrary.favourites();
    snapshot.hasHiddenIncludedLibraries = instanceLibrary.shared().hasHiddenIncludedLibraries();
    for (const auto& entry : snapshot.libraries)
        ++(entry.isIncludedContent ? snapshot.includedLibraryCount : snapshot.importedLibraryCount);
    const auto key = instanceLibrary.selectedKey();
    {
        const std::lock_guard<std::mutex> guard(instanceMutex);
        snapshot.sf2Path = sf2Path;
        snapshot.statusText = statusText;
    }
    for (size_t i = 0; i < snapshot.libraries.size() && key.isNotEmpty(); ++i)
        if (libraryEntryKey(snapshot.libraries[i]) == key)
            snapshot.selectedLibraryIndex = (int)i;
    return snapshot;
}

juce::String CantrelAudioProcessor::getLoadedPath() const
{
    const std::lock_guard<std::mutex> guard(instanceMutex);
    return sf2Path;
}

void CantrelAudioProcessor::readLoadedPreset(juce::String& file, int& bank, int& program) const
{
    const auto summary = engine.getSummary();
    file = summary->file;
    bank = summary->bank;
    program = summary->program;
}

juce::String CantrelAudioProcessor::withWriteFailure(const juce::String& text, const juce::String& error)
{
    return appendWriteFailure(text, error);
}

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
    juce::String loadedFile;
    int bank = 0, program = 0;
    readLoadedPreset(loadedFile, bank, program);
    {
        const std::lock_guard<std::mutex> hostGuard(hostPresetMutex);
        presetKnownToHost = presetKey(loadedFile, bank, program);
    }
    state.setProperty("sf2Path", getLoadedPath(), nullptr);
    state.setProperty("selectedBank", bank, nullptr);
    state.setProperty("selectedProgram", program, nullptr);
    state.setProperty("selectedLibraryIndex", instanceLibrary.selectedIndex(), nullptr);
    state.setProperty("customStoragePath", instanceLibrary.customStoragePath(), nullptr);
    // The window's scale, kept with the session (absent at 100%).
    const double scale = getEditorScale();
    if (std::abs(scale - 1.0) > 0.001)
        state.setProperty("editorScale", scale, nullptr);
    else
        state.removeProperty("editorScale", nullptr);
    instanceLibrary.writeCatalogue(state);
    instanceLibrary.writeFavourites(state);
    soundPresets.writeState(state);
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
    soundPresets.readState(state);
    setEditorScale((double)state.getProperty("editorScale", 1.0));
    instanceLibrary.readCatalogue(state);
    instanceLibrary.readFavourites(state);
    instanceLibrary.syncIncluded();
    instanceLibrary.shared().startBackgroundHydration();

    juce::String path = state.getProperty("sf2Path").toString();
    int bank = (int)state.getProperty("selectedBank", 0);
    int program = (int)state.getProperty("selectedProgram", 0);
    if (isPathInsideIncludedFolders(path))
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
                   juce::String(program) + " libraries=" + juce::String(instanceLibrary.entryCount()));
    instanceLibrary.requestStorageFolder(storage);
    {
        const std::lock_guard<std::mutex> guard(instanceMutex);
        sf2Path = path;
    }
    instanceLibrary.adoptRestoredSelection(path);
    // The parameter values just restored must survive the selection of the restored preset.
    soundPresets.restoringPreset(path.isNotEmpty());

    if (instanceLibrary.storageRequestPending())
    {
        // A project is data, not a choice the user made here: its folder waits for the user to choose it.
        appendDebugLog("Restored state asks for storage folder " + storage +
                       "; not chosen here, so not used");
        setStatusText("This project keeps imports in " +
                      instanceLibrary.requestedStorageFolder().getFullPathName() + "; new imports go to " +
                      instanceLibrary.storageFolder().getFullPathName() +
                      " until you choose that folder in Settings.");
    }

    if (path.isNotEmpty() || loader.isLoading())
        startBackgroundRestore(path, bank, program);
    else
        unloadSoundFont();
}

// ---------------------------------------------------------------------------------------------------------------
// Loads: requests go to the loader; what a load reads and what it does with the result are the processor's.

void CantrelAudioProcessor::startBackgroundRestore(const juce::String& path, int bank, int program,
                                                   bool presetChoice)
{
    loader.request(path, bank, program, presetChoice);
}

bool CantrelAudioProcessor::waitForBackgroundRestore(int timeoutMs)
{
    return loader.waitUntilIdle(timeoutMs);
}

void CantrelAudioProcessor::beginLoad(LoadJob& job)
{
    appendDebugLog("restoreSoundFontFromPath path=" + job.path + " bank=" + juce::String(job.bank) +
                   " program=" + juce::String(job.program));
    {
        const std::lock_guard<std::mutex> guard(instanceMutex);
        sf2Path = job.path;
    }
    instanceLibrary.selectPathIfNone(job.path);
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
        auto& library = instanceLibrary.shared();
        ImportedSoundFont entry;
        if (library.getLibrary(library.indexOfStoredPath(job.path), entry))
            job.knownPresets = entry.presets;
    }
    job.voices = (int)std::lround(raw.polyphony->load());
    job.settings = engine.captureLoadSettings();
    job.settings.bank = job.bank;
    job.settings.program = job.program;
    job.epoch = engine.beginLoadEpoch();
}

void CantrelAudioProcessor::finishLoad(LoadJob& job, bool cancelled)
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
        soundPresets.recallNextChoice();
        unloadSoundFont();
    }
    else if (cancelled)
    {
        // A newer request replaced this one: the current instrument stays until that one is read.
        appendDebugLog("Load cancelled by a newer request: " + job.file.getFullPathName());
    }
    else if (job.missing)
    {
        soundPresets.recallNextChoice();
        handOver(nullptr);
        setStatusText("The saved instrument is missing: " + job.file.getFileName());
    }
    else if (job.prepared == nullptr)
    {
        soundPresets.recallNextChoice();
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
}

bool CantrelAudioProcessor::selectPreset(int bank, int program)
{
    // Chosen while a load runs: the choice is applied when that load ends, to the instrument it loads. The
    // file last asked for, not the one being read: a library chosen just before may still wait its turn
    // behind an older load.
    if (!InstrumentLoader::onLoaderThread() && loader.isLoading())
    {
        startBackgroundRestore(loader.newestPath(), bank, program, true);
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
    soundPresets.presetChosen();
    instanceLibrary.selectPathIfNone(getLoadedPath());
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
    if (!loadedHere || loader.isLoading())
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
    if (!InstrumentLoader::onLoaderThread() && loader.isLoading())
        startBackgroundRestore({}, 0, 0);
    soundPresets.forgetActive();
    handOver(nullptr);
    {
        const std::lock_guard<std::mutex> guard(instanceMutex);
        sf2Path.clear();
    }
    instanceLibrary.clearSelection();
    setStatusText(noInstrumentText);
}

// ---------------------------------------------------------------------------------------------------------------
// First start of the plug-in

namespace
{
const void* bundledStarterData = nullptr;
size_t bundledStarterSize = 0;
} // namespace

void CantrelAudioProcessor::setBundledStarterSounds(const void* data, size_t size)
{
    bundledStarterData = data;
    bundledStarterSize = size;
}

void CantrelAudioProcessor::requestFirstStart()
{
    if (!playsIncludedLibraryFirst || firstStartRequested.exchange(true))
        return;
    firstStartPending = true;
    triggerAsyncUpdate();
}

void CantrelAudioProcessor::runFirstStart()
{
    // A session the host restored, or a default library, decides what plays.
    if (stateRestoredByHost.load())
        return;
    if (bundledStarterData != nullptr && installStarterSounds(bundledStarterData, bundledStarterSize))
        instanceLibrary.syncIncluded();
    const bool somethingLoads = loader.isLoading() || engine.getSummary()->kind != EngineKind::none;
    if (somethingLoads)
        return;
    const int index = instanceLibrary.selectFirstIncluded();
    if (index < 0)
        return;
    appendDebugLog("First start: loading the first included library");
    loadImportedLibrary(index);
}

// ---------------------------------------------------------------------------------------------------------------
// Presets of the loaded instrument

namespace
{
juce::String normalisedPresetName(const juce::String& name)
{
    juce::String result;
    for (auto c : name.toLowerCase())
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            result += juce::String::charToString(c);
    return result;
}
} // namespace

const std::array<const char*, 128> CantrelAudioProcessor::gmProgramNames = generalMidiProgramNames;

std::vector<SoundFontEngine::PresetInfo> CantrelAudioProcessor::getPresetsForBank(int bank) const
{
    std::vector<SoundFontEngine::PresetInfo> result;
    for (auto& preset : engine.getPresets())
        if (preset.bank == bank)
            result.push_back(std::move(preset));
    return result;
}

juce::String
CantrelAudioProcessor::getExpandedPresetDisplayName(const SoundFontEngine::PresetInfo& preset) const
{
    if (preset.bank == 0 && preset.program >= 0 && preset.program <= 127)
    {
        const auto own = normalisedPresetName(preset.name);
        const juce::String tableName(generalMidiProgramNames[(size_t)preset.program]);
        if (own.isNotEmpty() && normalisedPresetName(tableName).startsWith(own))
            return tableName;
    }
    return preset.name;
}

juce::String CantrelAudioProcessor::getPresetDisplayName(int bank, int program) const
{
    const juce::String numbers = "[" + juce::String(bank) + ":" + juce::String(program) + "]";
    for (const auto& preset : engine.getPresets())
        if (preset.bank == bank && preset.program == program)
            return numbers + " " + getExpandedPresetDisplayName(preset);
    return numbers;
}

// ---------------------------------------------------------------------------------------------------------------
// The library side, forwarded to InstanceLibrary

juce::File CantrelAudioProcessor::getLibraryStorageDirectory() const
{
    return instanceLibrary.storageFolder();
}
juce::File CantrelAudioProcessor::getRequestedStorageFolder() const
{
    return instanceLibrary.requestedStorageFolder();
}
bool CantrelAudioProcessor::isStorageRequestPending() const
{
    return instanceLibrary.storageRequestPending();
}
juce::String CantrelAudioProcessor::getLibraryStoragePathDisplayText() const
{
    return instanceLibrary.storageFolderText();
}
juce::Array<juce::File> CantrelAudioProcessor::getManagedLibraryStorageDirectories() const
{
    return instanceLibrary.managedStorageFolders();
}
juce::String CantrelAudioProcessor::getCustomStoragePath() const
{
    return instanceLibrary.customStoragePath();
}
void CantrelAudioProcessor::setCustomStoragePath(const juce::String& path)
{
    instanceLibrary.requestStorageFolder(path);
}
juce::File CantrelAudioProcessor::getDefaultLibraryStorageDirectory()
{
    return InstrumentLibrary::getDefaultStorageFolder();
}
bool CantrelAudioProcessor::chooseLibraryStorageFolder(const juce::File& folder)
{
    return instanceLibrary.chooseStorageFolder(folder);
}
void CantrelAudioProcessor::resetLibraryStorageFolder()
{
    instanceLibrary.resetStorageFolder();
}

bool CantrelAudioProcessor::getImportsUseFilesInPlace() const
{
    return instanceLibrary.importsInPlace();
}

void CantrelAudioProcessor::setImportsUseFilesInPlace(bool inPlace)
{
    instanceLibrary.useFilesInPlace(inPlace);
}

bool CantrelAudioProcessor::saveGlobalLibraryState()
{
    return instanceLibrary.saveCatalogue();
}
void CantrelAudioProcessor::serialiseImportedLibraries(juce::ValueTree& tree) const
{
    instanceLibrary.writeCatalogue(tree);
}
void CantrelAudioProcessor::serialiseFavoriteInstruments(juce::ValueTree& tree) const
{
    instanceLibrary.writeFavourites(tree);
}
void CantrelAudioProcessor::deserialiseImportedLibraries(const juce::ValueTree& tree)
{
    instanceLibrary.readCatalogue(tree);
}
void CantrelAudioProcessor::deserialiseFavoriteInstruments(const juce::ValueTree& tree)
{
    instanceLibrary.readFavourites(tree);
}
bool CantrelAudioProcessor::syncIncludedLibrariesFromDisk()
{
    return instanceLibrary.syncIncluded();
}
juce::StringArray CantrelAudioProcessor::loadHiddenIncludedLibraryNames() const
{
    return instanceLibrary.shared().loadHiddenIncludedLibraryNames();
}
juce::String CantrelAudioProcessor::getDefaultLibraryIdentifier() const
{
    return instanceLibrary.shared().getDefaultLibraryIdentifier();
}
bool CantrelAudioProcessor::isIncludedLibraryPath(const juce::String& path) const
{
    return isPathInsideIncludedFolders(path);
}
bool CantrelAudioProcessor::selectImportedLibrary(int index)
{
    return instanceLibrary.selectEntry(index);
}
void CantrelAudioProcessor::renameImportedLibrary(int index, const juce::String& newName)
{
    instanceLibrary.renameEntry(index, newName);
}
void CantrelAudioProcessor::setDefaultLibrary(int index)
{
    instanceLibrary.makeDefault(index);
}
void CantrelAudioProcessor::restoreStarterSounds()
{
    instanceLibrary.restoreStarters();
}
std::vector<ImportedSoundFont> CantrelAudioProcessor::getImportedLibraries() const
{
    return instanceLibrary.entries();
}
int CantrelAudioProcessor::getImportedLibraryCount() const
{
    return instanceLibrary.entryCount();
}
std::vector<FavoriteInstrument> CantrelAudioProcessor::getFavoriteInstruments() const
{
    return instanceLibrary.favourites();
}
int CantrelAudioProcessor::getSelectedLibraryIndex() const
{
    return instanceLibrary.selectedIndex();
}
juce::File CantrelAudioProcessor::getLibraryStateFile()
{
    return InstrumentLibrary::getLibraryStateFile();
}
void CantrelAudioProcessor::refreshLibraryFromDisk()
{
    instanceLibrary.refreshFromDisk();
}
bool CantrelAudioProcessor::ensureImportedLibraryPresetsLoaded(int index, ImportedSoundFont& library,
                                                               juce::String& error)
{
    return instanceLibrary.shared().ensurePresetsLoaded(index, library, error);
}
void CantrelAudioProcessor::startBackgroundLibraryHydration()
{
    instanceLibrary.shared().startBackgroundHydration();
}
bool CantrelAudioProcessor::isFavoriteInstrument(int libraryIndex, int bank, int program) const
{
    return instanceLibrary.isFavourite(libraryIndex, bank, program);
}
void CantrelAudioProcessor::toggleFavoriteInstrument(int libraryIndex, int bank, int program)
{
    instanceLibrary.toggleFavourite(libraryIndex, bank, program);
}
void CantrelAudioProcessor::importFiles(const juce::StringArray& paths)
{
    instanceLibrary.queueImports(paths);
}
juce::StringArray CantrelAudioProcessor::takeImportFailures()
{
    return instanceLibrary.takeFailures();
}
int CantrelAudioProcessor::addImportedLibrary(const ImportedSoundFont& library)
{
    return instanceLibrary.addEntry(library);
}
void CantrelAudioProcessor::removeImportedLibrary(int index)
{
    instanceLibrary.removeEntry(index);
}

// ---------------------------------------------------------------------------------------------------------------
// Sound presets, forwarded to InstanceSoundPresets

void CantrelAudioProcessor::recallCurrentSoundPreset()
{
    soundPresets.recall();
}
juce::ValueTree CantrelAudioProcessor::getSoundPresetTree() const
{
    return soundPresets.presetTree();
}
void CantrelAudioProcessor::saveCurrentSoundPreset()
{
    soundPresets.saveForPlaying();
}
void CantrelAudioProcessor::saveCustomSoundPreset(const juce::String& name)
{
    soundPresets.saveAsCustom(name);
}
void CantrelAudioProcessor::editCustomSoundPreset(const juce::String& id, const juce::String& newName,
                                                  bool deletePreset)
{
    soundPresets.editCustom(id, newName, deletePreset);
}
void CantrelAudioProcessor::toggleCustomSoundPresetFavorite(const juce::String& id)
{
    soundPresets.toggleCustomFavourite(id);
}
juce::ValueTree CantrelAudioProcessor::getCustomSoundPresets() const
{
    return soundPresets.customPresets();
}
juce::String CantrelAudioProcessor::getActiveCustomSoundPreset() const
{
    return soundPresets.activeCustom();
}
void CantrelAudioProcessor::resetSoundControlsToDefaults()
{
    soundPresets.resetToDefaults();
}

bool CantrelAudioProcessor::loadCustomSoundPreset(const juce::String& id)
{
    // The parts meet here: the sound presets say what to load, the library selects it, the loader loads it.
    juce::String path;
    int bank = 0, program = 0;
    if (!soundPresets.prepareCustomLoad(id, path, bank, program))
        return false;
    const int index = instanceLibrary.shared().indexOfStoredPath(path);
    selectImportedLibrary(index);
    if (loadImportedPreset(index, bank, program))
        return true;
    soundPresets.forgetPending();
    return false;
}
