#include "MeterFeed.h"

namespace
{
    // The processor's stereo input; a mono device feeds both sides.
    constexpr int numMeteredChannels = 2;
}

void MeterFeed::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const auto sampleRate = device->getCurrentSampleRate();
    const auto blockSize = device->getCurrentBufferSizeSamples();

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

void MeterFeed::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                  float* const* outputChannelData, int numOutputChannels,
                                                  int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // A device may hand over fewer channels than it has, or leave a gap.
    auto numChannels = 0;

    while (numChannels < juce::jmin (numInputChannels, numMeteredChannels) && inputChannelData[numChannels] != nullptr)
        ++numChannels;

    // The processor reads the buffer and never writes it, so the device's
    // input is handed over as it is.
    juce::AudioBuffer<float> input (const_cast<float* const*> (inputChannelData), numChannels, juce::jmax (0, numSamples));
    processor.processBlock (input, noMidi);

    for (int channel = 0; channel < numOutputChannels; ++channel)
        if (outputChannelData[channel] != nullptr)
            juce::FloatVectorOperations::clear (outputChannelData[channel], numSamples);
}

void MeterFeed::audioDeviceStopped()
{
    processor.publishSilence();
}
