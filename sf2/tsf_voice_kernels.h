// Per-frame kernels of the SF2 voice renderer, split into passes so that each one either vectorises or
// keeps a short dependency chain: interpolation into a block buffer, the resonant low-pass over that
// buffer, then the gain and pan into the output. Included by tsf_voice.cpp only.

#pragma once

#include "core/CubicInterpolation.h"

#include "sf2/tsf.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
// Processors with AVX2 take eight frames at a time through the 4-point kernel and four outputs at a time through
// the low-pass, chosen when the program starts; the arithmetic is the SSE2 kernels', lane for lane, so both
// give the same samples.
#if defined(__GNUC__)
#define TSF_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define TSF_ALWAYS_INLINE inline
#endif
#if defined(__SSE2__) && defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TSF_CUBIC_AVX2 1
#include <immintrin.h>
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

// 4-point Catmull-Rom through (xm1, x0, x1, x2) at t in [0, 1) between x0 and x1.
inline float catmullRom(float xm1, float x0, float x1, float x2, float t)
{
    return cubicInterpolate(xm1, x0, x1, x2, t);
}

#if defined(__SSE2__)
// The curve of catmullRom on whole registers of lanes (SSE2's four or AVX2's eight), factored to fewer
// operations; inlined where it is used, so it takes that kernel's instruction set.
// Everything goes by reference: a 256-bit value passed by value to a function not itself built for AVX would
// change the calling convention.
template <typename Lanes>
TSF_ALWAYS_INLINE void cubicCurve(Lanes& y, const Lanes& xm1, const Lanes& x0, const Lanes& x1, const Lanes& x2,
                                  const Lanes& t, const Lanes& half)
{
    const Lanes c = (x1 - xm1) * half;
    const Lanes v = x0 - x1;
    const Lanes w = c + v;
    const Lanes a = (w + v) + (x2 - x0) * half;
    const Lanes bNeg = w + a;
    y = a * t - bNeg;
    y = y * t + c;
    y = y * t + x0;
}
#endif

#if defined(TSF_CUBIC_AVX2)
// Whether the AVX2 kernels run: the processor has them, and tests have not asked for the SSE2 ones
// (tsf_allow_wide_kernels).
bool cpuHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
const bool cpuHasAvx2AtStart = cpuHasAvx2;
// Fused multiply-adds come with AVX2 on every processor that has both; the single-precision low-pass uses
// them.
bool cpuHasFma = cpuHasAvx2 && __builtin_cpu_supports("fma") != 0;
const bool cpuHasFmaAtStart = cpuHasFma;

// The SSE2 loop of interpolateRunCubic below on two sets of four frames at once, one per 128-bit half:
// positions of frames 0, 1 | 4, 5 in one register and 2, 3 | 6, 7 in the other, so the same shuffles give
// frames 0..3 in the low half and 4..7 in the high one.
struct EightPositions
{
    __m256i posA, posB, advance;
};

__attribute__((target("avx2"))) TSF_ALWAYS_INLINE void startEightPositions(EightPositions& reader, uint64_t start,
                                                                          uint64_t delta)
{
    reader.posA = _mm256_set_epi64x((long long)(start + 5 * delta), (long long)(start + 4 * delta),
                                    (long long)(start + delta), (long long)start);
    reader.posB = _mm256_set_epi64x((long long)(start + 7 * delta), (long long)(start + 6 * delta),
                                    (long long)(start + 3 * delta), (long long)(start + 2 * delta));
    reader.advance = _mm256_set1_epi64x((long long)(8 * delta));
}

// The indices of the next eight frames (written to k, returned as a pointer the compiler reads back as
// loads: extracting them from their register would queue on the shuffle port, which limits these loops) and
// their fractions t; the positions move on by eight frames.
__attribute__((target("avx2"))) TSF_ALWAYS_INLINE const int32_t* nextEightPositions(EightPositions& reader,
                                                                                    int32_t* k, __m256& t)
{
    const __m256 pA = _mm256_castsi256_ps(reader.posA), pB = _mm256_castsi256_ps(reader.posB);
    _mm256_store_si256((__m256i*)k, _mm256_castps_si256(_mm256_shuffle_ps(pA, pB, _MM_SHUFFLE(3, 1, 3, 1))));
    const int32_t* index = k;
    asm("" : "+r"(index) : "m"(*(const int32_t(*)[8])k));
    const __m256i low = _mm256_castps_si256(_mm256_shuffle_ps(pA, pB, _MM_SHUFFLE(2, 0, 2, 0)));
    t = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(low, 8)), _mm256_set1_ps(1.0f / 16777216.0f));
    reader.posA = _mm256_add_epi64(reader.posA, reader.advance);
    reader.posB = _mm256_add_epi64(reader.posB, reader.advance);
    return index;
}

