/*
 * Builds the sample data of the built-in generated sources and gives the rate each plays at.
 * generatedSource builds each buffer on first request under a mutex and hands the same shared
 * buffer to every later caller. Periodic waves are one 2048-frame cycle; noise is 44100 frames
 * from a fixed seed, so each build is identical.
 */
#include "sfz/SfzSources.h"

#include <array>
#include <cmath>
#include <mutex>

namespace
{
constexpr int cycleFrames = 2048;
constexpr int noiseFrames = 44100;
constexpr double noiseRate = 44100.0;

std::shared_ptr<const juce::AudioBuffer<float>> build(SfzGenerator generator)
{
    const int frames = generator == SfzGenerator::noise ? noiseFrames : cycleFrames;
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(1, frames);
    buffer->clear();
    float* data = buffer->getWritePointer(0);
    juce::Random random(0x5eed);
    for (int i = 0; i < frames; ++i)
    {
        const double phase = (double)i / frames; // 0..1 over the cycle
        switch (generator)
        {
        case SfzGenerator::sine:
            data[i] = (float)std::sin(2.0 * juce::MathConstants<double>::pi * phase);
            break;
        case SfzGenerator::saw:
            data[i] = (float)(2.0 * phase - 1.0);
            break;
        case SfzGenerator::square:
            data[i] = phase < 0.5 ? 1.0f : -1.0f;
            break;
        case SfzGenerator::triangle:
            // Rises 0 to 1 over the first quarter, falls to -1 at three quarters, then returns to
            // 0; phase 0.5 gives 0.
            data[i] = (float)(phase < 0.25   ? 4.0 * phase
                              : phase < 0.75 ? 2.0 - 4.0 * phase
                                             : 4.0 * phase - 4.0);
            break;
        case SfzGenerator::noise:
            data[i] = random.nextFloat() * 2.0f - 1.0f;
            break;
        // These stay at zero from the clear above.
        case SfzGenerator::silence:
        case SfzGenerator::none:
            break;
        }
    }
    return buffer;
}
} // namespace

namespace sfz
{
std::shared_ptr<const juce::AudioBuffer<float>> generatedSource(SfzGenerator generator)
{
    static std::mutex mutex;
    static std::array<std::shared_ptr<const juce::AudioBuffer<float>>, 7> built;
    // An enum value past the seven slots gets nullptr.
    const auto index = (size_t)generator;
    if (index >= built.size())
        return nullptr;
    const std::lock_guard<std::mutex> guard(mutex); // loads may run on more than one thread
    if (built[index] == nullptr)
        built[index] = build(generator);
    return built[index];
}

double generatedSourceRate(SfzGenerator generator, int pitchKeycenter)
{
    if (generator == SfzGenerator::noise || generator == SfzGenerator::silence)
        return noiseRate;
    // Key 69 gives 2048 * 440 = 901120 Hz, so one cycle sounds 440 times a second; key 81 doubles
    // it.
    return cycleFrames * 440.0 * std::exp2((pitchKeycenter - 69) / 12.0);
}
} // namespace sfz
