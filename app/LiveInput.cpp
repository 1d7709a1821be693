#include "LiveInput.h"

#include "JackConnections.h"
#include "JackDeviceType.h"
#include "PipeWireInputDevice.h"
#include "PipeWireInputDeviceType.h"

#include <algorithm>
#include <iostream>

namespace
{
    // The processor's stereo input bus; the meter needs no output.
    constexpr int numInputChannels = 2, numOutputChannels = 0;

    constexpr int recoveryPeriodMs = 1000;

    // The client JACK's own tools and desktops call the sound card.
    constexpr auto jackSystemClient = "system";

    constexpr auto pipeWireTypeName = PipeWireInputDeviceType::typeName;

    std::unique_ptr<juce::XmlElement> makeSetup (const juce::String& typeName, const juce::String& inputName)
    {
        auto setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
        setup->setAttribute ("deviceType", typeName);
        setup->setAttribute ("audioInputDeviceName", inputName);
        return setup;
    }

    juce::String joined (const std::vector<std::string>& ports)
    {
        juce::StringArray names;

        for (const auto& port : ports)
            names.add (port);

        return names.joinIntoString (", ");
    }
}

LiveInput::LiveInput (TolvaringProcessor& processorToFeed, std::vector<std::string> sourcePortsToConnect, juce::String pipeWireSourceName)
    : processor (processorToFeed),
      sourcePorts (std::move (sourcePortsToConnect)),
      awaitedPipeWireSource (std::move (pipeWireSourceName))
{
    // Before any device opens, so that each JACK device's client is known.
    // The framework makes its own types only while the list is empty, so
    // they come first; PipeWire is added after them.
    JackDeviceType::install (deviceManager);
    auto pipeWireType = std::make_unique<PipeWireInputDeviceType>();
    pipeWire = pipeWireType.get();
    deviceManager.addAudioDeviceType (std::move (pipeWireType));

    player.setProcessor (&processor);
    deviceManager.addAudioCallback (&playerGuard);
    deviceManager.addChangeListener (this);
}

LiveInput::~LiveInput()
{
    stopTimer();
    deviceManager.removeChangeListener (this);
    deviceManager.removeAudioCallback (&playerGuard);
    deviceManager.closeAudioDevice();
    player.setProcessor (nullptr);
}

void LiveInput::start (const juce::XmlElement* savedSetup)
{
    if (awaitedPipeWireSource.isNotEmpty())
    {
        // Asked for on the command line: that source or nothing, never a
        // microphone in its place.
        pipeWire->scanForDevices();

        if (const auto source = pipeWire->findSource (awaitedPipeWireSource))
        {
            awaitedPipeWireSource.clear();
            open (pipeWireTypeName, source->name);
        }
    }
    else
    {
        const auto setup = chooseStartingSetup (savedSetup);
        deviceManager.initialise (numInputChannels, numOutputChannels, setup.get(), true);
    }

    updateStatus();
    startTimer (recoveryPeriodMs);
}

bool LiveInput::isMetering() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && device->isPlaying() && device->getActiveInputChannels().countNumberOfSetBits() > 0;
}

//==============================================================================
std::unique_ptr<juce::XmlElement> LiveInput::chooseStartingSetup (const juce::XmlElement* savedSetup)
{
    if (savedSetup != nullptr && deviceOfSetupIsThere (*savedSetup))
        return std::make_unique<juce::XmlElement> (*savedSetup);

    // JACK when a server answers, as a JACK user expects of a meter; then
    // what is playing on a PipeWire desktop; ALSA's default device last.
    const auto jackSources = findJackSources();

    if (! jackSources.isEmpty())
        return makeSetup (jackTypeName, chooseJackSource (jackSources));

    pipeWire->scanForDevices();

    if (pipeWire->isAnswering())
        return makeSetup (pipeWireTypeName, PipeWireGraph::whatIsPlayingName);

    return {};
}

