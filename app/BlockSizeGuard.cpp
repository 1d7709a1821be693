/*
 * Stands between an audio device and another callback, recording the block size at the start and
 * cutting longer blocks to it. The audio callback relies on that record, so
 * audioDeviceAboutToStart has to come first.
 */
#include "BlockSizeGuard.h"

void BlockSizeGuard::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    announcedBlockSize = device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
    guarded.audioDeviceAboutToStart (device);
}

void BlockSizeGuard::audioDeviceStopped()
{
    guarded.audioDeviceStopped();
}

void BlockSizeGuard::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                       float* const* outputChannelData, int numOutputChannels,
                                                       int numSamples, const juce::AudioIODeviceCallbackContext& context)
{
    // The piece arrays hold maximumChannels pointers, so this limit also keeps the indexes below
    // within them.
    numInputChannels = juce::jmin (numInputChannels, maximumChannels);
    numOutputChannels = juce::jmin (numOutputChannels, maximumChannels);

    // Without a known size the block goes on whole; a step of 0 would keep the loop below from
    // ever ending.
    if (announcedBlockSize <= 0 || numSamples <= announcedBlockSize)
    {
        guarded.audioDeviceIOCallbackWithContext (inputChannelData, numInputChannels, outputChannelData, numOutputChannels, numSamples, context);
        return;
    }

    // With 256 announced and 600 samples, the pieces start at 0, 256 and 512 and hold 256, 256 and
    // 88 samples.
    for (int start = 0; start < numSamples; start += announcedBlockSize)
    {
        // A null channel stays null, since adding an offset would make it look like a real buffer.
        for (int i = 0; i < numInputChannels; ++i)
            inputPieces[static_cast<size_t> (i)] = inputChannelData[i] != nullptr ? inputChannelData[i] + start : nullptr;

        for (int i = 0; i < numOutputChannels; ++i)
            outputPieces[static_cast<size_t> (i)] = outputChannelData[i] != nullptr ? outputChannelData[i] + start : nullptr;

        guarded.audioDeviceIOCallbackWithContext (inputPieces.data(), numInputChannels, outputPieces.data(), numOutputChannels,
                                                  juce::jmin (announcedBlockSize, numSamples - start), context);
    }
}
