#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>

//==============================================================================
/**
    Passes a device's audio on to another callback in blocks no longer than
    the block size the device announced when it started.

    JUCE's JACK device registers no buffer-size callback, so on PipeWire's
    JACK, whose graph changes its block size while clients run (short sounds
    at low latency come and go), blocks longer than the announced size reach
    the callback; AudioProcessorPlayer sized its buffers for the announced
    size and would write past them. Longer blocks are handed on in pieces, in
    order, from the audio thread, without allocation.
*/
class BlockSizeGuard : public juce::AudioIODeviceCallback
{
public:
    explicit BlockSizeGuard (juce::AudioIODeviceCallback& callbackToGuard) : guarded (callbackToGuard) {}

    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& message) override { guarded.audioDeviceError (message); }

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override;

    /** More channels than this are not handed on. */
    static constexpr int maximumChannels = 64;

private:
    juce::AudioIODeviceCallback& guarded;
    int announcedBlockSize = 0;
    std::array<const float*, maximumChannels> inputPieces {};
    std::array<float*, maximumChannels> outputPieces {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlockSizeGuard)
};
