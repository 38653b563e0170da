#pragma once

// Builds SoundFont 2 files byte by byte for tests, fuzz seeds and benchmarks. Two layers:
//  - Sf2Writer describes a bank (samples, instruments, presets, zones, generators) and lays it out as a
//    tree of RIFF chunks with every terminal record in place;
//  - RiffChunk is that tree, which a test may edit before serialising (drop a chunk, lie about a size,
//    insert a nested RIFF or an id starting with 'z', ...).
// No JUCE here, so the fuzz build can use it with plain clang++.

#include <cstdint>
#include <string>
#include <vector>

namespace sf2test
{
// Generator numbers used by the tests (SoundFont 2 numbering).
enum Sf2Gen : uint16_t
{
    genStartAddrsOffset = 0,
    genEndAddrsOffset = 1,
    genStartloopAddrsOffset = 2,
    genEndloopAddrsOffset = 3,
    genStartAddrsCoarseOffset = 4,
    genModLfoToPitch = 5,
    genVibLfoToPitch = 6,
    genModEnvToPitch = 7,
    genInitialFilterFc = 8,
    genInitialFilterQ = 9,
    genModLfoToFilterFc = 10,
    genModEnvToFilterFc = 11,
    genEndAddrsCoarseOffset = 12,
    genModLfoToVolume = 13,
    genPan = 17,
    genDelayModLfo = 21,
    genFreqModLfo = 22,
    genDelayVibLfo = 23,
    genFreqVibLfo = 24,
    genDelayModEnv = 25,
    genAttackModEnv = 26,
    genHoldModEnv = 27,
    genDecayModEnv = 28,
    genSustainModEnv = 29,
    genReleaseModEnv = 30,
    genKeynumToModEnvHold = 31,
    genKeynumToModEnvDecay = 32,
    genDelayVolEnv = 33,
    genAttackVolEnv = 34,
    genHoldVolEnv = 35,
    genDecayVolEnv = 36,
    genSustainVolEnv = 37,
    genReleaseVolEnv = 38,
    genKeynumToVolEnvHold = 39,
    genKeynumToVolEnvDecay = 40,
    genInstrument = 41,
    genKeyRange = 43,
    genVelRange = 44,
    genStartloopAddrsCoarseOffset = 45,
    genInitialAttenuation = 48,
    genEndloopAddrsCoarseOffset = 50,
    genCoarseTune = 51,
    genFineTune = 52,
    genSampleId = 53,
    genSampleModes = 54,
    genScaleTuning = 56,
    genExclusiveClass = 57,
    genOverridingRootKey = 58,
};

struct Sf2Generator
{
    uint16_t oper = 0;
    uint16_t amount = 0; // raw 16-bit field as stored

    static Sf2Generator value(uint16_t oper, int amount) { return {oper, (uint16_t)(int16_t)amount}; }
    static Sf2Generator range(uint16_t oper, int lo, int hi)
    {
        return {oper, (uint16_t)((lo & 0xFF) | ((hi & 0xFF) << 8))};
    }
    static Sf2Generator keyRange(int lo, int hi) { return range(genKeyRange, lo, hi); }
    static Sf2Generator velRange(int lo, int hi) { return range(genVelRange, lo, hi); }
};

struct Sf2Modulator
{
    uint16_t source = 0, destination = 0;
    int16_t amount = 0;
    uint16_t amountSource = 0, transform = 0;
};

// One zone. `generators` are written in order; then, if set, the instrument (preset zone) or the sample
// (instrument zone) generator is appended last, as the format asks. Put a raw genInstrument/genSampleId in
// `generators` instead to place it elsewhere or to use an out-of-range index.
struct Sf2Zone
{
    std::vector<Sf2Generator> generators;
    int instrument = -1; // preset zones
    int sample = -1;     // instrument zones
    std::vector<Sf2Modulator> modulators;
};

struct Sf2Sample
{
    std::string name;
    uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0; // absolute, in frames of the smpl chunk
    uint32_t sampleRate = 44100;
    uint8_t rootKey = 60;
    int8_t pitchCorrection = 0;
    uint16_t link = 0, type = 1;
};

struct Sf2Instrument
{
    std::string name;
    std::vector<Sf2Zone> zones;
};

struct Sf2Preset
{
    std::string name;
    uint16_t program = 0;
    uint16_t bank = 0;
    std::vector<Sf2Zone> zones;
    uint32_t library = 0, genre = 0, morphology = 0;
};

// A RIFF chunk: a plain chunk (container empty) with `data`, or a "LIST"/"RIFF" container whose `id` is the
// list/form type and whose payload is `children`.
struct RiffChunk
{
    std::string id;
    std::string container;
    std::vector<uint8_t> data;
    std::vector<RiffChunk> children;
    bool sizeOverridden = false;
    uint32_t declaredSize = 0; // written instead of the real size when sizeOverridden