// The next eight frames, scaled to the output's range. Each frame's four 16-bit points become 32-bit lanes by
// two shuffles, shifts and masks rather than by unpacking, again to spare the shuffle port.
__attribute__((target("avx2"))) TSF_ALWAYS_INLINE void readCubicEight(__m256& out, const int16_t* src,
                                                                        EightPositions& reader)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    // The points arrive shifted up by 16 bits; the output scale takes that back out.
    const __m256 scale = _mm256_set1_ps(tsf_sample_scale / 65536.0f);
    const __m256i upperHalves = _mm256_set1_epi32((int)0xFFFF0000u);
    alignas(32) int32_t k[8];
    __m256 t;
    const int32_t* const index = nextEightPositions(reader, k, t);

    auto points = [&](int a, int b)
    {
        return _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(const void*)(src + index[a] - 1)),
                                  _mm_loadl_epi64((const __m128i*)(const void*)(src + index[b] - 1)));
    };
    // Frames 0, 1 | 4, 5 and 2, 3 | 6, 7, four points each; as 32-bit lanes, (x[-1], x[0]) then (x[1], x[2]).
    const __m256 ab = _mm256_castsi256_ps(
        _mm256_inserti128_si256(_mm256_castsi128_si256(points(0, 1)), points(4, 5), 1));
    const __m256 cd = _mm256_castsi256_ps(
        _mm256_inserti128_si256(_mm256_castsi128_si256(points(2, 3)), points(6, 7), 1));
    // Frames 0..3 | 4..7: the pairs (x[-1], x[0]) in one register, (x[1], x[2]) in the other.
    const __m256i near = _mm256_castps_si256(_mm256_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i far = _mm256_castps_si256(_mm256_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256 xm1 = _mm256_cvtepi32_ps(_mm256_slli_epi32(near, 16));
    const __m256 x0 = _mm256_cvtepi32_ps(_mm256_and_si256(near, upperHalves));
    const __m256 x1 = _mm256_cvtepi32_ps(_mm256_slli_epi32(far, 16));
    const __m256 x2 = _mm256_cvtepi32_ps(_mm256_and_si256(far, upperHalves));

    __m256 y;
    cubicCurve(y, xm1, x0, x1, x2, t, half);
    out = y * scale;
}

// Returns the frames done, a multiple of eight.
__attribute__((target("avx2"))) TSF_ALWAYS_INLINE int interpolateCubicEightsLoop(const int16_t* src,
                                                                                   uint64_t start, uint64_t delta,
                                                                                   float* x, int frames)
{
    EightPositions reader;
    startEightPositions(reader, start, delta);
    int f = 0;
    for (; f + 8 <= frames; f += 8)
    {
        __m256 y;
        readCubicEight(y, src, reader);
        _mm256_storeu_ps(x + f, y);
    }
    return f;
}

__attribute__((target("avx2"))) int interpolateCubicEights(const int16_t* src, uint64_t start, uint64_t delta,
                                                           float* x, int frames)
{
    return interpolateCubicEightsLoop(src, start, delta, x, frames);
}

// The same with fused multiply-adds: fewer operations, and samples that differ from the SSE2 kernels' in the
// last place. For voices whose low-pass runs in single precision, which differ from them more than that.
__attribute__((target("avx2,fma"))) int interpolateCubicEightsFused(const int16_t* src, uint64_t start,
                                                                    uint64_t delta, float* x, int frames)
{
    return interpolateCubicEightsLoop(src, start, delta, x, frames);
}
// The straight-line reader on eight frames at a time: each frame's two points are one 4-byte load at its
// index. Returns the frames done, a multiple of eight.
__attribute__((target("avx2"))) int interpolateLinearEights(const int16_t* src, uint64_t start, uint64_t delta,
                                                            float* x, int frames)
{
    const __m256 scale = _mm256_set1_ps(tsf_sample_scale / 65536.0f);
    const __m256i upperHalves = _mm256_set1_epi32((int)0xFFFF0000u);
    EightPositions reader;
    startEightPositions(reader, start, delta);
    alignas(32) int32_t k[8];
    int f = 0;
    for (; f + 8 <= frames; f += 8)
    {
        __m256 t;
        const int32_t* const index = nextEightPositions(reader, k, t);
        auto points = [&](int a)
        {
            int32_t both;
            std::memcpy(&both, src + index[a], sizeof both);
            return _mm_cvtsi32_si128(both);
        };
        auto four = [&](int a)
        {
            return _mm_unpacklo_epi64(_mm_unpacklo_epi32(points(a), points(a + 1)),
                                      _mm_unpacklo_epi32(points(a + 2), points(a + 3)));
        };
        const __m256i pairs = _mm256_inserti128_si256(_mm256_castsi128_si256(four(0)), four(4), 1);
        const __m256 x0 = _mm256_cvtepi32_ps(_mm256_slli_epi32(pairs, 16));
        const __m256 x1 = _mm256_cvtepi32_ps(_mm256_and_si256(pairs, upperHalves));
        _mm256_storeu_ps(x + f, _mm256_mul_ps(_mm256_add_ps(x0, _mm256_mul_ps(t, _mm256_sub_ps(x1, x0))), scale));
    }
    return f;
}
#endif

// Reads `frames` interpolated frames starting at src + frac, one `step` apart, into x, converting the
// 16-bit samples to floats. The caller makes sure every index and its partner (index + 1) lie inside the
// pool, so no test is left in the loop. The fraction is measured from the start of the run, so no rounding
// accumulates from frame to frame. With AVX2, eight frames at a time from 32.32 fixed-point positions.
inline void interpolateRunLinear(const int16_t* src, double frac, double step, float* x, int frames)
{
    int f = 0;
#if defined(TSF_CUBIC_AVX2)
    if (cpuHasAvx2 && frames >= 8)
        f = interpolateLinearEights(src, (uint64_t)(frac * 4294967296.0), (uint64_t)(step * 4294967296.0), x,
                                    frames);
#endif
    for (; f < frames; ++f)
    {
        const double at = frac + (double)f * step;
        const int k = (int)at;
        const float alpha = (float)(at - (double)k);
        const float s0 = (float)src[k];
        x[f] = (s0 + alpha * ((float)src[k + 1] - s0)) * tsf_sample_scale;
    }
}

// The same with four points: the caller guarantees src[k - 1] .. src[k + 2] for every frame. With SSE2,
// four frames at a time: positions step in 32.32 fixed point from the run's start (rounded down, so an
// index never passes the one the double position gives), each frame's four points are one 8-byte load,
// and the four frames' points are transposed while still 16-bit, so the curve runs on all four at once.
// `fused`: the AVX2 kernel may use fused multiply-adds.
inline void interpolateRunCubic(const int16_t* src, double frac, double step, float* x, int frames,
                                bool fused = false)
{
    (void)fused; // only the AVX2 kernel has a fused form
    int f = 0;
#if defined(__SSE2__)
    if (frames >= 4)
    {
        const uint64_t start = (uint64_t)(frac * 4294967296.0);
        const uint64_t delta = (uint64_t)(step * 4294967296.0);
#if defined(TSF_CUBIC_AVX2)
        if (cpuHasAvx2 && frames >= 8)
            f = fused && cpuHasFma ? interpolateCubicEightsFused(src, start, delta, x, frames)
                                   : interpolateCubicEights(src, start, delta, x, frames);
        // Runs of whole steps of eight (every steady or 64-frame block) are done: the narrow loop's setup
        // would be spent on nothing.
        if (f == frames)
            return;
#endif
        const uint64_t from = start + (uint64_t)f * delta;
        __m128i pos01 = _mm_set_epi64x((long long)(from + delta), (long long)from);
        __m128i pos23 = _mm_set_epi64x((long long)(from + 3 * delta), (long long)(from + 2 * delta));
        const __m128i advance = _mm_set1_epi64x((long long)(4 * delta));
        const __m128i zero = _mm_setzero_si128();
        const __m128 half = _mm_set1_ps(0.5f), fractionScale = _mm_set1_ps(1.0f / 16777216.0f);
        // The points arrive shifted up by 16 bits; the output scale takes that back out.
        const __m128 scale = _mm_set1_ps(tsf_sample_scale / 65536.0f);
        alignas(16) int32_t k[4];
        for (; f + 4 <= frames; f += 4)
        {
            const __m128 p01 = _mm_castsi128_ps(pos01), p23 = _mm_castsi128_ps(pos23);
            _mm_store_si128((__m128i*)k, _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1))));
            const __m128i low = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(low, 8)), fractionScale);
            pos01 = _mm_add_epi64(pos01, advance);
            pos23 = _mm_add_epi64(pos23, advance);

            const __m128i ab =
                _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(const void*)(src + k[0] - 1)),
                                   _mm_loadl_epi64((const __m128i*)(const void*)(src + k[1] - 1)));
            const __m128i cd =
                _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(const void*)(src + k[2] - 1)),
                                   _mm_loadl_epi64((const __m128i*)(const void*)(src + k[3] - 1)));
            const __m128i acInterleaved = _mm_unpacklo_epi16(ab, cd),
                          bdInterleaved = _mm_unpackhi_epi16(ab, cd);
            const __m128i points01 = _mm_unpacklo_epi16(acInterleaved, bdInterleaved);
            const __m128i points23 = _mm_unpackhi_epi16(acInterleaved, bdInterleaved);
            const __m128 xm1 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(zero, points01));
            const __m128 x0 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(zero, points01));
            const __m128 x1 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(zero, points23));
            const __m128 x2 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(zero, points23));

            __m128 y;
            cubicCurve(y, xm1, x0, x1, x2, t, half);
            _mm_storeu_ps(x + f, y * scale);
        }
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

