#include "PipeWireInputDeviceType.h"

#include "PipeWireInputDevice.h"

void PipeWireInputDeviceType::scanForDevices()
{
    graph = PipeWireGraph::look();
}

juce::StringArray PipeWireInputDeviceType::getDeviceNames (bool wantInputNames) const
{
    juce::StringArray names;

    if (wantInputNames && graph.has_value())
        for (const auto& source : graph->getSources())
            names.add (source.name);

    return names;
}

int PipeWireInputDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    return device != nullptr && asInput ? getDeviceNames (true).indexOf (device->getName()) : -1;
}

juce::AudioIODevice* PipeWireInputDeviceType::createDevice (const juce::String&, const juce::String& inputDeviceName)
{
    // A source that came since the last look is found by looking again.
    if (! graph.has_value() || ! graph->findSource (inputDeviceName).has_value())
        scanForDevices();

    if (! graph.has_value())
        return nullptr;

    const auto source = inputDeviceName.isEmpty() ? graph->findSource (PipeWireGraph::whatIsPlayingName)
                                                  : graph->findSource (inputDeviceName);

    return source.has_value() ? new PipeWireInputDevice (*source, graph->getSampleRate()) : nullptr;
}
