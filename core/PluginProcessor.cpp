#include "core/PluginProcessor.h"

#include "core/DebugLog.h"
#include "library/AppDataPaths.h"

CantrelAudioProcessor::CantrelAudioProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "CantrelState", createParameterLayout())
{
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
}

CantrelAudioProcessor::~CantrelAudioProcessor()
{
    cancelPendingUpdate();
}

juce::AudioProcessorValueTreeState::ParameterLayout CantrelAudioProcessor::createParameterLayout()
{
    return createSondrelParameterLayout();
}

bool CantrelAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

void CantrelAudioProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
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

    syncParametersToEngine();

    const int numSamples = buffer.getNumSamples();
    if (!buffer.hasBeenCleared())
        buffer.clear();

    const juce::ScopedLock sl(engine.getLock());
    if (engine.getKind() == EngineKind::none)
    {
        releaseVoicesOnResume.store(false);
        engine.packedEnvelopeReadout.store(0, std::memory_order_relaxed);
        midi.clear();
        return;
    }
    if (releaseVoicesOnResume.exchange(false))
        engine.releaseAllVoices();

    int renderPosition = 0;
    for (const auto metadata : midi)
    {
        const int length = channelMessageLength(metadata.data, metadata.numBytes);
        if (length == 0 || (bypassed && startsNote(metadata.data, length)))
            continue;
        const int position = juce::jlimit(0, numSamples, metadata.samplePosition);
        if (position > renderPosition)
        {
            engine.renderRange(buffer, renderPosition, position - renderPosition);
            renderPosition = position;
        }
        // At most three bytes, which a juce::MidiMessage holds without allocating.
        engine.handleMidiMessage(juce::MidiMessage(metadata.data, length, 0.0));
    }
    if (renderPosition < numSamples)
        engine.renderRange(buffer, renderPosition, numSamples - renderPosition);

    engine.applyMasterGain(buffer, numSamples);
    engine.packedEnvelopeReadout.store(engine.computeEnvelopeReadout(), std::memory_order_relaxed);
    if (bypassed)
        buffer.clear(); // the voices moved on (releases ran their course), but nothing is heard
    midi.clear();
}

void CantrelAudioProcessor::suspendAudioForLoad()
{
    std::lock_guard<std::mutex> guard(suspensionMutex);
    if (loadSuspensions++ == 0)
    {
        suspendedBeforeLoad = isSuspended();
        suspendProcessing(true);
    }
}

void CantrelAudioProcessor::resumeAudioAfterLoad()
{
    std::lock_guard<std::mutex> guard(suspensionMutex);
    if (loadSuspensions == 0)
        return;
    if (--loadSuspensions == 0)
    {
        // Set before processing resumes, so the first block after the suspension sees it.
        releaseVoicesOnResume.store(true);
        suspendProcessing(suspendedBeforeLoad);
    }
}

// ---------------------------------------------------------------------------------------------------------------

juce::String CantrelAudioProcessor::getStatusText() const
{
    std::lock_guard<std::mutex> guard(statusMutex);
    return statusText;
}

void CantrelAudioProcessor::setStatusText(const juce::String& text)
{
    {
        std::lock_guard<std::mutex> guard(statusMutex);
        statusText = text;
    }
    appendDebugLog("status: " + text);
    triggerAsyncUpdate();
}

void CantrelAudioProcessor::handleAsyncUpdate()
{
    sendChangeMessage();
}

bool CantrelAudioProcessor::loadInstrumentNow(const juce::File& file, int bank, int program, juce::String& error)
{
    const bool wasSuspended = isSuspended();
    suspendProcessing(true);
    const int voices = (int) std::lround(raw.polyphony->load());
    bool ok = engine.loadSoundFont(file, voices, nullptr, error);
    if (ok)
    {
        const juce::ScopedLock sl(engine.getLock());
        engine.selectLoadedPreset(bank, program);
    }
    suspendProcessing(wasSuspended);
    if (ok)
    {
        const auto notice = engine.getLoadNotice();
        setStatusText("Loaded " + file.getFileName() +
                      (notice.isEmpty() ? juce::String() : "; " + notice + "."));
    }
    else
        setStatusText(error);
    return ok;
}

// ---------------------------------------------------------------------------------------------------------------
// Storage locations

juce::File CantrelAudioProcessor::getDefaultLibraryStorageDirectory()
{
    return AppDataPaths::getPreferredUserProductDataDirectory(AppDataPaths::makerFolderName)
        .getChildFile("ImportedSoundFonts");
}

juce::File CantrelAudioProcessor::getLibraryStorageDirectory() const
{
    if (customStoragePath.trim().isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile(customStoragePath);
    return getDefaultLibraryStorageDirectory();
}

juce::String CantrelAudioProcessor::getLibraryStoragePathDisplayText() const
{
    return getLibraryStorageDirectory().getFullPathName();
}

juce::Array<juce::File> CantrelAudioProcessor::getManagedLibraryStorageDirectories() const
{
    juce::Array<juce::File> folders;
    folders.add(getLibraryStorageDirectory());
    folders.add(getDefaultLibraryStorageDirectory());
    for (const auto& legacy : AppDataPaths::getUserProductDataDirectories(AppDataPaths::legacyFolderName))
        folders.add(legacy.getChildFile("ImportedSoundFonts"));
    return folders;
}

// ---------------------------------------------------------------------------------------------------------------
// Plug-in state: the parameters and the per-instance storage folder.

void CantrelAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty("customStoragePath", customStoragePath, nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void CantrelAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary(data, sizeInBytes))
    {
        if (xml->hasTagName(parameters.state.getType()))
        {
            auto state = juce::ValueTree::fromXml(*xml);
            customStoragePath = state.getProperty("customStoragePath").toString();
            parameters.replaceState(state);
        }
    }
}
