#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// What a controller can move on a region, each by depth x the controller's curved value (0..1; -1..1 for
// the bipolar curves).
enum class SfzCcTarget : uint8_t
{
    amplitude,     // percent, multiplying the region's gain
    volume,        // dB
    pan,           // percent
    position,      // percent
    width,         // percent
    pitch,         // cents (tune_oncc, pitch_oncc)
    cutoff,        // cents
    offset,        // frames, read at note start
    ampVeltrack,   // percent, read at note start
    ampLfoDepth,   // dB
    pitchLfoDepth, // cents
    filLfoDepth,   // cents
    ampegDelay,    // seconds, read at note start
    ampegStart,    // percent
    ampegAttack,   // seconds
    ampegHold,     // seconds
    ampegDecay,    // seconds
    ampegSustain,  // percent
    ampegRelease,  // seconds
    // The rest carry a slot: which LFO, LFO route, EQ band or flex envelope they act on.
    lfoFreq,      // Hz, LFO `slot`
    lfoDelay,     // seconds, read at note start
    lfoFade,      // seconds, read at note start
    lfoDepth,     // the depth of LFO route `slot`, in its target's units
    eqGain,       // dB, band `slot`
    eqFreq,       // Hz
    eqBw,         // octaves
    pitchegDepth, // cents
    filegDepth,   // cents
    pitcheg, // pitch envelope stage `slot` (delay, start, attack, hold, decay, sustain, release), at note
             // start
    egDepth, // the depth of flex envelope route `slot`
    // A flex envelope's point at note start: `slot` is envelope * SfzFlexEgParams::maximumPoints + point.
    egTime,  // seconds
    egLevel, // the point's level (-1..1)
};

// The amplitude envelope's stages, delay to release, in order.
inline bool sfzIsAmpegTarget(SfzCcTarget target)
{
    return target >= SfzCcTarget::ampegDelay && target <= SfzCcTarget::ampegRelease;
}

struct SfzCcModulation
{
    SfzCcTarget target = SfzCcTarget::amplitude;
    int cc = 0;
    float depth = 0.0f;
    int curve = 0;         // _curveccN: the curve the controller's value goes through
    float smoothMs = 0.0f; // _smoothccN: how long a change takes to reach the voice
    int slot = 0;          // for the targets that carry one
};

// What an SFZ v2 LFO or flex envelope can move.
enum class SfzModDest : uint8_t
{
    pitch,     // cents
    volume,    // dB
    amplitude, // percent
    pan,       // percent
    width,     // percent
    cutoff,    // cents, the first filter
    cutoff2,   // cents, the second filter
    eqGain,    // dB, band `band`
    eqFreq,    // Hz
    eqBw,      // octaves
};

// lfoN_<target> or egN_<target>: a source, what it moves and how far.
struct SfzModRoute
{
    int source = 0; // LFO or envelope index (N - 1)
    SfzModDest dest = SfzModDest::pitch;
    int band = 0; // EQ band for the eq targets
    float depth = 0.0f;
};

// lfoN_freq, _wave, _phase, _delay, _fade, and lfoN_freq_lfoM (M's output, times this many Hz).
struct SfzFlexLfoParams
{
    float freq = 0.0f, phase = 0.0f, delay = 0.0f, fade = 0.0f;
    int wave =
        0; // 0 triangle, 1 sine, 2 pulse 75%, 3 square, 4 pulse 25%, 5 pulse 12.5%, 6 ramp, 7 saw, 12 random
    int freqFrom = -1;
    float freqFromDepth = 0.0f;
};

// egN: points (time from the one before in seconds, level), the point it holds while the key is down, and the
// bend of each segment.
struct SfzFlexEgParams
{
    static constexpr int maximumPoints = 16;
    float time[maximumPoints] = {}, level[maximumPoints] = {}, shape[maximumPoints] = {};
    int points = 0;   // points written (the highest index + 1)
    int sustain = -1; // -1: none, the envelope runs to its end
};

// A per-voice peaking band.
struct SfzEqBand
{
    float freq = 0.0f, bw = 1.0f, gain = 0.0f, vel2gain = 0.0f;
    bool used() const { return gain != 0.0f || vel2gain != 0.0f; }
};

// The v2 modulators' limits per region.
constexpr int sfzMaximumLfos = 8, sfzMaximumEgs = 4, sfzMaximumRoutes = 32, sfzEqBands = 3;

// Controller curves by number: the built-in 0..6 of the format and those an instrument defines with
// <curve> headers. A curve maps the controller's 0..127 onto a factor, linear between its 128 points.
struct SfzCurveSet
{
    static constexpr int builtInCount = 7;
    static constexpr int maximumIndex = 255; // curve_index beyond it is ignored

    std::vector<std::array<float, 128>> points; // by curve number; empty where none was defined
    std::vector<bool> defined;

