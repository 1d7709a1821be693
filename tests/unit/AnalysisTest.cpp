/*
 * Checks the normal behaviour of the analysis: the split into bands, the place where windows
 * close, the mix to mono, the clamping of the peak and what survives a restart or an empty block.
 * Most expected values come from running the reference analysis, or a second processor, over the
 * same mono signal. Tolerances are used against the reference, while two processors given
 * equivalent input must agree bit for bit. Because windows run on across blocks, many of the
 * sample counts are chosen to stop just before or on a multiple of 256.
 */
#include "AnalysisHarness.h"
#include "ReferenceBandAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
    constexpr float referenceTolerance = 1.0e-6f;

    // Factors of -1, 0.5 and powers of two change only the sign or exponent of ordinary floats, so
    // scaling by them adds no rounding error and allows exact comparisons.
    std::vector<float> scaled (const std::vector<float>& signal, float factor)
    {
        std::vector<float> result (signal);

        for (auto& sample : result)
            sample *= factor;

        return result;
    }

    /** Plays per-channel signals through the processor window by window. */
    std::vector<MeterSnapshot> readingsForChannels (TolvaringProcessor& processor,
                                                    const std::vector<std::vector<float>>& channels)
    {
        // The buffer gets one channel per signal, so a case can offer fewer or more channels than
        // the bus layout has. There must be at least one signal, and the others must be at least
        // as long as the first, whose length sets the number of windows.
        std::vector<MeterSnapshot> readings;
        const auto numChannels = static_cast<int> (channels.size());
        juce::AudioBuffer<float> buffer (numChannels, harness::samplesPerWindow);
        juce::MidiBuffer midi;

        // The condition asks for a full window, so a remainder at the end is not played.
        for (size_t start = 0; start + harness::samplesPerWindow <= channels.front().size(); start += harness::samplesPerWindow)
        {
            for (int channel = 0; channel < numChannels; ++channel)
                buffer.copyFrom (channel, 0, channels[(size_t) channel].data() + start, harness::samplesPerWindow);

            processor.processBlock (buffer, midi);
            readings.push_back (harness::readPublished (processor));
        }

        return readings;
    }
}

//==============================================================================
TEST (AnalysisTest, SteadySinesSettleToTheirBandSplit)
{
    constexpr int numSamples = 48000;
    // 48000 samples give 187 complete windows. Skipping 20 of them, 5120 samples or about 107 ms,
    // lets the start of the filters die away and leaves 167 for the table.
    constexpr size_t settlingWindows = 20;
    constexpr float tableTolerance = 0.01f;

    struct Case
    {
        double frequencyHz;
        MeterSnapshot settled;
        // Below a few hundred hertz one window holds about a period or less, so
        // each window catches a different part of the wave and the shares swing.
        bool swingsFromWindowToWindow;
    };

    // One period of 50 Hz is 960 samples, or 3.75 windows, while 1000 Hz takes 48 samples and fits
    // more than five times into one. At 12000 Hz a period has just 4 samples, but one of them
    // falls on the crest, so the peak still reads 0.50.
    const Case cases[] {
        { 50.0, { 0.50f, 0.87f, 0.13f, 0.00f }, true },
        { 250.0, { 0.50f, 0.34f, 0.66f, 0.00f }, true },
        { 1000.0, { 0.50f, 0.05f, 0.90f, 0.05f }, false },
        { 4000.0, { 0.50f, 0.00f, 0.64f, 0.36f }, false },
        { 12000.0, { 0.50f, 0.00f, 0.26f, 0.74f }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.frequencyHz) + " Hz");

        const auto signal = harness::sine (c.frequencyHz, 0.5f, numSamples);
        auto processor = harness::preparedProcessor();
        const auto readings = harness::readingsPerWindow (*processor, signal);
        const auto expected = ReferenceBandAnalysis (harness::defaultSampleRate).analyse (signal);

        ASSERT_EQ (readings.size(), expected.size());

        // The reference is compared from the first window on, so the settling is checked too,
        // although the table leaves it out.
        for (size_t window = 0; window < readings.size(); ++window)
            ASSERT_LE (harness::largestDifference (readings[window], expected[window]), referenceTolerance)
                << "window " << window << ": " << testing::PrintToString (readings[window])
                << " against " << testing::PrintToString (expected[window]);

        const std::vector<MeterSnapshot> settled (readings.begin() + settlingWindows, readings.end());

        // Pointers to members let the same checks run on the peak and the three shares.
        for (const auto member : { &MeterSnapshot::peak, &MeterSnapshot::low, &MeterSnapshot::mid, &MeterSnapshot::high })
        {
            const auto target = c.settled.*member;

            if (c.swingsFromWindowToWindow)
            {
                // A swinging value has no single settled figure, so the table value must lie
                // between the lowest and highest reading, widened by the tolerance. A low share of
                // 0.87, for instance, needs some reading of at least 0.86 and some of at most
                // 0.88.
                const auto [lowest, highest] = std::minmax_element (settled.begin(), settled.end(),
                                                                    [member] (const auto& a, const auto& b) { return a.*member < b.*member; });
                EXPECT_GE (target, (*lowest).*member - tableTolerance);
                EXPECT_LE (target, (*highest).*member + tableTolerance);
            }
            else
            {
                for (const auto& reading : settled)
                    ASSERT_NEAR (reading.*member, target, tableTolerance) << testing::PrintToString (reading);
            }
        }
    }
}

