// Voice rendering throughput: voice-samples per CPU second for 32, 128 and 256 looping voices of a
// General MIDI bank, planar stereo at 44.1 kHz, with and without the per-voice low-pass and modulation.
//
// Usage: bench_voices [bank.sf2] [seconds of audio per row, default 4] [cubic|linear]
// [plain|lowpass|tremolo|modulated|apart]
// (a path named last runs alone: for instruction counts of one path under callgrind)

#include "sf2/tsf.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace
{
enum class Path
{
    plain,     // filter off (cutoff above 13500 cents), no modulation
    lowpass,   // static low-pass, no modulation
    tremolo,   // static low-pass, a shallow volume LFO alone: the least a voice in 64-frame updates does
    modulated, // mod LFO on cutoff and volume, vibrato and mod envelope on pitch: per-64-frame updates
    apart,     // the same with each voice's LFOs at a phase of their own: nothing to share between voices
};

const char* pathName(Path p)
{
    switch (p)
    {
    case Path::plain:
        return "plain";
    case Path::lowpass:
        return "static low-pass";
    case Path::tremolo:
        return "low-pass, volume LFO";
    case Path::modulated:
        return "modulated filter+pitch";
    default:
        return "modulated, LFOs apart";
    }
}

int centsForHz(double hz)
{
    return (int)std::lround(1200.0 * std::log2(hz / 8.176));
}

void shapeRegions(tsf_preset_entry& preset, Path path)
{
    for (int i = 0; i < preset.region_count; ++i)
    {
        tsf_region_entry& r = preset.regions[i];
        r.mod_env_to_pitch = r.mod_env_to_cutoff = r.mod_lfo_to_cutoff = r.mod_lfo_to_volume = 0;
        r.mod_lfo_to_pitch = r.vib_lfo_to_pitch = 0;
        r.filter_cutoff = path == Path::plain ? 13501 : 9000;
        if (path == Path::tremolo)
        {
            r.mod_lfo_frequency = centsForHz(4.0);
            r.mod_lfo_to_volume = 5;
        }
        if (path == Path::modulated || path == Path::apart)
        {
            r.mod_lfo_frequency = centsForHz(4.0);
            r.mod_lfo_to_cutoff = 1200;
            r.mod_lfo_to_volume = 20;
            r.vib_lfo_frequency = centsForHz(5.5);
            r.vib_lfo_to_pitch = 25;
            r.mod_env_to_pitch = 50;
            r.mod_envelope.attack = 0.2f;
        }
    }
}

// Fills exactly `count` fixed slots with voices of `preset` (a sustaining, looping patch).
int startVoices(tsf_synth* synth, int preset, int count)
{
    std::free(synth->voices);
    synth->voices = (tsf_voice_slot*)std::calloc((size_t)count, sizeof(tsf_voice_slot));
    for (int i = 0; i < count; ++i)
        synth->voices[i].preset_index = -1;
    synth->voice_count = synth->max_voice_count = count;
    int busy = 0;
    for (int attempt = 0; attempt < 4 * count && busy < count; ++attempt)
    {
        tsf_note_on(synth, preset, 36 + (attempt * 7) % 60, 102);
        busy = 0;
        for (int i = 0; i < count; ++i)
            busy += synth->voices[i].preset_index != -1;
    }
    return busy;
}

int findPreset(const tsf_synth* synth, int program, int bank)
{
    for (int i = 0; i < synth->preset_count; ++i)
        if (synth->presets[i].preset_number == program && synth->presets[i].bank == bank)
            return i;
    return -1;
}

// Moves a triangle LFO to `phase` (0..1) of its cycle, started.
void placeLfo(tsf_lfo_state& lfo, double phase)
{
    const float rising = std::fabs(lfo.delta);
    lfo.samples_until_start = 0;
    lfo.level = (float)(phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase);
    lfo.delta = phase < 0.5 ? rising : -rising;
}

bool allRegionsLoop(const tsf_preset_entry& p)
{
    for (int i = 0; i < p.region_count; ++i)
        if (p.regions[i].loop_mode == 0)
            return false;
    return p.region_count > 0;
}
} // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 4.0;
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
    {
        std::fprintf(stderr, "Cannot open %s\n", path);
        return 1;
    }
    const tsf_source source = tsf_stdio_source(file);
    std::clock_t loadStart = std::clock();
    tsf_synth* synth = tsf_load(&source);
    const double loadSeconds = (double)(std::clock() - loadStart) / CLOCKS_PER_SEC;
    std::fclose(file);
    if (!synth)
    {
        std::fprintf(stderr, "Cannot load %s\n", path);
        return 1;
    }
    synth->output_mode = TSF_STEREO_UNWEAVED;
    synth->output_sample_rate = 44100.0f;
    const bool linear = argc > 3 && std::strcmp(argv[3], "linear") == 0;
    synth->interpolation = linear ? TSF_INTERPOLATION_LINEAR : TSF_INTERPOLATION_CUBIC;

    // A looping, sustaining patch: strings, then pad, then any preset whose regions all loop.
    int preset = -1;
    for (int program : {48, 49, 89, 52})
    {
        const int p = findPreset(synth, program, 0);
        if (p >= 0 && allRegionsLoop(synth->presets[p]))
        {
            preset = p;
            break;
        }
    }
    for (int i = 0; preset < 0 && i < synth->preset_count; ++i)
        if (allRegionsLoop(synth->presets[i]))
            preset = i;
    if (preset < 0)
    {
        std::fprintf(stderr, "No looping preset in %s\n", path);
        tsf_close(synth);
        return 1;
    }
    std::printf("bank %s (loaded in %.2f s CPU), preset \"%s\", 44100 Hz planar stereo, 512-frame calls, "
                "%.1f s of audio per row, %s interpolation\n\n",
                path, loadSeconds, synth->presets[preset].name, seconds, linear ? "linear" : "4-point");
    std::printf("%-24s %6s %16s %14s %12s\n", "path", "voices", "voice-samples/s", "x real time",
                "ns/sample");

    const int blockFrames = 512;
    // ns per voice-sample of each path at 256 voices, for the ratios to the plain path.
    double nsAt256[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    std::vector<float> buffer(2 * blockFrames);
    const char* only = argc > 4 ? argv[4] : nullptr;
    for (Path p : {Path::plain, Path::lowpass, Path::tremolo, Path::modulated, Path::apart})
    {
        const char* key = p == Path::plain       ? "plain"
                          : p == Path::lowpass   ? "lowpass"
                          : p == Path::tremolo   ? "tremolo"
                          : p == Path::modulated ? "modulated"
                                                 : "apart";
        if (only != nullptr && std::strcmp(only, key) != 0)
            continue;
        shapeRegions(synth->presets[preset], p);
        for (int voices : {32, 128, 256})
        {
            const int started = startVoices(synth, preset, voices);
            if (p == Path::apart)
                for (int v = 0; v < synth->voice_count; ++v)
                {
                    placeLfo(synth->voices[v].mod_lfo, std::fmod(v * 0.618034, 1.0));
                    placeLfo(synth->voices[v].vib_lfo, std::fmod(v * 0.414214, 1.0));
                }
            const int blocks = (int)(seconds * 44100.0 / blockFrames);
            long long voiceSamples = 0;
            const std::clock_t start = std::clock();
            for (int b = 0; b < blocks; ++b)
            {
                std::fill(buffer.begin(), buffer.end(), 0.0f);
                for (int v = 0; v < synth->voice_count; ++v)
                {
                    if (synth->voices[v].preset_index == -1)
                        continue;
                    tsf_voice_render(synth, &synth->voices[v], buffer.data(), blockFrames);
                    voiceSamples += blockFrames;
                }
            }
            const double cpu = (double)(std::clock() - start) / CLOCKS_PER_SEC;
            const double rate = cpu > 0 ? (double)voiceSamples / cpu : 0.0;
            if (voices == 256 && rate > 0)
                nsAt256[(int)p] = 1e9 / rate;
            std::printf("%-24s %6d %16.3e %14.1f %12.2f%s\n", pathName(p), voices, rate,
                        started > 0 ? rate / (44100.0 * started) : 0.0, rate > 0 ? 1e9 / rate : 0.0,
                        started < voices ? "  (fewer voices started)" : "");
        }
    }
    if (nsAt256[0] > 0.0 && (nsAt256[1] > 0.0 || nsAt256[2] > 0.0 || nsAt256[3] > 0.0 || nsAt256[4] > 0.0))
        std::printf("\nat 256 voices, to plain: static low-pass %.2fx, with a volume LFO %.2fx, modulated %.2fx "
                    "(LFOs apart %.2fx)\n",
                    nsAt256[1] / nsAt256[0], nsAt256[2] / nsAt256[0], nsAt256[3] / nsAt256[0],
                    nsAt256[4] / nsAt256[0]);
    tsf_close(synth);
    return 0;
}
