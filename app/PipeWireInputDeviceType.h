#pragma once

#include "PipeWireSession.h"

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/**
    PipeWire among the application's audio device types: its devices are the
    sources on the user's PipeWire graph, what is playing first, as the
    application's PipeWire session knows them now, with no scan needed. It has
    inputs only.

    It never tells the device manager of a change to the list: the manager
    would replace a device whose source has gone with another one, and the
    meter must never show what the user did not choose.
*/
class PipeWireInputDeviceType : public juce::AudioIODeviceType
{
public:
    explicit PipeWireInputDeviceType (PipeWireSession&);

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override { return forInput ? 0 : -1; }
    int getIndexOfDevice (juce::AudioIODevice*, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    static constexpr auto typeName = "PipeWire";

private:
    PipeWireSession& session;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PipeWireInputDeviceType)
};
