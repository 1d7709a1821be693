#pragma once

#include "PipeWireGraph.h"

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/**
    PipeWire among the application's audio device types: its devices are the
    sources of the user's PipeWire graph, what is playing first, as the
    graph's last look found them. It has inputs only.
*/
class PipeWireInputDeviceType : public juce::AudioIODeviceType
{
public:
    PipeWireInputDeviceType() : AudioIODeviceType (typeName) {}

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override { return forInput ? 0 : -1; }
    int getIndexOfDevice (juce::AudioIODevice*, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    /** The source of that name (or node name) as the last look found it. */
    std::optional<PipeWireSource> findSource (const juce::String& name) const { return graph.has_value() ? graph->findSource (name) : std::nullopt; }

    /** The default output as the desktop names it, as the last look found it. */
    juce::String getDefaultOutputDescription() const { return graph.has_value() ? graph->getDefaultOutputDescription() : juce::String(); }

    /** Whether the last look found a PipeWire daemon. */
    bool isAnswering() const noexcept { return graph.has_value(); }

    static constexpr auto typeName = "PipeWire";

private:
    std::optional<PipeWireGraph> graph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PipeWireInputDeviceType)
};
