// Loads back and forth while playing: one thread plays 64-frame blocks through processBlock at the pace of a
// real device, with a chord held and struck again and a melody on top; another loads an SF2 bank and an SFZ
// instrument in turn (and chooses the bank's other preset after each of its loads), each load up to 8 ms
// after the last has ended. Prints how many hand-overs came closer together than the 10 ms fade, the largest
// step from one sample to the next against the largest the same music makes on each instrument without loads,
// the heap calls made by the audio thread over the whole run, and whether anything still sounds after the
// last note-off.
//
// Usage: bench_hand_overs [loads, default 200]

#include "core/PluginProcessor.h"
#include "engine/Retirement.h"
#include "support/CountingHeap.h"
#include "support/Sf2Writer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 64;

// The music: a chord (48, 52, 55) held and struck again every 40 blocks, a melody note every 6 blocks.
juce::MidiBuffer musicFor(int block, std::array<bool, 128>& held)
{
    juce::MidiBuffer midi;
    const auto on = [&](int key, int at)
    {
        midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8)90), at);
        held[(size_t)key] = true;
    };
    const auto off = [&](int key, int at)
    {
        midi.addEvent(juce::MidiMessage::noteOff(1, key), at);
        held[(size_t)key] = false;
    };
    if (block % 40 == 0)
        for (const int key : {48, 52, 55})
        {
            if (held[(size_t)key])
                off(key, 5);
            on(key, 20);
        }
    const int melody = 60 + (block / 6) % 12;
    if (block % 6 == 0)
        on(melody, 30);
    else if (block % 6 == 4)
        off(melody, 30);
    return midi;
}

struct Steps
{
    float largest = 0.0f;  // largest sample-to-sample step
    float sharpest = 0.0f; // largest second difference: a step stands out of a smooth signal here
    float previous = 0.0f, beforePrevious = 0.0f;
    bool started = false;
    void add(const float* x, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            if (started)
            {
                largest = std::max(largest, std::abs(x[i] - previous));
                sharpest = std::max(sharpest, std::abs(x[i] - 2.0f * previous + beforePrevious));
            }
            beforePrevious = previous;
            previous = x[i];
            started = true;
        }
    }
};

void playBlock(CantrelAudioProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    countingheap::counting = true;
    processor.processBlock(buffer, midi);
    countingheap::counting = false;
}

// The same music on one instrument alone, for the steps it makes by itself.
Steps withoutLoads(const juce::File& file, int program, int blocks)
{
    CantrelAudioProcessor processor(CantrelAudioProcessor::Startup::headless);
    processor.setRateAndBufferSizeDetails(rate, blockSize);
    processor.prepareToPlay(rate, blockSize);
    processor.startBackgroundRestore(file.getFullPathName(), 0, program);
    processor.waitForBackgroundRestore(30000);
    juce::AudioBuffer<float> buffer(2, blockSize);
    std::array<bool, 128> held{};
    Steps steps;
    for (int b = 0; b < blocks; ++b)
    {
        auto midi = musicFor(b, held);
        playBlock(processor, buffer, midi);
        steps.add(buffer.getReadPointer(0), blockSize);
    }
    return steps;
}

bool writeSineWav(const juce::File& file)
{
    juce::AudioBuffer<float> data(1, 4410);
    for (int i = 0; i < data.getNumSamples(); ++i)
        data.setSample(0, i,
                       0.5f * (float)std::sin(2.0 * juce::MathConstants<double>::pi * 441.0 * i / rate));
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), rate, 1, 24, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer(data, 0, data.getNumSamples());
}
} // namespace

