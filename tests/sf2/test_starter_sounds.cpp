// The starter bank the build synthesises ("Starter Sounds.sf2"): it is a small valid bank with the four
// programs the library expects, every program sounds at the pitch of its key across the keyboard, loops
// join without a step, no loop holds partials that its top key would fold over the Nyquist frequency, and
// the four sounds are about equally loud.

#include "support/InstrumentParts.h"
#include "support/ProcessorRig.h"
#include "engine/SoundFontEngine.h"
#include "sf2/tsf.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

namespace
{
const char* const starterPath = SONDREL_STARTER_SOUNDS_PATH;
constexpr float outputRate = 44100.0f;
constexpr double pi = 3.14159265358979323846;

struct StarterBank
{
    tsf_synth* synth = nullptr;
    StarterBank()
    {
        if (std::FILE* file = std::fopen(starterPath, "rb"))
        {
            const tsf_source source = tsf_stdio_source(file);
            synth = tsf_load(&source);
            std::fclose(file);
        }
        if (synth)
        {
            synth->output_mode = TSF_MONO;
            synth->output_sample_rate = outputRate;
        }
    }
    ~StarterBank() { tsf_close(synth); }
    StarterBank(const StarterBank&) = delete;
    StarterBank& operator=(const StarterBank&) = delete;

    int presetFor(int program) const
    {
        for (int i = 0; i < synth->preset_count; ++i)
            if (synth->presets[i].bank == 0 && synth->presets[i].preset_number == program)
                return i;
        return -1;
    }
};

double keyHz(int key)
{
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

// One note at velocity 100 through the synthesiser's own voices, mono; released after `holdSeconds`.
std::vector<float> renderNote(tsf_synth* synth, int preset, int key, double seconds, double holdSeconds)
{
    for (int i = 0; i < synth->voice_count; ++i)
        synth->voices[i].preset_index = -1;
    tsf_note_on(synth, preset, key, 100);
    const int total = (int)(seconds * outputRate);
    const int releaseAt = (int)(holdSeconds * outputRate);
    std::vector<float> out((size_t)total, 0.0f);
    for (int done = 0; done < total;)
    {
        if (done == releaseAt - releaseAt % 64)
            tsf_note_on(synth, preset, key, 0);
        const int n = std::min(64, total - done);
        for (int i = 0; i < synth->voice_count; ++i)
            if (synth->voices[i].preset_index != -1)
                tsf_voice_render(synth, &synth->voices[i], out.data() + done, n);
        done += n;
    }
    return out;
}

int activeVoices(const tsf_synth* synth)
{
    int count = 0;
    for (int i = 0; i < synth->voice_count; ++i)
        count += synth->voices[i].preset_index != -1 ? 1 : 0;
    return count;
}

double rmsDb(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double)x[i] * x[i];
    return 10.0 * std::log10(sum / (double)(to - from) + 1e-30);
}

void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> step = std::polar(1.0, -2.0 * pi / (double)len);
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w(1.0);
            for (size_t k = 0; k < len / 2; ++k, w *= step)
            {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// Frequency of the strongest spectral peak of x[from, from + 32768) (Hann window, interpolated).
double spectralPeakHz(const std::vector<float>& x, size_t from)
{
    const size_t n = 32768;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = x[from + i] * (0.5 - 0.5 * std::cos(2.0 * pi * (double)i / (double)n));
    fft(a);
    const double binHz = outputRate / (double)n;
    size_t best = 0;
    for (size_t k = (size_t)(15.0 / binHz); k < n / 2 - 1; ++k)
        if (best == 0 || std::abs(a[k]) > std::abs(a[best]))
            best = k;
    const double l = std::log(std::abs(a[best - 1]) + 1e-30), c = std::log(std::abs(a[best]) + 1e-30),
                 r = std::log(std::abs(a[best + 1]) + 1e-30);
    const double offset = 0.5 * (l - r) / (l - 2.0 * c + r);
    return ((double)best + offset) * binHz;
}

const int pitchedPrograms[] = {0, 16, 71};
const int allPrograms[] = {0, 16, 71, 118};
} // namespace

TEST(StarterSounds, IsASmallBankWithTheFourStarterPrograms)
{
    const juce::File file(juce::String::fromUTF8(starterPath));
    ASSERT_TRUE(file.existsAsFile()) << starterPath;
    EXPECT_LT(file.getSize(), 1024 * 1024);

    StarterBank bank;
    ASSERT_NE(bank.synth, nullptr);
    ASSERT_EQ(bank.synth->preset_count, 4);
    const struct
    {
        int program;
        const char* name;
    } expected[] = {
        {0, "Starter Piano"}, {16, "Starter Organ"}, {71, "Starter Clarinet"}, {118, "Starter Synth Drum"}};
    for (const auto& e : expected)
    {
        const int preset = bank.presetFor(e.program);
        ASSERT_GE(preset, 0) << "program " << e.program;
        EXPECT_STREQ(bank.synth->presets[preset].name, e.name);
        EXPECT_GT(bank.synth->presets[preset].region_count, 1) << e.name; // several samples across the keys
    }

    // The library lists it through the preset scan, which must agree.
    std::vector<SoundFontEngine::PresetInfo> presets;
    juce::String error;
    ASSERT_TRUE(SoundFontEngine::scanSoundFontPresets(file, presets, error)) << error;
    ASSERT_EQ(presets.size(), 4u);
    for (size_t i = 0; i < presets.size(); ++i)
    {
        EXPECT_EQ(presets[i].bank, 0);
        EXPECT_EQ(presets[i].program, expected[i].program);
        EXPECT_EQ(presets[i].name, juce::String(expected[i].name));
    }
}

TEST(StarterSounds, PitchedProgramsSoundAtTheirKeyAcrossTheKeyboard)
{
    StarterBank bank;
    ASSERT_NE(bank.synth, nullptr);
    // Every key of a piano's range, so each sample is heard on and between its root.
    for (int program : pitchedPrograms)
        for (int key = 21; key <= 108; ++key)
        {
            SCOPED_TRACE(testing::Message() << "program " << program << ", key " << key);
            const std::vector<float> out = renderNote(bank.synth, bank.presetFor(program), key, 1.0, 1.0);
            const double peak = spectralPeakHz(out, 4410);
            EXPECT_NEAR(1200.0 * std::log2(peak / keyHz(key)), 0.0, 10.0) << "peak at " << peak << " Hz";
            EXPECT_GT(rmsDb(out, 4410, 4410 + 32768), -45.0);
        }
}

TEST(StarterSounds, SynthDrumRendersAndEndsByItself)
{
    StarterBank bank;
    ASSERT_NE(bank.synth, nullptr);
    for (int key : {24, 38, 50, 60, 72, 84, 100, 120})
    {
        SCOPED_TRACE(testing::Message() << "key " << key);
        // Held for longer than the sound lasts: the one-shot sample ends and frees its voice.
        const std::vector<float> out = renderNote(bank.synth, bank.presetFor(118), key, 2.0, 2.0);
        EXPECT_GT(rmsDb(out, 0, 4410), -30.0);
        EXPECT_EQ(activeVoices(bank.synth), 0);
        EXPECT_LT(rmsDb(out, out.size() - 4410, out.size()), -120.0);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1.0f);
    }
}

