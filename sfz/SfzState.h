#pragma once

#include "engine/SoundFontEngine.h"
#include "engine/VoiceFilter.h"
#include "sfz/SfzControllers.h"
#include "sfz/SfzParser.h"
#include "sfz/SfzSampleStore.h"
#include "sfz/SfzVoiceDsp.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Which regions a note event starts: the ordinary ones, or those marked trigger=release.
enum class SfzTriggerMode : int
{
    attack = 0,
    release = 1
};

// The SFZ sampler: regions with their decoded samples, a fixed pool of voices, sixteen MIDI channel records
// and the engine settings that shape every voice. Every call runs under the engine lock; nothing on the
// note and render paths allocates once the regions and the voice limit are set.
struct SoundFontEngine::SfzState
{
    using SampleLoop = SfzSampleLoop;

    // One region with its sample; immutable after loading.
    struct Region
    {
        std::shared_ptr<const SfzSample> sample;
        double sampleRate = 44100.0;
        int loKey = 0, hiKey = 127, loVel = 1, hiVel = 127, pitchKeycenter = 60;
        int offset = 0; // first frame played, within the sample
        int end = 0;    // exclusive end of playback, within the sample
        int loopStart = -1, loopEnd = -1;
        float volumeGain = 1.0f, pan = 0.0f;
        float ampegAttack = 0.005f, ampegDecay = 0.0f, ampegSustain = 1.0f, ampegRelease = 0.05f;
        float tune = 0.0f, pitchKeytrack = 100.0f, ampVeltrack = 100.0f;
        float loRand = 0.0f, hiRand = 1.0f;
        int transpose = 0, group = 0, offBy = 0, seqLength = 0, seqPosition = 0;
        int loopMode = 0; // 0 none, 1 one_shot, 2 loop_continuous / loop_sustain
        bool releaseTrigger = false;
        SfzRegionModel model;

        // What the region uses beyond the basic opcodes, so voices of regions that use none of it take
        // the plain path.
        bool hasFilter = false;           // cutoff written
        bool stereo = false;              // the sample has two channels
        bool modulated = false;           // filter or pitch envelope, an LFO, or controller modulation
        bool controllerDriven = false;    // controller modulation or crossfade, followed while sounding
        bool releaseModulated = false;    // a controller moves the release time, read when it starts
        bool cutoffModulated = false;     // the filter's cutoff moves while the voice sounds
        bool pitchModulated = false;      // the pitch moves while the voice sounds
        bool hasConditions = false;       // keyswitches or controller windows
        bool controllerTriggered = false; // on_loccN/on_hiccN: started by a controller, not by keys
        bool stereoShaped = false;        // a stereo sample whose width is not 100 or follows a controller
        bool ampLfoRuns = false, pitchLfoRuns = false, filLfoRuns = false;

        int frameCount() const { return sample != nullptr ? sample->getNumFrames() : 0; }

        // Copies the parsed fields and fits offset and end to the sample's length. Loop points the region
        // leaves out come from the sample file's own loop, which also makes the region loop unless it sets
        // loop_mode.
        static Region fromParsed(const ParsedSfzRegion& parsed, std::shared_ptr<const SfzSample> sample);
        // The same for a sample held whole in memory.
        static Region fromParsed(const ParsedSfzRegion& parsed,
                                 std::shared_ptr<const juce::AudioBuffer<float>> data, double sampleRate,
                                 SampleLoop fileLoop = {});
    };
    using RegionPtr = std::shared_ptr<const Region>;

    struct Voice
    {
        RegionPtr region;
        int channel = -1, key = -1;
        bool active = false;
        bool held = false;
        bool deferredRelease = false; // a note-off arrived while the sustain pedal was down
        bool looping = false;
        bool envelopeOverride = false; // the engine's amplitude envelope replaces the region's
        double position = 0.0;         // read position in frames
        double step = 1.0;             // frames per output sample
        float gainLeft = 1.0f, gainRight = 1.0f;
        uint64_t age = 0;
        SfzEnvelope ampeg;
        float ampegLevel = 0.0f;             // ampeg's output after the last sample
        const SfzSample* streamed = nullptr; // the streamed sample this voice counts as a user of
        VisualEnvelope ampOverride;
        VisualEnvelope filterEnvelope;
        VoiceFilter filter;
        int group = 0;
        int triggerCc = -1; // the controller that started the voice (on_loccN); it is held while inside

