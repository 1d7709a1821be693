#pragma once

#include "JackInputDevice.h"
#include "MeterFeed.h"
#include "PipeWireSession.h"
#include "PluginProcessor.h"
#include "ServerWatch.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <string>
#include <vector>

//==============================================================================
/**
    Feeds the meter with the live input: the device the user chose when it is
    still there, otherwise a JACK server when one answers, PipeWire's "What is
    playing" when PipeWire answers, and ALSA's default capture device when
    neither does. It opens no output channel, so nothing is ever played.

    When the input goes (a JACK server or PipeWire stops, a source or device
    goes away) the meter shows silence rather than the last level it had, and
    meters again as soon as the input is back. Every change is acted on when
    the server or the kernel tells of it: nothing is looked at on a timer.

    What it does at any moment is one State, and the window's status line is
    worked out from that alone. Everything here runs on the message thread;
    the audio thread only runs the device and the feed.
*/
class LiveInput : public juce::ChangeBroadcaster,
                  private juce::ChangeListener,
                  private PipeWireSession::Listener,
                  private JackInputDevice::Listener,
                  private juce::AsyncUpdater,
                  private juce::Timer
{
public:
    /** Takes the JACK ports to connect (empty for the default connection) and
        the PipeWire source to meter (empty for the usual choice). */
    LiveInput (TolvaringProcessor&, std::vector<std::string> sourcePortsToConnect, juce::String pipeWireSourceName);
    ~LiveInput() override;

    /** Opens the saved set-up when its device is still there, otherwise the
        default; once PipeWire has answered, when it is there. */
    void start (const juce::XmlElement* savedSetup);

    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }

    /** The set-up to remember; null until a device was opened or chosen. */
    std::unique_ptr<juce::XmlElement> createStateXml() const { return deviceManager.createStateXml(); }

    /** Whether audio is being metered now. */
    bool isMetering() const { return state.kind == State::Kind::metering; }

    /** One line for the window: what is metered, or why nothing is. */
    juce::String getStatus() const noexcept { return status; }

    //==============================================================================
    /** What the live input is doing, and all the status line says. */
    struct State
    {
        enum class Kind
        {
            starting,           // PipeWire has not answered yet
            metering,           // a device delivers audio to the meter
            nothingConnected,   // JACK client open, nothing connected to it
            awaitingPorts,      // JACK ports named that no client offers yet
            awaitingSource,     // a PipeWire source named that the graph lacks
            jackStopped,        // the JACK server metered has stopped
            pipeWireStopped,    // PipeWire, metered, has stopped
            pipeWireSourceGone, // the PipeWire source metered has gone
            deviceGone,         // another device metered has gone
            noInput             // nothing answers at all
        };

        Kind kind = Kind::starting;
        juce::String deviceType, deviceName; // what is open, or was
        juce::String clientName;             // the JACK client's own name
        int sampleRate = 0;
        juce::String awaited; // a source or the ports waited for
        int numAwaited = 0;
        bool pipeWireAnswers = false;
        juce::String serverSaid; // the server's own words on an error

        bool operator== (const State&) const;
    };

    /** The status line for a state. */
    static juce::String describe (const State&);

private:
    //==============================================================================
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void pipeWireChanged() override;
    void jackDeviceChanged() override;
    void handleAsyncUpdate() override;
    void timerCallback() override;
    void serverAppeared (ServerWatch::Server);
    void startRetries (bool afterANewServer);
    void tryServers();

    void chooseInput();
    std::unique_ptr<juce::XmlElement> chooseStartingSetup();
    bool deviceOfSetupIsThere (const juce::XmlElement&);
    juce::AudioIODeviceType* findType (const juce::String& name);
    juce::StringArray findJackSources();
    juce::String chooseJackSource (const juce::StringArray& sources);
    void open (const juce::String& typeName, const juce::String& inputName);
    void resume();
    void closeLostDevice();
    State workOutState();
    void update();

    //==============================================================================
    TolvaringProcessor& processor;
    PipeWireSession pipeWire;
    juce::AudioDeviceManager deviceManager;
    MeterFeed feed { processor, [this] { triggerAsyncUpdate(); } };
    ServerWatch serverWatch;

    std::unique_ptr<juce::XmlElement> savedSetup;
    juce::String awaitedPipeWireSource;
    bool started = false;

    // What was last opened, kept when it goes, so it can be said and resumed.
    juce::String lastType, lastDeviceName;
    juce::String lastServerError;

    State state;
    juce::String status;

    // After a server's socket appears, it is tried a few times while it
    // finishes starting, first a moment after: a JACK client that joins at
    // once is not always run. The device found open at the last try is
    // compared by address, never followed.
    int retriesLeft = 0, triesWithoutACycle = 0;
    bool serverIsNew = false;
    const juce::AudioIODevice* deviceAtLastTry = nullptr;
    juce::uint32 cyclesAtLastTry = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LiveInput)
};