    // The curve's value at x (0..1 of the controller's range). Undefined numbers read as the linear curve.
    float eval(int index, float x) const;
    // Built-in curve `index` at x: 0 linear, 1 bipolar, 2 inverted, 3 inverted bipolar, 4 x squared,
    // 5 square root, 6 square root of (1 - x).
    static float builtIn(int index, float x);
};

// A controller window: lo..hi inclusive.
struct SfzCcRange
{
    int cc = 0;
    int lo = 0, hi = 127;
};

// A crossfade on a controller: fade in across inLo..inHi, out across outLo..outHi.
struct SfzCcCrossfade
{
    int cc = 0;
    int inLo = 0, inHi = 0, outLo = 127, outHi = 127;
};

// Delay, start level, attack, hold, decay, sustain, release; times in seconds, levels in percent.
struct SfzEnvelopeParams
{
    float delay = 0.0f, start = 0.0f, attack = 0.0f, hold = 0.0f, decay = 0.0f, sustain = 100.0f,
          release = 0.0f;
    float vel2delay = 0.0f, vel2attack = 0.0f, vel2hold = 0.0f, vel2decay = 0.0f, vel2sustain = 0.0f,
          vel2release = 0.0f;
    float depth = 0.0f; // cents, for the filter and pitch envelopes
};

struct SfzLfoParams
{
    float freq = 0.0f, depth = 0.0f, delay = 0.0f, fade = 0.0f;
    bool used() const { return freq > 0.0f && depth != 0.0f; }
};

enum class SfzFilterType : uint8_t
{
    lowPass1,
    highPass1,
    lowPass2,
    highPass2,
    bandPass2,
    bandReject2,
};

enum class SfzOffMode : uint8_t
{
    normal, // the region's own release
    fast,   // a few milliseconds
    time,   // off_time seconds
};

// Built-in sources a region may name instead of a sample file ("*sine" ...).
enum class SfzGenerator : uint8_t
{
    none,
    sine,
    saw,
    square,
    triangle,
    noise,
    silence,
};

// The region opcodes beyond the basic set: keyswitches, controllers, crossfades, the region's own filter,
// envelopes and LFOs, and the finer level, pitch and voice controls. Defaults are those of the opcode table
// (SfzOpcodes.cpp), where each opcode has its range.
struct SfzRegionModel
{
    // Level
    float amplitude = 100.0f;                                           // percent
    float groupVolume = 0.0f, masterVolume = 0.0f, globalVolume = 0.0f; // dB, added to volume
    float ampRandom = 0.0f;                                             // dB of random attenuation
    std::vector<std::pair<int, float>> ampVelcurve; // (velocity, gain) points, ascending; empty: squared law
    float width = 100.0f;                           // percent
    float position = 0.0f;                          // -100..100
    float rtDecay = 0.0f;                           // dB per second held, release-trigger regions
    float ampKeytrack = 0.0f;                       // dB per key from amp_keycenter
    int ampKeycenter = 60;

    // Crossfades
    int xfinLoVel = 0, xfinHiVel = 0, xfoutLoVel = 127, xfoutHiVel = 127;
    bool xfVelPower = true, xfCcPower = true; // equal power (sqrt) or linear gain
    std::vector<SfzCcCrossfade> ccCrossfades;

    // Keyswitches (-1: not set)
    int swLoKey = -1, swHiKey = -1, swLast = -1, swDefault = -1, swDown = -1, swUp = -1, swPrevious = -1;

    // Controllers
    std::vector<SfzCcRange> ccRanges;   // locc/hicc: the region plays only inside every window
    std::vector<SfzCcRange> ccTriggers; // on_locc/on_hicc: moving into the window starts the region
    std::vector<SfzCcModulation> ccModulations;
    std::shared_ptr<const SfzCurveSet> curves; // the instrument's curves; null: only the built-in ones

    // Filter (cutoff < 0: no region filter)
    SfzFilterType filType = SfzFilterType::lowPass2;
    float cutoff = -1.0f;     // Hz
    float resonance = 0.0f;   // dB
    float filVeltrack = 0.0f; // cents at velocity 127
    float filKeytrack = 0.0f; // cents per key
    int filKeycenter = 60;

    // Envelopes beyond the basic amplitude ones
    float ampegDelay = 0.0f, ampegStart = 0.0f, ampegHold = 0.0f;
    float ampegVel2delay = 0.0f, ampegVel2attack = 0.0f, ampegVel2hold = 0.0f, ampegVel2decay = 0.0f,
          ampegVel2sustain = 0.0f, ampegVel2release = 0.0f;
    SfzEnvelopeParams fileg, pitcheg;