        int soundKey = -1; // the key after the instrument's note offset: pitch and key tracking
        int velocity = 0;
        float pitchCents = 0.0f; // pitch_veltrack and pitch_random, fixed at the start
        int delayLeft = 0;       // frames before the region's delay lets the voice start

        // A voice ended by off_by or a voice limit in fast or timed mode fades out linearly.
        float fadeGain = 1.0f, fadeStep = 0.0f;
        // Below 1 while a streamed sample's frames come late: the voice fades out before the frames run
        // out and back in when they arrive.
        float streamGain = 1.0f;

        // Modulation of regions that use it.
        SfzEnvelope fileg, pitcheg;
        SfzLfo amplfo, pitchlfo, fillfo;
        SfzRegionFilter regionFilter;
        float baseCutoff = 0.0f;                     // Hz, with velocity and key tracking
        float baseGain = 1.0f;                       // every level factor but pan and the controllers
        float targetLeft = 1.0f, targetRight = 1.0f; // gains the controllers ask for, reached smoothly
        float ccPitchCents = 0.0f, targetPitchCents = 0.0f;
        float ccCutoffCents = 0.0f, targetCutoffCents = 0.0f;
        float width = 1.0f, targetWidth = 1.0f; // stereo width, 1 as recorded, 0 mono
        // The region's modulations through their curves, each smoothed by its own time.
        static constexpr size_t smoothedModulations = 32;
        std::array<float, smoothedModulations> modulationValues{};
        float modPitchFactor = 1.0f; // from the pitch envelope, LFO and controllers
        float ampLfoGain = 1.0f;
        int controlLeft = 0; // frames until the next control-rate update

        // Back to idle; drops the region reference and lets go of a streamed sample.
        void stop();
    };

    struct Channel
    {
        int pitchWheel = 8192;
        float gain = 1.0f;
        bool sustainPedal = false;
        float glideOffset = 0.0f; // semitones, set by the engine's glide
        SfzChannelControls controls;
    };

    SfzState();
    ~SfzState();
    SfzState(const SfzState&) = delete;
    SfzState& operator=(const SfzState&) = delete;

    // ---- Loading (off the audio thread, or under the lock at load)
    // Installs the regions and sizes the round-robin bookkeeping for them.
    void setRegions(std::vector<RegionPtr> newRegions);
    // Resizes the voice array; voices beyond the new count are dropped.
    void setVoiceLimit(int count);
    void setSampleRate(double rate);
    // Instrument-wide controls from the control header: controller start values and the key offset.
    void setInstrumentControls(const std::array<float, 128>& controllers, int keyOffset);
    // The same from a parsed document, with the names of its controllers and keyswitches.
    void setInstrumentControls(const ParsedSfzDocument& document);

    // ---- Engine settings, applied to sounding voices at once
    // Stores both envelopes and gives them to every active voice (the amplitude one click-free adjusted).
    void applyEnvelopeSettings(const EnvelopeSettings& amp, const EnvelopeSettings& filter);
    void repitchAllVoices();
    void repitchChannel(int channel);

    // ---- Notes and channels (audio thread)
    // velocity < 1 releases the channel's voices of that key.
    void startVoicesForNote(int channel, int key, int velocity, SfzTriggerMode mode);
    // A key that selects an articulation (after the instrument's key offset).
    bool isSwitchKey(int key) const
    {
        const int shifted = key + keyOffset;
        return shifted >= 0 && shifted < 128 && switchKeys[(size_t)shifted];
    }
    // A controller moved: stores the value and starts the regions it triggers (on_loccN/on_hiccN), unless
    // `startsRegions` is false.
    void controllerChanged(int channel, int controller, int value, bool startsRegions = true);
    // Controllers back to the instrument's start values (reset all controllers).
    void resetControllers(int channel);
    void releaseVoice(Voice& voice, bool immediately);
    void releaseDeferredVoices(int channel);
    // The channel's pitch offset from the engine's glide, in semitones; its voices follow at once.
    void setGlideOffset(int channel, float semitones);
    void reset();
    bool hasActiveVoiceOnChannel(int channel) const;
    bool anyVoiceActive() const;

