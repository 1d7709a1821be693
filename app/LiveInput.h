#pragma once

#include "PluginProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <string>
#include <vector>

//==============================================================================
/**
    Feeds the processor with the live input: a JACK server when one answers,
    otherwise ALSA's default capture device, or whatever the user chose in the
    audio settings. It opens no output channel, so nothing is ever played.

    When the input goes (a JACK server stops, a device is unplugged) the meter
    shows silence rather than the last level it had; every second it looks
    again, and meters as soon as a JACK server answers or the device is back.

    Everything here runs on the message thread; the audio thread only runs
    the framework's player, which calls the processor.
*/
class LiveInput : public juce::ChangeBroadcaster,
                  private juce::ChangeListener,
                  private juce::Timer
{
public:
    LiveInput (TolvaringProcessor&, std::vector<std::string> sourcePortsToConnect);
    ~LiveInput() override;

    /** Opens the saved set-up when it still opens, otherwise the default. */
    void start (const juce::XmlElement* savedSetup);

    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }

    /** The set-up to remember; null until a device was opened or chosen. */
    std::unique_ptr<juce::XmlElement> createStateXml() const { return deviceManager.createStateXml(); }

    /** Whether audio is being metered now. */
    bool isMetering() const;

    /** One line for the window: what is metered, or why nothing is. */
    juce::String getStatus() const noexcept { return status; }

    static constexpr auto jackTypeName = "JACK";

private:
    //==============================================================================
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    juce::AudioIODeviceType* findJack();
    juce::StringArray findJackSources();
    void reopenJack (const juce::StringArray& sources);
    void connectSourcePorts (const std::vector<std::string>&, bool replaceExisting);
    void updateStatus();
    void publishSilence();

    //==============================================================================
    TolvaringProcessor& processor;
    juce::AudioDeviceManager deviceManager;
    juce::AudioProcessorPlayer player;
    std::vector<std::string> sourcePorts;

    // Named ports not connected yet (a program that starts later): all the
    // named ports are tried again every second, keeping their order of
    // inputs; each failing port is reported once.
    std::vector<std::string> pendingSourcePorts, reportedSourcePorts;

    juce::AudioIODevice* connectedDevice = nullptr;
    bool hadInput = false;
    juce::String lastInputType;
    juce::String status;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LiveInput)
};
