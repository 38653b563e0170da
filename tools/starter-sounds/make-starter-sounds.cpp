// Synthesises the starter bank that ships with the program, "Starter Sounds.sf2": bank 0, program 0 a
// piano, 16 a drawbar organ, 71 a clarinet, 118 a synth drum.
//
// Every pitched sample is additive: harmonic partials of a frequency tuned so that a whole number of periods
// fills the loop exactly, which makes the waveform from the loop start on truly periodic and the loop seam
// invisible. Partials stop below what the highest key of the sample's range can play without folding over
// the output's Nyquist frequency. Levels are set in the sample data (loop RMS per instrument), so the four
// sounds stay balanced whatever a player does with attenuation. The output depends on this source alone:
// no clock, no system random source.
//
//   make-starter-sounds OUTPUT.sf2

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
// Samples are stored at 44.1 kHz; the top of the keyboard at twice that, because a player's linear
// interpolation mirrors every partial about the sample rate, and the mirror images of a bright sample played
// below its root fold back into the audible band unless the partials sit low against that rate.
constexpr uint32_t baseRate = 44100;
constexpr uint32_t highRate = 88200;
constexpr int firstHighRateRoot = 84;
constexpr uint32_t drumRate = 32000;
// The highest frequency any partial may reach at the top key of its range: under the Nyquist frequency of
// a 44.1 kHz output, with room left for the player's linear interpolation.
constexpr double partialCeilingHz = 18000.0;
// Frames after each loop end: the waveform carries on, so an interpolating reader finds real data there.
constexpr uint32_t framesAfterLoop = 32;

double keyHz(double key)
{
    return 440.0 * std::pow(2.0, (key - 69.0) / 12.0);
}

int timecents(double seconds)
{
    return (int)std::lround(1200.0 * std::log2(seconds));
}

int absoluteCents(double hz)
{
    return (int)std::lround(1200.0 * std::log2(hz / 8.176));
}

// 1 at u = 0 falling to 0 at u = 1 with zero slope at both ends.
double fadeOut(double u)
{
    return u <= 0.0 ? 1.0 : u >= 1.0 ? 0.0 : 0.5 * (1.0 + std::cos(pi * u));
}

// Small deterministic noise source (xorshift32), so two runs write identical files.
struct Noise
{
    uint32_t state = 0x2545F491u;
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (double)state / 2147483648.0 - 1.0;
    }
};

// Low-passed noise: a two-pole smoother, so the burst carries little energy near the top of the band.
struct SoftNoise
{
    Noise noise;
    double coefficient, a = 0.0, b = 0.0;
    SoftNoise(double cutoffHz, uint32_t seed, uint32_t rate)
        : coefficient(1.0 - std::exp(-2.0 * pi * cutoffHz / rate))
    {
        noise.state ^= seed * 0x9E3779B9u;
    }
    double next()
    {
        a += coefficient * (noise.next() - a);
        b += coefficient * (a - b);
        return b;
    }
};

// SoundFont generator numbers used here.
enum Generator : uint16_t
{
    genInitialFilterFc = 8,
    genModEnvToFilterFc = 11,
    genAttackModEnv = 26,
    genDecayModEnv = 28,
    genSustainModEnv = 29,
    genReleaseModEnv = 30,
    genKeynumToModEnvDecay = 32,
    genAttackVolEnv = 34,
    genHoldVolEnv = 35,
    genDecayVolEnv = 36,
    genSustainVolEnv = 37,
    genReleaseVolEnv = 38,
    genKeynumToVolEnvDecay = 40,
    genInstrument = 41,
    genKeyRange = 43,
    genSampleId = 53,
    genSampleModes = 54,
};

struct Gen
{
    uint16_t oper;
    uint16_t amount;
    static Gen of(uint16_t oper, int value) { return {oper, (uint16_t)(int16_t)value}; }
};

// One sample and the key range that plays it.
struct Zone
{
    std::string name;
    int rootKey = 60, keyLow = 0, keyHigh = 127;
    uint32_t rate = baseRate;
    int pitchCorrection = 0;
    std::vector<float> frames;
    bool looped = false;
    uint32_t loopStart = 0, loopEnd = 0; // relative to the first frame; loopEnd is one past the loop
    std::vector<Gen> generators;         // zone-specific, written after the key range
};

struct Instrument
{
    std::string presetName, instrumentName;
    uint16_t program = 0;
    std::vector<Gen> globalGenerators;
    std::vector<Zone> zones;
};

