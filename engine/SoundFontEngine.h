#pragma once

#include "engine/Instrument.h"
#include "engine/Retirement.h"
#include "engine/SendEffects.h"
#include "engine/SoundShaping.h"
#include "engine/VisualEnvelope.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// The one object through which the system makes sound. Holds at most one instrument (SF2 or SFZ, behind the
// `Instrument` seam) and what every instrument shares: the sound settings fed in by the parameters, glide,
// the master gain, what MIDI set on each channel and the send effects.
// Every field is guarded by `lock`; operations marked "lock held" expect the caller to hold it. The audio
// thread only ever tries the lock. A new instrument is built on the loading thread and posted to a single
// slot that the audio thread empties at the start of a block; the instrument it replaces fades out over
// about 10 ms while the new one already plays, and so does every one replaced before it that is still fading.
class SoundFontEngine
{
public:
    struct PresetInfo
    {
        int bank = 0;
        int program = 0;
        int presetIndex = 0;
        juce::String name;
    };

    struct SfzState; // the SFZ sampler, sfz/SfzState.h

    // Glide bookkeeping of one MIDI channel.
    struct ChannelGlideState
    {
        int legatoBaseNote = -1;
        int glideTargetNote = -1;
        int lastNote = -1;
        float glideCurrentOffset = 0.0f;
        float glideTargetOffset = 0.0f;
        int glideSamplesRemaining = 0;
        std::vector<int> heldNotes;
    };

    // Gain actually multiplied into the output; ramps linearly after a volume change while notes sound.
    struct SmoothedGain
    {
        float current = 0.85f;
        float target = 0.85f;
        int countdown = 0;
        float step = 0.0f;
        int rampLength = 0;
    };

    static constexpr int channelCount = instrumentChannels;
    // Voice slots are allocated up front for the largest polyphony, so a polyphony change on the audio
    // thread only moves the voice count and never allocates.
    static constexpr int minimumVoiceCapacity = instrumentVoiceCapacity;

    // What a load needs to know ahead, read from the engine when it begins; the sound settings reach the new
    // instrument when it is handed over.
    struct LoadSettings
    {
        double sampleRate = 44100.0;
        int blockSize = 512;
        // The preset the channels start on; -1 for the instrument's first.
        int bank = -1;
        int program = -1;
    };

    // An instrument read away from the engine, ready to be swapped in; also what is left of the instrument it
    // replaced, handed to the freeing thread.
    struct PreparedInstrument : Retirement::Retiree
    {
        std::unique_ptr<Instrument> instrument; // null: the hand-over of "no instrument"
        juce::String file;
        juce::String notice;
        std::vector<PresetInfo> presets;
        // The preset its channels start on: the one asked for, or the first when that one is missing.
        int bank = 0;
        int program = 0;
        bool presetFound = true;
        // Program changes received from this load's start on are played again on the new instrument.
        uint32_t loadEpoch = 0;
        // While it is the outgoing instrument: what is left of its fade.
        int fadeRemaining = 0;
        EngineKind kind() const { return instrument != nullptr ? instrument->kind() : EngineKind::none; }
    };

    // What the window and the host read of the instrument that plays (or is about to): an immutable copy that
    // every load, unload and preset choice publishes, read without the engine lock.
    struct InstrumentSummary
    {
        EngineKind kind = EngineKind::none;
        juce::String file;
        juce::String notice;
        std::vector<PresetInfo> presets;
        int bank = 0;
        int program = 0;
        std::shared_ptr<const InstrumentLayout> layout; // null with no instrument
    };
    std::shared_ptr<const InstrumentSummary> getSummary() const;

    // What MIDI has set on a channel, whatever instrument played it, so a new instrument takes over the
    // controllers, the wheel, the tuning and the pedals (audio thread only).
    struct ChannelMemory
    {
        std::array<int8_t, 128> controllers;
        int pitchWheel = -1;
        int pressure = -1;
        // Data entry of the registered parameters 0 (bend range), 1 (fine tuning), 2 (coarse tuning).
        std::array<std::array<int8_t, 2>, 3> registered;
        int program = -1;
        int programBankMsb = -1;
        int programBankLsb = -1;
        uint32_t programEpoch = 0;
        ChannelMemory() { forget(); }
        void forget()
        {
            controllers.fill(-1);
            for (auto& r : registered)
                r.fill(-1);
            pitchWheel = pressure = -1;
        }
    };