// The bank's 16-bit pool as floats, scaled as the voices play it.
std::vector<float> floatPool(const tsf_synth& synth)
{
    std::vector<float> pool(synth.sample_pool_size);
    for (uint32_t i = 0; i < synth.sample_pool_size; ++i)
        pool[i] = (float)synth.sample_pool[i] * tsf_sample_scale;
    return pool;
}

// Seamless loops: the step from the loop's last frame back to its first is no bigger than the steps inside
// the loop, and neither is the change of slope there, so a held note repeats without a click.
TEST(StarterSounds, LoopSeamsAreNoBiggerThanTheStepsInsideTheLoop)
{
    StarterBank bank;
    ASSERT_NE(bank.synth, nullptr);
    const std::vector<float> pool = floatPool(*bank.synth);
    const float lsb = 1.0f / 32768.0f;
    for (int p = 0; p < bank.synth->preset_count; ++p)
        for (int r = 0; r < bank.synth->presets[p].region_count; ++r)
        {
            const tsf_region_entry& region = bank.synth->presets[p].regions[r];
            SCOPED_TRACE(testing::Message() << bank.synth->presets[p].name << " region " << r);
            // Every sample of the pitched programs sustains on a loop; only the drum is a one-shot.
            EXPECT_EQ(region.loop_mode != 0, bank.synth->presets[p].preset_number != 118);
            if (region.loop_mode == 0)
                continue;
            const uint32_t first = region.loop_start, last = region.loop_end; // last is inclusive
            ASSERT_LT(first + 2, last);
            ASSERT_LT(last, bank.synth->sample_pool_size);
            float maxStep = 0.0f, maxBend = 0.0f;
            for (uint32_t i = first; i < last; ++i)
                maxStep = std::max(maxStep, std::fabs(pool[i + 1] - pool[i]));
            for (uint32_t i = first + 1; i < last; ++i)
                maxBend = std::max(maxBend, std::fabs(pool[i + 1] - 2.0f * pool[i] + pool[i - 1]));
            EXPECT_LE(std::fabs(pool[first] - pool[last]), maxStep + lsb);
            EXPECT_LE(std::fabs(pool[first] - 2.0f * pool[last] + pool[last - 1]), maxBend + 2.0f * lsb);
            EXPECT_LE(std::fabs(pool[first + 1] - 2.0f * pool[first] + pool[last]), maxBend + 2.0f * lsb);
        }
}

