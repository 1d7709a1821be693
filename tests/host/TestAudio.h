#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

/** Audio for checking that samples cross the plug-in untouched. */
namespace TestAudio
{
    /** Random samples, mostly within full scale, sprinkled with the values a
        careless meter could trip over or round: silence, overs, subnormals,
        the largest float, infinities and NaN. */
    juce::AudioBuffer<float> makeRandom (int numChannels, int numSamples, juce::Random&);

    /** Succeeds when both channels hold the same bit patterns, sample for sample. */
    testing::AssertionResult haveSameBits (const juce::AudioBuffer<float>& expected, int expectedChannel,
                                           const juce::AudioBuffer<float>& actual, int actualChannel);

    /** Succeeds when the buffers have the same channels, each holding the same
        bit patterns as its counterpart. */
    testing::AssertionResult haveSameBits (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual);

    /** Succeeds when every sample of the channel is +0.0. */
    testing::AssertionResult isSilent (const juce::AudioBuffer<float>&, int channel);
}