    static RiffChunk plain(const std::string& id, std::vector<uint8_t> data = {});
    static RiffChunk list(const std::string& type, std::vector<RiffChunk> children = {});
    static RiffChunk riff(const std::string& form, std::vector<RiffChunk> children = {});

    // First direct child with this id (list type for containers), or null.
    RiffChunk* child(const std::string& childId);
    // Removes every direct child with this id; returns how many went.
    int removeChild(const std::string& childId);
    void setDeclaredSize(uint32_t size)
    {
        sizeOverridden = true;
        declaredSize = size;
    }

    // The chunk as bytes: header, then data or children. No pad bytes are added.
    std::vector<uint8_t> serialise() const;
};

class Sf2Writer
{
  public:
    std::vector<int16_t> sampleData; // the smpl chunk, in frames
    std::vector<Sf2Sample> samples;
    std::vector<Sf2Instrument> instruments;
    std::vector<Sf2Preset> presets;

    // Appends `frames` (plus 46 frames of silence, as the format asks after every sample) to the sample data
    // and a header for them. Loop points are relative to the first frame. Returns the sample index.
    int addSample(const std::vector<int16_t>& frames, uint8_t rootKey = 60, uint32_t sampleRate = 44100,
                  uint32_t loopStart = 0, uint32_t loopEnd = 0, int8_t pitchCorrection = 0,
                  const std::string& name = {});
    // A sine of `frames` frames at `frequency` Hz (amplitude 0..1 of full scale).
    int addSineSample(uint32_t frames, double frequency, uint8_t rootKey = 60, uint32_t sampleRate = 44100,
                      uint32_t loopStart = 0, uint32_t loopEnd = 0, double amplitude = 0.5,
                      const std::string& name = {});
    int addInstrument(const std::string& name, std::vector<Sf2Zone> zones);
    int addPreset(const std::string& name, uint16_t bank, uint16_t program, std::vector<Sf2Zone> zones);

    // The whole file as a chunk tree: RIFF sfbk { LIST INFO { ifil, isng, INAM }, LIST sdta { smpl },
    // LIST pdta { phdr pbag pmod pgen inst ibag imod igen shdr } }, terminal records included.
    RiffChunk layout() const;
    std::vector<uint8_t> bytes() const { return layout().serialise(); }

    // Raw table bodies, for tests that assemble their own layout.
    std::vector<uint8_t> hydraChunk(const std::string& id) const;
    std::vector<uint8_t> smplChunk() const;

    // Common case: one preset (bank/program) over one instrument with one zone playing a sine of `frames`
    // frames at root key `rootKey`; when loopEnd > loopStart the zone loops continuously over them.
    // Generators are added to the instrument zone and to the preset zone.
    static Sf2Writer singleSine(uint32_t frames, uint8_t rootKey, double frequency = 440.0,
                                uint32_t sampleRate = 44100, uint32_t loopStart = 0, uint32_t loopEnd = 0,
                                std::vector<Sf2Generator> instrumentGenerators = {},
                                std::vector<Sf2Generator> presetGenerators = {}, uint16_t bank = 0,
                                uint16_t program = 0);
};

// Writes bytes to a file (stdio). Returns false when the file cannot be written.
bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
} // namespace sf2test