// No aliasing buzz: played at the highest key of its range, no loop carries partials above 20 kHz (where a
// 44.1 kHz output would fold them back as inharmonic tones) above -60 dB of the loop's energy.
TEST(StarterSounds, LoopsStayBelowTwentyKilohertzAtTheirTopKey)
{
    StarterBank bank;
    ASSERT_NE(bank.synth, nullptr);
    const std::vector<float> pool = floatPool(*bank.synth);
    for (int p = 0; p < bank.synth->preset_count; ++p)
        for (int r = 0; r < bank.synth->presets[p].region_count; ++r)
        {
            const tsf_region_entry& region = bank.synth->presets[p].regions[r];
            if (region.loop_mode == 0)
                continue;
            SCOPED_TRACE(testing::Message() << bank.synth->presets[p].name << " region " << r);
            const size_t length = region.loop_end - region.loop_start + 1;
            const double ratio =
                std::pow(2.0, (region.key_high - region.root_key) / 12.0 + region.tune / 1200.0);
            const double binHz = region.sample_rate / (double)length * ratio;
            std::vector<double> cosines(length), sines(length);
            for (size_t t = 0; t < length; ++t)
            {
                cosines[t] = std::cos(2.0 * pi * (double)t / (double)length);
                sines[t] = std::sin(2.0 * pi * (double)t / (double)length);
            }
            double total = 0.0, high = 0.0;
            for (size_t t = 0; t < length; ++t)
                total += (double)pool[region.loop_start + t] * pool[region.loop_start + t];
            total *= (double)length / 2.0; // Parseval, one-sided
            for (size_t m = (size_t)std::ceil(20000.0 / binHz); m <= length / 2; ++m)
            {
                double re = 0.0, im = 0.0;
                for (size_t t = 0, index = 0; t < length; ++t, index = (index + m) % length)
                {
                    re += pool[region.loop_start + t] * cosines[index];
                    im -= pool[region.loop_start + t] * sines[index];
                }
                high += re * re + im * im;
            }
            EXPECT_LT(high, total * 1e-6) << "top key " << (int)region.key_high;
        }
}

TEST(StarterSounds, TheFourProgramsAreAboutEquallyLoud)
{
    StarterBank bank;
    ASSERT_NE(bank.synth, nullptr);
    std::vector<double> levels;
    for (int program : allPrograms)
    {
        double sum = 0.0;
        for (int key : {48, 60, 72})
        {
            const std::vector<float> out = renderNote(bank.synth, bank.presetFor(program), key, 0.5, 0.5);
            sum += rmsDb(out, 0, out.size());
        }
        levels.push_back(sum / 3.0);
    }
    const auto [quietest, loudest] = std::minmax_element(levels.begin(), levels.end());
    EXPECT_LT(*loudest - *quietest, 3.0)
        << "piano " << levels[0] << " dB, organ " << levels[1] << " dB, clarinet " << levels[2]
        << " dB, drum " << levels[3] << " dB";
}

