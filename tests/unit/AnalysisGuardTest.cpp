/*
 * Puts the band analysis under hard conditions and checks that its readings stay exact or bounded:
 * silence after a loud passage, a NaN or infinity in one channel, and sample rates from minus to
 * plus infinity. The tests play generated signals through a prepared processor, collect one
 * reading per window and compare it with the reference analysis, a fresh processor or fixed
 * limits. Filter state carries over from block to block, so each case builds its own processor.
 */
#include "AnalysisHarness.h"
#include "ReferenceBandAnalysis.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <string>

namespace
{
    // Copies one window out of the signal, so index 2 gives samples 512 to 767. The signal must
    // hold at least index + 1 full windows.
    std::vector<float> window (const std::vector<float>& signal, size_t index)
    {
        const auto first = signal.begin() + static_cast<std::ptrdiff_t> (index * harness::samplesPerWindow);
        return { first, first + harness::samplesPerWindow };
    }
}

//==============================================================================
TEST (AnalysisGuardTest, SilenceAfterSignalRunsOnExactZeros)
{
    constexpr int secondsOfSignal = 2;
    constexpr int secondsOfSilence = 2;
    constexpr int sampleRate = 48000;
    constexpr float referenceTolerance = 1.0e-6f;

    const auto loud = harness::mix (harness::mix (harness::sine (80.0, 0.4f, secondsOfSignal * sampleRate),
                                                  harness::sine (6000.0, 0.3f, secondsOfSignal * sampleRate)),
                                    harness::noise (0.2f, secondsOfSignal * sampleRate, 31));
    // Two seconds are 96000 samples, exactly 375 windows, so the silence starts on a window
    // boundary and no window mixes signal with zeros.
    auto signalThenSilence = loud;
    signalThenSilence.resize (static_cast<size_t> ((secondsOfSignal + secondsOfSilence) * sampleRate), 0.0f);

    auto processor = harness::preparedProcessor();
    const auto readings = harness::readingsPerWindow (*processor, signalThenSilence);
    const auto expected = ReferenceBandAnalysis (harness::defaultSampleRate).analyse (signalThenSilence);

    ASSERT_EQ (readings.size(), expected.size());

    for (size_t index = 0; index < readings.size(); ++index)
        ASSERT_LE (harness::largestDifference (readings[index], expected[index]), referenceTolerance)
            << "window " << index << ": " << testing::PrintToString (readings[index])
            << " against " << testing::PrintToString (expected[index]);

    // A filter state that has decayed into the subnormal range raises the
    // underflow flag whenever a sample is rounded from it; states of exactly
    // zero never do. By now both sections must be at exact rest.
    std::feclearexcept (FE_ALL_EXCEPT);
    // The loud part and its decay may already have raised the flag, so this second of zeros is
    // judged alone, after the clearing. The floating-point flags belong to the calling thread, so
    // the analysis has to run on it.
    harness::feed (*processor, std::vector<float> (sampleRate, 0.0f));
    EXPECT_FALSE (std::fetestexcept (FE_UNDERFLOW)) << "the filters are still running on subnormal states";
}

