// Rendering a range: the playing instrument in pieces short enough for the glides and the shared effects,
// and a one-channel output mixed down from a stereo render.

#include "engine/SoundFontEngine.h"

#include <algorithm>

namespace
{
// Glides move the channels' pitch at least this often.
constexpr int glidePieceLength = 32;
} // namespace

void SoundFontEngine::renderRange(juce::AudioBuffer<float>& buffer, int start, int count, const OutputTable* aux)
{
    if (count <= 0 || buffer.getNumChannels() < 1)
        return;
    if (buffer.getNumChannels() == 1)
    {
        renderMonoRange(buffer, start, count, aux);
        return;
    }
    // Never write outside the buffer, whatever range the caller asks for.
    start = std::max(0, start);
    count = std::min(count, buffer.getNumSamples() - start);
    if (count < 1 || instrument == nullptr)
        return;

    RenderContext context{sound, sampleRate, &sendEffects, offlineRendering};
    // Outputs the host does not give fall to the main.
    OutputTable outputs;
    if (aux != nullptr)
    {
        for (int k = 0; k <= auxOutputCount; ++k)
        {
            const bool given = k > 0 && aux->left[(size_t)k] != nullptr && aux->right[(size_t)k] != nullptr;
            outputs.left[(size_t)k] = given ? aux->left[(size_t)k] : buffer.getWritePointer(0);
            outputs.right[(size_t)k] = given ? aux->right[(size_t)k] : buffer.getWritePointer(1);
        }
        context.outputs = &outputs;
    }
    const int capacity = sendEffects.getCapacity();
    int position = start;
    int remaining = count;
    while (remaining > 0)
    {
        const bool gliding = anyGlideRunning();
        int piece = capacity > 0 ? std::min(remaining, capacity) : remaining;
        if (gliding)
            piece = std::min(piece, glidePieceLength);
        instrument->render(buffer, position, piece, context);
        if (gliding)
            advanceGlides(piece);
        position += piece;
        remaining -= piece;
    }

    if (aux != nullptr)
        aux->touched |= outputs.touched;

    for (int channel = 2; channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, start, count);
}

void SoundFontEngine::renderMonoRange(juce::AudioBuffer<float>& buffer, int start, int count,
                                      const OutputTable* aux)
{
    start = std::max(0, start);
    count = std::min(count, buffer.getNumSamples() - start);
    if (count < 1 || instrument == nullptr)
        return;
    if (monoMix.getNumChannels() < 2 || monoMix.getNumSamples() < 1)
        monoMix.setSize(2, maximumBlockSize, false, true, false); // only when rendering without prepare
    float* out = buffer.getWritePointer(0, start);
    for (int done = 0; done < count;)
    {
        const int n = std::min(count - done, monoMix.getNumSamples());
        monoMix.clear();
        // The other outputs stay stereo: their frames line up with the stereo render's.
        OutputTable shifted;
        if (aux != nullptr)
            for (int k = 1; k <= auxOutputCount; ++k)
                if (aux->left[(size_t)k] != nullptr && aux->right[(size_t)k] != nullptr)
                {
                    shifted.left[(size_t)k] = aux->left[(size_t)k] + start + done;
                    shifted.right[(size_t)k] = aux->right[(size_t)k] + start + done;
                }
        renderRange(monoMix, 0, n, aux != nullptr ? &shifted : nullptr);
        if (aux != nullptr)
            aux->touched |= shifted.touched;
        // The mean of both sides: a centred voice is as loud as on each side of a stereo output, and a
        // voice panned hard to one side is still heard.
        const float* left = monoMix.getReadPointer(0);
        const float* right = monoMix.getReadPointer(1);
        for (int i = 0; i < n; ++i)
            out[done + i] += 0.5f * (left[i] + right[i]);
        done += n;
    }
}