// Loop length in frames and the frequency that puts a whole number of periods in it, as close to `hz` as
// the allowed lengths permit (a fraction of a cent for every key).
struct LoopTuning
{
    uint32_t length = 0;
    double hz = 0.0;
};

LoopTuning tuneLoop(double hz, double minSeconds, double maxSeconds, uint32_t rate)
{
    LoopTuning best;
    double bestError = 1e9;
    // At least one period, and room for three, so the lowest pitches find a close fit too.
    const auto shortest = (uint32_t)(std::max(minSeconds, 1.0 / hz) * rate);
    const auto longest = (uint32_t)(std::max(maxSeconds, 3.0 / hz) * rate);
    for (uint32_t length = shortest; length <= longest; ++length)
    {
        const double cycles = std::round(length * hz / rate);
        if (cycles < 1.0)
            continue;
        const double tuned = cycles * rate / length;
        const double error = std::fabs(std::log2(tuned / hz));
        if (error < bestError)
        {
            bestError = error;
            best = {length, tuned};
        }
    }
    return best;
}

// A harmonic partial: its multiple of the tone's base frequency, its level in the loop, and how much louder
// it is during the attack (extra = boost at the start, dying away with time constant boostSeconds).
struct Partial
{
    int harmonic;
    double level;
    double boost = 0.0;
    double boostSeconds = 1.0;
    double riseSeconds = 0.0; // 0: full level at once; else a smooth rise from silence over this time
};

// A tone whose partials are exactly periodic over `loop` frames from frame `attackFrames` on; before that
// each partial's level follows its attack shape, which settles with zero slope at the loop start.
std::vector<double> additiveTone(const std::vector<Partial>& partials, double baseHz, uint32_t attackFrames,
                                 uint32_t loopFrames, uint32_t rate)
{
    const uint32_t total = attackFrames + loopFrames;
    std::vector<double> out(total + framesAfterLoop, 0.0);
    for (const auto& p : partials)
    {
        const double w = 2.0 * pi * p.harmonic * baseHz / rate;
        for (uint32_t t = 0; t < total; ++t)
        {
            double level = p.level;
            if (t < attackFrames)
            {
                const double seconds = (double)t / rate;
                const double u = (double)t / attackFrames;
                level *= 1.0 + p.boost * std::exp(-seconds / p.boostSeconds) * fadeOut(u);
                if (p.riseSeconds > 0.0)
                    level *= 1.0 - fadeOut(seconds / p.riseSeconds);
            }
            out[t] += level * std::sin(w * t);
        }
    }
    for (uint32_t j = 0; j < framesAfterLoop; ++j)
        out[total + j] = out[attackFrames + (j % loopFrames)];
    return out;
}

double rms(const std::vector<double>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += x[i] * x[i];
    return std::sqrt(sum / (double)std::max<size_t>(1, to - from));
}

std::vector<float> toFloat(const std::vector<double>& x, double gain)
{
    std::vector<float> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = (float)(x[i] * gain);
    return out;
}

// Sample roots every `step` keys, each serving the keys nearest to it; the outer ones reach the keyboard
// ends.
std::vector<Zone> keyboardZones(int firstRoot, int lastRoot, int step)
{
    std::vector<Zone> zones;
    for (int root = firstRoot; root <= lastRoot; root += step)
    {
        Zone z;
        z.rootKey = root;
        z.keyLow = root == firstRoot ? 0 : root - step / 2;
        z.keyHigh = root + step > lastRoot ? 127 : root + (step - 1) / 2;
        z.rate = root >= firstHighRateRoot ? highRate : baseRate;
        zones.push_back(z);
    }
    return zones;
}

const char* const noteNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

std::string noteName(int key)
{
    return std::string(noteNames[key % 12]) + std::to_string(key / 12 - 1);
}

// How far above its root a zone's top key plays, as a frequency ratio.
double topRatio(const Zone& z)
{
    return std::pow(2.0, (z.keyHigh - z.rootKey) / 12.0);
}

// Partials above the ceiling at the zone's top key are left out; those approaching it fade, so neighbouring
// zones do not differ by a sudden step in brightness.
double ceilingWeight(double partialHz, const Zone& z)
{
    const double highest = partialHz * topRatio(z);
    const double limit = std::min(partialCeilingHz, 0.45 * z.rate);
    if (highest >= limit)
        return 0.0;
    return std::min(1.0, (limit - highest) / (0.25 * limit));
}