#if defined(TSF_CUBIC_AVX2)
// The loop of runLowpass below with the four outputs in one register: the same products summed in the same
// order lane for lane (a product known to be zero adds nothing), so both give the same samples. Returns the
// frames done, a multiple of four; the state moves on in `s`.
__attribute__((target("avx2"))) inline __m256d join(Double2 low, Double2 high)
{
    return _mm256_insertf128_pd(_mm256_castpd128_pd256((__m128d)low), (__m128d)high, 1);
}

__attribute__((target("avx2"))) int runLowpassFours(const LowpassQuad& q, Double2& s, float* xy, int frames)
{
    const __m256d yFromZ1 = join(q.y01FromZ1, q.y23FromZ1), yFromZ2 = join(q.y01FromZ2, q.y23FromZ2);
    const __m256d yFromX0 = join(q.y01FromX0, q.y23FromX0), yFromX1 = join(q.y01FromX1, q.y23FromX1);
    const __m256d yFromX2 = join(splat(0.0), q.y23FromX2), yFromX3 = join(splat(0.0), q.y23FromX3);
    __m128d state = (__m128d)s;
    int f = 0;
    for (; f + 4 <= frames; f += 4)
    {
        const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(xy + f));
        const __m256d x0 = _mm256_permute4x64_pd(x, 0x00), x1 = _mm256_permute4x64_pd(x, 0x55);
        const __m256d x2 = _mm256_permute4x64_pd(x, 0xAA), x3 = _mm256_permute4x64_pd(x, 0xFF);
        const __m256d z1 = _mm256_broadcastsd_pd(state), z2 = _mm256_permute4x64_pd(_mm256_castpd128_pd256(state), 0x55);
        const Double2 d0 = (Double2)_mm256_castpd256_pd128(x0), d1 = (Double2)_mm256_castpd256_pd128(x1);
        const Double2 d2 = (Double2)_mm256_castpd256_pd128(x2), d3 = (Double2)_mm256_castpd256_pd128(x3);
        const Double2 fromInputs = q.sFromX0 * d0 + q.sFromX1 * d1 + q.sFromX2 * d2 + q.sFromX3 * d3;
        const __m256d fromState = _mm256_add_pd(_mm256_mul_pd(yFromZ1, z1), _mm256_mul_pd(yFromZ2, z2));
        const __m256d y = _mm256_add_pd(
            fromState, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(yFromX0, x0), _mm256_mul_pd(yFromX1, x1)),
                                     _mm256_add_pd(_mm256_mul_pd(yFromX2, x2), _mm256_mul_pd(yFromX3, x3))));
        const Double2 z1Low = (Double2)_mm256_castpd256_pd128(z1), z2Low = (Double2)_mm256_castpd256_pd128(z2);
        state = (__m128d)((q.sFromZ1 * z1Low + q.sFromZ2 * z2Low) + fromInputs);
        _mm_storeu_ps(xy + f, _mm256_cvtpd_ps(y));
    }
    s = (Double2)state;
    return f;
}
#endif

