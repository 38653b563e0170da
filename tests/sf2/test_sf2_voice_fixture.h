#pragma once

// In-memory synthesisers for the voice and channel tests: a hand-filled tsf_synth with a sine or ramp in
// its pool and hand-made regions, so these tests do not depend on the file reader.

#include "sf2/tsf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace sf2test
{
constexpr double pi = 3.14159265358979323846;

// A region as the loader leaves it with no generators: full ranges, envelopes of 0 s, sustain 1, open filter.
inline tsf_region_entry makeRegion(uint32_t start, uint32_t end, int rootKey, uint32_t sampleRate)
{
    tsf_region_entry r{};
    r.loop_mode = 0;
    r.sample_rate = sampleRate;
    r.key_low = 0;
    r.key_high = 127;
    r.velocity_low = 0;
    r.velocity_high = 127;
    r.sample_start = start;
    r.sample_end = end;
    r.root_key = rootKey;
    r.key_tracking = 100;
    r.amp_envelope = {0, 0, 0, 0, 1.0f, 0, 0, 0};
    r.mod_envelope = {0, 0, 0, 0, 1.0f, 0, 0, 0};
    r.filter_cutoff = 13500;
    return r;
}

struct PresetSetup
{
    uint16_t program = 0;
    uint16_t bank = 0;
    std::vector<tsf_region_entry> regions;
};

// The 16-bit pool value nearest to a float sample (1.0 is 32767).
inline int16_t toPoolValue(float v)
{
    const double scaled = std::round((double)v * 32767.0);
    return (int16_t)std::clamp(scaled, -32768.0, 32767.0);
}

// A 16-bit pool between two inaccessible pages: it ends exactly where the page after it begins, so any read
// past its last sample crashes the test. A pool of a whole number of pages (2048 samples for 4 KiB pages)
// starts at the page after the first guard too, so a read before its first sample crashes as well.
struct GuardedPool
{
    void* mapping = nullptr;
    size_t mappingBytes = 0;
    int16_t* samples = nullptr;

    explicit GuardedPool(const std::vector<float>& values)
    {
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        const size_t bytes = values.size() * sizeof(int16_t);
        const size_t dataPages = (bytes + page - 1) / page;
        mappingBytes = (dataPages + 2) * page;
        mapping = mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
        {
            mapping = nullptr;
            std::abort();
        }
        uint8_t* base = (uint8_t*)mapping;
        mprotect(base, page, PROT_NONE);
        mprotect(base + (dataPages + 1) * page, page, PROT_NONE);
        samples = (int16_t*)(base + (dataPages + 1) * page - bytes);
        for (size_t i = 0; i < values.size(); ++i)
            samples[i] = toPoolValue(values[i]);
    }
    ~GuardedPool()
    {
        if (mapping)
            munmap(mapping, mappingBytes);
    }
    GuardedPool(const GuardedPool&) = delete;
    GuardedPool& operator=(const GuardedPool&) = delete;
};

// Owns a synthesiser built by hand; frees it the way tsf_close would (all C allocations). Its pool holds
// the given floats as 16-bit samples, fenced by guard pages (GuardedPool).
struct TestSynth
{
    tsf_synth* synth = nullptr;
    GuardedPool poolBuffer;

    TestSynth(const std::vector<float>& pool, const std::vector<PresetSetup>& presets,
              float outputRate = 44100.0f)
        : poolBuffer(pool)
    {
        synth = (tsf_synth*)std::calloc(1, sizeof(tsf_synth));
        synth->sample_pool = poolBuffer.samples;
        synth->sample_pool_size = (uint32_t)pool.size();
        synth->preset_count = (int)presets.size();
        synth->presets = (tsf_preset_entry*)std::calloc(presets.size() + 1, sizeof(tsf_preset_entry));
        for (size_t i = 0; i < presets.size(); ++i)
        {
            tsf_preset_entry& p = synth->presets[i];
            std::snprintf(p.name, sizeof(p.name), "Preset %d", (int)i);
            p.preset_number = presets[i].program;
            p.bank = presets[i].bank;
            p.region_count = (int)presets[i].regions.size();
            p.regions =
                (tsf_region_entry*)std::calloc(presets[i].regions.size() + 1, sizeof(tsf_region_entry));
            for (size_t j = 0; j < presets[i].regions.size(); ++j)
                p.regions[j] = presets[i].regions[j];
        }
        synth->output_mode = TSF_MONO;
        synth->output_sample_rate = outputRate;
    }

    ~TestSynth()
    {
        for (int i = 0; i < synth->preset_count; ++i)
            std::free(synth->presets[i].regions);
        std::free(synth->presets);
        std::free(synth->voices);
        if (synth->channels)
        {
            std::free(synth->channels->records);
            std::free(synth->channels);
        }
        std::free(synth);
    }

    TestSynth(const TestSynth&) = delete;
    TestSynth& operator=(const TestSynth&) = delete;

    tsf_region_entry& region(int preset, int index = 0) { return synth->presets[preset].regions[index]; }

    // Gives the synthesiser a fixed number of free slots, as the engine does for a set polyphony.
    void fixCapacity(int slots)
    {
        std::free(synth->voices);
        synth->voices = (tsf_voice_slot*)std::calloc((size_t)slots, sizeof(tsf_voice_slot));
        for (int i = 0; i < slots; ++i)
            synth->voices[i].preset_index = -1;
        synth->voice_count = slots;
        synth->max_voice_count = slots;
    }

    int activeVoices() const
    {
        int n = 0;
        for (int i = 0; i < synth->voice_count; ++i)
            n += synth->voices[i].preset_index != -1;
        return n;
    }

    tsf_voice_slot* firstActive()
    {
        for (int i = 0; i < synth->voice_count; ++i)
            if (synth->voices[i].preset_index != -1)
                return &synth->voices[i];
        return nullptr;
    }

    // Renders every active voice for `frames` frames in pieces of `blockSize`; returns the output
    // (mono: frames floats; stereo modes: 2 * frames floats, laid out per output mode of each piece).
    std::vector<float> render(int frames, int blockSize = 512)
    {
        const int channels = synth->output_mode == TSF_MONO ? 1 : 2;
        std::vector<float> out((size_t)frames * channels, 0.0f);
        std::vector<float> piece((size_t)blockSize * channels);
        for (int done = 0; done < frames; done += blockSize)
        {
            const int n = std::min(blockSize, frames - done);
            std::fill(piece.begin(), piece.end(), 0.0f);
            for (int i = 0; i < synth->voice_count; ++i)
                if (synth->voices[i].preset_index != -1)
                    tsf_voice_render(synth, &synth->voices[i], piece.data(), n);
            if (synth->output_mode == TSF_STEREO_UNWEAVED)
            {
                // Keep the result interleaved for the caller.
                for (int f = 0; f < n; ++f)
                {
                    out[2 * (size_t)(done + f)] = piece[(size_t)f];
                    out[2 * (size_t)(done + f) + 1] = piece[(size_t)(n + f)];
                }
            }
            else
            {
                std::copy(piece.begin(), piece.begin() + (size_t)n * channels,
                          out.begin() + (size_t)done * channels);
            }
        }
        return out;
    }
};

inline std::vector<float> sineTable(size_t frames, double cyclesPerSample, float amplitude = 0.5f)
{
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = amplitude * (float)std::sin(2.0 * pi * cyclesPerSample * (double)i);
    return s;
}

// One preset, one region holding a whole sine table of `frames` samples at `sampleRate`, looped
// continuously over whole periods so any note can sustain.
inline PresetSetup sinePreset(uint32_t frames, int rootKey, uint32_t sampleRate, int period)
{
    PresetSetup p;
    tsf_region_entry r = makeRegion(0, frames, rootKey, sampleRate);
    r.loop_mode = 1;
    r.loop_start = (uint32_t)period;
    r.loop_end = (uint32_t)(period + (int)((frames - 2 * period) / period) * period - 1);
    p.regions.push_back(r);
    return p;
}

// Power of `signal` at frequency f (Hann windowed Goertzel).
inline double goertzelPower(const std::vector<float>& signal, double f, double rate)
{
    const double w = 2.0 * pi * f / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    const size_t n = signal.size();
    for (size_t i = 0; i < n; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos(2.0 * pi * (double)i / (double)(n - 1));
        const double s0 = signal[i] * window + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Frequency of the strongest component between lo and hi Hz: a coarse scan refined around the best bin.
inline double spectralPeak(const std::vector<float>& signal, double rate, double lo, double hi)
{
    double best = lo, bestPower = -1.0;
    const double coarse = (hi - lo) / 400.0;
    for (double f = lo; f <= hi; f += coarse)
    {
        const double p = goertzelPower(signal, f, rate);
        if (p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    }
    const double centre = best;
    for (double f = centre - coarse; f <= centre + coarse; f += coarse / 50.0)
    {
        const double p = goertzelPower(signal, f, rate);
        if (p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    }
    return best;
}

inline float peakAbs(const std::vector<float>& v, size_t from = 0,
                     size_t to = std::numeric_limits<size_t>::max())
{
    float m = 0.0f;
    for (size_t i = from; i < std::min(to, v.size()); ++i)
        m = std::max(m, std::fabs(v[i]));
    return m;
}

inline bool allFinite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}
} // namespace sf2test
