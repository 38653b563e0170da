// A real General MIDI bank played on all sixteen channels: the output stays finite, audible and bounded.

#include "sf2/tsf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
const char* const bankPath = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Owns the loaded synthesiser for the test; synth stays null when the file cannot be opened or
// parsed, which the test treats as a skip.
struct LoadedBank
{
    tsf_synth* synth = nullptr;
    explicit LoadedBank(const char* path)
    {
        std::FILE* file = std::fopen(path, "rb");
        if (!file)
            return;
        const tsf_source source = tsf_stdio_source(file);
        synth = tsf_load(&source);
        // The file is closed as soon as tsf_load returns, so the load must read everything it
        // needs before this line.
        std::fclose(file);
    }
    // Copying is deleted so that only one owner ever passes this pointer to tsf_close.
    ~LoadedBank() { tsf_close(synth); }
    LoadedBank(const LoadedBank&) = delete;
    LoadedBank& operator=(const LoadedBank&) = delete;
};

// Accumulates across every block rendered in the test, not per block.
struct BlockStats
{
    bool finite = true;
    float peak = 0.0f;
    float voicePeak = 0.0f; // loudest single voice
    // Sum of squared mixed samples; the test only needs it above 1.0 to show something was
    // audible.
    double energy = 0.0;
};

// Renders one block voice by voice instead of through a whole-synth call, so the loudest single
// voice can be measured before voices are summed into mix.
void renderBlock(tsf_synth* synth, std::vector<float>& mix, std::vector<float>& voice, int frames,
                 BlockStats& stats)
{
    std::fill(mix.begin(), mix.begin() + 2 * frames, 0.0f);
    for (int i = 0; i < synth->voice_count; ++i)
    {
        // A preset_index of -1 marks a free voice slot; skipping it keeps idle slots out of the
        // peak.
        if (synth->voices[i].preset_index == -1)
            continue;
        // The voice buffer is zeroed for each voice so one voice's samples never carry into the
        // next one's peak.
        std::fill(voice.begin(), voice.begin() + 2 * frames, 0.0f);
        tsf_voice_render(synth, &synth->voices[i], voice.data(), frames);
        for (int j = 0; j < 2 * frames; ++j)
        {
            stats.voicePeak = std::max(stats.voicePeak, std::fabs(voice[(size_t)j]));
            mix[(size_t)j] += voice[(size_t)j];
        }
    }
    for (int i = 0; i < 2 * frames; ++i)
    {
        const float x = mix[(size_t)i];
        if (!std::isfinite(x))
            stats.finite = false;
        stats.peak = std::max(stats.peak, std::fabs(x));
        stats.energy += (double)x * x;
    }
}
} // namespace

TEST(Sf2RealBank, EveryChannelRendersFiniteBoundedSound)
{
    LoadedBank bank(bankPath);
    if (!bank.synth)
        GTEST_SKIP() << "General MIDI bank not available at " << bankPath;
    tsf_synth* synth = bank.synth;
    // Unweaved stereo puts all left samples first, then all right samples, so each buffer holds 2
    // * frames floats and renderBlock scans the whole span without de-interleaving.
    synth->output_mode = TSF_STEREO_UNWEAVED;
    synth->output_sample_rate = 44100.0f;
    // tsf_channel_init returns null on failure, and every later channel call relies on all 16
    // channels existing.
    for (int c = 0; c < 16; ++c)
        ASSERT_NE(tsf_channel_init(synth, c), nullptr);

    const int blockFrames = 512;
    std::vector<float> mix(2 * blockFrames), voice(2 * blockFrames);
    BlockStats stats;
    // Channel index 9 gets program 0 because it plays drums, whose keys come from the separate
    // range in keyFor.
    const int programs[16] = {0, 4, 16, 24, 32, 40, 48, 56, 64, 0, 73, 80, 88, 96, 104, 118};
    for (int c = 0; c < 16; ++c)
        tsf_channel_program_change(synth, c, programs[c]);

    // Three seconds of notes on every channel (drums on channel index 9), with wheel, pan, volume and pedal.
    auto keyFor = [](int channel, int step)
    { return channel == 9 ? 35 + (step * 3) % 47 : 48 + (step * 5 + channel) % 24; };
    // Each step holds its notes for 43 blocks of 512 frames, 22016 frames or about half a second
    // at 44100 Hz, so six steps give about three seconds. Velocity rises from 51 at step 0 to 116
    // at step 5, and keyFor keeps drum keys in 35..50 and other keys in 48..71 (channel 3, step 2:
    // 48 + 13 = 61).
    for (int step = 0; step < 6; ++step)
    {
        for (int c = 0; c < 16; ++c)
        {
            tsf_channel_note_on(synth, c, keyFor(c, step), 51 + 13 * step);
            if (step == 1)
                tsf_channel_pitch_wheel(synth, c, c * 1000);
            if (step == 2)
                tsf_channel_control_change(synth, c, 10, c * 8);
            if (step == 3)
                tsf_channel_control_change(synth, c, 7, 90);
            if (step == 3)
                tsf_channel_control_change(synth, c, 64, 127);
            if (step == 5)
                tsf_channel_control_change(synth, c, 64, 0);
        }
        for (int b = 0; b < 43; ++b)
            renderBlock(synth, mix, voice, blockFrames, stats);
        for (int c = 0; c < 16; ++c)
            tsf_channel_note_off(synth, c, keyFor(c, step));
    }
    // Checked before the release phase, while voices from the last step are still allocated.
    EXPECT_GT(synth->voice_count, 0);
    // Then a second of releases.
    for (int b = 0; b < 86; ++b)
        renderBlock(synth, mix, voice, blockFrames, stats);

    EXPECT_TRUE(stats.finite);
    EXPECT_GT(stats.energy, 1.0);
    EXPECT_LE(stats.peak, 4.0f);
    EXPECT_LE(stats.voicePeak, 2.0f); // resonant regions may peak above full scale, but not far

    // All sound off everywhere, then silence within a few blocks.
    for (int c = 0; c < 16; ++c)
        tsf_channel_control_change(synth, c, 120, 0);
    // Controller 120 is All Sound Off; four blocks, about 46 ms, must be enough to free every
    // voice.
    for (int b = 0; b < 4; ++b)
        renderBlock(synth, mix, voice, blockFrames, stats);
    int active = 0;
    for (int i = 0; i < synth->voice_count; ++i)
        active += synth->voices[i].preset_index != -1;
    EXPECT_EQ(active, 0);
}
