#pragma once

#include <cmath>

//==============================================================================
/**
    One second-order filter section in transposed direct form II, with its
    coefficients (normalised so that a0 = 1) and its two state values.

    It runs in double precision because the analysis sums thousands of samples
    per second through two resonant recursions; single precision would drift.
*/
struct BiquadSection
{
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    /** Filters one sample and advances the state. */
    inline double process (double x) noexcept
    {
        const auto y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    /** Clears the state, keeping the coefficients. */
    void reset() noexcept { z1 = z2 = 0.0; }

    /** True when a non-finite sample has got into the recursion. */
    bool isPoisoned() const noexcept { return ! (std::isfinite (z1) && std::isfinite (z2)); }

    /** Sets states too small to matter to zero.

        After the input stops, the recursion decays towards zero but ends up in
        subnormal limit cycles that never reach it, and subnormal arithmetic is
        several times slower on most CPUs. Called once per analysis window, long
        before a state that has fallen below the threshold can reach the
        subnormal range.
    */
    void flushTinyState() noexcept
    {
        constexpr double negligibleState = 1.0e-20;

        if (std::abs (z1) < negligibleState)
            z1 = 0.0;
        if (std::abs (z2) < negligibleState)
            z2 = 0.0;
    }
};

//==============================================================================
/** Audio-cookbook low-pass coefficients for a corner at cornerHz and the
    given sample rate.

    A corner at or above half the sample rate lets the whole signal through; a
    sample rate that is not a positive finite number gives a section that
    outputs silence. Either way the section is stable.
*/
BiquadSection designLowPass (double cornerHz, double sampleRate) noexcept;

/** Audio-cookbook high-pass coefficients, the counterpart of designLowPass.

    A corner at or above half the sample rate, or a sample rate that is not a
    positive finite number, gives a section that outputs silence.
*/
BiquadSection designHighPass (double cornerHz, double sampleRate) noexcept;