TEST (AnalysisTest, WindowsCloseEvery256SamplesAcrossBlocks)
{
    // A rising ramp: a window's peak is its last sample, which tells exactly
    // where the last window closed.
    std::vector<float> ramp (2048);

    // Dividing by 2048, a power of two, keeps each step exact in a float. The sample that ends the
    // third window is 768 / 2048 = 0.375.
    for (size_t n = 0; n < ramp.size(); ++n)
        ramp[n] = static_cast<float> (n + 1) / 2048.0f;

    const auto expectedWindows = ReferenceBandAnalysis (harness::defaultSampleRate).analyse (ramp);

    struct Case
    {
        // The sizes of a case must not add up to more than the 2048 samples of the ramp. The
        // longest case uses 2000.
        std::vector<int> blockSizes;
        size_t lastClosedWindowEnd; // 0: no window has closed yet
    };

    // The expected end is the total rounded down to a multiple of 256. Blocks of 1000 and 23
    // samples make 1023, which leaves the last close at 768, and one sample more moves it to 1024.
    // A single block of 1000 closes three windows, and the third is the one that stays visible.
    const Case cases[] {
        { { 255 }, 0 },
        { { 256 }, 256 },
        { { 100, 100, 55 }, 0 },
        { { 100, 100, 56 }, 256 },
        { { 1, 511 }, 512 },
        { { 1000 }, 768 },
        { { 1000, 23 }, 768 },
        { { 1000, 24 }, 1024 },
        { { 1000, 1000 }, 1792 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (c.blockSizes));

        auto processor = harness::preparedProcessor();
        juce::MidiBuffer midi;
        size_t position = 0;

        for (const auto size : c.blockSizes)
        {
            // Each block is passed on whole, since cutting it up as harness::feed does would
            // remove the uneven boundaries under test.
            juce::AudioBuffer<float> buffer (2, size);

            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom (channel, 0, ramp.data() + position, size);

            processor->processBlock (buffer, midi);
            position += (size_t) size;
        }

        const auto reading = harness::readPublished (*processor);

        if (c.lastClosedWindowEnd == 0)
        {
            // Bitwise equality shows that an unfinished window has published nothing, not even a
            // partial peak.
            EXPECT_TRUE (harness::identical (reading, harness::initialReading())) << testing::PrintToString (reading);
            continue;
        }

        // An end of 1792 selects ramp[1791], which is 0.875, and reference window 1792 / 256 - 1 =
        // 6.
        EXPECT_EQ (reading.peak, ramp[c.lastClosedWindowEnd - 1]);
        EXPECT_LE (harness::largestDifference (reading, expectedWindows[c.lastClosedWindowEnd / harness::samplesPerWindow - 1]),
                   referenceTolerance);
    }
}

