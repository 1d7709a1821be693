/*
 * Turns a corner frequency and a sample rate into filter coefficients, leaving the state values at
 * zero. Both designs check their input first, then share the cosine, alpha and a0 from
 * cookbookTerms and divide by a0, as process has no a0 of its own.
 */
#include "BiquadSection.h"

namespace
{
    // The analysis has always used 1.414 here rather than the square root of two;
    // keeping it keeps the band shares identical to every earlier build.
    constexpr double qualityDivisor = 1.414;

    constexpr double pi = 3.14159265358979323846;

    struct CookbookTerms
    {
        double cosW0, alpha, a0;
    };

    bool isUsableSampleRate (double sampleRate) noexcept
    {
        return std::isfinite (sampleRate) && sampleRate > 0.0;
    }

    bool isBelowNyquist (double cornerHz, double sampleRate) noexcept
    {
        // False for a NaN corner too, which is therefore handled like one above the range.
        return cornerHz < sampleRate * 0.5;
    }

    CookbookTerms cookbookTerms (double cornerHz, double sampleRate) noexcept
    {
        const auto w0 = (2.0 * pi * cornerHz) / sampleRate;
        const auto alpha = std::sin (w0) / qualityDivisor;
        return { std::cos (w0), alpha, 1.0 + alpha };
    }
}

BiquadSection designLowPass (double cornerHz, double sampleRate) noexcept
{
    BiquadSection section;

    if (! isUsableSampleRate (sampleRate))
        return section;

    if (! isBelowNyquist (cornerHz, sampleRate))
    {
        // With the other coefficients zero, each output equals its input.
        section.b0 = 1.0;
        return section;
    }

    const auto [c, alpha, a0] = cookbookTerms (cornerHz, sampleRate);
    // The numerator sums to 1 + a1 + a2, so a constant signal keeps its level. A corner at a
    // quarter of the sample rate has c = 0, giving b0 of about 0.293.
    section.b0 = (1.0 - c) * 0.5 / a0;
    section.b1 = (1.0 - c) / a0;
    section.b2 = section.b0;
    section.a1 = (-2.0 * c) / a0;
    section.a2 = (1.0 - alpha) / a0;
    return section;
}

BiquadSection designHighPass (double cornerHz, double sampleRate) noexcept
{
    BiquadSection section;

    if (! isUsableSampleRate (sampleRate) || ! isBelowNyquist (cornerHz, sampleRate))
        return section;

    const auto [c, alpha, a0] = cookbookTerms (cornerHz, sampleRate);
    section.b0 = (1.0 + c) * 0.5 / a0;
    // The negative sign makes the numerator sum to zero, which removes any constant offset.
    section.b1 = -(1.0 + c) / a0;
    section.b2 = section.b0;
    section.a1 = (-2.0 * c) / a0;
    section.a2 = (1.0 - alpha) / a0;
    return section;
}