// ---------------------------------------------------------------------------
// The four sounds

Instrument makePiano()
{
    Instrument inst{"Starter Piano", "Piano", 0, {}, keyboardZones(24, 120, 6)};
    // The body of the tone dies away on the volume envelope (faster for high keys); the mod envelope closes
    // a low-pass over the first seconds, so a held note darkens as a struck string does.
    inst.globalGenerators = {
        Gen::of(genDecayVolEnv, timecents(11.0)), Gen::of(genKeynumToVolEnvDecay, 45),
        Gen::of(genSustainVolEnv, 1440),          Gen::of(genReleaseVolEnv, timecents(0.45)),
        Gen::of(genDecayModEnv, timecents(2.5)),  Gen::of(genKeynumToModEnvDecay, 30),
        Gen::of(genSustainModEnv, 1000),          Gen::of(genReleaseModEnv, timecents(0.45)),
        Gen::of(genModEnvToFilterFc, 2400),       Gen::of(genSampleModes, 1)};
    for (auto& z : inst.zones)
    {
        const double nominal = keyHz(z.rootKey);
        const LoopTuning loop = tuneLoop(nominal, 0.015, 0.035, z.rate);
        const double f = loop.hz;
        // Strike transient: longer for low strings.
        const double attackSeconds = std::clamp(0.18 - (z.rootKey - 24) * 0.0014, 0.06, 0.18);
        const auto attackFrames = (uint32_t)(attackSeconds * z.rate);

        std::vector<Partial> partials;
        for (int n = 1; n <= 48; ++n)
        {
            const double hz = n * f;
            const double weight = ceilingWeight(hz, z);
            if (weight <= 0.0)
                break;
            // Struck near an eighth of the string: a gentle comb over a falling spectrum.
            double level = (0.35 + 0.65 * std::fabs(std::sin(pi * n * 0.118))) / std::pow(n, 1.1);
            level *= 1.0 / std::sqrt(1.0 + std::pow(hz / 4500.0, 4.0)) * weight;
            const double boost = 0.5 + 1.0 * std::min(1.0, (n - 1) / 6.0);
            partials.push_back({n, level, boost, 0.12 / std::sqrt((double)n), 0.0});
        }
        std::vector<double> tone = additiveTone(partials, f, attackFrames, loop.length, z.rate);

        // Hammer: a short burst of soft noise, gone well before the loop.
        SoftNoise hammer(std::min(3000.0, 0.35 * partialCeilingHz / topRatio(z)), (uint32_t)z.rootKey,
                         z.rate);
        const double loopRms = rms(tone, attackFrames, attackFrames + loop.length);
        for (uint32_t t = 0; t < attackFrames; ++t)
        {
            const double seconds = (double)t / z.rate;
            tone[t] += 0.9 * loopRms * hammer.next() * std::exp(-seconds / 0.006) *
                       fadeOut((double)t / attackFrames);
        }
        // A 1 ms fade-in keeps the very first frame from stepping out of silence.
        for (uint32_t t = 0; t < z.rate / 1000; ++t)
            tone[t] *= 1.0 - fadeOut(t / (z.rate / 1000.0));

        z.name = "Piano " + noteName(z.rootKey);
        z.pitchCorrection = (int)std::lround(-1200.0 * std::log2(f / nominal));
        z.frames = toFloat(tone, 0.205 / loopRms);
        z.looped = true;
        z.loopStart = attackFrames;
        z.loopEnd = attackFrames + loop.length;
        // The filter follows the key: its resting cutoff keeps several partials, its start is wide open.
        const double restHz = std::clamp(8.0 * nominal, 900.0, 12000.0);
        z.generators = {Gen::of(genInitialFilterFc, std::min(13500, absoluteCents(restHz)))};
    }
    return inst;
}

