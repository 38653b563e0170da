// libFuzzer targets for the SF2 core. Built twice by run-fuzzers.sh:
//  - default:               tsf_load (or tsf_load_mapped) over an in-memory source, then a short note on every preset it built;
//  - SONDREL_FUZZ_SF2_SCAN: the preset scan over the input written to a temporary .sf2 file, checked
//                           against a full load of the same file (both must list the same presets).

#include "sf2/tsf.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef SONDREL_FUZZ_SF2_SCAN
#include "engine/SoundFontEngine.h"

#include <unistd.h>
#endif

namespace
{
void renderBlocks(tsf_synth* synth, int blocks)
{
    std::vector<float> buffer(2 * 64);
    for (int block = 0; block < blocks; ++block)
        for (int v = 0; v < synth->voice_count; ++v)
            if (synth->voices[v].preset_index != -1)
                tsf_voice_render(synth, &synth->voices[v], buffer.data(), 64);
}

// Plays each preset briefly so the region values the loader produced meet the voice engine, then moves
// every kind of modulator source so the bank's modulators are evaluated on sounding voices.
void playEveryPreset(tsf_synth* synth)
{
    const int presets = synth->preset_count < 8 ? synth->preset_count : 8;
    if (presets == 0 || !tsf_channel_init(synth, 1))
        return;
    for (int p = 0; p < presets; ++p)
    {
        const tsf_preset_entry& preset = synth->presets[p];
        const int key = preset.region_count > 0 ? preset.regions[0].key_low : 60;
        synth->channels->records[p & 1].preset_slot = (uint16_t)p;
        tsf_channel_note_on(synth, p & 1, key, 1 + (p * 37) % 127);
    }
    renderBlocks(synth, 2);
    for (int c = 0; c < 2; ++c)
    {
        for (int cc = 1; cc < 128; cc += 5)
            tsf_channel_control_change(synth, c, cc, (cc * 29) % 128);
        tsf_channel_pressure(synth, c, 127);
        tsf_channel_key_pressure(synth, c, 60, 90);
        tsf_channel_pitch_wheel(synth, c, 0);
        tsf_channel_set_pitchrange(synth, c, 24.0f);
    }
    renderBlocks(synth, 2);
    tsf_channel_control_change(synth, 0, 121, 0);
    renderBlocks(synth, 1);
}

tsf_synth* loadFromFile(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return nullptr;
    const tsf_source source = tsf_stdio_source(file);
    tsf_synth* synth = tsf_load(&source);
    std::fclose(file);
    return synth;
}
} // namespace

#ifndef SONDREL_FUZZ_SF2_SCAN

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tsf_memory_stream stream;
    stream.bytes = data;
    stream.size = size;
    const tsf_source source = tsf_memory_source(&stream);
    // Half the inputs as the engine loads a file: its samples played in place from the input's bytes, where
    // the sanitizer sees any read past them.
    tsf_synth* synth = (size & 1) != 0 ? tsf_load(&source) : tsf_load_mapped(&source, data, size, nullptr);
    if (!synth)
        return 0;
    for (int i = 0; i < synth->preset_count; ++i)
    {
        const tsf_preset_entry& p = synth->presets[i];
        if (p.name[tsf_name_size - 1] != '\0' || p.region_count < 0)
            std::abort();
        for (int r = 0; r < p.region_count; ++r)
            if (p.regions[r].sample_end > synth->sample_pool_size ||
                p.regions[r].loop_end > synth->sample_pool_size ||
                (uint64_t)p.regions[r].modulator_first + p.regions[r].modulator_count > synth->modulator_total)
                std::abort();
    }
    playEveryPreset(synth);
    tsf_close(synth);
    return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = []
    {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/sondrel-fuzz-scan-" + std::to_string(getpid()) +
               ".sf2";
    }();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    if (std::fclose(out) != 0 || !written)
        return 0;

    std::vector<SoundFontEngine::PresetInfo> presets;
    juce::String error;
    const bool scanned = SoundFontEngine::scanSoundFontPresets(juce::File(path), presets, error);
    if (scanned == error.isNotEmpty())
        std::abort(); // success clears the message, failure sets one

    // Whatever path the scan took, a full load that succeeds must number the presets the same way.
    tsf_synth* synth = loadFromFile(path.c_str());
    if (synth)
    {
        if (synth->preset_count > 0 && !scanned)
            std::abort();
        if (scanned)
        {
            if ((int)presets.size() != synth->preset_count)
                std::abort();
            for (int i = 0; i < synth->preset_count; ++i)
            {
                const auto& info = presets[(size_t)i];
                const tsf_preset_entry& p = synth->presets[i];
                if (info.presetIndex != i || info.bank != p.bank || info.program != p.preset_number)
                    std::abort();
                bool ascii = true;
                for (const char* c = p.name; *c; ++c)
                    ascii = ascii && (unsigned char)*c < 0x80;
                if (ascii && info.name != juce::String(p.name))
                    std::abort();
            }
        }
        tsf_close(synth);
    }
    return 0;
}

#endif
