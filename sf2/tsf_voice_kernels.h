// Per-frame kernels of the SF2 voice renderer, split into passes so that each one either vectorises or
// keeps a short dependency chain: interpolation into a block buffer, the resonant low-pass over that
// buffer, then the gain and pan into the output. Included by tsf_voice.cpp only.

#pragma once

#include "sf2/tsf.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace
{
// Two doubles that the compiler keeps in one SSE2 register; every lane is computed with the same
// operations in the same order, so results do not depend on how wide the target's vectors are.
#if defined(__GNUC__)
typedef double Double2 __attribute__((vector_size(16)));
inline Double2 splat(double v)
{
    return Double2{v, v};
}
#else
struct Double2
{
    double v[2];
    double operator[](int i) const { return v[i]; }
};
inline Double2 splat(double v)
{
    return Double2{{v, v}};
}
inline Double2 operator+(Double2 a, Double2 b)
{
    return Double2{{a.v[0] + b.v[0], a.v[1] + b.v[1]}};
}
inline Double2 operator*(Double2 a, Double2 b)
{
    return Double2{{a.v[0] * b.v[0], a.v[1] * b.v[1]}};
}
#endif

inline Double2 pair(double lo, double hi)
{
#if defined(__GNUC__)
    return Double2{lo, hi};
#else
    return Double2{{lo, hi}};
#endif
}

// 4-point Catmull-Rom through (xm1, x0, x1, x2) at t in [0, 1) between x0 and x1: it passes through the
// samples and keeps a continuous slope, so pitched-up samples carry far less imaging than a straight line.
inline float catmullRom(float xm1, float x0, float x1, float x2, float t)
{
    const float c1 = 0.5f * (x1 - xm1);
    const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
    const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
    return ((c3 * t + c2) * t + c1) * t + x0;
}

// Reads `frames` interpolated frames starting at src + frac, one `step` apart, into x, converting the
// 16-bit samples to floats. The caller makes sure every index and its partner (index + 1) lie inside the
// pool, so no test is left in the loop. The fraction is measured from the start of the run, so no rounding
// accumulates from frame to frame.
inline void interpolateRunLinear(const int16_t* src, double frac, double step, float* x, int frames)
{
    for (int f = 0; f < frames; ++f)
    {
        const double at = frac + (double)f * step;
        const int k = (int)at;
        const float alpha = (float)(at - (double)k);
        const float s0 = (float)src[k];
        x[f] = (s0 + alpha * ((float)src[k + 1] - s0)) * tsf_sample_scale;
    }
}

// The same with four points: the caller guarantees src[k - 1] .. src[k + 2] for every frame. With SSE2,
// four frames at a time: each frame's four points are one 8-byte load, widened together, and the four
// frames' points are transposed so the curve is evaluated for all four at once.
inline void interpolateRunCubic(const int16_t* src, double frac, double step, float* x, int frames)
{
    int f = 0;
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps(0.5f), oneAndHalf = _mm_set1_ps(1.5f), two = _mm_set1_ps(2.0f),
                 twoAndHalf = _mm_set1_ps(2.5f), scale = _mm_set1_ps(tsf_sample_scale);
    auto pointsAt = [src](int k)
    {
        __m128i v = _mm_loadl_epi64((const __m128i*)(const void*)(src + k - 1));
        return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
    };
    for (; f + 4 <= frames; f += 4)
    {
        int k[4];
        float t[4];
        for (int j = 0; j < 4; ++j)
        {
            const double at = frac + (double)(f + j) * step;
            k[j] = (int)at;
            t[j] = (float)(at - (double)k[j]);
        }
        __m128 xm1 = pointsAt(k[0]), x0 = pointsAt(k[1]), x1 = pointsAt(k[2]), x2 = pointsAt(k[3]);
        _MM_TRANSPOSE4_PS(xm1, x0, x1, x2); // now each holds one point of all four frames
        const __m128 tt = _mm_loadu_ps(t);
        const __m128 c1 = _mm_mul_ps(half, _mm_sub_ps(x1, xm1));
        const __m128 c2 = _mm_sub_ps(_mm_add_ps(xm1, _mm_mul_ps(two, x1)),
                                     _mm_add_ps(_mm_mul_ps(twoAndHalf, x0), _mm_mul_ps(half, x2)));
        const __m128 c3 =
            _mm_add_ps(_mm_mul_ps(half, _mm_sub_ps(x2, xm1)), _mm_mul_ps(oneAndHalf, _mm_sub_ps(x0, x1)));
        __m128 y = _mm_add_ps(_mm_mul_ps(c3, tt), c2);
        y = _mm_add_ps(_mm_mul_ps(y, tt), c1);
        y = _mm_add_ps(_mm_mul_ps(y, tt), x0);
        _mm_storeu_ps(x + f, _mm_mul_ps(y, scale));
    }
#endif
    for (; f < frames; ++f)
    {
        const double at = frac + (double)f * step;
        const int k = (int)at;
        const float t = (float)(at - (double)k);
        x[f] = catmullRom((float)src[k - 1], (float)src[k], (float)src[k + 1], (float)src[k + 2], t) *
               tsf_sample_scale;
    }
}

// The low-pass (transposed direct form II, state z1 and z2) taken four frames at a time. As a state-space
// system s' = A·s + B·x, y = C·s + D·x with s = (z1, z2):
//   A = [[-b1, 1], [-b2, 0]], B = (a1 - b1·a0, a0 - b2·a0), C = (1, 0), D = a0.
// Four frames then need one product with A^4 on the recursive path instead of four dependent updates;
// everything that depends on the inputs alone runs beside it.
struct LowpassQuad
{
    // (y0, y1) and (y2, y3) from the state: columns multiplying z1 and z2.
    Double2 y01FromZ1, y01FromZ2, y23FromZ1, y23FromZ2;
    // (y0, y1) and (y2, y3) from the inputs x0..x3 (impulse response h: h0 = D, hm = C·A^(m-1)·B).
    Double2 y01FromX0, y01FromX1, y23FromX0, y23FromX1, y23FromX2, y23FromX3;
    // Next state from the state (columns of A^4) and from the inputs (A^(3-j)·B).
    Double2 sFromZ1, sFromZ2, sFromX0, sFromX1, sFromX2, sFromX3;
};

inline void planLowpassQuad(const tsf_lowpass_state& lp, LowpassQuad& q)
{
    const double a0 = lp.a0, a1 = lp.a1, b1 = lp.b1, b2 = lp.b2;
    // Powers of A as [[p, q], [r, s]], built by multiplying by A on the left.
    struct M
    {
        double p, q, r, s;
    };
    auto timesA = [&](const M& m) { return M{-b1 * m.p + m.r, -b1 * m.q + m.s, -b2 * m.p, -b2 * m.q}; };
    const M a1m{-b1, 1.0, -b2, 0.0};
    const M a2m = timesA(a1m);
    const M a3m = timesA(a2m);
    const M a4m = timesA(a3m);
    const double bz1 = a1 - b1 * a0, bz2 = a0 - b2 * a0;
    // A^k·B for k = 0..3.
    const double g0z1 = bz1, g0z2 = bz2;
    const double g1z1 = a1m.p * bz1 + a1m.q * bz2, g1z2 = a1m.r * bz1 + a1m.s * bz2;
    const double g2z1 = a2m.p * bz1 + a2m.q * bz2, g2z2 = a2m.r * bz1 + a2m.s * bz2;
    const double g3z1 = a3m.p * bz1 + a3m.q * bz2, g3z2 = a3m.r * bz1 + a3m.s * bz2;
    // Impulse response: h0 = D, h(k+1) = C·A^k·B = first component of A^k·B.
    const double h0 = a0, h1 = g0z1, h2 = g1z1, h3 = g2z1;

    // y_k = C·A^k·s + sum over j <= k of h(k-j)·x_j; C·A^k is the first row of A^k.
    q.y01FromZ1 = pair(1.0, a1m.p);
    q.y01FromZ2 = pair(0.0, a1m.q);
    q.y23FromZ1 = pair(a2m.p, a3m.p);
    q.y23FromZ2 = pair(a2m.q, a3m.q);
    q.y01FromX0 = pair(h0, h1);
    q.y01FromX1 = pair(0.0, h0);
    q.y23FromX0 = pair(h2, h3);
    q.y23FromX1 = pair(h1, h2);
    q.y23FromX2 = pair(h0, h1);
    q.y23FromX3 = pair(0.0, h0);
    // s' = A^4·s + A^3·B·x0 + A^2·B·x1 + A·B·x2 + B·x3.
    q.sFromZ1 = pair(a4m.p, a4m.r);
    q.sFromZ2 = pair(a4m.q, a4m.s);
    q.sFromX0 = pair(g3z1, g3z2);
    q.sFromX1 = pair(g2z1, g2z2);
    q.sFromX2 = pair(g1z1, g1z2);
    q.sFromX3 = pair(g0z1, g0z2);
}

// Filters `frames` values in place, in double precision; the state carries over in lp.z1 and lp.z2.
inline void runLowpass(const LowpassQuad& q, tsf_lowpass_state& lp, float* xy, int frames)
{
    Double2 s = pair(lp.z1, lp.z2);
    int f = 0;
    for (; f + 4 <= frames; f += 4)
    {
        const double x0 = xy[f], x1 = xy[f + 1], x2 = xy[f + 2], x3 = xy[f + 3];
        const Double2 z1 = splat(s[0]), z2 = splat(s[1]);
        const Double2 fromInputs = q.sFromX0 * x0 + q.sFromX1 * x1 + q.sFromX2 * x2 + q.sFromX3 * x3;
        const Double2 y01 = (q.y01FromZ1 * z1 + q.y01FromZ2 * z2) + (q.y01FromX0 * x0 + q.y01FromX1 * x1);
        const Double2 y23 = (q.y23FromZ1 * z1 + q.y23FromZ2 * z2) +
                            ((q.y23FromX0 * x0 + q.y23FromX1 * x1) + (q.y23FromX2 * x2 + q.y23FromX3 * x3));
        s = (q.sFromZ1 * z1 + q.sFromZ2 * z2) + fromInputs;
        xy[f] = (float)y01[0];
        xy[f + 1] = (float)y01[1];
        xy[f + 2] = (float)y23[0];
        xy[f + 3] = (float)y23[1];
    }
    double z1 = s[0], z2 = s[1];
    const double a0 = lp.a0, a1 = lp.a1, b1 = lp.b1, b2 = lp.b2;
    for (; f < frames; ++f)
    {
        const double x = xy[f];
        const double y = a0 * x + z1;
        z1 = a1 * x + z2 - b1 * y;
        z2 = a0 * x - b2 * y;
        xy[f] = (float)y;
    }
    lp.z1 = z1;
    lp.z2 = z2;
}

// Gain and pan into the output; the three layouts of the synthesiser's output_mode.
inline void mixPlanar(const float* y, int frames, float gainLeft, float gainRight, float* __restrict left,
                      float* __restrict right)
{
    for (int f = 0; f < frames; ++f)
    {
        left[f] += y[f] * gainLeft;
        right[f] += y[f] * gainRight;
    }
}

inline void mixInterleaved(const float* y, int frames, float gainLeft, float gainRight, float* __restrict out)
{
    for (int f = 0; f < frames; ++f)
    {
        out[2 * f] += y[f] * gainLeft;
        out[2 * f + 1] += y[f] * gainRight;
    }
}

inline void mixMono(const float* y, int frames, float gain, float* __restrict out)
{
    for (int f = 0; f < frames; ++f)
        out[f] += y[f] * gain;
}
} // namespace
