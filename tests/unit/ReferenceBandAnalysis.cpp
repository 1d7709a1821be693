/*
 * Splits a mono signal with two second-order filters and turns each full window into a peak and
 * three band shares. The constructor works out the coefficients from the sample rate, then analyse
 * runs each sample through both filters and takes the middle band as what they leave over. Filter
 * states carry on between windows and between calls, so a signal that must start from rest needs a
 * new object.
 */
#include "ReferenceBandAnalysis.h"

#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double twoPiTimesLowCorner = juce::MathConstants<double>::twoPi * TolvaringProcessor::lowBandCornerHz;
    constexpr double twoPiTimesHighCorner = juce::MathConstants<double>::twoPi * TolvaringProcessor::highBandCornerHz;

    constexpr double qualityDivisor = 1.414;
    constexpr int samplesPerWindow = TolvaringProcessor::windowLength;
    constexpr float silentTotal = TolvaringProcessor::silentWindowTotal;
}

ReferenceBandAnalysis::Coefficients ReferenceBandAnalysis::lowPassFor (double sampleRate)
{
    const double w0 = twoPiTimesLowCorner / sampleRate;
    const double cosW0 = std::cos (w0);
    const double alpha = std::sin (w0) / qualityDivisor;
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - cosW0) * 0.5 / a0;
    // The b terms and the a terms, with a0 as 1, have equal sums, so a constant input passes at a
    // gain of 1.
    return { b0, (1.0 - cosW0) / a0, b0, (-2.0 * cosW0) / a0, (1.0 - alpha) / a0 };
}

ReferenceBandAnalysis::Coefficients ReferenceBandAnalysis::highPassFor (double sampleRate)
{
    const double w0 = twoPiTimesHighCorner / sampleRate;
    const double cosW0 = std::cos (w0);
    const double alpha = std::sin (w0) / qualityDivisor;
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 + cosW0) * 0.5 / a0;
    // The negative middle term makes the b terms sum to zero, so a constant input dies away.
    return { b0, -(1.0 + cosW0) / a0, b0, (-2.0 * cosW0) / a0, (1.0 - alpha) / a0 };
}

ReferenceBandAnalysis::ReferenceBandAnalysis (double sampleRate)
    : lowPass { lowPassFor (sampleRate) },
      highPass { highPassFor (sampleRate) }
{
}

double ReferenceBandAnalysis::Section::run (double x)
{
    const double y = c.b0 * x + z1;
    // z1 needs the previous sample's z2, so it must be updated first.
    z1 = c.b1 * x - c.a1 * y + z2;
    z2 = c.b2 * x - c.a2 * y;
    return y;
}

std::vector<MeterSnapshot> ReferenceBandAnalysis::analyse (const std::vector<float>& mono)
{
    std::vector<MeterSnapshot> readings;
    float peak = 0.0f, low = 0.0f, mid = 0.0f, high = 0.0f;
    int counted = 0;

    for (const float x : mono)
    {
        const float lo = static_cast<float> (lowPass.run (x));
        const float hi = static_cast<float> (highPass.run (x));

        peak = std::max (peak, std::fabs (x));
        low += std::fabs (lo);
        mid += std::fabs ((x - lo) - hi);
        high += std::fabs (hi);

        if (++counted == samplesPerWindow)
        {
            float total = (low + mid) + high;

            // Near silence the divisor becomes 1, so the shares stay tiny and a zero total is
            // never divided by.
            if (total < silentTotal)
                total = 1.0f;

            readings.push_back ({ std::min (peak, 1.0f), low / total, mid / total, high / total });
            counted = 0;
            peak = low = mid = high = 0.0f;
        }
    }

    // Samples after the last full window give no reading.
    return readings;
}