    // How long an outgoing instrument fades, in seconds.
    static constexpr double handOverFadeSeconds = 0.01;
    // Instruments that may fade at once: one hand-over per block, so a 10 ms fade overlaps at most seven
    // others at 64-frame blocks. Past this (tiny blocks, a hand-over in each) the quietest stops.
    static constexpr int maxOutgoing = 16;

    SoundFontEngine();
    ~SoundFontEngine();

    SoundFontEngine(const SoundFontEngine&) = delete;
    SoundFontEngine& operator=(const SoundFontEngine&) = delete;

    // ---- Operations that take the lock themselves
    // Reads the instrument, then swaps it in. `cancel`, when set by another thread, stops the read at its
    // next chunk and keeps the current instrument.
    bool loadSoundFont(const juce::File& file, int maxVoices, const std::vector<PresetInfo>* knownPresets,
                       juce::String& error, const std::atomic<bool>* cancel = nullptr);
    LoadSettings captureLoadSettings() const;
    // The slow part of a load, touching no engine: only regular files are read, sizes are checked before
    // memory is taken, and `cancel` is looked at before every chunk. Null with `error` filled on failure.
    static std::unique_ptr<PreparedInstrument> prepareInstrument(const juce::File& file, int maxVoices,
                                                                 const std::vector<PresetInfo>* knownPresets,
                                                                 const LoadSettings& settings,
                                                                 const std::atomic<bool>* cancel,
                                                                 juce::String& error);
    // Swaps a prepared instrument in at once (takes the lock); the one it replaces goes to the freeing thread.
    void installInstrument(std::unique_ptr<PreparedInstrument> prepared);
    void unload();
    // The hand-over: publishes the summary of `prepared` and posts it to the slot the audio thread empties at
    // its next block (an instrument posted before and not yet taken is dropped). Null posts "no instrument".
    void postInstrument(std::unique_ptr<PreparedInstrument> prepared);
    bool isHandOverPending() const { return handOver.load() != nullptr; }
    // A load begins: program changes from now on are kept for the instrument it builds.
    uint32_t beginLoadEpoch() { return loadEpoch.fetch_add(1) + 1; }
    // A preset of the instrument that plays, chosen on another thread: checked against the summary, which
    // is published at once; the audio thread applies it at its next block. False when it does not exist.
    bool requestPreset(int bank, int program);
    // Lock held: what was posted (an instrument, then a preset) takes effect. The audio thread calls it at
    // the start of every block; a thread standing in for a stopped audio thread calls it too.
    void applyPosted();
    // Lock held: the outgoing instruments are let go of without their fade (no audio is running).
    // `releasePool` (never on the audio thread) lets go of their sample pools at once.
    void dropOutgoing(bool releasePool = false);
    // The loaded instrument's presets (from the summary, without the lock).
    std::vector<PresetInfo> getPresets() const;
    static bool scanSoundFontPresets(const juce::File& file, std::vector<PresetInfo>& presets,
                                     juce::String& error);

    void setSoundShaping(int filterType, float cutoffHz, float resonance, float envelopeAmount, float ampAttack,
                         float ampDecay, float ampSustain, float ampRelease, float filterAttack, float filterDecay,
                         float filterSustain, float filterRelease);
    void setMasterVolume(float value);
    void setPolyphony(float value);
    void setTranspose(float semitones);
    void setPitchBendRange(float semitones);
    void setGlissandoTime(float milliseconds);
    void setSweepOffset(float semitones);
    void setGlideMode(int mode);
    // The shared reverb and chorus: levels, room size, damping, chorus rate and depth (clamped to their
    // ranges).
    void setSendEffects(const EffectSettings& settings);
    // How voices started from now on choose their output (0 main only, 1 one per MIDI channel, 2 by SFZ
    // output; anything else is main only).
    void setOutputRouting(int routing);
    OutputRouting getOutputRouting() const { return outputRouting; }