// Through the engine, as a user hears it: a program change and a note at velocity 100 on a MIDI channel.
TEST(StarterSounds, EveryProgramPlaysThroughTheEngineFromMidi)
{
    SoundFontEngine engine;
    {
        const juce::ScopedLock sl(engine.getLock());
        engine.prepare(outputRate, 512);
    }
    engine.setSoundShaping(4, 20000.0f, 0.707f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
    engine.setMasterVolume(1.0f);
    juce::String error;
    ASSERT_TRUE(engine.loadSoundFont(juce::File(juce::String::fromUTF8(starterPath)), 32, nullptr, error))
        << error;

    for (int program : allPrograms)
    {
        SCOPED_TRACE(testing::Message() << "program " << program);
        juce::AudioBuffer<float> out(2, 32768 + 4410);
        out.clear();
        const juce::ScopedLock sl(engine.getLock());
        engine.handleMidiMessage(juce::MidiMessage::programChange(1, program));
        engine.handleMidiMessage(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
        // The note sounds on the program asked for, not on whatever the channel held before.
        const tsf_synth* synth = synthOf(engine);
        ASSERT_NE(synth, nullptr);
        int onProgram = 0;
        for (int i = 0; i < synth->voice_count; ++i)
            if (synth->voices[i].preset_index >= 0 &&
                synth->voices[i].play_index == synth->note_on_counter - 1)
                onProgram +=
                    synth->presets[synth->voices[i].preset_index].preset_number == program ? 1 : -100;
        EXPECT_GT(onProgram, 0);
        for (int done = 0; done < out.getNumSamples(); done += 512)
            engine.renderRange(out, done, std::min(512, out.getNumSamples() - done));
        engine.handleMidiMessage(juce::MidiMessage::allNotesOff(1));

        const float* left = out.getReadPointer(0);
        const std::vector<float> mono(left, left + out.getNumSamples());
        EXPECT_GT(rmsDb(mono, 0, 4410), -30.0);
        if (program != 118)
        {
            EXPECT_NEAR(1200.0 * std::log2(spectralPeakHz(mono, 4410) / keyHz(60)), 0.0, 10.0);
        }
        engine.resetVoices();
    }
}

// The reverb and chorus sends of the Sound page reach every voice, whatever the bank sends: the starter organ
// (which sends nothing of its own) rings on after its note ends once the reverb send is up, and with both
// sends at 0 it plays exactly as with the units off.
TEST(StarterSounds, EffectSendsReachEveryVoiceThroughTheProcessor)
{
    const juce::File file(juce::String::fromUTF8(starterPath));
    ASSERT_TRUE(file.existsAsFile()) << starterPath;
    struct Case
    {
        float reverbSend, chorusSend, reverbLevel, chorusLevel;
    };
    const Case cases[] = {{0.0f, 0.0f, 0.7f, 0.5f}, {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 1.0f, 0.0f},
                          {0.0f, 1.0f, 0.0f, 1.0f}};
    std::vector<juce::AudioBuffer<float>> outputs;
    const int noteSamples = 22050, after = 44100;
    for (const auto& c : cases)
    {
        proctest::ProcessorRig rig;
        juce::String error;
        ASSERT_TRUE(proctest::loadInstrument(rig.processor, file, error, 0, 16)) << error;
        rig.set(ParameterIds::reverbSend, c.reverbSend);
        rig.set(ParameterIds::chorusSend, c.chorusSend);
        rig.set(ParameterIds::reverbLevel, c.reverbLevel);
        rig.set(ParameterIds::chorusLevel, c.chorusLevel);
        rig.set(ParameterIds::reverbSize, 1.0f);
        rig.play(noteSamples, {juce::MidiMessage::noteOn(1, 60, (juce::uint8)100)});
        rig.play(after, {juce::MidiMessage::noteOff(1, 60)});
        outputs.push_back(rig.recorded);
    }
    const auto rmsOver = [](const juce::AudioBuffer<float>& b, int start, int length)
    { return b.getRMSLevel(0, start, length); };
    const float dry = rmsOver(outputs[1], noteSamples / 2, noteSamples / 2);
    ASSERT_GT(dry, 0.01f);
    // Sends at 0: the same to the sample as with both units off; silence once the release has run.
    for (int i = 0; i < outputs[0].getNumSamples(); ++i)
        ASSERT_EQ(outputs[0].getSample(0, i), outputs[1].getSample(0, i)) << i;
    EXPECT_LT(rmsOver(outputs[0], noteSamples + 22050, 4410), 1.0e-4f);
    // Reverb send at 100%: a tail half a second after the note ended, and while the note sounds the room
    // is about as strong as the note itself.
    const float tail = rmsOver(outputs[2], noteSamples + 22050, 4410);
    EXPECT_GT(tail, 0.05f * dry);
    const float wet = rmsOver(outputs[2], noteSamples / 2, noteSamples / 2);
    EXPECT_GT(wet, 1.2f * dry);
    // Chorus send at 100%: the note is thickened, not doubled in level.
    const float chorused = rmsOver(outputs[3], noteSamples / 2, noteSamples / 2);
    EXPECT_GT(chorused, 1.05f * dry);
    EXPECT_LT(chorused, 2.5f * dry);
}