TEST (AnalysisTest, ChannelsMixToMonoByTheInputLayout)
{
    constexpr int numSamples = 8 * harness::samplesPerWindow;

    const auto signal = harness::mix (harness::sine (1000.0, 0.4f, numSamples),
                                      harness::noise (0.2f, numSamples, 7));
    const auto negated = scaled (signal, -1.0f);
    const std::vector<float> zeros (numSamples, 0.0f);
    const std::vector<float> plusOne (numSamples, 1.0f);
    const std::vector<float> minusOne (numSamples, -1.0f);
    // With an amplitude of 8 against at most 0.6 in the signal, a channel that should be ignored
    // would show up clearly if it leaked into the mix.
    const auto loudNoise = harness::noise (8.0f, numSamples, 11);

    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();

    struct Case
    {
        const char* name;
        juce::AudioProcessor::BusesLayout layout;
        std::vector<std::vector<float>> channels;
        // The signal the analysis should see after mixing. The reference gets it directly and so
        // needs no channel rules of its own.
        std::vector<float> expectedMono;
    };

    // A stereo input averages its two sides, so a signal beside silence arrives at half level. The
    // mono input case has the same buffer but expects full level, which shows that the bus layout
    // decides and not the number of buffer channels. The LCR case does the reverse: the layout
    // itself has a third channel, and that is ignored as well.
    const Case cases[] {
        { "one-channel buffer reads that channel for both sides", harness::layoutOf (stereo, stereo), { signal }, signal },
        { "equal channels", harness::layoutOf (stereo, stereo), { signal, signal }, signal },
        { "one silent side halves the level", harness::layoutOf (stereo, stereo), { signal, zeros }, scaled (signal, 0.5f) },
        { "opposite signals cancel", harness::layoutOf (stereo, stereo), { signal, negated }, zeros },
        { "opposite constants cancel", harness::layoutOf (stereo, stereo), { plusOne, minusOne }, zeros },
        { "silence", harness::layoutOf (stereo, stereo), { zeros, zeros }, zeros },
        { "buffer channels past the second are ignored", harness::layoutOf (stereo, stereo), { signal, signal, loudNoise }, signal },
        { "input channels past the second are ignored", harness::layoutOf (juce::AudioChannelSet::createLCR(), stereo), { signal, signal, loudNoise }, signal },
        { "mono input reads its one channel at full level", harness::layoutOf (mono, stereo), { signal, zeros }, signal },
        { "mono in and out", harness::layoutOf (mono, mono), { signal }, signal },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto processor = harness::preparedProcessor (harness::defaultSampleRate, c.layout);
        const auto readings = readingsForChannels (*processor, c.channels);
        const auto expected = ReferenceBandAnalysis (harness::defaultSampleRate).analyse (c.expectedMono);
        // Silence is read off the expected signal, so a new case needs no extra flag. FP_ZERO
        // matches both 0.0 and -0.0.
        const auto expectSilence = std::all_of (c.expectedMono.begin(), c.expectedMono.end(), [] (float x) { return std::fpclassify (x) == FP_ZERO; });

        ASSERT_EQ (readings.size(), expected.size());

        for (size_t window = 0; window < readings.size(); ++window)
        {
            // Averaging equal samples or halving one is exact, so the peak needs no tolerance. The
            // shares come out of filters and sums and get one.
            EXPECT_EQ (readings[window].peak, expected[window].peak) << "window " << window;
            EXPECT_LE (harness::largestDifference (readings[window], expected[window]), referenceTolerance)
                << "window " << window << ": " << testing::PrintToString (readings[window]);

            if (expectSilence)
            {
                // Silence has no energy to divide, so its shares are zero and not thirds. The
                // bitwise check also rejects -0.0.
                EXPECT_TRUE (harness::identical (readings[window], MeterSnapshot {}))
                    << "window " << window << ": " << testing::PrintToString (readings[window]);
            }
        }
    }
}

