#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

// Least-squares amplitude of the component at `frequency` in y[start..], for a signal sampled at fs.
inline double fittedAmplitude (const std::vector<float>& y, std::size_t start, double frequency, double fs)
{
    constexpr double pi = 3.141592653589793238462643383279502884;
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (std::size_t i = start; i < y.size(); ++i)
    {
        const double ph = 2.0 * pi * frequency * (double) i / fs;
        const double s = std::sin (ph), c = std::cos (ph);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y[i] * s;
        yc += y[i] * c;
    }
    const double det = ss * cc - sc * sc;
    return std::hypot ((ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det);
}