#if defined(TSF_CUBIC_AVX2)
// Whether the low-pass may run in single precision: its poles p lie far enough inside the unit circle
// (b2 = |p|^2) and far enough from z = 1 (1 + b1 + b2 = |1 - p|^2) that the float's rounding, fed back by
// the recursion, stays below about -85 dB of the signal. Low cutoffs and high resonances keep the
// double-precision kernel.
inline bool lowpassFitsFloat(const tsf_lowpass_state& lp)
{
    return cpuHasFma && lp.b2 < 0.98 && lp.b2 > -0.98 && 1.0 + lp.b1 + lp.b2 > 1.0e-3;
}

// The same state-space system as LowpassQuad, eight frames a step in single precision: one product with
// A^8 on the recursive path, the outputs from the state and a lower-triangular Toeplitz product of the
// impulse response with the inputs. Every member is one whole register, written and read whole: a moving
// cutoff plans again every block, and a register read back from pieces written one by one would wait for
// them to reach the cache.
struct LowpassOct
{
    // column[j] multiplies input j: the impulse response moved down by j lanes, zeros above.
    alignas(32) float column[8][8];
    // Outputs 0..7 from the state: the first row of A^k for k = 0..7.
    alignas(32) float yFromZ1[8], yFromZ2[8];
    // The next state from the inputs, in (z1, z2) pairs: A^(7-j)·B for inputs 0, 1 | 4, 5 and 2, 3 | 6, 7,
    // the order of the inputs that unpacklo and unpackhi pair with them.
    alignas(32) float sFromXLow[8], sFromXHigh[8];
    // The next state from the state: the columns of A^8 in lanes 0 and 1.
    alignas(16) float sFromZ1[4], sFromZ2[4];
};

