#pragma once

// The seam between the engine and the two kinds of instrument. The engine keeps what every instrument shares
// (the user's sound settings, glide, master gain, what MIDI set on each channel, the send effects) and holds
// the playing instrument through this interface; an SF2 bank (sf2/Sf2Instrument) and an SFZ instrument
// (sfz/SfzInstrument) each implement it in their own folder.

#include "engine/SendEffects.h"
#include "engine/SoundShaping.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// MIDI channels, and the most voices an instrument is ever asked for: its voice arrays are made this big when it
// is read, so a polyphony change on the audio thread never allocates.
constexpr int instrumentChannels = 16;
constexpr int instrumentVoiceCapacity = 256;

// The user's shaping of every voice, whatever the instrument: the filter with its envelope, the amplitude
// envelope that can take over from the instrument's, and the pitch settings.
struct SoundSettings
{
    FilterMode filterType = FilterMode::lowPass;
    float cutoffHz = 20000.0f;
    float resonance = 0.707f;
    float filterEnvelopeAmount = 0.0f; // octaves
    EnvelopeSettings ampEnvelope;
    EnvelopeSettings filterEnvelope;
    // Moves whenever either envelope changes; compared only for equality, so wrapping is harmless.
    uint32_t envelopeVersion = 1;
    float transpose = 0.0f;
    float pitchBendRange = 2.0f;
};

// Where voices play: all on the main output, each MIDI channel on its own output (channel N on output N), or
// each SFZ region on the output its `output` opcode names. A voice's output is chosen when it starts.
enum class OutputRouting
{
    mainOnly,
    perChannel,
    bySfzOutput
};
// The stereo outputs besides the main one; a voice's output 0 is the main, 1..auxOutputCount the others.
constexpr int auxOutputCount = 16;

// The outputs of one render call, frame-aligned with the buffer rendered into: output k's sides are left[k]
// and right[k], index 0 the main. An output the host does not give points at the main, so its voices are
// heard there.
struct OutputTable
{
    std::array<float*, auxOutputCount + 1> left{}, right{};
    // Bit k: something was added to output k during the render (so only those take the master gain).
    mutable uint32_t touched = 0;
};

// What one render call may use besides the instrument itself.
struct RenderContext
{
    const SoundSettings& settings;
    double sampleRate = 44100.0;
    // The shared reverb and chorus; null while an outgoing instrument fades (its voices stay dry).
    SendEffects* sends = nullptr;
    // Offline rendering: streamed samples are waited for rather than played as silence.
    bool offline = false;
    // Null: every voice plays on the buffer's first two channels.
    const OutputTable* outputs = nullptr;

    // Where voices send over `count` frames, or null when nothing is sent (effects off, or too long a range).
    const SendBuses* beginSends(int count) const
    {
        return sends != nullptr && count <= sends->getCapacity() ? sends->beginRange(count) : nullptr;
    }
    void finishSends(float* left, float* right, int count) const { sends->finishRange(left, right, count); }
};

// What the window shows of an instrument besides its presets, read once when it is loaded: the keys each
// preset plays, the keys that switch articulations (with the names the instrument gives them) and the
// controllers it names, with the value each starts at.
struct InstrumentLayout
{
    struct PresetKeys
    {
        int bank = 0, program = 0;
        std::bitset<128> keys;
    };
    struct Keyswitch
    {
        int key = 0;
        juce::String label; // empty when the instrument names none
    };
    struct Controller
    {
        int number = 0;
        juce::String label;
        int defaultValue = 0; // 0..127
    };
    std::vector<PresetKeys> presetKeys;
    std::vector<Keyswitch> keyswitches;
    std::vector<Controller> controllers;
};

// What an instrument is built for when it is read.
struct InstrumentSetup
{
    double sampleRate = 44100.0;
    int blockSize = 512;
    int voices = 64;
};

// One loaded instrument. Every call runs with the engine lock held, from the audio thread unless stated, and
// allocates nothing there.
class Instrument
{
public:
    virtual ~Instrument() = default;