TEST (AnalysisGuardTest, NonFiniteSampleBlanksOnlyItsOwnWindow)
{
    constexpr size_t poisonedWindow = 1;
    constexpr size_t numWindows = 5;

    const auto signal = harness::mix (harness::sine (1000.0, 0.5f, numWindows * harness::samplesPerWindow),
                                      harness::noise (0.1f, numWindows * harness::samplesPerWindow, 41));
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    for (const auto poison : { nan, inf, -inf })
    {
        // These are the first sample, an inner one and the last of the window. The last leaves no
        // later sample in that window, so the filters must be at rest again before the next window
        // begins.
        for (const auto position : std::initializer_list<size_t> { 0, 100, 255 })
        {
            SCOPED_TRACE (std::to_string (poison) + " at " + std::to_string (position));

            auto left = signal;
            // Spoiling one channel is enough, because a NaN or infinity plus a finite sample stays
            // NaN or infinite in the mono mix. Position 100 is sample 356 of the signal.
            left[poisonedWindow * harness::samplesPerWindow + position] = poison;

            auto processor = harness::preparedProcessor();
            juce::AudioBuffer<float> buffer (2, harness::samplesPerWindow);
            juce::MidiBuffer midi;

            std::vector<MeterSnapshot> readings;

            for (size_t index = 0; index < numWindows; ++index)
            {
                // The temporary window lives until the end of the statement, by which time
                // copyFrom has copied it. harness::feed does not fit here, as it gives both
                // channels the same samples.
                buffer.copyFrom (0, 0, window (left, index).data(), harness::samplesPerWindow);
                buffer.copyFrom (1, 0, window (signal, index).data(), harness::samplesPerWindow);
                processor->processBlock (buffer, midi);
                readings.push_back (harness::readPublished (*processor));
            }

            // A NaN loses every comparison, so the peak is that of the other samples.
            auto finitePeak = 0.0f;

            for (size_t n = 0; n < harness::samplesPerWindow; ++n)
                if (n != position)
                    finitePeak = std::max (finitePeak, std::abs (window (signal, poisonedWindow)[n]));

            const auto& blanked = readings[poisonedWindow];
            // Both channels agree at the other positions, so the mono mix equals the signal there
            // and the peak can be compared exactly. An infinity of either sign does win the
            // comparison and is clamped to full scale.
            EXPECT_EQ (blanked.peak, std::isnan (poison) ? finitePeak : 1.0f);
            EXPECT_EQ (blanked.low, 0.0f);
            EXPECT_EQ (blanked.mid, 0.0f);
            EXPECT_EQ (blanked.high, 0.0f);

            // Afterwards the filters start again from rest, as in a new processor.
            auto fresh = harness::preparedProcessor();
            // The rest starts at sample 512, so reading 2 of the spoiled run pairs with fresh
            // reading 0, and reading 4 with fresh reading 2.
            const std::vector<float> rest (signal.begin() + static_cast<std::ptrdiff_t> ((poisonedWindow + 1) * harness::samplesPerWindow),
                                           signal.end());
            const auto freshReadings = harness::readingsPerWindow (*fresh, rest);

            for (size_t index = poisonedWindow + 1; index < numWindows; ++index)
                EXPECT_TRUE (harness::identical (readings[index], freshReadings[index - poisonedWindow - 1]))
                    << "window " << index << ": " << testing::PrintToString (readings[index]) << " against "
                    << testing::PrintToString (freshReadings[index - poisonedWindow - 1]);
        }
    }
}

TEST (AnalysisGuardTest, AnySampleRatePublishesBoundedReadings)
{
    constexpr int numWindows = 16;
    constexpr float shareSumTolerance = 1.0e-5f;

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    enum class Split
    {
        measured, // real filters: the shares only have to add up to one
        allLow,   // the low-pass corner is past Nyquist, so it passes everything
        allMiddle // no usable rate: both filters are silent
    };

    struct Case
    {
        double sampleRate;
        Split split;
    };

    // Neighbouring rates probe the edges. At 500 Hz the Nyquist frequency is 250 Hz and everything
    // counts as low; at 501 Hz it is 250.5 Hz and the split is measured. Around 8000 Hz it moves
    // from 3999.5 to 4000.5 Hz, with a measured split expected on both sides.
    const Case cases[] {
        { 1.0, Split::allLow },
        { 499.0, Split::allLow },
        { 500.0, Split::allLow },
        { 501.0, Split::measured },
        { 7999.0, Split::measured },
        { 8000.0, Split::measured },
        { 8001.0, Split::measured },
        { 22050.0, Split::measured },
        { 44100.0, Split::measured },
        { 48000.0, Split::measured },
        { 96000.0, Split::measured },
        { 192000.0, Split::measured },
        { 768000.0, Split::measured },
        { 0.0, Split::allMiddle },
        { -48000.0, Split::allMiddle },
        { nan, Split::allMiddle },
        { inf, Split::allMiddle },
        { -inf, Split::allMiddle },
    };

    // Noise puts energy into each window, without which the shares could not add up to one.
    const auto loud = harness::noise (1.0f, numWindows * harness::samplesPerWindow, 51);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.sampleRate) + " Hz");

        auto processor = harness::preparedProcessor (c.sampleRate);

        for (const auto& reading : harness::readingsPerWindow (*processor, loud))
        {
            SCOPED_TRACE (testing::PrintToString (reading));

            for (const auto value : { reading.peak, reading.low, reading.mid, reading.high })
            {
                // A failed ASSERT leaves the whole test, so the traces have to name the rate and
                // reading that stopped it.
                ASSERT_TRUE (std::isfinite (value));
                ASSERT_GE (value, 0.0f);
                ASSERT_LE (value, 1.0f);
            }

            ASSERT_NEAR (reading.low + reading.mid + reading.high, 1.0f, shareSumTolerance);

            if (c.split == Split::allLow)
            {
                ASSERT_EQ (reading.low, 1.0f);
                ASSERT_EQ (reading.mid, 0.0f);
                ASSERT_EQ (reading.high, 0.0f);
            }

            if (c.split == Split::allMiddle)
            {
                ASSERT_EQ (reading.low, 0.0f);
                ASSERT_EQ (reading.mid, 1.0f);
                ASSERT_EQ (reading.high, 0.0f);
            }
        }
    }
}
