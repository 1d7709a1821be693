/*
 * Fills buffers with random test samples and compares buffers by the bit patterns of their samples
 * instead of by float equality. All randomness comes from the caller's generator, so a generator
 * with the same seed gives the same buffer again. The comparisons work down from whole buffers to
 * one channel to one sample, stop at the first mismatch and describe it in the assertion's
 * message.
 */
#include "TestAudio.h"

#include <cstring>
#include <limits>

namespace TestAudio
{
    namespace
    {
        constexpr float awkwardSamples[] { 0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 1.0e-40f,
                                           std::numeric_limits<float>::max(),
                                           std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity(),
                                           std::numeric_limits<float>::quiet_NaN() };

        // One sample in this many is an awkward one.
        constexpr int awkwardSampleRarity = 50;

        // Float equality would call a NaN different from itself and -0.0f equal to 0.0f. As bits,
        // an unchanged NaN matches, while 0x00000000 and 0x80000000 differ.
        juce::uint32 bitsOf (float sample)
        {
            juce::uint32 bits;
            std::memcpy (&bits, &sample, sizeof (bits));
            return bits;
        }
    }

    juce::AudioBuffer<float> makeRandom (int numChannels, int numSamples, juce::Random& random)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);

            // A draw of 0 from 0 to 49 takes an awkward value, about 2% of samples. Otherwise
            // nextFloat's range from 0 to just under 1 is stretched to -1 to just under 1: 0.75
            // becomes 0.5.
            for (int n = 0; n < numSamples; ++n)
                samples[n] = random.nextInt (awkwardSampleRarity) == 0
                    ? awkwardSamples[random.nextInt (juce::numElementsInArray (awkwardSamples))]
                    : random.nextFloat() * 2.0f - 1.0f;
        }

        return buffer;
    }

    testing::AssertionResult haveSameBits (const juce::AudioBuffer<float>& expected, int expectedChannel,
                                           const juce::AudioBuffer<float>& actual, int actualChannel)
    {
        // Checked first, because the loop below reads both channels up to the expected length.
        if (expected.getNumSamples() != actual.getNumSamples())
            return testing::AssertionFailure() << "lengths differ: " << expected.getNumSamples()
                                               << " and " << actual.getNumSamples();

        const auto* wanted = expected.getReadPointer (expectedChannel);
        const auto* got = actual.getReadPointer (actualChannel);

        for (int n = 0; n < expected.getNumSamples(); ++n)
            if (bitsOf (wanted[n]) != bitsOf (got[n]))
                return testing::AssertionFailure() << "sample " << n << " of " << expected.getNumSamples()
                                                   << " is " << got[n] << " instead of " << wanted[n];

        return testing::AssertionSuccess();
    }

    testing::AssertionResult haveSameBits (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual)
    {
        if (expected.getNumChannels() != actual.getNumChannels())
            return testing::AssertionFailure() << "channel counts differ: " << expected.getNumChannels()
                                               << " and " << actual.getNumChannels();

        // The channel number is appended to the message of the single-channel check, which already
        // names the sample and both values.
        for (int channel = 0; channel < expected.getNumChannels(); ++channel)
            if (auto same = haveSameBits (expected, channel, actual, channel); ! same)
                return same << " in channel " << channel;

        return testing::AssertionSuccess();
    }

    // Testing for all bits zero makes -0.0f count as sound. A buffer without samples passes.
    testing::AssertionResult isSilent (const juce::AudioBuffer<float>& buffer, int channel)
    {
        const auto* samples = buffer.getReadPointer (channel);

        for (int n = 0; n < buffer.getNumSamples(); ++n)
            if (bitsOf (samples[n]) != 0)
                return testing::AssertionFailure() << "sample " << n << " is " << samples[n];

        return testing::AssertionSuccess();
    }
}
