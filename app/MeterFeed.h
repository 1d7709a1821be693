#pragma once

#include "PluginProcessor.h"

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/**
    Hands each block a device delivers straight to the meter's processor: the
    device's own channel pointers, whatever the block's length, with neither a
    copy nor an allocation. The processor only reads its input, and the
    application plays nothing.

    The feed is the only writer of what the meter publishes. When its device
    stops, the device has left its last callback, and the feed publishes a
    meter that hears nothing, so the last level heard does not stay on the
    screen.
*/
class MeterFeed : public juce::AudioIODeviceCallback
{
public:
    /** Feeds the processor; onDeviceError is called on the device's thread when
        the device reports an error, and must return at once. */
    MeterFeed (TolvaringProcessor& processorToFeed, std::function<void()> onDeviceError)
        : processor (processorToFeed), deviceFailed (std::move (onDeviceError))
    {
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String&) override { deviceFailed(); }

private:
    TolvaringProcessor& processor;
    std::function<void()> deviceFailed;

    // The processor takes MIDI it never reads: one empty buffer for every block.
    juce::MidiBuffer noMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterFeed)
};
