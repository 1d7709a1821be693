#pragma once

#include "PipeWireSession.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

struct pw_stream;

//==============================================================================
/**
    One PipeWire source as an audio device: a capture stream of two channels
    at the graph's rate on the application's PipeWire session, linked by the
    session manager to the source (what is playing follows the default output
    as the user switches it).

    The device stops being open when the source goes (the application stops,
    the interface is unplugged) or PipeWire stops; it never moves to another
    source by itself, so the meter never shows something the user did not
    choose.

    The stream's process callback runs on PipeWire's real-time thread and
    hands each block to the device's callback there, without allocation or
    lock. The stream is made, started and ended on the message thread with the
    session's loop locked; its news comes on the loop's thread.
*/
class PipeWireInputDevice : public juce::AudioIODevice
{
public:
    PipeWireInputDevice (PipeWireSession&, const PipeWireSource&);
    ~PipeWireInputDevice() override;

    //==============================================================================
    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return { "Left", "Right" }; }
    juce::Array<double> getAvailableSampleRates() override { return { static_cast<double> (sampleRate) }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override;

    void start (juce::AudioIODeviceCallback*) override;
    void stop() override;
    bool isPlaying() override { return callback.load() != nullptr; }

    juce::String getLastError() override;

    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    //==============================================================================
    const PipeWireSource& getSource() const noexcept { return source; }

    // What PipeWire calls the stream, and the block size the device announces
    // (PipeWire's default quantum at 48 kHz); the blocks it delivers may be of
    // any length.
    static constexpr auto streamName = "Tolvaring";
    static constexpr int blockSize = 1024;

private:
    //==============================================================================
    struct Hooks;

    void process();
    void streamStateChanged (int newState, const char* error);
    void waitForTheRealTimeThread();

    //==============================================================================
    PipeWireSession& session;
    const PipeWireSource source;
    int sampleRate;

    pw_stream* stream = nullptr;
    std::unique_ptr<Hooks> hooks;

    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };

    // Set on the loop's thread when the stream fails or its link goes.
    std::atomic<bool> lost { false };

    // Set on the real-time thread once it has passed a stop.
    std::atomic<bool> realTimeThreadPassed { false };

    // Under the session's loop lock.
    juce::String streamError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PipeWireInputDevice)
};