Instrument makeOrgan()
{
    Instrument inst{"Starter Organ", "Drawbar Organ", 16, {}, keyboardZones(24, 120, 6)};
    // Straight on and off like a tone-wheel organ, with a short release so note ends do not click.
    inst.globalGenerators = {Gen::of(genReleaseVolEnv, timecents(0.09)), Gen::of(genSampleModes, 1)};
    // Drawbars 16', 5 1/3', 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1' as harmonics of the 16' pitch, and the
    // registration 4 0 8 6 5 4 0 2 3 (each drawbar step is 3 dB).
    const int harmonics[] = {1, 3, 2, 4, 6, 8, 10, 12, 16};
    const int drawbars[] = {4, 0, 8, 6, 5, 4, 0, 2, 3};
    for (auto& z : inst.zones)
    {
        const double nominal = keyHz(z.rootKey);
        const LoopTuning loop = tuneLoop(nominal / 2.0, 0.015, 0.035, z.rate);
        const double base = loop.hz; // the 16' pitch; 8' is the note
        const auto attackFrames = (uint32_t)(0.006 * z.rate);
        std::vector<Partial> partials;
        for (int i = 0; i < 9; ++i)
        {
            if (drawbars[i] == 0)
                continue;
            const double weight = ceilingWeight(harmonics[i] * base, z);
            if (weight <= 0.0)
                continue;
            // The highest drawbars soften towards the top, where they would only add mirror images.
            const double air = 1.0 / (1.0 + std::pow(harmonics[i] * base / 10000.0, 4.0));
            const double level = std::pow(10.0, -3.0 * (8 - drawbars[i]) / 20.0) * weight * air;
            // Every partial swells in over 5 ms: the tone starts without a click.
            partials.push_back({harmonics[i], level, 0.0, 1.0, 0.005});
        }
        const std::vector<double> tone = additiveTone(partials, base, attackFrames, loop.length, z.rate);
        const double loopRms = rms(tone, attackFrames, attackFrames + loop.length);

        z.name = "Organ " + noteName(z.rootKey);
        z.pitchCorrection = (int)std::lround(-1200.0 * std::log2(2.0 * base / nominal));
        z.frames = toFloat(tone, 0.20 / loopRms);
        z.looped = true;
        z.loopStart = attackFrames;
        z.loopEnd = attackFrames + loop.length;
    }
    return inst;
}

Instrument makeClarinet()
{
    Instrument inst{"Starter Clarinet", "Clarinet", 71, {}, keyboardZones(24, 120, 6)};
    inst.globalGenerators = {Gen::of(genReleaseVolEnv, timecents(0.14)), Gen::of(genSampleModes, 1)};
    for (auto& z : inst.zones)
    {
        const double nominal = keyHz(z.rootKey);
        const LoopTuning loop = tuneLoop(nominal, 0.015, 0.035, z.rate);
        const double f = loop.hz;
        const auto attackFrames = (uint32_t)(0.05 * z.rate);
        // A cylindrical bore: odd harmonics lead; even ones are faint low down and grow in the upper
        // register.
        const double evenShare = std::clamp(0.06 + (z.rootKey - 55) * 0.008, 0.06, 0.35);
        std::vector<Partial> partials;
        for (int n = 1; n <= 40; ++n)
        {
            const double hz = n * f;
            const double weight = ceilingWeight(hz, z);
            if (weight <= 0.0)
                break;
            double level = (n % 2 == 1 ? 1.0 : evenShare) / std::pow(n, 0.8);
            level *= 1.0 / (1.0 + std::pow(hz / 2300.0, 3.0)) * weight;
            // The reed speaks from the bottom up: higher partials arrive a little later.
            const double rise = std::min(0.045, 0.015 + 0.003 * n);
            partials.push_back({n, level, 0.0, 1.0, rise});
        }
        std::vector<double> tone = additiveTone(partials, f, attackFrames, loop.length, z.rate);
        const double loopRms = rms(tone, attackFrames, attackFrames + loop.length);

        // Breath at the start of the note, fading out before the loop.
        SoftNoise breath(std::min(2500.0, 0.3 * partialCeilingHz / topRatio(z)), 1000u + (uint32_t)z.rootKey,
                         z.rate);
        for (uint32_t t = 0; t < attackFrames; ++t)
        {
            const double u = (double)t / attackFrames;
            tone[t] += 0.5 * loopRms * breath.next() * (1.0 - fadeOut(u * 6.0)) * fadeOut(u);
        }

        z.name = "Clarinet " + noteName(z.rootKey);
        z.pitchCorrection = (int)std::lround(-1200.0 * std::log2(f / nominal));
        z.frames = toFloat(tone, 0.20 / loopRms);
        z.looped = true;
        z.loopStart = attackFrames;
        z.loopEnd = attackFrames + loop.length;
    }
    return inst;
}

