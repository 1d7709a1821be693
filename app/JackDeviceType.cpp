#include "JackDeviceType.h"

#include <algorithm>

namespace
{
    // The name JUCE's device asks JACK for, which JACK keeps or makes unique.
    constexpr auto requestedClientName = JUCE_JACK_CLIENT_NAME;

    constexpr auto jackTypeName = "JACK";

    // Another window opening its client at the very same moment is rare, and
    // two of them keep clashing only while they retry in step: a pause of a
    // random length sets them apart.
    constexpr int maxOpeningAttempts = 5;
    constexpr int shortestPauseMs = 20, longestPauseMs = 150;

    constexpr size_t numDevicesRemembered = 8;
}

JackDeviceType::JackDeviceType (std::unique_ptr<juce::AudioIODeviceType> jucesJackType)
    : AudioIODeviceType (jucesJackType->getTypeName()),
      jack (std::move (jucesJackType))
{
    jack->addListener (this);
}

JackDeviceType::~JackDeviceType()
{
    jack->removeListener (this);
}

void JackDeviceType::install (juce::AudioDeviceManager& manager)
{
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        if (type->getTypeName() != jackTypeName || dynamic_cast<JackDeviceType*> (type) != nullptr)
            continue;

        manager.removeAudioDeviceType (type);

        if (auto jucesJackType = std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_JACK()))
        {
            auto tracked = std::make_unique<JackDeviceType> (std::move (jucesJackType));
            tracked->scanForDevices();
            manager.addAudioDeviceType (std::move (tracked));
        }

        return;
    }
}

std::optional<JackConnections::Client> JackDeviceType::findClientOf (juce::AudioDeviceManager& manager)
{
    const auto* device = manager.getCurrentAudioDevice();

    if (device == nullptr)
        return {};

    for (auto* type : manager.getAvailableDeviceTypes())
        if (auto* tracked = dynamic_cast<JackDeviceType*> (type))
            for (const auto& [trackedDevice, client] : tracked->clients)
                if (trackedDevice == device)
                    return client;

    return {};
}

//==============================================================================
void JackDeviceType::scanForDevices() { jack->scanForDevices(); }
juce::StringArray JackDeviceType::getDeviceNames (bool wantInputNames) const { return jack->getDeviceNames (wantInputNames); }
int JackDeviceType::getDefaultDeviceIndex (bool forInput) const { return jack->getDefaultDeviceIndex (forInput); }
int JackDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const { return jack->getIndexOfDevice (device, asInput); }
bool JackDeviceType::hasSeparateInputsAndOutputs() const { return jack->hasSeparateInputsAndOutputs(); }

juce::AudioIODevice* JackDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    for (int attempt = 1;; ++attempt)
    {
        std::unique_ptr<juce::AudioIODevice> device;

        // JUCE's device registers a port for each channel of the clients it
        // was made for.
        const auto opening = JackConnections::findOpenedClient (requestedClientName, [&] {
            device.reset (jack->createDevice (outputDeviceName, inputDeviceName));
            return device == nullptr ? 0 : device->getInputChannelNames().size() + device->getOutputChannelNames().size();
        });

        if (device == nullptr)
            return nullptr;

        if (opening.clashed && attempt < maxOpeningAttempts)
        {
            device.reset();
            juce::Thread::sleep (juce::Random::getSystemRandom().nextInt (juce::Range<int> (shortestPauseMs, longestPauseMs)));
            continue;
        }

        clients.erase (std::remove_if (clients.begin(), clients.end(), [&device] (const auto& entry) { return entry.first == device.get(); }),
                       clients.end());

        if (opening.client.has_value())
            clients.emplace_back (device.get(), *opening.client);

        if (clients.size() > numDevicesRemembered)
            clients.erase (clients.begin());

        return device.release();
    }
}

void JackDeviceType::audioDeviceListChanged()
{
    // JUCE's device tells its own type when its inputs are connected or
    // disconnected: the device manager listens to this one.
    callDeviceChangeListeners();
}
