/*
 * Makes test signals, plays them through a processor block by block and turns what it publishes
 * into comparable readings. A test combines sine, noise and mix into a signal and hands it to feed
 * or readingsPerWindow, which call processBlock on the calling thread. The processor keeps its
 * place in the window between calls, so what was fed earlier decides where the next window closes.
 */
#include "AnalysisHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace harness
{
    juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (input);
        layout.outputBuses.add (output);
        return layout;
    }

    std::unique_ptr<TolvaringProcessor> preparedProcessor (double sampleRate, const juce::AudioProcessor::BusesLayout& layout)
    {
        auto processor = std::make_unique<TolvaringProcessor>();

        // A disabled input still adds an entry to the bus list, so such a layout is applied,
        // unlike the empty default. ADD_FAILURE does not return, which lets this function still
        // hand back a processor.
        if (! (layout.inputBuses.isEmpty() && layout.outputBuses.isEmpty()) && ! processor->setBusesLayout (layout))
            ADD_FAILURE() << "the processor refused the bus layout";

        processor->prepareToPlay (sampleRate, 512);
        return processor;
    }

    std::vector<float> sine (double frequencyHz, float amplitude, int numSamples, double sampleRate)
    {
        constexpr double twoPi = 6.283185307179586476925;
        std::vector<float> samples (static_cast<size_t> (numSamples));

        // The phase comes from n itself and not from a running sum, so rounding errors do not
        // build up over a long signal.
        for (size_t n = 0; n < samples.size(); ++n)
            samples[n] = amplitude * static_cast<float> (std::sin (twoPi * frequencyHz * static_cast<double> (n) / sampleRate));

        return samples;
    }

    std::vector<float> noise (float amplitude, int numSamples, std::uint32_t seed)
    {
        std::mt19937 generator (seed);
        // The standard fixes the output of the generator but not of the distribution, so a seed
        // can give other samples with another standard library.
        std::uniform_real_distribution<float> distribution (-amplitude, amplitude);
        std::vector<float> samples (static_cast<size_t> (numSamples));

        for (auto& sample : samples)
            sample = distribution (generator);

        return samples;
    }

    std::vector<float> mix (const std::vector<float>& a, const std::vector<float>& b)
    {
        // The sum has the length of a, so b must be at least as long.
        std::vector<float> sum (a);

        for (size_t n = 0; n < sum.size(); ++n)
            sum[n] += b[n];

        return sum;
    }

    MeterSnapshot readPublished (const TolvaringProcessor& processor)
    {
        // These are four separate loads. They describe one window as long as no other thread is
        // processing meanwhile.
        return { processor.peakLevel.load(), processor.lowShare.load(),
                 processor.midShare.load(), processor.highShare.load() };
    }

    MeterSnapshot initialReading()
    {
        return { 0.0f, 0.33f, 0.33f, 0.33f };
    }

    void feed (TolvaringProcessor& processor, const std::vector<float>& mono, int maxBlockSize)
    {
        juce::AudioBuffer<float> buffer (2, maxBlockSize);
        juce::MidiBuffer midi;

        // With the default size, 1000 samples go in as 512 and 488. maxBlockSize must be above
        // zero, or start would never advance.
        for (size_t start = 0; start < mono.size(); start += static_cast<size_t> (maxBlockSize))
        {
            const auto length = static_cast<int> (std::min (mono.size() - start, static_cast<size_t> (maxBlockSize)));
            buffer.setSize (2, length, false, false, true);

            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom (channel, 0, mono.data() + start, length);

            processor.processBlock (buffer, midi);
        }
    }

    std::vector<MeterSnapshot> readingsPerWindow (TolvaringProcessor& processor, const std::vector<float>& mono)
    {
        std::vector<MeterSnapshot> readings;
        // A remainder is not fed: 1000 samples give 3 readings and leave 232 unplayed. The
        // processor must stand at a window boundary on entry, or the readings would belong to
        // windows that straddle these.
        const auto windows = mono.size() / samplesPerWindow;

        for (size_t window = 0; window < windows; ++window)
        {
            const auto first = mono.begin() + static_cast<std::ptrdiff_t> (window * samplesPerWindow);
            feed (processor, std::vector<float> (first, first + samplesPerWindow));
            readings.push_back (readPublished (processor));
        }

        return readings;
    }

    bool identical (const MeterSnapshot& a, const MeterSnapshot& b)
    {
        // Unlike ==, this tells 0.0 from -0.0 and accepts two NaNs with the same bits.
        return std::memcmp (&a, &b, sizeof (MeterSnapshot)) == 0;
    }

    float largestDifference (const MeterSnapshot& a, const MeterSnapshot& b)
    {
        const float differences[] { std::abs (a.peak - b.peak), std::abs (a.low - b.low),
                                    std::abs (a.mid - b.mid), std::abs (a.high - b.high) };

        // A NaN on either side must count as far off, not vanish in a comparison.
        auto largest = 0.0f;

        // Once largest is infinite, later differences cannot lower it.
        for (const auto difference : differences)
            largest = std::isnan (difference) ? std::numeric_limits<float>::infinity()
                                              : std::max (largest, difference);

        return largest;
    }
}

// GoogleTest finds this through the namespace of the printed type, so it stands outside harness.
// The default six digits can make readings that differ in their last bits look alike.
void PrintTo (const MeterSnapshot& reading, std::ostream* stream)
{
    *stream << "{ peak " << reading.peak << ", low " << reading.low
            << ", mid " << reading.mid << ", high " << reading.high << " }";
}