// Lane i of column j reads tap i - j of the impulse response; lanes below j are zero.
struct OctColumnLanes
{
    alignas(32) int32_t index[8][8];
    alignas(32) int32_t keep[8][8];
    OctColumnLanes()
    {
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
            {
                index[j][i] = i >= j ? i - j : 0;
                keep[j][i] = i >= j ? -1 : 0;
            }
    }
};
const OctColumnLanes octColumnLanes;

// Eight floats from two registers of four doubles.
__attribute__((target("avx2"))) TSF_ALWAYS_INLINE __m256 floats(const __m256d& low, const __m256d& high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
}

// A^k = [[p(k), p(k-1)], [-b2·p(k-1), -b2·p(k-2)]], where p(k) = -b1·p(k-1) - b2·p(k-2), p(0) = 1 and
// p(-1) = p(-2) = 0. From A^(m+n) = A^m·A^n: p(m+n) = p(m)·p(n) - b2·p(m-1)·p(n-1), so the powers come in
// three rounds rather than eight dependent steps; the rest is taken four lanes at a time in double precision.
__attribute__((target("avx2,fma"))) void planLowpassOct(const tsf_lowpass_state& lp, LowpassOct& o)
{
    const double a0 = lp.a0, b1 = lp.b1, b2 = lp.b2;
    const double p1 = -b1, p2 = b1 * b1 - b2;
    const double p3 = p1 * (p2 - b2), p4 = p2 * p2 - b2 * (p1 * p1);
    const double p5 = p4 * p1 - b2 * p3, p6 = p4 * p2 - b2 * (p3 * p1);
    const double p7 = p4 * p3 - b2 * (p3 * p2), p8 = p4 * p4 - b2 * (p3 * p3);
    // p(k), p(k-1) and p(k-2) for k = 0..3 and 4..7.
    const __m256d pLow = _mm256_set_pd(p3, p2, p1, 1.0), pHigh = _mm256_set_pd(p7, p6, p5, p4);
    const __m256d qLow = _mm256_set_pd(p2, p1, 1.0, 0.0), qHigh = _mm256_set_pd(p6, p5, p4, p3);
    const __m256d rLow = _mm256_set_pd(p1, 1.0, 0.0, 0.0), rHigh = _mm256_set_pd(p5, p4, p3, p2);
    // A^k·B with B = (a1 - b1·a0, a0 - b2·a0): g1(k) = p(k)·B1 + p(k-1)·B2, g2(k) = -b2·g1(k-1), g2(0) = B2.
    const double bz1 = lp.a1 - b1 * a0, bz2 = a0 - b2 * a0;
    const __m256d b1s = _mm256_set1_pd(bz1), b2s = _mm256_set1_pd(bz2), minusB2 = _mm256_set1_pd(-b2);
    const __m256d g1Low = _mm256_add_pd(_mm256_mul_pd(pLow, b1s), _mm256_mul_pd(qLow, b2s));
    const __m256d g1High = _mm256_add_pd(_mm256_mul_pd(pHigh, b1s), _mm256_mul_pd(qHigh, b2s));
    const __m256d g2Low = _mm256_blend_pd(
        _mm256_mul_pd(minusB2, _mm256_add_pd(_mm256_mul_pd(qLow, b1s), _mm256_mul_pd(rLow, b2s))), b2s, 1);
    const __m256d g2High =
        _mm256_mul_pd(minusB2, _mm256_add_pd(_mm256_mul_pd(qHigh, b1s), _mm256_mul_pd(rHigh, b2s)));
    const __m256 g1 = floats(g1Low, g1High), g2 = floats(g2Low, g2High);
    _mm256_store_ps(o.yFromZ1, floats(pLow, pHigh));
    _mm256_store_ps(o.yFromZ2, floats(qLow, qHigh));
    // The impulse response: tap 0 is a0, tap m is g1(m - 1).
    const __m256 taps = _mm256_blend_ps(_mm256_permutevar8x32_ps(g1, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)),
                                        _mm256_set1_ps((float)a0), 1);
    for (int j = 0; j < 8; ++j)
    {
        const __m256i index = _mm256_load_si256((const __m256i*)octColumnLanes.index[j]);
        const __m256 keep = _mm256_load_ps((const float*)octColumnLanes.keep[j]);
        _mm256_store_ps(o.column[j], _mm256_and_ps(_mm256_permutevar8x32_ps(taps, index), keep));
    }
    // Input j reaches the next state through A^(7-j)·B: g reversed, then paired as the inputs will be.
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256 g1r = _mm256_permutevar8x32_ps(g1, reverse), g2r = _mm256_permutevar8x32_ps(g2, reverse);
    _mm256_store_ps(o.sFromXLow, _mm256_unpacklo_ps(g1r, g2r));
    _mm256_store_ps(o.sFromXHigh, _mm256_unpackhi_ps(g1r, g2r));
    _mm_store_ps(o.sFromZ1, _mm_setr_ps((float)p8, (float)(-b2 * p7), 0.0f, 0.0f));
    _mm_store_ps(o.sFromZ2, _mm_setr_ps((float)p7, (float)(-b2 * p6), 0.0f, 0.0f));
}