    virtual EngineKind kind() const = 0;
    virtual bool hasPreset(int bank, int program) const = 0;
    // The programs a one-file instrument names itself (bank 0), with their names; empty when a scan of the file
    // is the authority (a SoundFont bank).
    virtual std::vector<std::pair<int, juce::String>> ownPrograms() const { return {}; }

    // Its keys, keyswitches and named controllers; called before it plays (never on the audio thread).
    virtual InstrumentLayout describeLayout() const { return {}; }

    // ---- Set-up
    // A new device rate or block size (not on the audio thread: it may allocate).
    virtual void prepare(double sampleRate, int maximumBlockSize, const SoundSettings& settings) = 0;
    // The instrument starts playing, its channels on this preset: settings that moved while it was read apply
    // now. Called on the audio thread at the hand-over, with the rate and block size it was read for.
    virtual void start(double sampleRate, int bank, int program, int voices, const SoundSettings& settings) = 0;
    // The instrument is let go of, off the audio thread: samples it shares with other engines are given up at
    // once, so a store nobody plays any more forgets them. The instrument itself is freed later, elsewhere,
    // and never plays again.
    virtual void releaseSharedSamples() {}
    // Voices and channels back to how the preset starts.
    virtual void reset(int bank, int program) = 0;
    virtual void setVoiceLimit(int voices) = 0;
    // The filter or an envelope setting changed.
    virtual void soundShapingChanged(const SoundSettings& settings) = 0;
    // Transpose or the pitch-bend range changed.
    virtual void pitchSettingsChanged(const SoundSettings& settings) = 0;
    // Voices started from now on pick their output this way; those sounding keep theirs.
    virtual void setOutputRouting(OutputRouting routing) { juce::ignoreUnused(routing); }

    // ---- Notes and channels, as the engine's glide routing asks for them
    virtual void startNote(int channel, int note, int velocity) = 0;
    // The key's voices are released (a pedal may hold them).
    virtual void releaseNote(int channel, int note) = 0;
    // The key itself went up, whatever the glide routing did with it (key-up samples start here).
    virtual void keyReleased(int channel, int note, int velocity) { juce::ignoreUnused(channel, note, velocity); }
    // Keys that are no note of a phrase (an SFZ keyswitch): they neither glide nor join one.
    virtual bool playsOutsidePhrases(int note) const
    {
        juce::ignoreUnused(note);
        return false;
    }
    virtual bool channelSounding(int channel) const = 0;
    // The channel's pitch offset from the glide, in semitones.
    virtual void setGlideOffset(int channel, float semitones) = 0;
    // Anything else on a channel: controllers, pitch wheel, pressure, program change.
    virtual void handleChannelMessage(const juce::MidiMessage& message) = 0;
    // What MIDI set on a channel before this instrument played, taken over at the hand-over: it sets the
    // channel as the message would, but sounds nothing of its own (no layer a controller would start).
    virtual void restoreChannelMessage(const juce::MidiMessage& message) { handleChannelMessage(message); }

    // ---- Sound
    // Adds `count` frames from `start` into the buffer's first two channels (it has two).
    virtual void render(juce::AudioBuffer<float>& buffer, int start, int count, const RenderContext& context) = 0;
    virtual bool anyVoiceSounding() const = 0;
    virtual int countActiveVoices() const = 0;
    // The packed live envelope readout of the newest sounding voice; 0 when silent.
    virtual uint64_t envelopeReadout() const = 0;
    // Frames played as silence because a streamed sample came late, and how many times that began.
    virtual uint64_t lateStreamFrames() const { return 0; }
    virtual uint64_t lateStreamReads() const { return 0; }

    // Reads `file` (an SF2 bank, or an SFZ instrument by its extension), away from any engine. Null with
    // `error` filled on failure; `notice` tells what a usable load left out.
    static std::unique_ptr<Instrument> open(const juce::File& file, const InstrumentSetup& setup,
                                            const std::atomic<bool>* cancel, juce::String& error,
                                            juce::String& notice);
    // The error of a load stopped by a newer request; nobody shows it.
    static const char* const cancelledText;
};