TEST (AnalysisTest, PeakAboveFullScaleIsClampedWithoutTouchingTheShares)
{
    constexpr int numSamples = 8 * harness::samplesPerWindow;
    const auto signal = harness::mix (harness::sine (300.0, 0.3f, numSamples), harness::noise (0.2f, numSamples, 3));

    auto unclipped = harness::preparedProcessor();
    // The unscaled signal stays within 0.5, so the peaks of this run are below the clamp and can
    // serve to predict the scaled ones.
    const auto reference = harness::readingsPerWindow (*unclipped, signal);

    // Powers of two scale every filter and sum exactly, so the shares must match bit for bit.
    for (const auto gain : { 4.0f, 16.0f, 1024.0f })
    {
        SCOPED_TRACE (gain);

        auto processor = harness::preparedProcessor();
        const auto readings = harness::readingsPerWindow (*processor, scaled (signal, gain));

        ASSERT_EQ (readings.size(), reference.size());

        for (size_t window = 0; window < readings.size(); ++window)
        {
            // Confirms that the clamp is really needed in this window. At the smallest gain of 4
            // the unscaled peak has to be above 0.25.
            EXPECT_GT (reference[window].peak * gain, 1.0f);
            EXPECT_EQ (readings[window].peak, 1.0f);
            // A share is a part divided by a whole, so a gain common to both cancels out. Clamping
            // the samples before the filters, and not just the peak, would change these values.
            EXPECT_EQ (readings[window].low, reference[window].low);
            EXPECT_EQ (readings[window].mid, reference[window].mid);
            EXPECT_EQ (readings[window].high, reference[window].high);
        }
    }
}

TEST (AnalysisTest, PrepareToPlayRestartsTheWindowButKeepsThePublishedValues)
{
    // 1000 samples close three windows and leave 232 in the fourth.
    const auto before = harness::sine (1000.0, 0.5f, 1000);
    // Exactly one window long. It is generated for the default rate, which does not matter because
    // both processors get the same samples at the new rate.
    const auto after = harness::mix (harness::sine (90.0, 0.6f, harness::samplesPerWindow),
                                     harness::noise (0.1f, harness::samplesPerWindow, 5));
    constexpr double newSampleRate = 44100.0;

    auto processor = harness::preparedProcessor();
    harness::feed (*processor, before);
    const auto published = harness::readPublished (*processor);
    // If the reading still had its initial values, the next check could not tell keeping them from
    // resetting them.
    ASSERT_FALSE (harness::identical (published, harness::initialReading()));

    processor->prepareToPlay (newSampleRate, 512);
    EXPECT_TRUE (harness::identical (harness::readPublished (*processor), published));

    // Without the restart, 24 more samples would close the window begun before.
    harness::feed (*processor, std::vector<float> (after.begin(), after.end() - 1));
    // After 255 samples the new window is one short, so the old reading must still stand.
    EXPECT_TRUE (harness::identical (harness::readPublished (*processor), published));

    harness::feed (*processor, std::vector<float> (after.end() - 1, after.end()));

    auto fresh = harness::preparedProcessor (newSampleRate);
    harness::feed (*fresh, after);

    // Equality with a fresh processor needs the filters to have restarted from rest and to use the
    // new rate, as well as the window count to have gone back to zero.
    EXPECT_TRUE (harness::identical (harness::readPublished (*processor), harness::readPublished (*fresh)))
        << testing::PrintToString (harness::readPublished (*processor)) << " against "
        << testing::PrintToString (harness::readPublished (*fresh));
}

