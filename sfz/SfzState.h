#pragma once

#include "engine/SoundFontEngine.h"
#include "engine/VoiceFilter.h"
#include "sfz/SfzControllers.h"
#include "sfz/SfzParser.h"
#include "sfz/SfzRegionIndex.h"
#include "sfz/SfzSampleStore.h"
#include "sfz/SfzVoiceDsp.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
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
        bool sustainLoop = false; // loop_sustain: the release plays on past the loop
        bool releaseTrigger = false;
        SfzRegionModel model;

        // What the region uses beyond the basic opcodes, so voices of regions that use none of it take
        // the plain path.
        bool hasFilter = false;           // cutoff written
        bool stereo = false;              // the sample has two channels
        bool modulated = false;           // filter or pitch envelope, an LFO, or controller modulation
        bool controllerDriven = false;    // controller modulation or crossfade, followed while sounding
        bool controllerOnly = false;      // moved by nothing but controllers that reach its level and pan
        bool releaseModulated = false;    // a controller moves the release time, read when it starts
        bool cutoffModulated = false;     // the filter's cutoff moves while the voice sounds
        bool pitchModulated = false;      // the pitch moves while the voice sounds
        bool hasConditions = false;       // keyswitches or controller windows
        bool controllerTriggered = false; // on_loccN/on_hiccN: started by a controller, not by keys
        bool stereoShaped = false;        // a stereo sample whose width is not 100 or follows a controller
        bool ampLfoRuns = false, pitchLfoRuns = false, filLfoRuns = false;
        // The v2 modulators: LFOs and flex envelopes that have somewhere to go, the second filter, the EQ.
        int flexLfos = 0, flexEgs = 0;
        bool hasFilter2 = false, hasEq = false;
        bool anyVoiceFilter = false;   // the region filter, the second one or the EQ
        bool slotModulated = false;    // controllers move an LFO, a route's depth or an EQ band
        bool eqModulated = false;      // an LFO, envelope or controller moves a band while the voice sounds
        bool cutoff2Modulated = false; // an LFO or envelope moves the second filter
        bool panModulated = false;     // an LFO or envelope moves the pan
        bool filegUsed = false,
             pitchegUsed = false; // the envelope has a depth, its own or from velocity or a controller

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
        uint64_t noteEvent =
            0; // the note-on (or controller move) that started it: its layers never choke each other
        int triggerCc = -1; // the controller that started the voice (on_loccN); it is held while inside

        int soundKey = -1; // the key after the instrument's note offset: pitch and key tracking
        int velocity = 0;
        float pitchCents = 0.0f; // pitch_veltrack and pitch_random, fixed at the start
        int delayLeft = 0;       // frames before the region's delay lets the voice start
        int output = 0;          // the output it plays on (0 the main), chosen when it starts

        // A voice ended by off_by or a voice limit in fast or timed mode fades out linearly.
        float fadeGain = 1.0f, fadeStep = 0.0f;
        float fadeLeft =
            1.0f; // how much of the fade remains, 1 to 0; fadeGain is it through the fade's shape
        // Below 1 while a streamed sample's frames come late: the voice fades out before the frames run
        // out and back in when they arrive.
        float streamGain = 1.0f;

        // Modulation of regions that use it.
        SfzEnvelope fileg, pitcheg;
        SfzLfo amplfo, pitchlfo, fillfo;
        SfzRegionFilter regionFilter;
        float baseCutoff = 0.0f;                     // Hz, with velocity and key tracking
        // The modulation, in cents, the region filter's cutoff was last set for (NaN: none yet).
        float appliedCutoffCents = std::numeric_limits<float>::quiet_NaN();
        float baseGain = 1.0f;                       // every level factor but pan and the controllers
        float targetLeft = 1.0f, targetRight = 1.0f; // gains the controllers ask for, reached smoothly
        float ccPitchCents = 0.0f, targetPitchCents = 0.0f;
        float ccCutoffCents = 0.0f, targetCutoffCents = 0.0f;
        float width = 1.0f, targetWidth = 1.0f; // stereo width, 1 as recorded, 0 mono
        // The pan and position the pan gains were last worked out for (NaN: not yet), and those gains.
        float lastPan = std::numeric_limits<float>::quiet_NaN(), lastPosition = 0.0f;
        float lastPanLeft = 1.0f, lastPanRight = 1.0f;
        // The region's modulations through their curves, each smoothed by its own time.
        static constexpr size_t smoothedModulations = 32;
        std::array<float, smoothedModulations> modulationValues{};
        // The channel's controller changes when the targets were last worked out, and whether every glide
        // towards them had ended.
        uint32_t controlsSeen = 0;
        bool controlsSettled = false;
        float modPitchFactor = 1.0f; // from the pitch envelope, LFO and controllers
        float ampLfoGain = 1.0f;
        int controlLeft = 0; // frames until the next control-rate update

        // The v2 modulators of regions that use them, the second filter and the EQ.
        std::array<SfzFlexLfo, sfzMaximumLfos> lfos;
        std::array<SfzFlexEg, sfzMaximumEgs> egs;
        std::array<float, sfzMaximumLfos> lfoHz{};           // each LFO's speed with what controllers add
        std::array<float, sfzMaximumRoutes> lfoRouteDepth{}; // each route's depth with what controllers add
        std::array<float, sfzMaximumRoutes> egRouteDepth{};
        SfzRegionFilter filter2;
        float baseCutoff2 = 0.0f;
        SfzVoiceEq eq;
        float eqGain[sfzEqBands] = {}, eqFreq[sfzEqBands] = {},
              eqBw[sfzEqBands] = {}; // with velocity and controllers
        float panLeft = 1.0f, panRight = 1.0f, panLeftStep = 0.0f, panRightStep = 0.0f; // modulators' pan
        float modWidth = 0.0f;                        // modulators' width, added to the voice's
        float keyPan = 0.0f;                          // pan_keytrack, fixed at the start
        float filegDepth = 0.0f, pitchegDepth = 0.0f; // cents, with velocity and controllers
        float bendCents = 0.0f;                       // the wheel, smoothed (bend_smooth)
        float fadeShape = 0.0f;                       // the bend of a fast or timed fade (off_shape)

        // Back to idle; drops the region reference and lets go of a streamed sample.
        void stop();
    };

    struct Channel
    {
        int pitchWheel = 8192;
        // The channel's level and pan from volume (7), expression (11) and pan (10), for an instrument that
        // leaves them to the player; voices move from `rendered*` (where the last range ended) to these.
        float gain = 1.0f;
        float balanceLeft = 1.0f, balanceRight = 1.0f;
        float renderedLeft = 1.0f, renderedRight = 1.0f;
        bool sustainPedal = false;
        float glideOffset = 0.0f; // semitones, set by the engine's glide
        int program = 0;          // the MIDI program, for the regions of a multi-program instrument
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
    // Controllers back to the instrument's start values (reset all controllers), all but volume and pan.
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
    // How a starting voice chooses its output, and where the outputs are while a range renders (set by the
    // engine around renderRange; null: every voice plays on the buffer).
    OutputRouting routing = OutputRouting::mainOnly;
    const OutputTable* outputs = nullptr;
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
    float controlSmoothing = 0.0f; // a control block's share of a 5 ms glide, for the output rate
    uint64_t noteCounter = 0;
    uint64_t noteEvents = 0; // note-ons and controller moves that started regions
    uint64_t frameClock = 0; // frames rendered since load, for how long a key was held

    std::array<float, 128> initialControllers{}; // 0..127; -1: not set by the instrument
    int keyOffset = 0;
    // Names for the window: label_ccN of the instrument, sw_label of its keyswitches.
    std::vector<std::pair<int, juce::String>> controllerLabels;
    std::vector<std::pair<int, juce::String>> keyswitchLabels;
    // Volume, pan and expression act on every region as a MIDI device's do, unless some region uses that
    // controller itself (a modulation, a window, a trigger or a crossfade): then it means what the file says.
    bool followsVolume = true, followsPan = true, followsExpression = true;
    // The channel's level and pan from those controllers; `immediately` skips the glide to them.
    void updateChannelMix(int channel, bool immediately);
    int defaultSwitch = -1;             // sw_default of the instrument
    std::array<bool, 128> switchKeys{}; // keys that select articulations
    bool anyControllerTriggers = false;
    int sustainCc = 64; // the controller that acts as the sustain pedal (sustain_cc)
    // Programs of a multi-program instrument (loprog/hiprog); empty when it has one program.
    std::vector<int> programs;
    bool hasProgram(int program) const
    {
        return std::find(programs.begin(), programs.end(), program) != programs.end();
    }
    // Every channel on this program (the one preset of a one-program instrument takes 0).
    void selectProgram(int program);

    // Round robin: every sequenced region counts the note-ons inside its own key and velocity range, so each
    // key keeps its own sequence. Sized at load, so note-ons never allocate.
    std::vector<uint64_t> regionTurns; // per region
    // Regions by the keys and velocities they hold, and room for one note's answer; built by setRegions, so
    // a note-on looks only at the regions that can sound. Controllers start regions from their own list.
    SfzRegionIndex regionIndex;
    std::vector<uint32_t> noteCandidates;
    std::vector<size_t> controllerRegions; // indices of regions with on_loccN/on_hiccN

    // The engine's sound settings, copied in when they change (envelopes through applyEnvelopeSettings).
    SoundSettings settings;
    float masterGain = 0.85f;

    // Note-ons a sequenced region has counted; 0 for other regions.
    uint64_t regionTurn(size_t regionIndex) const;

  private:
    double nextRandom();
    // The regions whose key and velocity ranges hold the note, ascending, in `noteCandidates`; their count.
    size_t findNoteCandidates(int key, int velocity);
    // Off-by groups: a region of group G starting ends the voices of the channel whose region has off_by=G,
    // but never the layers of its own note-on.
    void chokeGroup(int channel, int group);
    bool programAllows(const Region& region, int channel) const
    {
        const int program = channels[(size_t)channel].program;
        return program >= region.model.loProg && program <= region.model.hiProg;
    }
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
    // Ends a voice quickly (fast or timed off mode, or a voice limit) with a short fade, straight or bent.
    void fadeOutVoice(Voice& voice, float seconds, float shape = 0.0f);
    // The wheel's pitch offset for a voice of the region, in semitones.
    double bendSemitones(const Region& region, int channel) const;
    // The v2 LFOs and flex envelopes of a voice over one control block, added into what they move.
    struct FlexOutput
    {
        float pitchCents = 0.0f, volumeDb = 0.0f, amplitude = 1.0f, pan = 0.0f, width = 0.0f,
              cutoffCents = 0.0f, cutoff2Cents = 0.0f;
        float eqGain[sfzEqBands] = {}, eqFreq[sfzEqBands] = {}, eqBw[sfzEqBands] = {};
    };
    void runFlexModulators(Voice& voice, int frames, FlexOutput& out);
    [[gnu::noinline]] float runControlBlock(Voice& voice, float filegLevel, float pitchegLevel);
    void setEqBands(Voice& voice, const FlexOutput* flex);
    void enforceVoiceLimits(const Region& region, int channel, int key);
    void setupModulation(Voice& voice, const Region& region, const SfzControllerSums& sums);
    // What the controllers ask of a voice of a controller-driven region now; each modulation's value moves
    // towards its controller by its smoothing over `frames` frames (0: at once).
    void updateControllerTargets(Voice& voice, int frames);
    bool controllersAtRest(const Voice& voice) const;
    template <bool shaped>
    void renderVoice(Voice& voice, juce::AudioBuffer<float>& buffer, int start, int count, FilterMode mode,
                     float staticG, float k);
    // Pan gains, unity at the centre: a mono region by its pan (and position); a stereo one by its pan and
    // again by its position.
    static void panGains(float pan, float position, bool stereo, float& left, float& right);
};
