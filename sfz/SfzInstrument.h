#pragma once

#include "engine/Instrument.h"
#include "engine/SoundFontEngine.h"

#include <memory>
#include <vector>

// An SFZ instrument as the engine plays it: the sampler (sfz/SfzState) with its regions and samples, which
// stream from disk past their preloads.
class SfzInstrument final : public Instrument
{
public:
    using State = SoundFontEngine::SfzState;

    // Parses the file and opens every sample it names: only regular files, sizes checked before memory is
    // taken, `cancel` looked at before every sample. Missing samples are left out and told in `notice`.
    static std::unique_ptr<SfzInstrument> open(const juce::File& file, const InstrumentSetup& setup,
                                               const std::atomic<bool>* cancel, juce::String& error,
                                               juce::String& notice);
    ~SfzInstrument() override;

    EngineKind kind() const override { return EngineKind::sfz; }
    // An SFZ instrument has one preset, 0:0, or one per program of a multi-program file.
    bool hasPreset(int bank, int program) const override;
    std::vector<std::pair<int, juce::String>> ownPrograms() const override { return programList; }

    InstrumentLayout describeLayout() const override;
    void prepare(double sampleRate, int maximumBlockSize, const SoundSettings& settings) override;
    void start(double sampleRate, int bank, int program, int voices, const SoundSettings& settings) override;
    void reset(int bank, int program) override;
    void setVoiceLimit(int voices) override;
    void soundShapingChanged(const SoundSettings& settings) override;
    void pitchSettingsChanged(const SoundSettings& settings) override;
    void setOutputRouting(OutputRouting routing) override;

    void startNote(int channel, int note, int velocity) override;
    void releaseNote(int channel, int note) override;
    void keyReleased(int channel, int note, int velocity) override;
    bool playsOutsidePhrases(int note) const override;
    bool channelSounding(int channel) const override;
    void setGlideOffset(int channel, float semitones) override;
    void handleChannelMessage(const juce::MidiMessage& message) override;
    void restoreChannelMessage(const juce::MidiMessage& message) override;

    void render(juce::AudioBuffer<float>& buffer, int start, int count, const RenderContext& context) override;
    bool anyVoiceSounding() const override;
    int countActiveVoices() const override;
    uint64_t envelopeReadout() const override;
    uint64_t lateStreamFrames() const override;
    uint64_t lateStreamReads() const override;

    // For tests and tools.
    State* state() const { return sampler.get(); }

private:
    SfzInstrument();
    void channelMessage(const juce::MidiMessage& message, bool startsRegions);
    // Declared first, so let go of last: a retired instrument freed while the process exits (or the plug-in
    // unloads) still finds the sample registry and the log that its samples use on their way out.
    std::vector<std::shared_ptr<void>> keptAlive;
    std::unique_ptr<State> sampler;
    std::vector<std::pair<int, juce::String>> programList;
};
