#pragma once

#include "BlockSizeGuard.h"
#include "PluginProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <string>
#include <vector>

class PipeWireInputDeviceType;

//==============================================================================
/**
    Feeds the processor with the live input: the device the user chose when it
    is still there, otherwise a JACK server when one answers, PipeWire's
    "What is playing" when PipeWire answers, and ALSA's default capture device
    when neither does. It opens no output channel, so nothing is ever played.

    When the input goes (a JACK server or PipeWire stops, a source or device
    goes away) the meter shows silence rather than the last level it had;
    every second it looks again, and meters as soon as the input is back.

    Everything here runs on the message thread; the audio thread only runs
    the framework's player, which calls the processor.
*/
class LiveInput : public juce::ChangeBroadcaster,
                  private juce::ChangeListener,
                  private juce::Timer
{
public:
    /** Takes the JACK ports to connect (empty for the default connection) and
        the PipeWire source to meter (empty for the usual choice). */
    LiveInput (TolvaringProcessor&, std::vector<std::string> sourcePortsToConnect, juce::String pipeWireSourceName);
    ~LiveInput() override;

    /** Opens the saved set-up when its device is still there, otherwise the
        default. */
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

    std::unique_ptr<juce::XmlElement> chooseStartingSetup (const juce::XmlElement* savedSetup);
    bool deviceOfSetupIsThere (const juce::XmlElement&);
    juce::AudioIODeviceType* findType (const juce::String& name);
    juce::StringArray findJackSources();
    juce::String chooseJackSource (const juce::StringArray& sources);
    void open (const juce::String& typeName, const juce::String& inputName);
    void reopenJack (const juce::StringArray& sources);
    void reopenPipeWire();
    void connectSourcePorts (const std::vector<std::string>&, bool replaceExisting);
    juce::String ownJackClientName();
    juce::String describeState();
    void updateStatus();

    //==============================================================================
    TolvaringProcessor& processor;
    juce::AudioDeviceManager deviceManager;
    juce::AudioProcessorPlayer player;
    BlockSizeGuard playerGuard { player };
    PipeWireInputDeviceType* pipeWire = nullptr;
    std::vector<std::string> sourcePorts;

    // Named ports not connected yet (a program that starts later): all the
    // named ports are tried again every second, keeping their order of
    // inputs; each failing port is reported once.
    std::vector<std::string> pendingSourcePorts, reportedSourcePorts;

    // A PipeWire source asked for by name that the graph does not have (yet).
    juce::String awaitedPipeWireSource;

    juce::AudioIODevice* connectedDevice = nullptr;
    juce::String lastOpenedType;
    juce::String status;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LiveInput)
};