// What a step of the single-precision low-pass keeps in registers: everything but the columns.
struct LowpassOctRegisters
{
    __m256 yFromZ1, yFromZ2, sFromXLow, sFromXHigh;
    __m128 sFromZ1, sFromZ2, state; // state: (z1, z2) in lanes 0 and 1
};

__attribute__((target("avx2,fma"))) TSF_ALWAYS_INLINE void loadLowpassOct(LowpassOctRegisters& r,
                                                                          const LowpassOct& o,
                                                                          const tsf_lowpass_state& lp)
{
    r.yFromZ1 = _mm256_load_ps(o.yFromZ1);
    r.yFromZ2 = _mm256_load_ps(o.yFromZ2);
    r.sFromXLow = _mm256_load_ps(o.sFromXLow);
    r.sFromXHigh = _mm256_load_ps(o.sFromXHigh);
    r.sFromZ1 = _mm_load_ps(o.sFromZ1);
    r.sFromZ2 = _mm_load_ps(o.sFromZ2);
    r.state = _mm_set_ps(0.0f, 0.0f, (float)lp.z2, (float)lp.z1);
}

__attribute__((target("avx2,fma"))) TSF_ALWAYS_INLINE void keepLowpassOctState(tsf_lowpass_state& lp,
                                                                               const LowpassOctRegisters& r)
{
    alignas(16) float z[4];
    _mm_store_ps(z, r.state);
    lp.z1 = z[0];
    lp.z2 = z[1];
}

// The eight inputs at x through the low-pass.
__attribute__((target("avx2,fma"))) TSF_ALWAYS_INLINE void lowpassOctStep(__m256& y, const LowpassOct& o,
                                                                          LowpassOctRegisters& r, const float* x)
{
    const __m256 in = _mm256_loadu_ps(x);
    // The inputs' share of the outputs, in two sums to keep the chains short.
    __m256 even = _mm256_mul_ps(_mm256_load_ps(o.column[0]), _mm256_broadcast_ss(x));
    __m256 odd = _mm256_mul_ps(_mm256_load_ps(o.column[1]), _mm256_broadcast_ss(x + 1));
    even = _mm256_fmadd_ps(_mm256_load_ps(o.column[2]), _mm256_broadcast_ss(x + 2), even);
    odd = _mm256_fmadd_ps(_mm256_load_ps(o.column[3]), _mm256_broadcast_ss(x + 3), odd);
    even = _mm256_fmadd_ps(_mm256_load_ps(o.column[4]), _mm256_broadcast_ss(x + 4), even);
    odd = _mm256_fmadd_ps(_mm256_load_ps(o.column[5]), _mm256_broadcast_ss(x + 5), odd);
    even = _mm256_fmadd_ps(_mm256_load_ps(o.column[6]), _mm256_broadcast_ss(x + 6), even);
    odd = _mm256_fmadd_ps(_mm256_load_ps(o.column[7]), _mm256_broadcast_ss(x + 7), odd);
    // The inputs' share of the next state: (z1, z2) pairs summed across the register.
    const __m256 pairs = _mm256_fmadd_ps(r.sFromXLow, _mm256_unpacklo_ps(in, in),
                                         _mm256_mul_ps(r.sFromXHigh, _mm256_unpackhi_ps(in, in)));
    const __m128 four = _mm_add_ps(_mm256_castps256_ps128(pairs), _mm256_extractf128_ps(pairs, 1));
    const __m128 fromInputs = _mm_add_ps(four, _mm_movehl_ps(four, four));
    // The recursive path: the state alone.
    const __m128 z1 = _mm_shuffle_ps(r.state, r.state, 0x00), z2 = _mm_shuffle_ps(r.state, r.state, 0x55);
    y = _mm256_fmadd_ps(r.yFromZ1, _mm256_broadcastss_ps(z1),
                        _mm256_fmadd_ps(r.yFromZ2, _mm256_broadcastss_ps(z2), _mm256_add_ps(even, odd)));
    r.state = _mm_fmadd_ps(r.sFromZ1, z1, _mm_fmadd_ps(r.sFromZ2, z2, fromInputs));
}

// Filters whole steps of eight frames in place; returns the frames done. The state carries over in lp.
__attribute__((target("avx2,fma"))) int runLowpassOct(const LowpassOct& o, tsf_lowpass_state& lp, float* xy,
                                                      int frames)
{
    LowpassOctRegisters r;
    loadLowpassOct(r, o, lp);
    int f = 0;
    for (; f + 8 <= frames; f += 8)
    {
        __m256 y;
        lowpassOctStep(y, o, r, xy + f);
        _mm256_storeu_ps(xy + f, y);
    }
    keepLowpassOctState(lp, r);
    return f;
}