bool LiveInput::deviceOfSetupIsThere (const juce::XmlElement& setup)
{
    auto* type = findType (setup.getStringAttribute ("deviceType"));

    if (type == nullptr)
        return false;

    type->scanForDevices();
    const auto inputName = setup.getStringAttribute ("audioInputDeviceName");

    if (inputName.isNotEmpty())
        return type->getDeviceNames (true).contains (inputName);

    return type->getDeviceNames (false).contains (setup.getStringAttribute ("audioOutputDeviceName"));
}

juce::AudioIODeviceType* LiveInput::findType (const juce::String& name)
{
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        if (type->getTypeName() == name)
            return type;

    return nullptr;
}

juce::StringArray LiveInput::findJackSources()
{
    auto* jack = findType (jackTypeName);

    if (jack == nullptr)
        return {};

    jack->scanForDevices();
    return jack->getDeviceNames (true);
}

juce::String LiveInput::chooseJackSource (const juce::StringArray& sources)
{
    if (sources.contains (jackSystemClient))
        return jackSystemClient;

    // PipeWire's JACK has no system client: each output is a client named as
    // the desktop names it, whose ports are that output's monitor.
    pipeWire->scanForDevices();

    if (const auto defaultOutput = pipeWire->getDefaultOutputDescription(); sources.contains (defaultOutput))
        return defaultOutput;

    return sources[0];
}

void LiveInput::open (const juce::String& typeName, const juce::String& inputName)
{
    connectedDevice = nullptr;
    deviceManager.closeAudioDevice();

    const auto setup = makeSetup (typeName, inputName);
    deviceManager.initialise (numInputChannels, numOutputChannels, setup.get(), false);
}

//==============================================================================
void LiveInput::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* device = deviceManager.getCurrentAudioDevice();

    if (device != nullptr && device != connectedDevice && device->isOpen())
    {
        lastOpenedType = device->getTypeName();

        if (device->getTypeName() == jackTypeName && ! sourcePorts.empty())
            connectSourcePorts (sourcePorts, true);
    }

    connectedDevice = device;
    updateStatus();
}

void LiveInput::timerCallback()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    const auto deviceIsOpen = device != nullptr && device->isOpen();

    if (! pendingSourcePorts.empty() && deviceIsOpen && device->getTypeName() == jackTypeName)
        connectSourcePorts (sourcePorts, false);

    if (awaitedPipeWireSource.isNotEmpty())
    {
        pipeWire->scanForDevices();

        if (const auto source = pipeWire->findSource (awaitedPipeWireSource))
        {
            awaitedPipeWireSource.clear();
            open (pipeWireTypeName, source->name);
        }
    }
    else if (! deviceIsOpen)
    {
        // The next device may well be made at the address of this one.
        connectedDevice = nullptr;

        if (deviceManager.getCurrentAudioDeviceType() == pipeWireTypeName)
        {
            reopenPipeWire();
        }
        else if (const auto sources = findJackSources(); ! sources.isEmpty())
        {
            reopenJack (sources);
        }
        else if (device != nullptr && device->getTypeName() != jackTypeName)
        {
            deviceManager.restartLastAudioDevice();
        }
    }

    updateStatus();
}

//==============================================================================
void LiveInput::connectSourcePorts (const std::vector<std::string>& ports, bool replaceExisting)
{
    pendingSourcePorts.clear();

    for (const auto& failure : JackConnections::connectSources (JackDeviceType::findClientOf (deviceManager), ports, replaceExisting))
    {
        if (std::find (pendingSourcePorts.begin(), pendingSourcePorts.end(), failure.port) == pendingSourcePorts.end())
            pendingSourcePorts.push_back (failure.port);

        if (std::find (reportedSourcePorts.begin(), reportedSourcePorts.end(), failure.port) == reportedSourcePorts.end())
        {
            reportedSourcePorts.push_back (failure.port);
            std::cerr << "tolvaring: " << failure.port << ": " << failure.reason << std::endl;
        }
    }
}

