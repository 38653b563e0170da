#pragma once

// How much of a signal is not the tone it should be: the energy left after the least-squares fit of a sine
// of known frequency (any phase and amplitude) and a constant, relative to the whole signal, in dB.

#include <cmath>
#include <cstddef>

namespace tonefit
{
inline double spuriousDb(const float* x, size_t n, double frequency, double sampleRate)
{
    const double w = 2.0 * 3.14159265358979323846 * frequency / sampleRate;
    // Normal equations of the basis (sin, cos, 1), solved by elimination.
    double m[3][4] = {};
    for (size_t i = 0; i < n; ++i)
    {
        const double b[3] = {std::sin(w * (double)i), std::cos(w * (double)i), 1.0};
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                m[r][c] += b[r] * b[c];
            m[r][3] += b[r] * x[i];
        }
    }
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r)
        {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 4; ++c)
                m[r][c] -= f * m[p][c];
        }
    double coefficient[3];
    for (int r = 2; r >= 0; --r)
    {
        double v = m[r][3];
        for (int c = r + 1; c < 3; ++c)
            v -= m[r][c] * coefficient[c];
        coefficient[r] = v / m[r][r];
    }
    double total = 0.0, residual = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double fit = coefficient[0] * std::sin(w * (double)i) +
                           coefficient[1] * std::cos(w * (double)i) + coefficient[2];
        total += (double)x[i] * x[i];
        residual += (x[i] - fit) * (x[i] - fit);
    }
    return 10.0 * std::log10(residual / total);
}
} // namespace tonefit
