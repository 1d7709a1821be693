#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <jack/jack.h>

#include <semaphore.h>

#include <atomic>
#include <string>
#include <vector>

//==============================================================================
/**
    A JACK client of the application's own as an audio device: two inputs,
    in_1 and in_2, and no output, fed by the source client's outputs or by
    the ports a user named.

    It owns its client, so it knows the name JACK gave it (a second window is
    "Tolvaring-01"), and JACK tells it everything else: a port that appears
    (a named port it was waiting for is connected at once), a connection made
    or undone, a new block size or rate, and the server's end. Nothing is
    looked at again on a timer.

    The process callback runs on JACK's real-time thread and hands the inputs'
    buffers to the device's callback there, without allocation or lock; JACK's
    other callbacks only take note and pass the news on to the message thread,
    where the listener hears of it and ports are connected.
*/
class JackInputDevice : public juce::AudioIODevice,
                        private juce::AsyncUpdater
{
public:
    /** Told on the message thread when the device's connections, rate or
        server change. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void jackDeviceChanged() = 0;
    };

    /** A device fed by the source client's outputs, or, when sourcePorts
        names any, by those ports: the first to in_1, the second to in_2, and
        so on in turn; a single port to both. */
    JackInputDevice (const juce::String& sourceClient, std::vector<std::string> sourcePorts, Listener&);
    ~JackInputDevice() override;

    //==============================================================================
    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return { "in_1", "in_2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { getCurrentSampleRate() }; }
    juce::Array<int> getAvailableBufferSizes() override { return { getCurrentBufferSizeSamples() }; }
    int getDefaultBufferSize() override { return getCurrentBufferSizeSamples(); }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return client != nullptr && ! serverGone.load(); }

    void start (juce::AudioIODeviceCallback*) override;
    void stop() override;
    bool isPlaying() override { return callback.load() != nullptr; }

    juce::String getLastError() override { return lastError; }

    int getCurrentBufferSizeSamples() override { return static_cast<int> (blockSize.load()); }
    double getCurrentSampleRate() override { return static_cast<double> (sampleRate.load()); }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    //==============================================================================
    /** The name JACK gave the client, which may differ from the one asked for. */
    juce::String getClientName() const { return clientName; }

    /** The named ports that are not connected: not on the server yet. */
    const std::vector<std::string>& getAwaitedPorts() const noexcept { return awaitedPorts; }

    /** How many cycles JACK has run the client for: the count moves on while
        the server runs it. */
    juce::uint32 getNumCycles() const noexcept { return numCycles.load (std::memory_order_relaxed); }

    /** Keeps libjack's own messages (a server that does not answer, each time
        a client is tried) off standard error. */
    static void silenceLibraryMessages();

    /** The name the client asks JACK for. */
    static constexpr auto requestedClientName = "Tolvaring";

private:
    //==============================================================================
    void tellMessageThread();
    void handleAsyncUpdate() override;
    void connectSources();
    void connect (const std::string& source, std::initializer_list<jack_port_t*> inputs);
    void updateActiveInputs();
    void process (jack_nframes_t numFrames);
    void leaveCallbackForStop();

    //==============================================================================
    const juce::String sourceClient;
    const std::vector<std::string> sourcePorts;
    Listener& listener;

    jack_client_t* client = nullptr;
    jack_port_t* inputs[2] {};
    juce::String clientName, lastError;
    juce::BigInteger activeInputs;
    std::vector<std::string> awaitedPorts, reportedPorts;

    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
    std::atomic<jack_nframes_t> blockSize { 0 }, sampleRate { 0 };
    std::atomic<bool> serverGone { false };
    std::atomic<juce::uint32> numCycles { 0 };
    jack_nframes_t startedRate = 0;

    // The active inputs when the callback started, one bit each; read on the
    // real-time thread, written only while no callback runs.
    int startedInputs = 0;

    // A stop waits on this for the real-time thread to leave the callback it
    // may be in: the thread posts it when it finds a stop waiting.
    std::atomic<bool> insideCallback { false }, stopWaiting { false };
    sem_t callbackLeft;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackInputDevice)
};

//==============================================================================
/**
    JACK among the application's audio device types: its devices are the
    clients on the server with outputs to meter, each a JackInputDevice.
*/
class JackInputDeviceType : public juce::AudioIODeviceType
{
public:
    JackInputDeviceType (std::vector<std::string> sourcePortsToConnect, JackInputDevice::Listener&);

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override { return wantInputNames ? clients : juce::StringArray(); }
    int getDefaultDeviceIndex (bool forInput) const override { return forInput ? 0 : -1; }
    int getIndexOfDevice (juce::AudioIODevice*, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    static constexpr auto typeName = "JACK";

private:
    const std::vector<std::string> sourcePorts;
    JackInputDevice::Listener& listener;
    juce::StringArray clients;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackInputDeviceType)
};