    // LFOs
    SfzLfoParams amplfo, pitchlfo, fillfo;
    // SFZ v2 LFOs and flex envelopes (by N - 1) with their routes, and the per-voice EQ bands.
    std::vector<SfzFlexLfoParams> lfos;
    std::vector<SfzModRoute> lfoRoutes;
    std::vector<SfzFlexEgParams> egs;
    std::vector<SfzModRoute> egRoutes;
    SfzEqBand eq[sfzEqBands];
    bool eqUsed() const;
    // Second filter (cutoff2 < 0: none).
    SfzFilterType fil2Type = SfzFilterType::lowPass2;
    float cutoff2 = -1.0f, resonance2 = 0.0f;
    float filRandom = 0.0f;      // cents, either way, per note
    float filegVel2depth = 0.0f; // cents at velocity 127
    float panKeytrack = 0.0f;    // percent per key from pan_keycenter
    int panKeycenter = 60;
    float bendSmooth = 0.0f; // ms
    bool ampegDynamic = false;
    float ampegAttackShape = 0.0f, ampegDecayShape = 0.0f, ampegReleaseShape = 0.0f;
    int sustainCc = 64; // the controller that holds notes like the sustain pedal
    // An LFO runs when it has a frequency and some depth, its own or from a controller.
    bool lfoRuns(const SfzLfoParams& lfo, SfzCcTarget depthTarget) const;
    bool hasModulation(SfzCcTarget target) const;

    // Timing, pitch and voices
    float offsetRandom = 0.0f;                 // frames
    float pitchRandom = 0.0f;                  // cents, either way
    float pitchVeltrack = 0.0f;                // cents at velocity 127
    float delay = 0.0f;                        // seconds
    float bendUp = 200.0f, bendDown = -200.0f; // cents at full wheel, used when either is written
    bool bendGiven = false;
    int polyphony = -1, notePolyphony = -1; // -1: no limit
    SfzOffMode offMode = SfzOffMode::normal;
    float offTime = 0.006f; // seconds
    float offShape = 0.0f;  // bend of the off_time fade (0 linear)
    // loprog/hiprog: the MIDI programs of the channel the region plays in; `programGiven` when written, which
    // makes the instrument one of several programs.
    int loProg = 0, hiProg = 127;
    bool programGiven = false;
    // Sends to the instrument's shared reverb (effect1) and chorus (effect2), as fractions of the output.
    float reverbSend = 0.0f, chorusSend = 0.0f;
    // The output the region plays on when voices are routed by it: 0 the main, 1..16 the others (any other
    // value plays on the main).
    int output = 0;
    // trigger=first: only when no other key is down; trigger=legato: only when another key is down.
    bool triggerFirst = false, triggerLegato = false;
};

// One playable region of an SFZ instrument with every supported opcode resolved to its value.
struct ParsedSfzRegion
{
    juce::File sample;
    int loKey = 0;
    int hiKey = 127;
    int loVel = 1;
    int hiVel = 127;
    int pitchKeycenter = 63;
    int offset = 0;
    int end = -1;       // -1: the sample's own end
    int loopStart = -1; // -1: take it from the sample file
    int loopEnd = -1;   // -1: take it from the sample file
    float volumeGain = 1.0f;
    float pan = 0.0f;
    float ampegAttack = 0.005f;
    float ampegDecay = 0.0f;
    float ampegSustain = 1.0f;
    float ampegRelease = 0.05f;
    float tune = 0.0f;            // cents
    float pitchKeytrack = 100.0f; // cents per key
    float ampVeltrack = 100.0f;   // percent
    float loRand = 0.0f;
    float hiRand = 1.0f;
    int transpose = 0;
    int group = 0;
    int offBy = 0;
    int seqLength = 1; // a round robin of one: every turn
    int seqPosition = 1;
    int loopMode = 0;           // 0 none, 1 one_shot, 2 loop_continuous / loop_sustain
    bool loopModeGiven = false; // loop_mode was written; without it a loop stored in the sample plays
    bool sustainLoop = false;   // loop_sustain: the loop ends when the release starts
    bool releaseTrigger = false;
    SfzGenerator generator = SfzGenerator::none; // a built-in source instead of the sample file
    SfzRegionModel model;                        // the opcodes beyond the basic set
};

namespace sfz
{
using OpcodeMap = std::unordered_map<std::string, std::string>;

// Reads every opcode of the table, and the numbered families, from the map into the region. Opcodes that
// neither the table nor the parser know are added to `unknownKinds` (names with a controller or velocity
// number end in "N").
void readRegionOpcodes(const OpcodeMap& opcodes, ParsedSfzRegion& region,
                       std::unordered_set<std::string>& unknownKinds);

// The name an opcode is read under: older spellings ("loopmode") become the current ones.
std::string canonicalName(const std::string& name);

// The built-in source a sample value names, or none.
SfzGenerator generatorFor(const std::string& sampleValue);

// The default of each table row next to the value a new region has; used by tests to check that the table's
// defaults are the model's.
struct OpcodeDefault
{
    const char* name;
    double defaultValue;
    double modelValue;
};
std::vector<OpcodeDefault> opcodeDefaults();
} // namespace sfz