void LiveInput::reopenJack (const juce::StringArray& sources)
{
    if (deviceManager.getCurrentAudioDeviceType() != jackTypeName)
    {
        open (jackTypeName, chooseJackSource (sources));
        return;
    }

    // The device of a server that stopped is closed for good: a new one is
    // made from the same set-up, on the server that answers now.
    auto setup = deviceManager.getAudioDeviceSetup();
    deviceManager.closeAudioDevice();

    if (! sources.contains (setup.inputDeviceName))
        setup.inputDeviceName = chooseJackSource (sources);

    setup.outputDeviceName = {};
    deviceManager.setAudioDeviceSetup (setup, true);
}

void LiveInput::reopenPipeWire()
{
    // The chosen source, when the graph has it again; a new stream is made,
    // since PipeWire may have restarted since the last one.
    const auto sourceName = deviceManager.getAudioDeviceSetup().inputDeviceName;
    pipeWire->scanForDevices();

    if (pipeWire->isAnswering() && pipeWire->findSource (sourceName).has_value())
        open (pipeWireTypeName, sourceName);
}

//==============================================================================
juce::String LiveInput::ownJackClientName()
{
    // JACK names a second window's client Tolvaring-01, and so on.
    const auto client = JackDeviceType::findClientOf (deviceManager);
    return client.has_value() ? juce::String (client->name) : juce::String (JUCE_JACK_CLIENT_NAME);
}

juce::String LiveInput::describeState()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    const auto rate = device != nullptr ? juce::String (juce::roundToInt (device->getCurrentSampleRate())) + " Hz" : juce::String();
    const auto deviceIsOpen = device != nullptr && device->isOpen();
    const auto type = deviceManager.getCurrentAudioDeviceType();

    if (awaitedPipeWireSource.isNotEmpty())
        return "Waiting for " + awaitedPipeWireSource
            + (pipeWire->isAnswering() ? ": PipeWire has no such source." : ": PipeWire does not answer.")
            + " Metering starts when it appears, or choose a source in Audio settings.";

    if (isMetering())
    {
        if (device->getTypeName() == jackTypeName)
            return "Metering JACK at " + rate + ": whatever is connected to " + ownJackClientName() + ":in_1 and in_2";

        if (device->getTypeName() == pipeWireTypeName)
            return "Metering PipeWire at " + rate + ": " + device->getName();

        return "Metering " + device->getTypeName() + ": " + device->getName() + ", " + rate;
    }

    if (deviceIsOpen && device->getTypeName() == jackTypeName)
    {
        // Ports named on the command line that no client offers yet are
        // waited for, not a sign that the server has gone.
        if (! pendingSourcePorts.empty())
            return "Waiting for " + joined (pendingSourcePorts) + ": not on the JACK server yet. Metering starts when "
                + (pendingSourcePorts.size() == 1 ? "it appears." : "they appear.");

        return "No input is connected: connect a source to " + ownJackClientName() + "'s inputs, or choose one in Audio settings.";
    }

    if (type == pipeWireTypeName && lastOpenedType == pipeWireTypeName)
    {
        if (! pipeWire->isAnswering())
            return "The input is gone: PipeWire stopped. Metering resumes when it is back.";

        return "The input is gone: " + deviceManager.getAudioDeviceSetup().inputDeviceName
            + " is not there any more. Metering resumes when it is back, or choose another in Audio settings.";
    }

    if (lastOpenedType == jackTypeName)
        return "The input is gone: the JACK server stopped. Metering resumes when it is back.";

    if (lastOpenedType.isNotEmpty())
        return "The input is gone. Metering resumes when the device is back, or choose another in Audio settings.";

    return "No audio input: neither a JACK server nor PipeWire answers, and no capture device was found.";
}

void LiveInput::updateStatus()
{
    const auto metering = isMetering();
    const auto newStatus = describeState();

    // No audio thread calls the processor while nothing is metered, so the
    // values it last published would stay on the screen.
    if (! metering)
        processor.publishSilence();

    if (newStatus == status)
        return;

    // Each change is also one line on standard error, for a terminal or a
    // desktop's log.
    status = newStatus;
    std::cerr << "tolvaring: " << status << std::endl;

    sendChangeMessage();
}
