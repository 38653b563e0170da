#pragma once

#include "engine/Instrument.h"
#include "engine/SharedSamplePools.h"
#include "engine/VisualEnvelope.h"
#include "engine/VoiceFilter.h"

#include <array>
#include <memory>
#include <vector>

struct tsf_synth;

// A SoundFont bank as the engine plays it: the synthesiser with its sample pool (shared with other engines
// that loaded the same file), and the user's filter and envelopes on each of its voices.
class Sf2Instrument final : public Instrument
{
public:
    // One record per voice slot: the user's filter and envelopes for the voice in that slot.
    struct VoiceEffects
    {
        int boundPlayIndex = 0;
        bool initialised = false;
        uint32_t settingsVersion = 0;
        bool releaseStarted = false;
        bool envelopeOverride = false;
        bool overrideAllowed = true; // false for a note that was already sounding when first bound
        VisualEnvelope amp;
        VisualEnvelope filter;
        VoiceFilter voiceFilter;
    };

    // Reads the bank with all the voices and channels it can ever need. Only regular files are read, chunk
    // sizes are checked against the file, and `cancel` is looked at before every chunk.
    static std::unique_ptr<Sf2Instrument> open(const juce::File& file, const InstrumentSetup& setup,
                                               const std::atomic<bool>* cancel, juce::String& error);
    ~Sf2Instrument() override;

    EngineKind kind() const override { return EngineKind::sf2; }
    bool hasPreset(int bank, int program) const override;

    InstrumentLayout describeLayout() const override;
    void prepare(double sampleRate, int maximumBlockSize, const SoundSettings& settings) override;
    void start(double sampleRate, int bank, int program, int voices, const SoundSettings& settings) override;
    void releaseSharedSamples() override { pool.reset(); }
    void reset(int bank, int program) override;
    void setVoiceLimit(int voices) override;
    void soundShapingChanged(const SoundSettings&) override {} // read by every render
    void pitchSettingsChanged(const SoundSettings& settings) override;
    void setOutputRouting(OutputRouting routing) override;

    void startNote(int channel, int note, int velocity) override;
    void releaseNote(int channel, int note) override;
    bool channelSounding(int channel) const override;
    void setGlideOffset(int channel, float semitones) override;
    void handleChannelMessage(const juce::MidiMessage& message) override;

    void render(juce::AudioBuffer<float>& buffer, int start, int count, const RenderContext& context) override;
    bool anyVoiceSounding() const override;
    int countActiveVoices() const override;
    uint64_t envelopeReadout() const override;

    // For tests and tools.
    tsf_synth* synth() const { return synthesiser; }
    const std::vector<VoiceEffects>& voiceEffects() const { return records; }

private:
    Sf2Instrument() = default;

    // Declared first, so let go of last: a retired bank freed while the process exits (or the plug-in
    // unloads) still finds the pool cache its pools return to.
    std::shared_ptr<void> poolsAlive = SharedSamplePools::keepAlive();

    // Output rate, voice slots and channel pitch ranges for the device and settings now in force.
    void configure(double sampleRate);
    // Every channel on the preset, centred, without what MIDI tuned before.
    void initialiseChannels(int bank, int program);
    void applyTuning(int channel);
    void applyAllTuning();
    // Grows the slot array to a fixed capacity (at least 256) and sets the voice count.
    bool ensureVoiceSlots(int count);
    static bool growVoiceSlots(tsf_synth* target, int currentCapacity, int newCapacity);
    void resizeVoiceEffects(int count);

    void renderPiece(juce::AudioBuffer<float>& buffer, int start, int count, const RenderContext& context);
    // True while some voice still needs its filter or envelope (a crossfade, a filter, a user envelope).
    bool anyVoiceEffectsPending() const;
    void applyEnvelopeSettings(VoiceEffects& record, const SoundSettings& settings) const;
    void bindVoiceEffects(VoiceEffects& record, int playIndex, FilterMode mode, const SoundSettings& settings)
        const;

    tsf_synth* synthesiser = nullptr;
    SharedSamplePools::Handle pool;
    std::vector<VoiceEffects> records;
    std::vector<float> scratch;      // the voices' mix, two sides
    std::vector<float> voiceScratch; // one voice's own output while it feeds the shared effects
    std::vector<float> routedScratch; // the mixes of the outputs besides the main, two sides each
    // Per voice slot: the output its voice plays on, chosen when the voice starts.
    std::vector<uint8_t> voiceOutputs;
    OutputRouting routing = OutputRouting::mainOnly;
    int voiceCapacity = 0;
    int polyphony = 64;
    double sampleRate = 44100.0;
    float transpose = 0.0f;
    float pitchBendRange = 2.0f;
    // Per channel: the glide's offset and the tuning MIDI set (RPN 1 and 2), in semitones; with Transpose they
    // make the channel's tuning.
    std::array<float, instrumentChannels> glideOffsets{};
    std::array<float, instrumentChannels> midiTuning{};
    // The synthesiser's note-on counter when the last piece was rendered: voices with a lower play index were
    // already sounding then.
    int renderedNoteCounter = 0;
};
