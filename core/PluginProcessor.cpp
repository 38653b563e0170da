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

void CantrelAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    syncParametersToEngine();

    const int numSamples = buffer.getNumSamples();
    if (!buffer.hasBeenCleared())
        buffer.clear();

    const juce::ScopedLock sl(engine.getLock());
    if (engine.getKind() == EngineKind::none)
    {
        engine.packedEnvelopeReadout.store(0, std::memory_order_relaxed);
        midi.clear();
        return;
    }

    int renderPosition = 0;
    for (const auto metadata : midi)
    {
        const int position = juce::jlimit(0, numSamples, metadata.samplePosition);
        if (position > renderPosition)
        {
            engine.renderRange(buffer, renderPosition, position - renderPosition);
            renderPosition = position;
        }
        engine.handleMidiMessage(metadata.getMessage());
    }
    if (renderPosition < numSamples)
        engine.renderRange(buffer, renderPosition, numSamples - renderPosition);

    engine.applyMasterGain(buffer, numSamples);
    engine.packedEnvelopeReadout.store(engine.computeEnvelopeReadout(), std::memory_order_relaxed);
    midi.clear();
}

const juce::String CantrelAudioProcessor::getProgramName(int)
{
    const juce::ScopedLock sl(engine.getLock());
    if (engine.getKind() != EngineKind::none)
        for (const auto& preset : engine.getPresets())
            if (preset.bank == engine.getCurrentBank() && preset.program == engine.getCurrentProgram() &&
                preset.name.isNotEmpty())
                return preset.name;
    return "Default";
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
    setStatusText(ok ? "Loaded " + file.getFileName() : error);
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