// Gains that start at `from` and move by `step` a frame, eight frames at a time.
struct PlanarGains
{
    __m256 left, right, moveLeft, moveRight;
};

__attribute__((target("avx2,fma"))) TSF_ALWAYS_INLINE void startPlanarGains(PlanarGains& g, float fromLeft,
                                                                            float fromRight, float stepLeft,
                                                                            float stepRight)
{
    const __m256 index = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    g.left = _mm256_add_ps(_mm256_set1_ps(fromLeft), _mm256_mul_ps(_mm256_set1_ps(stepLeft), index));
    g.right = _mm256_add_ps(_mm256_set1_ps(fromRight), _mm256_mul_ps(_mm256_set1_ps(stepRight), index));
    g.moveLeft = _mm256_set1_ps(8.0f * stepLeft);
    g.moveRight = _mm256_set1_ps(8.0f * stepRight);
}

// Adds eight frames of y with the gains to the outputs, and moves the gains on.
__attribute__((target("avx2,fma"))) TSF_ALWAYS_INLINE void mixPlanarEight(PlanarGains& g, const __m256& y,
                                                                          float* __restrict left,
                                                                          float* __restrict right)
{
    _mm256_storeu_ps(left, _mm256_add_ps(_mm256_loadu_ps(left), _mm256_mul_ps(y, g.left)));
    _mm256_storeu_ps(right, _mm256_add_ps(_mm256_loadu_ps(right), _mm256_mul_ps(y, g.right)));
    g.left = _mm256_add_ps(g.left, g.moveLeft);
    g.right = _mm256_add_ps(g.right, g.moveRight);
}

// Mixes whole steps of eight frames from `source` (its next(y, frame)) into planar stereo.
template <typename Source>
__attribute__((target("avx2,fma"))) TSF_ALWAYS_INLINE void mixIntoPlanar(Source& source, int frames, float fromLeft,
                                                                         float fromRight, float stepLeft,
                                                                         float stepRight, float* __restrict left,
                                                                         float* __restrict right)
{
    PlanarGains gains;
    startPlanarGains(gains, fromLeft, fromRight, stepLeft, stepRight);
    for (int f = 0; f + 8 <= frames; f += 8)
    {
        __m256 y;
        source.next(y, f);
        mixPlanarEight(gains, y, left + f, right + f);
    }
}

// The frames at x through the single-precision low-pass.
struct LowpassedFrames
{
    const LowpassOct& o;
    const float* x;
    LowpassOctRegisters r;

    __attribute__((target("avx2,fma"))) TSF_ALWAYS_INLINE void next(__m256& y, int f)
    {
        lowpassOctStep(y, o, r, x + f);
    }
};

// The low-pass and the planar mix in one pass over whole steps of eight frames (frames a multiple of eight).
__attribute__((target("avx2,fma"))) void runLowpassOctIntoPlanar(const LowpassOct& o, tsf_lowpass_state& lp,
                                                                 const float* x, int frames, float fromLeft,
                                                                 float fromRight, float stepLeft, float stepRight,
                                                                 float* __restrict left, float* __restrict right)
{
    LowpassedFrames source{o, x, {}};
    loadLowpassOct(source.r, o, lp);
    mixIntoPlanar(source, frames, fromLeft, fromRight, stepLeft, stepRight, left, right);
    keepLowpassOctState(lp, source.r);
}

// Frames read by the 4-point reader.
struct CubicFrames
{
    const int16_t* src;
    EightPositions reader;

    __attribute__((target("avx2"))) TSF_ALWAYS_INLINE void next(__m256& y, int)
    {
        readCubicEight(y, src, reader);
    }
};

// Reads a straight run of whole steps of eight frames and mixes them into planar stereo in one pass, without
// the trip through the block buffer. The gains start at `from` and move by `step` a frame. Built with fused
// multiply-adds, which the curve and the mix take in place of half their products and sums (the samples then
// differ from the SSE2 kernels' in the last place).
__attribute__((target("avx2,fma"))) void renderCubicPlanarEights(const int16_t* src, uint64_t start, uint64_t delta,
                                                             float fromLeft, float fromRight, float stepLeft,
                                                             float stepRight, float* __restrict left,
                                                             float* __restrict right, int frames)
{
    CubicFrames source{src, {}};
    startEightPositions(source.reader, start, delta);
    mixIntoPlanar(source, frames, fromLeft, fromRight, stepLeft, stepRight, left, right);
}
#endif

