#pragma once

// tan(pi·f) for 0 < f < 0.5, a filter's prewarped frequency, as the quotient num / den: a rational function
// on [0, pi/4] and tan(x) = 1 / tan(pi/2 - x) above, within 1e-10 of the library's answer (far finer than a
// filter can tell) for a fraction of its cost. A caller that needs more than k divides once for all of it.
// Both voice engines' filters take their cutoffs through it, as often as every control block.
inline void prewarpedTan(double f, double& num, double& den)
{
    constexpr double quarterPi = 0.78539816339744830962, halfPi = 1.57079632679489661923;
    const double x = 3.14159265358979323846 * f;
    const bool upper = x > quarterPi;
    const double y = upper ? halfPi - x : x;
    const double u = y * y;
    const double odd = y * (10395.0 + u * (-1260.0 + u * 21.0));
    const double even = 10395.0 + u * (-4725.0 + u * (210.0 - u));
    num = upper ? even : odd;
    den = upper ? odd : even;
}
