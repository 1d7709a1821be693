/*
 * Generates a stereo sine on its own thread and pushes it through the hosted plug-in block by
 * block, paced by the clock. The constructor works out the phase step from the host's sample rate,
 * so that rate must be set before a feeder is built.
 */
#include "SineFeeder.h"

#include <cmath>

namespace
{
    constexpr int numChannels = 2;
    constexpr int stopTimeoutMs = 2000;
}

//==============================================================================
SineFeeder::SineFeeder (HostedTolvaring& hostToFeed, double frequencyHz, float sineAmplitude)
    : juce::Thread ("Tolvaring audio"),
      host (hostToFeed),
      phaseStep (juce::MathConstants<double>::twoPi * frequencyHz / hostToFeed.getInstance().getSampleRate()),
      amplitude (sineAmplitude)
{
}

SineFeeder::~SineFeeder()
{
    // run() uses this object's members, so the thread has to be over before they are destroyed.
    stop();
}

void SineFeeder::start()
{
    startThread (juce::Thread::Priority::high);
}

void SineFeeder::stop()
{
    stopThread (stopTimeoutMs);
}

void SineFeeder::run()
{
    const auto blockSize = host.getInstance().getBlockSize();
    const auto blockDurationMs = 1000.0 * blockSize / host.getInstance().getSampleRate();

    juce::AudioBuffer<float> block (numChannels, blockSize);
    double phase = 0.0;
    auto nextBlockDueMs = juce::Time::getMillisecondCounterHiRes();

    while (! threadShouldExit())
    {
        for (int n = 0; n < blockSize; ++n)
        {
            const auto sample = amplitude * static_cast<float> (std::sin (phase));
            // The phase carries on from block to block, so the wave has no jump at their borders.
            phase = std::fmod (phase + phaseStep, juce::MathConstants<double>::twoPi);

            for (int channel = 0; channel < numChannels; ++channel)
                block.setSample (channel, n, sample);
        }

        host.process (block);

        // Keeps to the clock rather than sleeping a fixed time, so a late block
        // is made up for by a shorter wait before the next one.
        nextBlockDueMs += blockDurationMs;
        const auto waitMs = nextBlockDueMs - juce::Time::getMillisecondCounterHiRes();

        // The fraction cut off here is not lost: nextBlockDueMs keeps it for the next wait.
        if (waitMs > 0.0)
            wait (static_cast<int> (waitMs));
    }
}
