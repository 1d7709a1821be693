#include "DemoSignal.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    constexpr double beatSeconds = 0.5;

    // The kick falls from a punchy attack to a low boom and dies away quickly.
    constexpr double kickStartHz = 150.0, kickEndHz = 45.0;
    constexpr double kickPitchFallSeconds = 0.04, kickDecaySeconds = 0.12;
    constexpr double kickLevel = 0.7;

    // A minor chord in the middle band, slightly spread between the channels.
    constexpr double chordHz[] { 440.0, 523.25, 659.25 };
    constexpr double chordLevel = 0.08;
    constexpr double chordSpread = 0.3;

    // Short noise bursts on the off-beats, first differenced to tilt them towards the treble.
    constexpr double hatOffsetSeconds = 0.25;
    constexpr double hatDecaySeconds = 0.05;
    constexpr double hatLevel = 0.5;

    // One slow logarithmic sweep across the whole demo.
    constexpr double sweepStartHz = 60.0, sweepEndHz = 14000.0;
    constexpr double sweepLevel = 0.12;

    double secondsSinceLastTick (double time, double period, double offset) noexcept
    {
        const auto shifted = time - offset;
        return shifted < 0.0 ? -1.0 : std::fmod (shifted, period);
    }

    double kickAt (double time) noexcept
    {
        const auto age = secondsSinceLastTick (time, beatSeconds, 0.0);

        // The oscillator's phase is the integral of its falling frequency.
        const auto fall = kickPitchFallSeconds;
        const auto phase = twoPi * (kickEndHz * age + (kickStartHz - kickEndHz) * fall * (1.0 - std::exp (-age / fall)));
        return kickLevel * std::exp (-age / kickDecaySeconds) * std::sin (phase);
    }

    // A small integer hash as a repeatable noise source: the same position
    // always gives the same value, so any block can be read in any order.
    double noiseAt (juce::int64 position) noexcept
    {
        auto x = static_cast<juce::uint32> (position) * 0x9E3779B1u;
        x ^= x >> 15;
        x *= 0x85EBCA77u;
        x ^= x >> 13;
        return static_cast<double> (x) / 2147483648.0 - 1.0;
    }

    double hatAt (juce::int64 position, double time) noexcept
    {
        const auto age = secondsSinceLastTick (time, beatSeconds, hatOffsetSeconds);

        if (age < 0.0)
            return 0.0;

        return hatLevel * std::exp (-age / hatDecaySeconds) * 0.5 * (noiseAt (position) - noiseAt (position - 1));
    }

    double sweepAt (double time) noexcept
    {
        const auto duration = DemoSignal::demoSeconds;
        const auto rate = std::log (sweepEndHz / sweepStartHz) / duration;
        const auto phase = twoPi * sweepStartHz * (std::exp (rate * time) - 1.0) / rate;
        return sweepLevel * std::sin (phase);
    }
}

//==============================================================================
std::pair<float, float> DemoSignal::sampleAt (std::int64_t position) noexcept
{
    const auto time = static_cast<double> (position) / demoSampleRate;
    const auto centre = kickAt (time) + hatAt (position, time) + sweepAt (time);

    auto left = centre, right = centre;

    for (const auto hz : chordHz)
    {
        const auto note = chordLevel * std::sin (twoPi * hz * time);
        left += note * (1.0 + chordSpread);
        right += note * (1.0 - chordSpread);
    }

    return { static_cast<float> (left), static_cast<float> (right) };
}

std::optional<std::int64_t> DemoSignal::getAnnouncedLength() const
{
    return length;
}

int DemoSignal::read (float* left, float* right, int numFrames)
{
    const auto numToRead = static_cast<int> (std::min<std::int64_t> (numFrames, length - position));

    for (int i = 0; i < numToRead; ++i)
        std::tie (left[i], right[i]) = sampleAt (position++);

    return numToRead;
}
