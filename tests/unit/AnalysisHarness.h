#pragma once

#include "MeterSnapshot.h"
#include "PluginProcessor.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

//==============================================================================
/** Signals and plumbing shared by the in-process tests: they drive a real
    TolvaringProcessor with real audio buffers and read what it publishes. */
namespace harness
{
    constexpr double defaultSampleRate = 48000.0;
    constexpr int samplesPerWindow = TolvaringProcessor::windowLength;

    /** A bus layout of one main input and one main output bus. */
    juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);

    /** A new processor, given the layout unless it is empty, then prepared to play
        at the sample rate. A layout it refuses fails the current test. */
    std::unique_ptr<TolvaringProcessor> preparedProcessor (double sampleRate = defaultSampleRate,
                                                           const juce::AudioProcessor::BusesLayout& layout = {});

    /** amplitude * sin (2 pi f n / sampleRate), rounded to float sample by sample. */
    std::vector<float> sine (double frequencyHz, float amplitude, int numSamples,
                             double sampleRate = defaultSampleRate);

    /** Uniform white noise in [-amplitude, amplitude], repeatable for a seed. */
    std::vector<float> noise (float amplitude, int numSamples, std::uint32_t seed);

    /** Sample-by-sample sum of two signals of the same length. */
    std::vector<float> mix (const std::vector<float>& a, const std::vector<float>& b);

    /** The four published values, read in their publishing order. */
    MeterSnapshot readPublished (const TolvaringProcessor&);

    /** The values a processor shows before its first window closes. */
    MeterSnapshot initialReading();

    /** Feeds the mono signal to both channels of a stereo buffer, in blocks of
        at most maxBlockSize samples. */
    void feed (TolvaringProcessor&, const std::vector<float>& mono, int maxBlockSize = 512);

    /** Feeds the mono signal window by window and returns the reading published
        at the close of each complete window. */
    std::vector<MeterSnapshot> readingsPerWindow (TolvaringProcessor&, const std::vector<float>& mono);

    /** True when all four values have the same bits. */
    bool identical (const MeterSnapshot&, const MeterSnapshot&);

    /** Largest difference between corresponding values. */
    float largestDifference (const MeterSnapshot&, const MeterSnapshot&);
}

/** Lets GoogleTest print a reading in its failure messages. */
void PrintTo (const MeterSnapshot&, std::ostream*);
