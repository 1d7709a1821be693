#include "JackInputDevice.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>

namespace
{
    constexpr int numInputs = 2;

    // A stop waits this long at most for a cycle to end: a server that stops
    // in the middle of one never ends it.
    constexpr int longestCycleWaitMs = 1000;

    struct PortNames
    {
        explicit PortNames (const char** namesToOwn) : names (namesToOwn) {}
        ~PortNames() { jack_free (names); }

        std::vector<std::string> toVector() const
        {
            std::vector<std::string> result;

            for (auto** name = names; name != nullptr && *name != nullptr; ++name)
                result.emplace_back (*name);

            return result;
        }

        const char** names;
    };

    /** The client a port belongs to: its full name less its short one, since a
        client's name may itself hold a colon. */
    std::string clientOfPort (jack_client_t* client, const std::string& portName)
    {
        if (auto* port = jack_port_by_name (client, portName.c_str()))
            if (const auto* shortName = jack_port_short_name (port))
                if (const auto shortLength = std::strlen (shortName); portName.size() > shortLength)
                    return portName.substr (0, portName.size() - shortLength - 1);

        return {};
    }

    /** Whether another client of this name has ports: PipeWire's JACK library
        gives a second client the name the first has, where JACK's server
        renames it, and ports of the same names would be confused. */
    bool nameIsTaken (jack_client_t* client)
    {
        const auto ownPorts = "^" + std::string (jack_get_client_name (client)) + ":";
        return ! PortNames (jack_get_ports (client, ownPorts.c_str(), nullptr, 0)).toVector().empty();
    }

    /** A client whose ports are its own to name: the name asked for, or that
        name numbered as JACK's server numbers a second one. */
    jack_client_t* openClientOfItsOwnName (const std::string& name)
    {
        constexpr int mostNumbers = 99;

        for (int number = 0; number <= mostNumbers; ++number)
        {
            auto numbered = name;

            if (number > 0)
                numbered += (number < 10 ? "-0" : "-") + std::to_string (number);

            auto* client = jack_client_open (numbered.c_str(), JackNoStartServer, nullptr);

            if (client == nullptr || ! nameIsTaken (client))
                return client;

            jack_client_close (client);
        }

        return nullptr;
    }

    std::vector<std::string> audioOutputsOf (jack_client_t* client, const std::string& owner)
    {
        std::vector<std::string> ports;

        for (const auto& port : PortNames (jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)).toVector())
            if (owner.empty() || clientOfPort (client, port) == owner)
                ports.push_back (port);

        return ports;
    }
}

//==============================================================================
void JackInputDevice::silenceLibraryMessages()
{
    jack_set_error_function ([] (const char*) {});
    jack_set_info_function ([] (const char*) {});
}

JackInputDevice::JackInputDevice (const juce::String& sourceClientName, std::vector<std::string> sourcePortsToConnect, Listener& listenerToTell)
    : AudioIODevice (sourceClientName, JackInputDeviceType::typeName),
      sourceClient (sourceClientName),
      sourcePorts (std::move (sourcePortsToConnect)),
      listener (listenerToTell)
{
    sem_init (&callbackLeft, 0, 0);
}

JackInputDevice::~JackInputDevice()
{
    close();
    cancelPendingUpdate();
    sem_destroy (&callbackLeft);
}

