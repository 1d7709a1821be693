/*
 * Offers the session's sources as JUCE input devices, asking the session afresh on each call and
 * keeping no list.
 */
#include "PipeWireInputDeviceType.h"

#include "PipeWireInputDevice.h"

PipeWireInputDeviceType::PipeWireInputDeviceType (PipeWireSession& sessionToUse)
    : AudioIODeviceType (typeName),
      session (sessionToUse)
{
}

juce::StringArray PipeWireInputDeviceType::getDeviceNames (bool wantInputNames) const
{
    juce::StringArray names;

    if (wantInputNames)
        for (const auto& source : session.getSources())
            names.add (source.name);

    return names;
}

int PipeWireInputDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    // Searches the names as they stand now, so a name no longer listed gives -1.
    return device != nullptr && asInput ? getDeviceNames (true).indexOf (device->getName()) : -1;
}

juce::AudioIODevice* PipeWireInputDeviceType::createDevice (const juce::String&, const juce::String& inputDeviceName)
{
    // An empty name means what is playing. The caller owns the new device.
    const auto source = session.findSource (inputDeviceName.isEmpty() ? juce::String (PipeWireSession::whatIsPlayingName) : inputDeviceName);
    return source.has_value() ? new PipeWireInputDevice (session, *source) : nullptr;
}