TEST (AnalysisTest, PublishingSilenceShowsWhatAMeterThatHeardNothingShows)
{
    auto processor = harness::preparedProcessor();
    // Four full windows move the reading away from its initial values, so the comparison after
    // publishSilence has something to prove.
    harness::feed (*processor, harness::noise (0.8f, 4 * harness::samplesPerWindow, 31));
    ASSERT_FALSE (harness::identical (harness::readPublished (*processor), harness::initialReading()));

    processor->publishSilence();

    // The expected shares are 0.33 each. A processed window of zeros would publish shares of zero
    // instead.
    EXPECT_TRUE (harness::identical (harness::readPublished (*processor), harness::initialReading()))
        << testing::PrintToString (harness::readPublished (*processor));
}

TEST (AnalysisTest, BlocksWithoutSamplesOrInputChannelsChangeNothing)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    // The lead leaves 232 samples in an open window, so 24 more are needed to close it.
    const auto lead = harness::noise (0.5f, 1000, 21);
    // The first 24 samples finish the open window and the other 1024 fill four more.
    const auto tail = harness::mix (harness::sine (2000.0, 0.4f, 24 + 1024), harness::noise (0.1f, 24 + 1024, 22));
    const auto loud = harness::noise (1.0f, 512, 23);

    struct Case
    {
        const char* name;
        juce::AudioProcessor::BusesLayout layout;
        int bufferChannels, bufferSamples;
    };

    // The last case sends a normal stereo buffer of 512 samples, and the layout alone says that
    // none of its channels is input.
    const Case cases[] {
        { "no samples", harness::layoutOf (stereo, stereo), 2, 0 },
        { "no channels", harness::layoutOf (stereo, stereo), 0, 512 },
        { "no channels and no samples", harness::layoutOf (stereo, stereo), 0, 0 },
        { "no input bus", harness::layoutOf (juce::AudioChannelSet::disabled(), stereo), 2, 512 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto processor = harness::preparedProcessor (harness::defaultSampleRate, c.layout);
        // This processor gets the same signals except for the odd block, so a difference between
        // the two can only come from that block.
        auto untouched = harness::preparedProcessor (harness::defaultSampleRate, c.layout);

        harness::feed (*processor, lead);
        harness::feed (*untouched, lead);
        const auto published = harness::readPublished (*processor);

        juce::AudioBuffer<float> odd (c.bufferChannels, c.bufferSamples);

        // Loud noise would change the reading or the open window if the block were analysed.
        // Without channels the loop does nothing, and without samples it copies none.
        for (int channel = 0; channel < c.bufferChannels; ++channel)
            odd.copyFrom (channel, 0, loud.data(), c.bufferSamples);

        juce::MidiBuffer midi;
        processor->processBlock (odd, midi);

        EXPECT_TRUE (harness::identical (harness::readPublished (*processor), published));

        // The window in progress must go on exactly as if the block had never come.
        for (const auto& [first, last] : { std::pair<size_t, size_t> { 0, 23 }, { 23, 24 }, { 24, 24 + 1024 } })
        {
            // The parts stop one sample before the close, on the close, and four windows later. A
            // block that had counted towards the window would make it close too early, and one
            // that had disturbed the filters would change the shares.
            const std::vector<float> part (tail.begin() + (std::ptrdiff_t) first, tail.begin() + (std::ptrdiff_t) last);
            harness::feed (*processor, part);
            harness::feed (*untouched, part);

            EXPECT_TRUE (harness::identical (harness::readPublished (*processor), harness::readPublished (*untouched)))
                << "after sample " << last << ": " << testing::PrintToString (harness::readPublished (*processor))
                << " against " << testing::PrintToString (harness::readPublished (*untouched));
        }
    }
}