Instrument makeSynthDrum()
{
    Instrument inst{"Starter Synth Drum", "Synth Drum", 118, {}, keyboardZones(30, 102, 12)};
    // One-shot: the sample decays to silence by itself; a note-off lets it ring out.
    inst.globalGenerators = {Gen::of(genReleaseVolEnv, timecents(1.0))};
    for (auto& z : inst.zones)
    {
        // A single falling sine sits low against even this rate, so interpolation mirrors almost nothing.
        z.rate = drumRate;
        const double f = keyHz(z.rootKey);
        const double seconds = std::clamp(0.45 - (z.rootKey - 30) * 0.003, 0.22, 0.45);
        const auto frames = (uint32_t)(seconds * z.rate);
        // The classic electronic tom: a sine that drops onto its pitch, with a click of noise on top.
        const double sweep = std::clamp(partialCeilingHz / (f * topRatio(z)) - 1.0, 0.0, 1.0);
        const double decay = std::clamp(0.12 - (z.rootKey - 30) * 0.0008, 0.06, 0.12);
        SoftNoise click(std::min(5000.0, 0.3 * partialCeilingHz / topRatio(z)), 2000u + (uint32_t)z.rootKey,
                        z.rate);
        std::vector<double> tone(frames + framesAfterLoop, 0.0);
        double phase = 0.0;
        for (uint32_t t = 0; t < frames; ++t)
        {
            const double s = (double)t / z.rate;
            const double hz = f * (1.0 + sweep * std::exp(-s / 0.035));
            phase += 2.0 * pi * hz / z.rate;
            double body = std::sin(phase);
            if (2.0 * hz * topRatio(z) < partialCeilingHz)
                body += 0.12 * std::sin(2.0 * phase) * std::exp(-s / 0.05);
            const double noise = 0.35 * click.next() * std::exp(-s / 0.012);
            const double attack = 1.0 - fadeOut(s / 0.001);
            // Ends in a fade to exact silence, so the last frame is no step either.
            const double ending = fadeOut((s - 0.85 * seconds) / (0.15 * seconds));
            tone[t] = (body * std::exp(-s / decay) + noise) * attack * ending;
        }
        double peak = 0.0;
        for (double v : tone)
            peak = std::max(peak, std::fabs(v));

        z.name = "Synth Drum " + noteName(z.rootKey);
        z.frames = toFloat(tone, 0.76 / peak);
    }
    return inst;
}

// ---------------------------------------------------------------------------
// Writing the SoundFont

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back((uint8_t)(v & 0xFF));
    out.push_back((uint8_t)(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)(v >> (8 * i)));
}

void putText(std::vector<uint8_t>& out, const std::string& text, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        out.push_back(i < text.size() && i + 1 < width ? (uint8_t)text[i] : 0);
}

void putChunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& body)
{
    out.insert(out.end(), id, id + 4);
    put32(out, (uint32_t)body.size());
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 != 0)
        out.push_back(0);
}

// A zero-terminated INFO string, padded to an even length.
std::vector<uint8_t> infoText(const std::string& text)
{
    std::vector<uint8_t> body(text.begin(), text.end());
    body.push_back(0);
    if (body.size() % 2 != 0)
        body.push_back(0);
    return body;
}