int main(int argc, char** argv)
{
    const int loads = argc > 1 ? std::max(2, std::atoi(argv[1])) : 200;
    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("sondrel-bench-hand-overs", "", false);
    folder.createDirectory();

    // Two instruments of the same 441 Hz sine (key 60), looping, held in memory.
    auto bank = sf2test::Sf2Writer::singleSine(4410, 60, 441.0, 44100, 0, 4400);
    sf2test::Sf2Zone again;
    again.instrument = 0;
    bank.addPreset("Sine again", 0, 1, {again});
    const auto sf2 = folder.getChildFile("sine.sf2");
    const auto sfz = folder.getChildFile("sine.sfz");
    if (!sf2test::writeBytes(sf2.getFullPathName().toStdString(), bank.bytes()) ||
        !writeSineWav(folder.getChildFile("sine.wav")) ||
        !sfz.replaceWithText("<region> sample=sine.wav pitch_keycenter=60 loop_mode=loop_continuous "
                             "loop_start=0 loop_end=4399\n"))
    {
        std::fprintf(stderr, "could not write the instruments in %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    const int referenceBlocks = 4000;
    Steps reference;
    for (const auto& [file, program] : {std::pair{sf2, 0}, std::pair{sf2, 1}, std::pair{sfz, 0}})
    {
        const auto steps = withoutLoads(file, program, referenceBlocks);
        reference.largest = std::max(reference.largest, steps.largest);
        reference.sharpest = std::max(reference.sharpest, steps.sharpest);
    }
    const long referenceHeapCalls = std::exchange(countingheap::calls, 0L);

    CantrelAudioProcessor processor(CantrelAudioProcessor::Startup::headless);
    processor.setRateAndBufferSizeDetails(rate, blockSize);
    processor.prepareToPlay(rate, blockSize);
    processor.startBackgroundRestore(sf2.getFullPathName(), 0, 0);
    processor.waitForBackgroundRestore(30000);

    // The loading side: the next load as soon as the last has ended, and a preset choice after each SF2 load.
    std::atomic<bool> loading{true};
    std::atomic<int> presetChoices{0};
    std::thread loader(
        [&]
        {
            juce::Random random(5);
            for (int i = 1; i <= loads; ++i)
            {
                const bool bankNext = i % 2 == 0;
                processor.startBackgroundRestore((bankNext ? sf2 : sfz).getFullPathName(), 0, 0);
                while (processor.isRestoring())
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (bankNext && processor.selectPreset(0, 1))
                    ++presetChoices;
                // Now at once, now after a moment: hand-overs inside the fade of the last and outside it.
                std::this_thread::sleep_for(std::chrono::microseconds(random.nextInt(8000)));
            }
            loading = false;
        });

    // The audio side, paced like a device: a block every 64 frames of time.
    juce::AudioBuffer<float> buffer(2, blockSize);
    std::array<bool, 128> held{};
    Steps steps;
    int blocks = 0, handOvers = 0, closeHandOvers = 0, mostFading = 0;
    int lastHandOverBlock = -1000000;
    const Instrument* playing = nullptr;
    const auto period = std::chrono::duration<double>(blockSize / rate);
    auto next = std::chrono::steady_clock::now();
    auto& engine = processor.getEngine();
    while (loading)
    {
        auto midi = musicFor(blocks, held);
        playBlock(processor, buffer, midi);
        steps.add(buffer.getReadPointer(0), blockSize);
        {
            // Outside the count: what the block took over.
            const juce::ScopedLock sl(engine.getLock());
            if (engine.getInstrument() != playing)
            {
                playing = engine.getInstrument();
                ++handOvers;
                if ((blocks - lastHandOverBlock) * blockSize <
                    (int)(SoundFontEngine::handOverFadeSeconds * rate))
                    ++closeHandOvers;
                lastHandOverBlock = blocks;
            }
            mostFading = std::max(mostFading, engine.countFadingOut());
        }
        ++blocks;
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        std::this_thread::sleep_until(next);
    }
    loader.join();

    // Every note let go of: after half a second nothing may sound.
    juce::MidiBuffer allOff;
    for (int key = 0; key < 128; ++key)
        if (held[(size_t)key])
            allOff.addEvent(juce::MidiMessage::noteOff(1, key), 0);
    float tail = 0.0f;
    for (int b = 0; b < (int)(1.0 * rate / blockSize); ++b)
    {
        playBlock(processor, buffer, allOff);
        allOff.clear();
        steps.add(buffer.getReadPointer(0), blockSize);
        if (b * blockSize > (int)(0.5 * rate))
            tail = std::max(tail, buffer.getMagnitude(0, 0, blockSize));
    }
    int voicesLeft = 0;
    {
        const juce::ScopedLock sl(engine.getLock());
        voicesLeft = engine.countActiveVoices();
    }

    std::printf(
        "loads asked %d, handed over in a block %d (%d within the 10 ms fade of the one before, at most "
        "%d fading at once), preset choices %d, blocks %d\n",
        loads, handOvers, closeHandOvers, mostFading, presetChoices.load(), blocks);
    std::printf("largest step: %.4f with loads, %.4f without (ratio %.2f)\n", steps.largest,
                reference.largest, steps.largest / std::max(reference.largest, 1.0e-9f));
    std::printf("largest second difference: %.5f with loads, %.5f without (ratio %.2f)\n", steps.sharpest,
                reference.sharpest, steps.sharpest / std::max(reference.sharpest, 1.0e-9f));
    std::printf("audio-thread heap calls: %ld with loads, %ld without\n", countingheap::calls,
                referenceHeapCalls);
    std::printf("after the last note-off: %d voices, peak %.2g in the second half-second\n", voicesLeft,
                tail);
    processor.releaseResources();
    Retirement::waitUntilFreed();
    folder.deleteRecursively();
    return 0;
}
