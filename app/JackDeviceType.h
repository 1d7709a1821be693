#pragma once

#include "JackConnections.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <utility>
#include <vector>

//==============================================================================
/**
    JUCE's own JACK device type, as the device manager sees it, which also
    learns which JACK client each of its devices opened.

    JUCE's device asks JACK for a client named Tolvaring and keeps the name
    JACK gave it to itself: a second window on the same server is
    "Tolvaring-01", and connecting ports by the name asked for would rewire
    the first window. This type watches the server while JUCE opens each
    client, so the window's own ports are found by the name JACK gave.
*/
class JackDeviceType : public juce::AudioIODeviceType,
                       private juce::AudioIODeviceType::Listener
{
public:
    explicit JackDeviceType (std::unique_ptr<juce::AudioIODeviceType> jucesJackType);
    ~JackDeviceType() override;

    /** Puts this type in the place of JUCE's own JACK type, which the
        manager makes itself; to be called before any device is opened. */
    static void install (juce::AudioDeviceManager&);

    /** The JACK client of the device the manager has now: nothing when that
        is no JACK device, or when its client could not be told. */
    static std::optional<JackConnections::Client> findClientOf (juce::AudioDeviceManager&);

    //==============================================================================
    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice*, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override;
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

private:
    //==============================================================================
    void audioDeviceListChanged() override;

    std::unique_ptr<juce::AudioIODeviceType> jack;

    // The newest devices' clients: the device manager keeps one device, and
    // makes a few short-lived ones to learn their sample rates. Addresses are
    // compared, never followed; a new device at the address of an old one
    // replaces its entry.
    std::vector<std::pair<const juce::AudioIODevice*, JackConnections::Client>> clients;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackDeviceType)
};
