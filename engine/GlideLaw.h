#pragma once

// The glide timing law, shared by the SF2 and SFZ sides: a glide lasts the glissando time whatever its
// interval and moves the offset linearly in semitones. Advances a running glide by `samples`.
inline void advanceGlideOffset(float& offset, float target, int& samplesRemaining, int samples)
{
    if (samples < samplesRemaining)
    {
        offset += ((float)samples / (float)samplesRemaining) * (target - offset);
        samplesRemaining -= samples;
    }
    else
    {
        offset = target;
        samplesRemaining = 0;
    }
}
