#pragma once

// The 4-point cubic through (s0, s1, s2, s3) at t in [0, 1) between s1 and s2: it passes through the samples
// and keeps a continuous slope, so pitched-up samples carry far less imaging than a straight line. Both
// voice engines read their samples through it.
inline float cubicInterpolate(float s0, float s1, float s2, float s3, float t)
{
    const float c1 = 0.5f * (s2 - s0);
    const float c2 = s0 - 2.5f * s1 + 2.0f * s2 - 0.5f * s3;
    const float c3 = 0.5f * (s3 - s0) + 1.5f * (s1 - s2);
    return ((c3 * t + c2) * t + c1) * t + s1;
}
