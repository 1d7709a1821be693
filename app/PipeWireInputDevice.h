#pragma once

#include "PipeWireGraph.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct pw_registry;
struct spa_hook;

//==============================================================================
/**
    One PipeWire source as an audio device: a capture stream of two channels
    at the graph's rate, linked by the session manager to the source (what is
    playing follows the default output as the user switches it).

    The device stops being open when the source goes (the application stops,
    the interface is unplugged) or PipeWire stops; it never moves to another
    source by itself, so the meter never shows something the user did not
    choose.

    The stream's process callback runs on PipeWire's real-time thread and
    hands each block to the device's callback there, without allocation or
    lock; the rest runs on the message thread, and PipeWire's own events on a
    thread of the device's.
*/
class PipeWireInputDevice : public juce::AudioIODevice
{
public:
    PipeWireInputDevice (const PipeWireSource&, int graphSampleRate);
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

    juce::String getLastError() override { return lastError; }

    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    //==============================================================================
    const PipeWireSource& getSource() const noexcept { return source; }

    /** Whether the device was open and its source or PipeWire has gone since. */
    bool hasLostItsSource() const noexcept { return lost.load(); }

    // What PipeWire calls the stream, and the block the meter is told to expect
    // (PipeWire's default quantum at 48 kHz); longer ones come in pieces.
    static constexpr auto streamName = "Tolvaring";
    static constexpr int blockSize = 1024;

private:
    //==============================================================================
    struct Listeners;

    void process();
    void streamStateChanged (int newState, const char* error);
    void nodeAppeared (juce::uint32 id, const char* nodeName);
    void nodeRemoved (juce::uint32 id);
    void loseSource();

    //==============================================================================
    const PipeWireSource source;
    const int sampleRate;

    pw_thread_loop* threadLoop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    std::unique_ptr<Listeners> listeners;

    // The source's node while the graph has it, watched so that its going is
    // seen even where the session manager leaves the stream as it was.
    juce::uint32 sourceNodeId;

    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
    std::atomic<bool> insideCallback { false }, streaming { false }, lost { false };
    bool opened = false;
    juce::String lastError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PipeWireInputDevice)
};
