#include "LiveInput.h"

#include "JackConnections.h"
#include "JackDeviceType.h"

#include <algorithm>
#include <iostream>

namespace
{
    // The processor's stereo input bus; the meter needs no output.
    constexpr int numInputChannels = 2, numOutputChannels = 0;

    constexpr int recoveryPeriodMs = 1000;

    // The client JACK's own tools and desktops call the sound card.
    constexpr auto jackSystemClient = "system";
}

LiveInput::LiveInput (TolvaringProcessor& processorToFeed, std::vector<std::string> sourcePortsToConnect)
    : processor (processorToFeed),
      sourcePorts (std::move (sourcePortsToConnect))
{
    // Before any device opens, so that each JACK device's client is known.
    JackDeviceType::install (deviceManager);

    player.setProcessor (&processor);
    deviceManager.addAudioCallback (&player);
    deviceManager.addChangeListener (this);
}

LiveInput::~LiveInput()
{
    stopTimer();
    deviceManager.removeChangeListener (this);
    deviceManager.removeAudioCallback (&player);
    deviceManager.closeAudioDevice();
    player.setProcessor (nullptr);
}

void LiveInput::start (const juce::XmlElement* savedSetup)
{
    std::unique_ptr<juce::XmlElement> jackSetup;

    // JACK when a server answers, as a JACK user expects of a meter, unless
    // the user chose a device that still opens.
    if (savedSetup == nullptr)
    {
        deviceManager.getAvailableDeviceTypes();
        const auto sources = findJackSources();

        if (! sources.isEmpty())
        {
            jackSetup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
            jackSetup->setAttribute ("deviceType", jackTypeName);
            jackSetup->setAttribute ("audioInputDeviceName", sources.contains (jackSystemClient) ? juce::String (jackSystemClient) : sources[0]);
            savedSetup = jackSetup.get();
        }
    }

    deviceManager.initialise (numInputChannels, numOutputChannels, savedSetup, true);
    updateStatus();
    startTimer (recoveryPeriodMs);
}

bool LiveInput::isMetering() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && device->isPlaying() && device->getActiveInputChannels().countNumberOfSetBits() > 0;
}

//==============================================================================
void LiveInput::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* device = deviceManager.getCurrentAudioDevice();

    if (device != nullptr && device != connectedDevice && device->isOpen() && device->getTypeName() == jackTypeName && ! sourcePorts.empty())
        connectSourcePorts (sourcePorts, true);

    connectedDevice = device;
    updateStatus();
}

void LiveInput::timerCallback()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    const auto deviceIsOpen = device != nullptr && device->isOpen();

    if (! pendingSourcePorts.empty() && deviceIsOpen && device->getTypeName() == jackTypeName)
        connectSourcePorts (sourcePorts, false);

    if (! deviceIsOpen)
    {
        // The next device may well be made at the address of this one.
        connectedDevice = nullptr;

        const auto sources = findJackSources();

        if (! sources.isEmpty())
            reopenJack (sources);
        else if (device != nullptr && device->getTypeName() != jackTypeName)
            deviceManager.restartLastAudioDevice();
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

//==============================================================================
juce::AudioIODeviceType* LiveInput::findJack()
{
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        if (type->getTypeName() == jackTypeName)
            return type;

    return nullptr;
}

juce::StringArray LiveInput::findJackSources()
{
    auto* jack = findJack();

    if (jack == nullptr)
        return {};

    jack->scanForDevices();
    return jack->getDeviceNames (true);
}

void LiveInput::reopenJack (const juce::StringArray& sources)
{
    if (deviceManager.getCurrentAudioDeviceType() != jackTypeName)
    {
        deviceManager.closeAudioDevice();
        deviceManager.setCurrentAudioDeviceType (jackTypeName, true);
        return;
    }

    // The device of a server that stopped is closed for good: a new one is
    // made from the same set-up, on the server that answers now.
    auto setup = deviceManager.getAudioDeviceSetup();
    deviceManager.closeAudioDevice();

    if (! sources.contains (setup.inputDeviceName))
        setup.inputDeviceName = sources.contains (jackSystemClient) ? juce::String (jackSystemClient) : sources[0];

    setup.outputDeviceName = {};
    deviceManager.setAudioDeviceSetup (setup, true);
}

void LiveInput::updateStatus()
{
    juce::String newStatus;
    auto* device = deviceManager.getCurrentAudioDevice();

    if (isMetering())
    {
        hadInput = true;
        lastInputType = device->getTypeName();
        const auto rate = juce::String (juce::roundToInt (device->getCurrentSampleRate())) + " Hz";

        // JACK's device is named after the client its inputs were first
        // connected to, which --connect or a patchbay may since have changed.
        if (device->getTypeName() == jackTypeName)
            newStatus << "Metering JACK at " << rate << ": whatever is connected to Tolvaring:in_1 and in_2";
        else
            newStatus << "Metering " << device->getTypeName() << ": " << device->getName() << ", " << rate;
    }
    else if (hadInput && lastInputType == jackTypeName)
    {
        newStatus = "The input is gone: the JACK server stopped. Metering resumes when it is back.";
    }
    else if (hadInput)
    {
        newStatus = "The input is gone. Metering resumes when the device is back, or choose another in Audio settings.";
    }
    else if (device != nullptr && device->isOpen())
    {
        newStatus = "No input is connected: connect a source to Tolvaring's inputs, or choose one in Audio settings.";
    }
    else
    {
        newStatus = "No audio input: no JACK server answers and no capture device was found.";
    }

    if (! isMetering())
        publishSilence();

    if (newStatus == status)
        return;

    status = newStatus;

    if (! isMetering())
        std::cerr << "tolvaring: " << status << std::endl;

    sendChangeMessage();
}

void LiveInput::publishSilence()
{
    // No audio thread calls the processor while nothing is metered, so the
    // values it last published would stay on the screen: a silent window's
    // values replace them, in the processor's own order.
    processor.peakLevel = 0.0f;
    processor.lowShare = 0.33f;
    processor.midShare = 0.33f;
    processor.highShare = 0.33f;
}