//==============================================================================
juce::String JackInputDevice::open (const juce::BigInteger&, const juce::BigInteger&, double, int)
{
    close();

    client = openClientOfItsOwnName (requestedClientName);

    if (client == nullptr)
        return lastError = "No JACK server answers";

    clientName = juce::String::fromUTF8 (jack_get_client_name (client));
    serverGone = false;
    blockSize = jack_get_buffer_size (client);
    sampleRate = jack_get_sample_rate (client);

    for (int i = 0; i < numInputs; ++i)
        inputs[i] = jack_port_register (client, ("in_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

    jack_set_process_callback (
        client, [] (jack_nframes_t numFrames, void* device) {
            static_cast<JackInputDevice*> (device)->process (numFrames);
            return 0;
        },
        this);

    jack_set_buffer_size_callback (
        client, [] (jack_nframes_t numFrames, void* device) {
            static_cast<JackInputDevice*> (device)->blockSize = numFrames;
            return 0;
        },
        this);

    jack_set_sample_rate_callback (
        client, [] (jack_nframes_t rate, void* device) {
            static_cast<JackInputDevice*> (device)->sampleRate = rate;
            static_cast<JackInputDevice*> (device)->tellMessageThread();
            return 0;
        },
        this);

    // JACK forbids calls on the server from its callbacks: the news is taken
    // to the message thread.
    jack_set_port_registration_callback (
        client, [] (jack_port_id_t, int, void* device) { static_cast<JackInputDevice*> (device)->tellMessageThread(); }, this);
    jack_set_port_connect_callback (
        client, [] (jack_port_id_t, jack_port_id_t, int, void* device) { static_cast<JackInputDevice*> (device)->tellMessageThread(); }, this);
    jack_on_info_shutdown (
        client, [] (jack_status_t, const char*, void* device) {
            static_cast<JackInputDevice*> (device)->serverGone = true;
            static_cast<JackInputDevice*> (device)->tellMessageThread();
        },
        this);

    if (inputs[0] == nullptr || inputs[1] == nullptr || jack_activate (client) != 0)
    {
        close();
        return lastError = "The JACK server did not take Tolvaring's client";
    }

    lastError.clear();
    connectSources();
    updateActiveInputs();
    return {};
}

void JackInputDevice::close()
{
    stop();

    if (client == nullptr)
        return;

    // Closing deactivates first: no callback of this client runs after it.
    jack_client_close (client);
    client = nullptr;
    inputs[0] = inputs[1] = nullptr;
    activeInputs.clear();
    awaitedPorts.clear();
}

//==============================================================================
void JackInputDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (client == nullptr || newCallback == nullptr || newCallback == callback.load())
        return;

    stop();
    newCallback->audioDeviceAboutToStart (this);
    startedRate = sampleRate.load();
    startedInputs = activeInputs.toInteger();
    callback = newCallback;
}

void JackInputDevice::stop()
{
    auto* oldCallback = callback.exchange (nullptr);

    if (oldCallback == nullptr)
        return;

    leaveCallbackForStop();
    oldCallback->audioDeviceStopped();
}

void JackInputDevice::leaveCallbackForStop()
{
    // Either the real-time thread, in a cycle now, read the old callback and
    // posts once it has left it, or it reads none from here on.
    stopWaiting = true;

    if (! insideCallback.load() && stopWaiting.exchange (false))
        return;

    timespec deadline {};
    clock_gettime (CLOCK_REALTIME, &deadline);
    deadline.tv_sec += longestCycleWaitMs / 1000;

    while (sem_timedwait (&callbackLeft, &deadline) != 0 && errno == EINTR)
    {
    }

    stopWaiting = false;
}

void JackInputDevice::process (jack_nframes_t numFrames)
{
    numCycles.fetch_add (1, std::memory_order_relaxed);
    insideCallback = true;

    if (auto* current = callback.load())
    {
        // The callback is handed the active (connected) inputs as they were
        // when it started, as the device manager expects.
        const float* channels[numInputs];
        int numChannels = 0;

        for (int i = 0; i < numInputs; ++i)
            if ((startedInputs & (1 << i)) != 0)
                channels[numChannels++] = static_cast<const float*> (jack_port_get_buffer (inputs[i], numFrames));

        float* noOutputs[1] = { nullptr };
        current->audioDeviceIOCallbackWithContext (channels, numChannels, noOutputs, 0, static_cast<int> (numFrames), {});
    }

    insideCallback = false;

    if (stopWaiting.exchange (false))
        sem_post (&callbackLeft);
}

//==============================================================================
void JackInputDevice::tellMessageThread()
{
    // Closing a client whose server has gone cancels libjack's thread, which
    // may be here: cancelled in the middle of posting a message, it would
    // unwind through the framework's code and end the program.
    int previousState = 0;
    pthread_setcancelstate (PTHREAD_CANCEL_DISABLE, &previousState);
    triggerAsyncUpdate();
    pthread_setcancelstate (previousState, nullptr);
}

void JackInputDevice::handleAsyncUpdate()
{
    if (client != nullptr && ! serverGone.load())
    {
        if (! awaitedPorts.empty())
            connectSources();

        updateActiveInputs();

        // Filters designed for the old rate would measure the new one wrongly,
        // and the callback was told how many inputs it gets.
        if (auto* current = callback.load();
            current != nullptr && (sampleRate.load() != startedRate || activeInputs.toInteger() != startedInputs))
        {
            stop();
            start (current);
        }
    }

    listener.jackDeviceChanged();
}

void JackInputDevice::connectSources()
{
    if (sourcePorts.empty())
    {
        const auto outputs = audioOutputsOf (client, sourceClient.toStdString());

        for (size_t i = 0; i < outputs.size() && i < numInputs; ++i)
            connect (outputs[i], outputs.size() == 1 ? std::initializer_list<jack_port_t*> { inputs[0], inputs[1] } : std::initializer_list<jack_port_t*> { inputs[i] });

        return;
    }

    awaitedPorts.clear();

    for (size_t i = 0; i < sourcePorts.size(); ++i)
    {
        const auto& source = sourcePorts[i];

        if (jack_port_by_name (client, source.c_str()) == nullptr)
        {
            awaitedPorts.push_back (source);

            if (std::find (reportedPorts.begin(), reportedPorts.end(), source) == reportedPorts.end())
            {
                reportedPorts.push_back (source);
                std::cerr << "tolvaring: " << source << ": no such JACK port" << std::endl;
            }

            continue;
        }

        if (sourcePorts.size() == 1)
            connect (source, { inputs[0], inputs[1] });
        else
            connect (source, { inputs[i % numInputs] });
    }
}

void JackInputDevice::connect (const std::string& source, std::initializer_list<jack_port_t*> inputsToFeed)
{
    for (auto* input : inputsToFeed)
    {
        const auto result = jack_connect (client, source.c_str(), jack_port_name (input));

        if (result != 0 && result != EEXIST)
            std::cerr << "tolvaring: " << source << ": cannot be connected to " << jack_port_name (input) << std::endl;
    }
}

void JackInputDevice::updateActiveInputs()
{
    activeInputs.clear();

    for (int i = 0; i < numInputs; ++i)
        if (inputs[i] != nullptr && jack_port_connected (inputs[i]) > 0)
            activeInputs.setBit (i);
}

//==============================================================================
JackInputDeviceType::JackInputDeviceType (std::vector<std::string> sourcePortsToConnect, JackInputDevice::Listener& listenerToTell)
    : AudioIODeviceType (typeName),
      sourcePorts (std::move (sourcePortsToConnect)),
      listener (listenerToTell)
{
}

void JackInputDeviceType::scanForDevices()
{
    clients.clear();

    // A short client of its own looks at the server, as jack_lsp does.
    std::unique_ptr<jack_client_t, int (*) (jack_client_t*)> looker (jack_client_open ("tolvaring-scan", JackNoStartServer, nullptr), jack_client_close);

    if (looker == nullptr)
        return;

    for (const auto& port : audioOutputsOf (looker.get(), {}))
        clients.addIfNotAlreadyThere (juce::String::fromUTF8 (clientOfPort (looker.get(), port).c_str()));
}

int JackInputDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    return device != nullptr && asInput ? clients.indexOf (device->getName()) : -1;
}

juce::AudioIODevice* JackInputDeviceType::createDevice (const juce::String&, const juce::String& inputDeviceName)
{
    return inputDeviceName.isNotEmpty() ? new JackInputDevice (inputDeviceName, sourcePorts, listener) : nullptr;
}