    // Adds `count` frames starting at `start` into the buffer's first two channels.
    void renderRange(juce::AudioBuffer<float>& buffer, int start, int count);
    // Where voices of regions with effect1/effect2 send while a range renders, set by the engine around
    // renderRange (null: no effect is on). The buses start at the range's first frame.
    const SendBuses* sendBuses = nullptr;
    // Offline rendering: a voice whose frames have not come from disk waits for them instead of playing
    // silence, so the render is the same as with every sample in memory.
    bool waitForStreams = false;
    // Frames voices played as silence because a streamed sample came late, and how many times that began.
    std::atomic<uint64_t> lateFrames{0};
    std::atomic<uint64_t> lateReads{0};

    // Packed live readout of the newest active voice (amp low 32 bits, filter high 32 bits); 0 when silent.
    uint64_t envelopeReadout() const;

    FilterMode effectiveFilterMode() const;

    // ---- State
    juce::AudioFormatManager formatManager; // WAV, AIFF, FLAC, Ogg Vorbis, in that order
    juce::File file;
    std::vector<RegionPtr> regions;
    std::vector<Voice> voices;
    std::array<Channel, channelCount> channels;
    uint64_t randomState = 0; // 48-bit linear congruential generator
    double outputSampleRate = 44100.0;
    uint64_t noteCounter = 0;
    uint64_t frameClock = 0; // frames rendered since load, for how long a key was held

    std::array<float, 128> initialControllers{}; // 0..127; -1: not set by the instrument
    int keyOffset = 0;
    // Names for the window: label_ccN of the instrument, sw_label of its keyswitches.
    std::vector<std::pair<int, juce::String>> controllerLabels;
    std::vector<std::pair<int, juce::String>> keyswitchLabels;
    // A region modulates by controller 7: the instrument makes its own volume control of it, so the
    // channel volume leaves it alone.
    bool instrumentReadsVolume = false;
    int defaultSwitch = -1;             // sw_default of the instrument
    std::array<bool, 128> switchKeys{}; // keys that select articulations
    bool anyControllerTriggers = false;

    // Round robin: every sequenced region counts the note-ons inside its own key and velocity range, so each
    // key keeps its own sequence. Sized at load, so note-ons never allocate.
    std::vector<uint64_t> regionTurns;    // per region
    std::vector<size_t> sequencedRegions; // indices of regions with seq_length above 1

    // The engine's sound settings, copied in when they change (envelopes through applyEnvelopeSettings).
    SoundSettings settings;
    float masterGain = 0.85f;

    // Note-ons a sequenced region has counted; 0 for other regions.
    uint64_t regionTurn(size_t regionIndex) const;

  private:
    double nextRandom();
    void applyReleaseRule(Voice& voice);
    // Ends a voice stopped by another region's off_by group: its release runs at once, whatever the
    // one-shot and pedal rules say.
    void chokeVoice(Voice& voice);
    // Puts the three envelopes into release; a voice under its region's envelope stops looping.
    void beginRelease(Voice& voice);
    void updateStep(Voice& voice) const;
    // Chooses a voice for the region and starts it; false when there are no voices at all. `keyless`: a
    // key-up sample or one a controller (`triggerCc`, else -1) started.
    bool startRegion(size_t regionIndex, int channel, int key, int velocity, bool keyless,
                     int triggerCc = -1);
    // Ends a voice quickly (fast or timed off mode, or a voice limit) with a short linear fade.
    void fadeOutVoice(Voice& voice, float seconds);
    void enforceVoiceLimits(const Region& region, int channel, int key);
    void setupModulation(Voice& voice, const Region& region, const SfzControllerSums& sums);
    // What the controllers ask of a voice of a controller-driven region now; each modulation's value moves
    // towards its controller by its smoothing over `frames` frames (0: at once).
    void updateControllerTargets(Voice& voice, int frames);
    template <bool shaped>
    void renderVoice(Voice& voice, juce::AudioBuffer<float>& buffer, int start, int count, FilterMode mode,
                     float staticG, float k);
};