    // ---- Operations called with the lock held
    void prepare(double sampleRate, int maximumBlockSize);
    void resetVoices();
    void handleMidiMessage(const juce::MidiMessage& message);
    // Renders into the main output `buffer` and, with `aux` (frame-aligned with `buffer`, index 0 unused, null
    // for an output the host does not give), into the other outputs the voices were routed to. The
    // reverb and chorus return on the main output only.
    void renderRange(juce::AudioBuffer<float>& buffer, int start, int count, const OutputTable* aux = nullptr);
    // Adds the fading voices of the instruments replaced less than a fade ago to the block's first `count`
    // samples, each on its own fade.
    void renderOutgoing(juce::AudioBuffer<float>& buffer, int count, const OutputTable* aux = nullptr);
    bool isFadingOut() const { return outgoingCount > 0; }
    int countFadingOut() const { return outgoingCount; }
    void applyMasterGain(juce::AudioBuffer<float>& buffer, int numSamples);
    // The same on `count` channels given one by one (the outputs that got sound).
    void applyMasterGain(float* const* channels, int count, int numSamples);
    uint64_t computeEnvelopeReadout() const;
    bool selectLoadedPreset(int bank, int program);

    static void removeHeldNote(std::vector<int>& heldNotes, int note);
    // Appends a pressed key; a key already in the list moves to the end, so the list never holds more than
    // the 128 entries reserved for it and never allocates on the audio thread.
    static void addHeldNote(std::vector<int>& heldNotes, int note);

    // ---- Read access (lock held by the caller unless stated)
    juce::CriticalSection& getLock() const { return lock; }
    EngineKind getKind() const { return instrument != nullptr ? instrument->kind() : EngineKind::none; }
    // The playing instrument, or null (for tests and tools).
    Instrument* getInstrument() const { return instrument.get(); }
    juce::String getLoadedFile() const { return loadedFile; }
    // What the last load left out, for the status text ("3 samples are missing"); empty when nothing.
    juce::String getLoadNotice() const { return getSummary()->notice; }
    const ChannelMemory& getChannelMemory(int channel) const { return channelMemory[(size_t)channel]; }
    int getCurrentBank() const { return currentBank; }
    int getCurrentProgram() const { return currentProgram; }
    double getSampleRate() const { return sampleRate; }
    int getPolyphony() const { return polyphony; }
    float getAppliedGain() const { return appliedGain.current; }
    const ChannelGlideState& getGlideState(int channel) const { return glide[(size_t) channel]; }
    // Voices currently sounding, of whichever instrument is loaded (lock held).
    int countActiveVoices() const;
    // Offline rendering (a host's bounce, the render tool): voices wait for samples still coming from disk
    // rather than playing silence. Set by the audio thread before it renders.
    void setOfflineRendering(bool offline) { offlineRendering = offline; }
    // Frames of the loaded instrument played as silence because a streamed sample came late, and the render
    // calls that lacked frames (lock held).
    uint64_t getLateStreamFrames() const;
    uint64_t getLateStreamReads() const;
    uint32_t getEnvelopeSettingsVersion() const { return sound.envelopeVersion; }
    int getMaximumBlockSize() const { return maximumBlockSize; }
    float getMasterGain() const { return masterGain; }
    const SmoothedGain& getAppliedGainState() const { return appliedGain; }
    const SoundSettings& getSoundSettings() const { return sound; }
    float getTranspose() const { return sound.transpose; }
    float getPitchBendRange() const { return sound.pitchBendRange; }
    float getGlissandoTime() const { return glissandoTimeMs; }
    float getSweepOffset() const { return sweepOffset; }
    GlideMode getGlideMode() const { return glideMode; }
    FilterMode getFilterType() const { return sound.filterType; }
    float getCutoff() const { return sound.cutoffHz; }
    float getResonance() const { return sound.resonance; }
    float getFilterEnvelopeAmount() const { return sound.filterEnvelopeAmount; }
    const EnvelopeSettings& getAmpEnvelope() const { return sound.ampEnvelope; }
    const EnvelopeSettings& getFilterEnvelope() const { return sound.filterEnvelope; }
    const SendEffects& getSendEffects() const { return sendEffects; }
    SendEffects& getSendEffects() { return sendEffects; }
    // How long the shared reverb rings after the last voice ends (lock not needed: an estimate).
    double getTailSeconds() const;