// Filters `frames` values in place, in double precision; the state carries over in lp.z1 and lp.z2.
inline void runLowpass(const LowpassQuad& q, tsf_lowpass_state& lp, float* xy, int frames)
{
    Double2 s = pair(lp.z1, lp.z2);
    int f = 0;
#if defined(TSF_CUBIC_AVX2)
    if (cpuHasAvx2)
        f = runLowpassFours(q, s, xy, frames);
#endif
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

// The low-pass as planned for its coefficients: the single-precision kernel where lowpassFitsFloat allows,
// the double-precision one otherwise and for the frames left over.
struct LowpassPlan
{
    LowpassQuad quad;
    bool quadPlanned = false; // the single-precision kernel leaves frames over only now and then
#if defined(TSF_CUBIC_AVX2)
    LowpassOct oct;
    bool single = false;
#endif

    // For the coefficients lp has now; they stay until the next make.
    void make(const tsf_lowpass_state& lp)
    {
        quadPlanned = false;
#if defined(TSF_CUBIC_AVX2)
        single = lowpassFitsFloat(lp);
        if (single)
        {
            planLowpassOct(lp, oct);
            return;
        }
#endif
        planLowpassQuad(lp, quad);
        quadPlanned = true;
    }

    bool singlePrecision() const
    {
#if defined(TSF_CUBIC_AVX2)
        return single;
#else
        return false;
#endif
    }

#if defined(TSF_CUBIC_AVX2)
    // Filters and mixes into planar stereo in one pass where the single-precision kernel takes every frame;
    // false leaves both to the caller.
    bool runIntoPlanar(tsf_lowpass_state& lp, const float* x, int frames, float fromLeft, float fromRight,
                       float stepLeft, float stepRight, float* left, float* right)
    {
        if (!single || (frames & 7) != 0)
            return false;
        runLowpassOctIntoPlanar(oct, lp, x, frames, fromLeft, fromRight, stepLeft, stepRight, left, right);
        return true;
    }
#endif

    void run(tsf_lowpass_state& lp, float* xy, int frames)
    {
        int f = 0;
#if defined(TSF_CUBIC_AVX2)
        if (single)
            f = runLowpassOct(oct, lp, xy, frames);
#endif
        if (f == frames)
            return;
        if (!quadPlanned)
        {
            planLowpassQuad(lp, quad);
            quadPlanned = true;
        }
        runLowpass(quad, lp, xy + f, frames - f);
    }
};

// Gain and pan into the output; the three layouts of the synthesiser's output_mode.
TSF_ALWAYS_INLINE void mixPlanarLoop(const float* y, int frames, float gainLeft, float gainRight,
                                     float* __restrict left, float* __restrict right)
{
    for (int f = 0; f < frames; ++f)
    {
        left[f] += y[f] * gainLeft;
        right[f] += y[f] * gainRight;
    }
}

#if defined(TSF_CUBIC_AVX2)
// The same loop compiled for AVX2: eight frames at a time, the same products and sums.
__attribute__((target("avx2"))) void mixPlanarEights(const float* y, int frames, float gainLeft, float gainRight,
                                                     float* __restrict left, float* __restrict right)
{
    mixPlanarLoop(y, frames, gainLeft, gainRight, left, right);
}
#endif

inline void mixPlanar(const float* y, int frames, float gainLeft, float gainRight, float* __restrict left,
                      float* __restrict right)
{
#if defined(TSF_CUBIC_AVX2)
    if (cpuHasAvx2)
    {
        mixPlanarEights(y, frames, gainLeft, gainRight, left, right);
        return;
    }
#endif
    mixPlanarLoop(y, frames, gainLeft, gainRight, left, right);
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

// The same with the gain moving in a straight line from `from` (first frame) towards `to` (the frame after
// the last), so an envelope that moves fast (a short release, a voice ended quickly) makes no step between
// blocks.
inline void mixPlanarRamp(const float* y, int frames, float fromLeft, float fromRight, float toLeft,
                          float toRight, float* __restrict left, float* __restrict right)
{
    const float stepLeft = (toLeft - fromLeft) / (float)frames,
                stepRight = (toRight - fromRight) / (float)frames;
    for (int f = 0; f < frames; ++f)
    {
        left[f] += y[f] * (fromLeft + stepLeft * (float)f);
        right[f] += y[f] * (fromRight + stepRight * (float)f);
    }
}

inline void mixInterleavedRamp(const float* y, int frames, float fromLeft, float fromRight, float toLeft,
                               float toRight, float* __restrict out)
{
    const float stepLeft = (toLeft - fromLeft) / (float)frames,
                stepRight = (toRight - fromRight) / (float)frames;
    for (int f = 0; f < frames; ++f)
    {
        out[2 * f] += y[f] * (fromLeft + stepLeft * (float)f);
        out[2 * f + 1] += y[f] * (fromRight + stepRight * (float)f);
    }
}

inline void mixMonoRamp(const float* y, int frames, float from, float to, float* __restrict out)
{
    const float step = (to - from) / (float)frames;
    for (int f = 0; f < frames; ++f)
        out[f] += y[f] * (from + step * (float)f);
}
} // namespace
