#pragma once

#include "core/Parameters.h"
#include "engine/SoundFontEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <mutex>

// The plug-in: owns the parameters and the engine and turns each audio block's MIDI into sample-accurate
// engine calls. See CONTRIBUTING.md for which of these calls run on the audio thread.
class CantrelAudioProcessor : public juce::AudioProcessor, public juce::ChangeBroadcaster, public juce::AsyncUpdater
{
public:
    CantrelAudioProcessor();
    ~CantrelAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static const std::array<const char*, 12>& soundParameterIds() { return processorSoundParameterIds; }

    // Audio side
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void syncParametersToEngine();

    // Fixed properties
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    const juce::String getName() const override { return "Sondrel"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsDoublePrecisionProcessing() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    // The one program is named after the loaded preset, so hosts never list a nameless program.
    const juce::String getProgramName(int) override;
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Status line shown by the window.
    juce::String getStatusText() const;
    void setStatusText(const juce::String& text);

    // Storage locations
    juce::File getLibraryStorageDirectory() const;
    juce::String getLibraryStoragePathDisplayText() const;
    juce::Array<juce::File> getManagedLibraryStorageDirectories() const;
    juce::String getCustomStoragePath() const { return customStoragePath; }
    void setCustomStoragePath(const juce::String& path) { customStoragePath = path; }
    static juce::File getDefaultLibraryStorageDirectory();

    // Loads an instrument on the calling thread (never the audio thread) and selects a preset.
    bool loadInstrumentNow(const juce::File& file, int bank, int program, juce::String& error);

    juce::AudioProcessorValueTreeState& getParameterState() { return parameters; }
    SoundFontEngine& getEngine() { return engine; }
    uint64_t getPackedEnvelopeReadout() const { return engine.packedEnvelopeReadout.load(std::memory_order_relaxed); }

private:
    void handleAsyncUpdate() override;

    juce::AudioProcessorValueTreeState parameters;
    SoundFontEngine engine;

    struct RawParameters
    {
        std::atomic<float>* masterVolume = nullptr;
        std::atomic<float>* polyphony = nullptr;
        std::atomic<float>* transpose = nullptr;
        std::atomic<float>* pitchBendRange = nullptr;
        std::atomic<float>* glissandoTimeMs = nullptr;
        std::atomic<float>* glideMode = nullptr;
        std::atomic<float>* sweepOffsetSemitones = nullptr;
        std::atomic<float>* filterCutoffHz = nullptr;
        std::atomic<float>* filterResonance = nullptr;
        std::atomic<float>* filterEnvelopeAmount = nullptr;
        std::atomic<float>* ampAttackSeconds = nullptr;
        std::atomic<float>* ampDecaySeconds = nullptr;
        std::atomic<float>* ampReleaseSeconds = nullptr;
        std::atomic<float>* filterAttackSeconds = nullptr;
        std::atomic<float>* filterDecaySeconds = nullptr;
        std::atomic<float>* filterReleaseSeconds = nullptr;
        std::atomic<float>* ampSustain = nullptr;
        std::atomic<float>* filterSustain = nullptr;
        std::atomic<float>* filterType = nullptr;
    } raw;

    mutable std::mutex statusMutex;
    juce::String statusText;
    juce::String customStoragePath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CantrelAudioProcessor)
};