std::vector<uint8_t> buildBank(const std::vector<Instrument>& instruments, std::string& problem)
{
    std::vector<uint8_t> smpl, phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
    uint32_t sampleFrames = 0;
    uint16_t ibagCount = 0, igenCount = 0, sampleCount = 0;

    for (size_t i = 0; i < instruments.size(); ++i)
    {
        const Instrument& instrument = instruments[i];
        putText(phdr, instrument.presetName, 20);
        put16(phdr, instrument.program);
        put16(phdr, 0); // bank
        put16(phdr, (uint16_t)i);
        put32(phdr, 0);
        put32(phdr, 0);
        put32(phdr, 0);
        put16(pbag, (uint16_t)i); // one zone per preset, one generator in it
        put16(pbag, 0);
        put16(pgen, genInstrument);
        put16(pgen, (uint16_t)i);

        putText(inst, instrument.instrumentName, 20);
        put16(inst, ibagCount);
        // Global zone: the generators every sample of the instrument shares.
        put16(ibag, igenCount);
        put16(ibag, 0);
        ++ibagCount;
        for (const Gen& g : instrument.globalGenerators)
        {
            put16(igen, g.oper);
            put16(igen, g.amount);
            ++igenCount;
        }
        for (const Zone& z : instrument.zones)
        {
            put16(ibag, igenCount);
            put16(ibag, 0);
            ++ibagCount;
            std::vector<Gen> gens{{genKeyRange, (uint16_t)(z.keyLow | (z.keyHigh << 8))}};
            gens.insert(gens.end(), z.generators.begin(), z.generators.end());
            gens.push_back({genSampleId, sampleCount});
            for (const Gen& g : gens)
            {
                put16(igen, g.oper);
                put16(igen, g.amount);
                ++igenCount;
            }

            const uint32_t start = sampleFrames;
            for (float v : z.frames)
            {
                if (std::fabs(v) > 0.98f)
                    problem = "Sample " + z.name + " would clip; lower its level.";
                const long q = std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0);
                put16(smpl, (uint16_t)(int16_t)q);
            }
            for (int k = 0; k < 46; ++k) // silence after every sample, as the format asks
                put16(smpl, 0);
            sampleFrames += (uint32_t)z.frames.size() + 46;

            putText(shdr, z.name, 20);
            put32(shdr, start);
            put32(shdr, start + (uint32_t)z.frames.size());
            put32(shdr, start + (z.looped ? z.loopStart : 0));
            put32(shdr, start + (z.looped ? z.loopEnd : 0));
            put32(shdr, z.rate);
            shdr.push_back((uint8_t)z.rootKey);
            shdr.push_back((uint8_t)(int8_t)z.pitchCorrection);
            put16(shdr, 0); // no link
            put16(shdr, 1); // mono
            ++sampleCount;
        }
    }
    // Terminal records.
    putText(phdr, "EOP", 20);
    put16(phdr, 0);
    put16(phdr, 0);
    put16(phdr, (uint16_t)instruments.size());
    put32(phdr, 0);
    put32(phdr, 0);
    put32(phdr, 0);
    put16(pbag, (uint16_t)instruments.size());
    put16(pbag, 0);
    pmod.assign(10, 0);
    put32(pgen, 0);
    putText(inst, "EOI", 20);
    put16(inst, ibagCount);
    put16(ibag, igenCount);
    put16(ibag, 0);
    imod.assign(10, 0);
    put32(igen, 0);
    putText(shdr, "EOS", 20);
    shdr.resize(shdr.size() + 26, 0);

    std::vector<uint8_t> info{'I', 'N', 'F', 'O'};
    std::vector<uint8_t> version;
    put16(version, 2);
    put16(version, 1);
    putChunk(info, "ifil", version);
    putChunk(info, "isng", infoText("EMU8000"));
    putChunk(info, "INAM", infoText("Starter Sounds"));
    putChunk(info, "ICOP", infoText("Tallowmere; free to use, copy and change"));
    putChunk(info, "ISFT", infoText("make-starter-sounds"));

    std::vector<uint8_t> sdta{'s', 'd', 't', 'a'};
    putChunk(sdta, "smpl", smpl);

    std::vector<uint8_t> pdta{'p', 'd', 't', 'a'};
    putChunk(pdta, "phdr", phdr);
    putChunk(pdta, "pbag", pbag);
    putChunk(pdta, "pmod", pmod);
    putChunk(pdta, "pgen", pgen);
    putChunk(pdta, "inst", inst);
    putChunk(pdta, "ibag", ibag);
    putChunk(pdta, "imod", imod);
    putChunk(pdta, "igen", igen);
    putChunk(pdta, "shdr", shdr);

    std::vector<uint8_t> body{'s', 'f', 'b', 'k'};
    putChunk(body, "LIST", info);
    putChunk(body, "LIST", sdta);
    putChunk(body, "LIST", pdta);
    std::vector<uint8_t> file;
    putChunk(file, "RIFF", body);
    return file;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "Usage: make-starter-sounds OUTPUT.sf2\n");
        return 2;
    }
    const std::vector<Instrument> instruments{makePiano(), makeOrgan(), makeClarinet(), makeSynthDrum()};
    std::string problem;
    const std::vector<uint8_t> bytes = buildBank(instruments, problem);
    if (!problem.empty())
    {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }

    // Written beside the target and renamed over it, so a build never leaves half a bank behind.
    const std::string target = argv[1];
    const std::string temporary = target + ".partial";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
    {
        std::fprintf(stderr, "Cannot write %s.\n", temporary.c_str());
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), target.c_str()) != 0)
    {
        std::remove(temporary.c_str());
        std::fprintf(stderr, "Cannot write %s.\n", target.c_str());
        return 1;
    }
    return 0;
}
