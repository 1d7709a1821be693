#include "BiquadSection.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
    /** The gain of a steady sine through the section, from the section's own output:
        the sine plays for half a second, long after the slowest section's start-up
        has died away, and the levels in and out are compared over the second after. */
    double gainInDecibels (BiquadSection section, double frequencyHz, double sampleRate)
    {
        const auto settleSamples = static_cast<int> (sampleRate / 2.0);
        const auto measuredSamples = static_cast<int> (sampleRate);
        double energyIn = 0.0, energyOut = 0.0;

        for (int n = 0; n < settleSamples + measuredSamples; ++n)
        {
            const auto x = std::sin (juce::MathConstants<double>::twoPi * frequencyHz * static_cast<double> (n) / sampleRate);
            const auto y = section.process (x);

            if (n >= settleSamples)
            {
                energyIn += x * x;
                energyOut += y * y;
            }
        }

        return 10.0 * std::log10 (energyOut / energyIn);
    }

    /** What a second-order Butterworth section promises, in decibels, at a
        frequency this many times its corner: 3 dB down at the corner, then
        12 dB per octave away from it. */
    double butterworthLowPassDecibels (double ratioToCorner)
    {
        return -10.0 * std::log10 (1.0 + std::pow (ratioToCorner, 4.0));
    }

    double butterworthHighPassDecibels (double ratioToCorner)
    {
        return butterworthLowPassDecibels (1.0 / ratioToCorner);
    }

    std::vector<double> impulseResponse (BiquadSection section, int length)
    {
        std::vector<double> response;

        for (int n = 0; n < length; ++n)
            response.push_back (section.process (n == 0 ? 1.0 : 0.0));

        return response;
    }
}

//==============================================================================
TEST (FilterDesignTest, SectionsAreThreeDecibelsDownAtTheirCornerAndTwelvePerOctaveBeyond)
{
    struct Section
    {
        const char* name;
        BiquadSection (*design) (double, double);
        double cornerHz;
        double (*promisedDecibels) (double ratioToCorner);
    };

    const Section sections[] {
        { "low-pass", designLowPass, TolvaringProcessor::lowBandCornerHz, butterworthLowPassDecibels },
        { "high-pass", designHighPass, TolvaringProcessor::highBandCornerHz, butterworthHighPassDecibels },
    };

    // At the corner the digital section matches the analogue one but for the 1.414
    // the analysis divides by instead of the square root of two (0.001 dB).
    // Two octaves away it departs from it where the frequency approaches half the
    // sample rate: the high-pass at 44.1 kHz is 0.45 dB further down at 1 kHz.
    constexpr double toleranceAtCorner = 0.05;
    constexpr double toleranceTwoOctavesAway = 0.5;

    for (const auto& section : sections)
    {
        for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
        {
            struct Sine
            {
                double ratio, tolerance;
            };

            for (const auto [ratio, tolerance] : { Sine { 0.25, toleranceTwoOctavesAway }, Sine { 1.0, toleranceAtCorner },
                                                   Sine { 4.0, toleranceTwoOctavesAway } })
            {
                const auto frequencyHz = section.cornerHz * ratio;
                SCOPED_TRACE (std::string (section.name) + " at " + std::to_string (sampleRate) + " Hz, sine at "
                              + std::to_string (frequencyHz) + " Hz");

                const auto measured = gainInDecibels (section.design (section.cornerHz, sampleRate), frequencyHz, sampleRate);
                EXPECT_NEAR (measured, section.promisedDecibels (ratio), tolerance);
            }
        }
    }
}

TEST (FilterDesignTest, CornersAtOrPastNyquistAndUnusableRatesGiveStableSections)
{
    enum class Response
    {
        filtered,       // a decaying response that is neither of the others
        passEverything, // the impulse itself
        silent          // nothing at all
    };

    struct Case
    {
        double sampleRate;
        Response lowPass, highPass;
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    const Case cases[] {
        { 1.0, Response::passEverything, Response::silent },
        { 499.0, Response::passEverything, Response::silent },
        { 500.0, Response::passEverything, Response::silent },
        { 501.0, Response::filtered, Response::silent },
        { 7999.0, Response::filtered, Response::silent },
        { 8000.0, Response::filtered, Response::silent },
        { 8001.0, Response::filtered, Response::filtered },
        { 48000.0, Response::filtered, Response::filtered },
        { 0.0, Response::silent, Response::silent },
        { -0.0, Response::silent, Response::silent },
        { -48000.0, Response::silent, Response::silent },
        { nan, Response::silent, Response::silent },
        { inf, Response::silent, Response::silent },
        { -inf, Response::silent, Response::silent },
    };

    // Long enough for the slowest section, the high-pass just below Nyquist at
    // 8001 Hz, to decay from its impulse to nothing audible.
    constexpr int responseLength = 100000;
    constexpr double decayedLevel = 1.0e-9;

    // Silence is exact: a zero of either sign, not a value that rounds to one.
    const auto isZero = [] (double y) { return std::fpclassify (y) == FP_ZERO; };
    const auto isNotZero = [&] (double y) { return ! isZero (y); };

    const auto expectResponse = [&] (const BiquadSection& section, Response expected) {
        const auto response = impulseResponse (section, responseLength);

        switch (expected)
        {
            case Response::passEverything:
                EXPECT_EQ (response[0], 1.0);
                EXPECT_TRUE (std::all_of (response.begin() + 1, response.end(), isZero));
                break;

            case Response::silent:
                EXPECT_TRUE (std::all_of (response.begin(), response.end(), isZero));
                break;

            case Response::filtered:
                EXPECT_TRUE (std::all_of (response.begin(), response.end(), [] (double y) { return std::isfinite (y); }));
                EXPECT_NE (response[0], 1.0);
                EXPECT_TRUE (std::any_of (response.begin() + 1, response.end(), isNotZero));
                EXPECT_LT (std::abs (response.back()), decayedLevel);
                break;
        }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.sampleRate) + " Hz");

        {
            SCOPED_TRACE ("low-pass");
            expectResponse (designLowPass (TolvaringProcessor::lowBandCornerHz, c.sampleRate), c.lowPass);
        }

        {
            SCOPED_TRACE ("high-pass");
            expectResponse (designHighPass (TolvaringProcessor::highBandCornerHz, c.sampleRate), c.highPass);
        }
    }
}
