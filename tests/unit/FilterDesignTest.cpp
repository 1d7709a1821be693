#include "BiquadSection.h"
#include "ReferenceBandAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
    constexpr double lowCornerHz = 250.0;
    constexpr double highCornerHz = 4000.0;

    void expectCoefficients (const BiquadSection& section, const ReferenceBandAnalysis::Coefficients& expected)
    {
        constexpr double relativeTolerance = 1.0e-12;

        const double actual[] { section.b0, section.b1, section.b2, section.a1, section.a2 };
        const double wanted[] { expected.b0, expected.b1, expected.b2, expected.a1, expected.a2 };
        const char* names[] { "b0", "b1", "b2", "a1", "a2" };

        for (size_t i = 0; i < 5; ++i)
            EXPECT_NEAR (actual[i], wanted[i], relativeTolerance * std::abs (wanted[i])) << names[i];

        EXPECT_EQ (section.z1, 0.0);
        EXPECT_EQ (section.z2, 0.0);
    }

    constexpr ReferenceBandAnalysis::Coefficients passEverything { 1.0, 0.0, 0.0, 0.0, 0.0 };
    constexpr ReferenceBandAnalysis::Coefficients silent { 0.0, 0.0, 0.0, 0.0, 0.0 };
}

//==============================================================================
TEST (FilterDesignTest, CookbookCoefficientsMatchAnIndependentDesign)
{
    for (const auto sampleRate : { 501.0, 8001.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0 })
    {
        SCOPED_TRACE (std::to_string (sampleRate) + " Hz");

        expectCoefficients (designLowPass (lowCornerHz, sampleRate), ReferenceBandAnalysis::lowPassFor (sampleRate));

        if (sampleRate > 2.0 * highCornerHz)
            expectCoefficients (designHighPass (highCornerHz, sampleRate), ReferenceBandAnalysis::highPassFor (sampleRate));
    }
}

TEST (FilterDesignTest, CornersAtOrPastNyquistAndUnusableRatesGiveStableSections)
{
    enum class Design
    {
        cookbook,
        passEverything,
        silent
    };

    struct Case
    {
        double sampleRate;
        Design lowPass, highPass;
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    const Case cases[] {
        { 1.0, Design::passEverything, Design::silent },
        { 499.0, Design::passEverything, Design::silent },
        { 500.0, Design::passEverything, Design::silent },
        { 501.0, Design::cookbook, Design::silent },
        { 7999.0, Design::cookbook, Design::silent },
        { 8000.0, Design::cookbook, Design::silent },
        { 8001.0, Design::cookbook, Design::cookbook },
        { 0.0, Design::silent, Design::silent },
        { -0.0, Design::silent, Design::silent },
        { -48000.0, Design::silent, Design::silent },
        { nan, Design::silent, Design::silent },
        { inf, Design::silent, Design::silent },
        { -inf, Design::silent, Design::silent },
    };

    const auto expectedFor = [] (Design design, const ReferenceBandAnalysis::Coefficients& cookbook) {
        switch (design)
        {
            case Design::passEverything: return passEverything;
            case Design::silent: return silent;
            case Design::cookbook: break;
        }

        return cookbook;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.sampleRate) + " Hz");

        {
            SCOPED_TRACE ("low-pass");
            expectCoefficients (designLowPass (lowCornerHz, c.sampleRate),
                                expectedFor (c.lowPass, ReferenceBandAnalysis::lowPassFor (c.sampleRate)));
        }

        {
            SCOPED_TRACE ("high-pass");
            expectCoefficients (designHighPass (highCornerHz, c.sampleRate),
                                expectedFor (c.highPass, ReferenceBandAnalysis::highPassFor (c.sampleRate)));
        }
    }
}