    // Written with one aligned 64-bit store under the lock; read by the editor without it.
    std::atomic<uint64_t> packedEnvelopeReadout{0};

private:
    // prepareInstrument past its file checks; may throw, which prepareInstrument turns into `error`.
    static std::unique_ptr<PreparedInstrument> prepareOpenedInstrument(const juce::File& file, int maxVoices,
                                                                       const std::vector<PresetInfo>* knownPresets,
                                                                       const LoadSettings& settings,
                                                                       const std::atomic<bool>* cancel,
                                                                       juce::String& error);
    void publishSummary(std::shared_ptr<const InstrumentSummary> next);
    // Hands the outgoing instrument in `slot` to the freeing thread and closes the gap it leaves.
    void retireOutgoing(int slot, bool releasePool);
    // Renders one outgoing instrument's next stretch of fade into the block; false once it is silent.
    bool renderFading(PreparedInstrument& old, juce::AudioBuffer<float>& buffer, int count,
                      const OutputTable* aux);
    // Lock held: `prepared` becomes the playing instrument, the one it replaces starts fading.
    void handOverTo(std::unique_ptr<PreparedInstrument> prepared);
    void rememberChannelMessage(const juce::MidiMessage& message);
    // One channel message to the playing instrument, through the glide routing (not remembered).
    void playMessage(const juce::MidiMessage& message);
    // Plays what the channels remember into the instrument just handed over.
    void replayChannelMemory(uint32_t sinceEpoch);
    bool anyVoiceSounding() const;
    // A one-channel output gets both sides of every voice, mixed down from a stereo render.
    void renderMonoRange(juce::AudioBuffer<float>& buffer, int start, int count, const OutputTable* aux);

    // Glide, the same for every instrument (engine/EngineGlide.cpp): notes routed by the glide mode, and
    // each channel's pitch offset handed to the instrument as it moves.
    void noteOn(int channel, int note, int velocity);
    // Note-off routed by the phrase the key belongs to, whatever the glide mode is now.
    void noteOff(int channel, int note, int velocity);
    void classicNoteOn(int channel, int note, int velocity);
    void legatoNoteOff(int channel, int note);
    void beginChannelGlide(int channel, float targetOffset);
    // `forgetLastNote`: the next Always or Stepped note comes in from the sweep offset again.
    void resetChannelGlideState(int channel, bool forgetLastNote);
    void resetAllGlideState();
    bool anyGlideRunning() const;
    void advanceGlides(int samples);
    // The offset the channel sounds at: Stepped glides sound in whole semitones while they run.
    float soundingGlideOffset(int channel) const;

    mutable juce::CriticalSection lock;
    std::shared_ptr<const InstrumentSummary> summary; // swapped and read atomically
    std::atomic<PreparedInstrument*> handOver{nullptr};
    // A preset chosen for the playing instrument: 1 << 32 | bank << 16 | program, or 0.
    std::atomic<uint64_t> requestedPreset{0};
    std::atomic<uint32_t> loadEpoch{0};
    std::atomic<double> preparedSampleRate{44100.0};
    std::atomic<int> preparedBlockSize{512};
    std::unique_ptr<Instrument> instrument;
    // Replaced instruments still fading, oldest first; the first `outgoingCount` slots are used.
    std::array<std::unique_ptr<PreparedInstrument>, maxOutgoing> outgoing;
    int outgoingCount = 0;
    int fadeLength = 441;
    // The outgoing instrument renders here (two sides per output, the main's first), sized in prepare.
    juce::AudioBuffer<float> fadeMix;
    std::array<ChannelMemory, channelCount> channelMemory;
    juce::String loadedFile;
    std::vector<PresetInfo> presets;
    SendEffects sendEffects;
    std::atomic<float> tailSeconds{0.0f};
    bool offlineRendering = false;
    double sampleRate = 44100.0;
    int maximumBlockSize = 512;
    int polyphony = 64;
    float masterGain = 0.85f;
    SmoothedGain appliedGain;
    SoundSettings sound;
    float glissandoTimeMs = 0.0f;
    float sweepOffset = -2.0f;
    GlideMode glideMode = GlideMode::sweep;
    OutputRouting outputRouting = OutputRouting::mainOnly;
    std::array<ChannelGlideState, channelCount> glide;
    // Stereo render of a mono output's range, sized in prepare.
    juce::AudioBuffer<float> monoMix;
    int currentBank = 0;
    int currentProgram = 0;
};
