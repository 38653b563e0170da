#pragma once

#include "engine/Retirement.h"
#include "engine/SharedSamplePools.h"
#include "engine/SendEffects.h"
#include "engine/SoundShaping.h"
#include "engine/VisualEnvelope.h"
#include "engine/VoiceFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

struct tsf_synth;

// The one object through which the system makes sound. Holds at most one instrument (SF2 or SFZ), the
// sound settings fed in by the parameters, per-channel glide state and per-voice effect records.
// Every field is guarded by `lock`; operations marked "lock held" expect the caller to hold it. The audio
// thread only ever tries the lock. A new instrument is built on the loading thread and posted to a single
// slot that the audio thread empties at the start of a block; the instrument it replaces fades out over
// about 10 ms while the new one already plays.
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

    // One record per SF2 voice slot: the user's filter and envelopes for the voice in that slot.
    struct Sf2VoiceEffects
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

    static constexpr int channelCount = 16;
    // Voice slots are allocated up front for the largest polyphony, so a polyphony change on the audio
    // thread only moves the voice count and never allocates.
    static constexpr int minimumVoiceCapacity = 256;

    // The settings a new instrument starts with, read from the engine when its load begins.
    struct LoadSettings
    {
        double sampleRate = 44100.0;
        int blockSize = 512;
        float pitchBendRange = 2.0f;
        float glissandoTimeMs = 0.0f;
        float sweepOffset = -2.0f;
        float transpose = 0.0f;
        GlideMode glideMode = GlideMode::sweep;
        FilterMode filterType = FilterMode::lowPass;
        float cutoffHz = 20000.0f;
        float resonance = 0.707f;
        float filterEnvelopeAmount = 0.0f;
        EnvelopeSettings ampEnvelope;
        EnvelopeSettings filterEnvelope;
        // The preset the channels start on; -1 for the instrument's first.
        int bank = -1;
        int program = -1;
    };

    // An instrument read and decoded away from the engine, ready to be swapped in; also what is left of
    // the instrument it replaced, handed to the freeing thread.
    struct PreparedInstrument : Retirement::Retiree
    {
        EngineKind kind = EngineKind::none;
        tsf_synth* synth = nullptr;
        SharedSamplePools::Handle pool;
        std::unique_ptr<SfzState> sfz;
        std::vector<Sf2VoiceEffects> voiceEffects;
        std::vector<float> scratch;
        int voiceCapacity = 0;
        int polyphony = 1;
        juce::String file;
        juce::String notice;
        std::vector<PresetInfo> presets;
        // The preset its channels start on: the one asked for, or the first when that one is missing.
        int bank = 0;
        int program = 0;
        bool presetFound = true;
        // Program changes received from this load's start on are played again on the new instrument.
        uint32_t loadEpoch = 0;
        // While it is the outgoing instrument: what is left of its fade, and its note-on counter.
        int fadeRemaining = 0;
        int renderedNoteCounter = 0;
        ~PreparedInstrument() override;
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
    // Lock held: the outgoing instrument is let go of without its fade (no audio is running). `releasePool`
    // (never on the audio thread) lets go of its sample pool at once.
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

    // ---- Operations called with the lock held
    void prepare(double sampleRate, int maximumBlockSize);
    void resetVoices();
    void handleMidiMessage(const juce::MidiMessage& message);
    // Ends every note as its note-off would (pedals lifted, phrases closed): for notes whose note-offs may
    // have been lost, e.g. while processing was suspended.
    void releaseAllVoices();
    void renderRange(juce::AudioBuffer<float>& buffer, int start, int count);
    // Adds the fading voices of the instrument last replaced to the block's first `count` samples.
    void renderOutgoing(juce::AudioBuffer<float>& buffer, int count);
    bool isFadingOut() const { return outgoing != nullptr; }
    void applyMasterGain(juce::AudioBuffer<float>& buffer, int numSamples);
    uint64_t computeEnvelopeReadout() const;
    bool selectLoadedPreset(int bank, int program);
    void configureLoadedFont();
    void initialiseChannels();

    void handleClassicNoteOn(int channel, int note, int velocity);
    void handleLegatoNoteOff(int channel, int note);
    void handleSlideNoteOff(int channel, int note) { handleLegatoNoteOff(channel, note); }
    void beginChannelGlide(int channel, float targetOffset);
    void resetChannelGlideState(int channel);
    void resetAllGlideState();
    void applyChannelTuningFromGlide();
    static void removeHeldNote(std::vector<int>& heldNotes, int note);
    // Appends a pressed key; a key already in the list moves to the end, so the list never holds more than
    // the 128 entries reserved for it and never allocates on the audio thread.
    static void addHeldNote(std::vector<int>& heldNotes, int note);

    // ---- Read access (lock held by the caller unless stated)
    juce::CriticalSection& getLock() const { return lock; }
    EngineKind getKind() const { return kind; }
    juce::String getLoadedFile() const { return loadedFile; }
    // What the last load left out, for the status text ("3 samples are missing"); empty when nothing.
    juce::String getLoadNotice() const { return getSummary()->notice; }
    const ChannelMemory& getChannelMemory(int channel) const { return channelMemory[(size_t)channel]; }
    int getCurrentBank() const { return currentBank; }
    int getCurrentProgram() const { return currentProgram; }
    double getSampleRate() const { return sampleRate; }
    int getPolyphony() const { return polyphony; }
    float getAppliedGain() const { return appliedGain.current; }
    tsf_synth* getSynth() const { return synth; }
    SfzState* getSfzState() const { return sfz.get(); }
    const ChannelGlideState& getGlideState(int channel) const { return glide[(size_t) channel]; }
    // Voices currently sounding, of whichever instrument is loaded (lock held).
    int countActiveVoices() const;
    // Offline rendering (a host's bounce, the render tool): voices wait for samples still coming from disk
    // rather than playing silence. Set by the audio thread before it renders.
    void setOfflineRendering(bool offline) { offlineRendering = offline; }
    // Frames of the loaded SFZ instrument played as silence because a streamed sample came late, and the
    // render calls that lacked frames (lock held).
    uint64_t getLateStreamFrames() const;
    uint64_t getLateStreamReads() const;
    uint32_t getEnvelopeSettingsVersion() const { return envelopeSettingsVersion; }
    int getMaximumBlockSize() const { return maximumBlockSize; }
    float getMasterGain() const { return masterGain; }
    const SmoothedGain& getAppliedGainState() const { return appliedGain; }
    float getTranspose() const { return transpose; }
    float getPitchBendRange() const { return pitchBendRange; }
    float getGlissandoTime() const { return glissandoTimeMs; }
    float getSweepOffset() const { return sweepOffset; }
    GlideMode getGlideMode() const { return glideMode; }
    FilterMode getFilterType() const { return filterType; }
    float getCutoff() const { return cutoffHz; }
    float getResonance() const { return resonance; }
    float getFilterEnvelopeAmount() const { return filterEnvelopeAmount; }
    const EnvelopeSettings& getAmpEnvelope() const { return ampEnvelope; }
    const EnvelopeSettings& getFilterEnvelope() const { return filterEnvelope; }
    const std::vector<Sf2VoiceEffects>& getVoiceEffects() const { return voiceEffects; }
    const SendEffects& getSendEffects() const { return sendEffects; }
    SendEffects& getSendEffects() { return sendEffects; }
    // How long the shared reverb rings after the last voice ends (lock not needed: an estimate).
    double getTailSeconds() const;

    // Written with one aligned 64-bit store under the lock; read by the editor without it.
    std::atomic<uint64_t> packedEnvelopeReadout{0};

private:
    void publishSummary(std::shared_ptr<const InstrumentSummary> next);
    // Exchanges the playing instrument's parts with `other`'s (lock held; nothing is allocated or freed).
    void swapPlayingWith(PreparedInstrument& other);
    // Lock held: `prepared` becomes the playing instrument, the one it replaces starts fading.
    void handOverTo(std::unique_ptr<PreparedInstrument> prepared);
    void rememberChannelMessage(const juce::MidiMessage& message);
    // Plays what the channels remember into the instrument just handed over.
    void replayChannelMemory(uint32_t sinceEpoch);
    bool anyVoiceSounding() const;
    bool anyGlideRunning() const;
    void advanceGlides(int samples);
    void renderSf2Range(juce::AudioBuffer<float>& buffer, int start, int count);
    void renderSf2Piece(juce::AudioBuffer<float>& buffer, int start, int count);
    void applyEnvelopeSettings(Sf2VoiceEffects& effects) const;
    void bindVoiceEffects(Sf2VoiceEffects& effects, int playIndex, FilterMode mode) const;
    void handleSf2Midi(const juce::MidiMessage& message);
    void handleSfzMidi(const juce::MidiMessage& message);
    // Note-on routed by the glide mode (engine/EngineGlide.cpp).
    void sf2NoteOn(int channel, int note, int velocity);
    void sfzNoteOn(int channel, int note, int velocity);
    // Note-off routed by the phrase the key belongs to, whatever the glide mode is now.
    void sf2NoteOff(int channel, int note);
    void sfzNoteOff(int channel, int note);
    // True while some SF2 voice of the channel still sounds.
    bool sf2ChannelSounding(int channel) const;
    // A one-channel output gets both sides of every voice, mixed down from a stereo render.
    void renderMonoRange(juce::AudioBuffer<float>& buffer, int start, int count);
    // True while some voice still needs its filter or envelope (a crossfade, a filter, a user envelope).
    bool anyVoiceEffectsPending() const;
    void resizeVoiceEffects(int count);
    // Grows the synthesiser's slot array to a fixed capacity (at least 256) and sets its voice count.
    bool ensureSf2VoiceSlots(int count);
    // Reallocates a synthesiser's slot array to newCapacity, marking the slots past currentCapacity free.
    static bool growVoiceSlots(tsf_synth* target, int currentCapacity, int newCapacity);

    // The SFZ side of the setters and lifecycle calls (engine/EngineSfz.cpp).
    void sfzApplySoundShaping();
    void sfzApplyVoiceLimit();
    void sfzApplyPitchSettings();
    void sfzApplyGlideSettings();
    void sfzPrepare();
    void sfzReset();
    bool sfzSelectPreset(int bank, int program);
    bool sfzAnyVoiceSounding() const;
    void sfzRenderRange(juce::AudioBuffer<float>& buffer, int start, int count);
    uint64_t sfzEnvelopeReadout() const;
    int sfzCountActiveVoices() const;

    mutable juce::CriticalSection lock;
    std::shared_ptr<const InstrumentSummary> summary; // swapped and read atomically
    std::atomic<PreparedInstrument*> handOver{nullptr};
    // A preset chosen for the playing instrument: 1 << 32 | bank << 16 | program, or 0.
    std::atomic<uint64_t> requestedPreset{0};
    std::atomic<uint32_t> loadEpoch{0};
    std::atomic<double> preparedSampleRate{44100.0};
    std::atomic<int> preparedBlockSize{512};
    std::unique_ptr<PreparedInstrument> outgoing;
    int fadeLength = 441;
    // The outgoing instrument renders here (two sides), sized in prepare.
    juce::AudioBuffer<float> fadeMix;
    bool renderingOutgoing = false;
    std::array<ChannelMemory, channelCount> channelMemory;
    EngineKind kind = EngineKind::none;
    tsf_synth* synth = nullptr;
    // The synthesiser's sample pool, shared with other engines that loaded the same file.
    std::shared_ptr<const SharedSamplePools::Pool> sf2Pool;
    std::unique_ptr<SfzState> sfz;
    juce::String loadedFile;
    juce::String loadNotice;
    std::vector<PresetInfo> presets;
    std::vector<float> scratch;
    // One SF2 voice's own output (planar, two sides) while it feeds the shared effects; sized in prepare.
    std::vector<float> voiceScratch;
    SendEffects sendEffects;
    std::atomic<float> tailSeconds{0.0f};
    bool offlineRendering = false;
    std::vector<Sf2VoiceEffects> voiceEffects;
    double sampleRate = 44100.0;
    int maximumBlockSize = 512;
    int polyphony = 64;
    float masterGain = 0.85f;
    SmoothedGain appliedGain;
    float transpose = 0.0f;
    float pitchBendRange = 2.0f;
    float glissandoTimeMs = 0.0f;
    float sweepOffset = -2.0f;
    GlideMode glideMode = GlideMode::sweep;
    FilterMode filterType = FilterMode::lowPass;
    float cutoffHz = 20000.0f;
    float resonance = 0.707f;
    float filterEnvelopeAmount = 0.0f;
    EnvelopeSettings ampEnvelope;
    EnvelopeSettings filterEnvelope;
    // Compared only for equality, so wrapping after a very long session is harmless.
    uint32_t envelopeSettingsVersion = 1;
    std::array<ChannelGlideState, channelCount> glide;
    // Each channel's tuning set by MIDI (RPN 1 and 2), in semitones; the glide offset and Transpose add to it.
    std::array<float, channelCount> midiTuning{};
    // Stereo render of a mono output's range, sized in prepare.
    juce::AudioBuffer<float> monoMix;
    int currentBank = 0;
    int currentProgram = 0;
    int sf2VoiceCapacity = 0;
    // The synthesiser's note-on counter when the last SF2 piece was rendered: voices with a lower play index
    // were already sounding then.
    int renderedNoteCounter = 0;
};
