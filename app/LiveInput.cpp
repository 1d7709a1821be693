#include "LiveInput.h"

#include "PipeWireInputDevice.h"
#include "PipeWireInputDeviceType.h"

#include <iostream>

namespace
{
    // The processor's stereo input bus; the meter needs no output.
    constexpr int numInputChannels = 2, numOutputChannels = 0;

    // How long the first choice of input waits for PipeWire to answer: a
    // daemon that takes the connection and never answers must not keep the
    // window from metering something else.
    constexpr int firstAnswerTimeoutMs = 2000;

    // A server's socket appears before the server takes clients, and a busy
    // server may not answer a first client: servers are tried this often,
    // this many times, after a socket appeared and after the first choice.
    constexpr int retryPeriodMs = 250, numRetries = 20;

    // A JACK client not run for this many tries in a row (a second; a cycle
    // at 8 kHz takes an eighth of one) is taken for one the server forgot.
    constexpr int triesBeforeJoiningAgain = 4;

    // The client JACK's own tools and desktops call the sound card.
    constexpr auto jackSystemClient = "system";

    constexpr auto jackTypeName = JackInputDeviceType::typeName;
    constexpr auto pipeWireTypeName = PipeWireInputDeviceType::typeName;

    std::unique_ptr<juce::XmlElement> makeSetup (const juce::String& typeName, const juce::String& inputName)
    {
        auto setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
        setup->setAttribute ("deviceType", typeName);
        setup->setAttribute ("audioInputDeviceName", inputName);
        return setup;
    }

    juce::String joined (const std::vector<std::string>& ports)
    {
        juce::StringArray names;

        for (const auto& port : ports)
            names.add (port);

        return names.joinIntoString (", ");
    }
}

//==============================================================================
bool LiveInput::State::operator== (const State& other) const
{
    return kind == other.kind && deviceType == other.deviceType && deviceName == other.deviceName && clientName == other.clientName
        && sampleRate == other.sampleRate && awaited == other.awaited && numAwaited == other.numAwaited
        && pipeWireAnswers == other.pipeWireAnswers && serverSaid == other.serverSaid;
}

juce::String LiveInput::describe (const State& state)
{
    using Kind = State::Kind;
    const auto rate = juce::String (state.sampleRate) + " Hz";
    const auto serverSaid = state.serverSaid.isNotEmpty() ? " PipeWire said: " + state.serverSaid : juce::String();

    switch (state.kind)
    {
        case Kind::starting:
            return {};

        case Kind::metering:
            if (state.deviceType == jackTypeName)
                return "Metering JACK at " + rate + ": whatever is connected to " + state.clientName + ":in_1 and in_2";

            if (state.deviceType == pipeWireTypeName)
                return "Metering PipeWire at " + rate + ": " + state.deviceName;

            return "Metering " + state.deviceType + ": " + state.deviceName + ", " + rate;

        case Kind::nothingConnected:
            return "No input is connected: connect a source to " + state.clientName + "'s inputs, or choose one in Audio settings.";

        case Kind::awaitingPorts:
            return "Waiting for " + state.awaited + ": not on the JACK server yet. Metering starts when "
                + (state.numAwaited == 1 ? "it appears." : "they appear.");

        case Kind::awaitingSource:
            return "Waiting for " + state.awaited
                + (state.pipeWireAnswers ? ": PipeWire has no such source." : ": PipeWire does not answer.")
                + " Metering starts when it appears, or choose a source in Audio settings.";

        case Kind::jackStopped:
            return "The input is gone: the JACK server stopped. Metering resumes when it is back.";

        case Kind::pipeWireStopped:
            return "The input is gone: PipeWire stopped. Metering resumes when it is back.";

        case Kind::pipeWireSourceGone:
            return "The input is gone: " + state.deviceName + " is not there any more. Metering resumes when it is back, or choose another in Audio settings."
                + serverSaid;

        case Kind::deviceGone:
            return "The input is gone. Metering resumes when the device is back, or choose another in Audio settings.";

        case Kind::noInput:
            return "No audio input: neither a JACK server nor PipeWire answers, and no capture device was found.";
    }

    return {};
}

//==============================================================================
LiveInput::LiveInput (TolvaringProcessor& processorToFeed, std::vector<std::string> sourcePortsToConnect, juce::String pipeWireSourceName)
    : processor (processorToFeed),
      serverWatch ([this] (ServerWatch::Server server) { serverAppeared (server); }),
      awaitedPipeWireSource (std::move (pipeWireSourceName))
{
    // The framework makes its own types (ALSA) only while the list is empty:
    // they come first, the application's JACK and PipeWire after them.
    deviceManager.getAvailableDeviceTypes();
    JackInputDevice::Listener& jackListener = *this;
    deviceManager.addAudioDeviceType (std::make_unique<JackInputDeviceType> (std::move (sourcePortsToConnect), jackListener));
    deviceManager.addAudioDeviceType (std::make_unique<PipeWireInputDeviceType> (pipeWire));

    deviceManager.addAudioCallback (&feed);
    deviceManager.addChangeListener (this);
    pipeWire.addListener (this);
}

LiveInput::~LiveInput()
{
    stopTimer();
    cancelPendingUpdate();
    pipeWire.removeListener (this);
    deviceManager.removeChangeListener (this);
    deviceManager.closeAudioDevice();
    deviceManager.removeAudioCallback (&feed);
}

void LiveInput::start (const juce::XmlElement* setup)
{
    savedSetup = setup != nullptr ? std::make_unique<juce::XmlElement> (*setup) : nullptr;
    pipeWire.connect();

    // PipeWire's sources are known once it has answered: the choice waits
    // for that, a short while at most.
    if (pipeWire.isAwaitingAnswer())
        startTimer (firstAnswerTimeoutMs);
    else
        chooseInput();
}

void LiveInput::chooseInput()
{
    stopTimer();
    started = true;

    if (awaitedPipeWireSource.isNotEmpty())
    {
        // Asked for on the command line: that source or nothing, never a
        // microphone in its place.
        if (const auto source = pipeWire.findSource (awaitedPipeWireSource))
        {
            awaitedPipeWireSource.clear();
            open (pipeWireTypeName, source->name);
        }
    }
    else if (const auto setup = chooseStartingSetup(); setup != nullptr)
    {
        deviceManager.initialise (numInputChannels, numOutputChannels, setup.get(), false);
    }
    else
    {
        deviceManager.initialise (numInputChannels, numOutputChannels, nullptr, true);
    }

    savedSetup.reset();
    update();

    // A JACK server that is there may still fail to answer a first client
    // when the machine is busy: the choice is tried again a few times.
    if (deviceManager.getCurrentAudioDevice() == nullptr && serverWatch.jackSocketIsThere())
        startRetries (false);
}

std::unique_ptr<juce::XmlElement> LiveInput::chooseStartingSetup()
{
    if (savedSetup != nullptr && deviceOfSetupIsThere (*savedSetup))
        return std::make_unique<juce::XmlElement> (*savedSetup);

    // JACK when a server answers, as a JACK user expects of a meter; then
    // what is playing on a PipeWire desktop; ALSA's default device last.
    if (const auto jackSources = findJackSources(); ! jackSources.isEmpty())
        return makeSetup (jackTypeName, chooseJackSource (jackSources));

    if (pipeWire.isAnswering())
        return makeSetup (pipeWireTypeName, PipeWireSession::whatIsPlayingName);

    return {};
}

bool LiveInput::deviceOfSetupIsThere (const juce::XmlElement& setup)
{
    auto* type = findType (setup.getStringAttribute ("deviceType"));

    if (type == nullptr)
        return false;

    type->scanForDevices();
    const auto inputName = setup.getStringAttribute ("audioInputDeviceName");

    if (inputName.isNotEmpty())
        return type->getDeviceNames (true).contains (inputName);

    return type->getDeviceNames (false).contains (setup.getStringAttribute ("audioOutputDeviceName"));
}

juce::AudioIODeviceType* LiveInput::findType (const juce::String& name)
{
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        if (type->getTypeName() == name)
            return type;

    return nullptr;
}

juce::StringArray LiveInput::findJackSources()
{
    auto* jack = findType (jackTypeName);

    if (jack == nullptr)
        return {};

    jack->scanForDevices();
    return jack->getDeviceNames (true);
}

juce::String LiveInput::chooseJackSource (const juce::StringArray& sources)
{
    if (sources.contains (jackSystemClient))
        return jackSystemClient;

    // PipeWire's JACK has no system client: each output is a client named as
    // the desktop names it, whose ports are that output's monitor.
    if (const auto defaultOutput = pipeWire.getDefaultOutputDescription(); sources.contains (defaultOutput))
        return defaultOutput;

    return sources[0];
}

void LiveInput::open (const juce::String& typeName, const juce::String& inputName)
{
    deviceManager.closeAudioDevice();
    const auto setup = makeSetup (typeName, inputName);
    deviceManager.initialise (numInputChannels, numOutputChannels, setup.get(), false);
}

//==============================================================================
void LiveInput::changeListenerCallback (juce::ChangeBroadcaster*)
{
    update();
}

void LiveInput::pipeWireChanged()
{
    if (! started)
    {
        if (! pipeWire.isAwaitingAnswer())
            chooseInput();

        return;
    }

    closeLostDevice();

    if (awaitedPipeWireSource.isNotEmpty())
    {
        if (const auto source = pipeWire.findSource (awaitedPipeWireSource))
        {
            awaitedPipeWireSource.clear();
            open (pipeWireTypeName, source->name);
        }
    }
    else if (deviceManager.getCurrentAudioDevice() == nullptr && lastType == pipeWireTypeName)
    {
        resume();
    }

    update();
}

void LiveInput::jackDeviceChanged()
{
    closeLostDevice();
    update();
}

void LiveInput::handleAsyncUpdate()
{
    // A device reported an error from its own thread.
    closeLostDevice();
    update();
}

void LiveInput::timerCallback()
{
    if (! started)
    {
        chooseInput();
        return;
    }

    if (--retriesLeft <= 0)
        stopTimer();

    tryServers();
}

void LiveInput::serverAppeared (ServerWatch::Server)
{
    if (started)
        startRetries (true);
}

void LiveInput::startRetries (bool afterANewServer)
{
    serverIsNew = afterANewServer;
    retriesLeft = numRetries;
    triesWithoutACycle = 0;
    deviceAtLastTry = deviceManager.getCurrentAudioDevice();

    if (auto* jack = dynamic_cast<const JackInputDevice*> (deviceAtLastTry))
        cyclesAtLastTry = jack->getNumCycles();

    startTimer (retryPeriodMs);
}

void LiveInput::tryServers()
{
    // A JACK client that joined a server still starting may never be run, or
    // run once and then no more: one that has not run for a while joins again.
    if (auto* jack = dynamic_cast<JackInputDevice*> (deviceManager.getCurrentAudioDevice());
        jack != nullptr && serverIsNew && jack == deviceAtLastTry && jack->getNumCycles() == cyclesAtLastTry)
    {
        if (++triesWithoutACycle >= triesBeforeJoiningAgain)
        {
            triesWithoutACycle = 0;
            deviceManager.closeAudioDevice();
        }
    }
    else
    {
        triesWithoutACycle = 0;
    }

    pipeWire.connect();
    resume();
    update();

    auto* device = deviceManager.getCurrentAudioDevice();
    auto* jack = dynamic_cast<JackInputDevice*> (device);
    const auto jackRuns = jack != nullptr && jack == deviceAtLastTry && jack->getNumCycles() != cyclesAtLastTry;

    deviceAtLastTry = device;
    cyclesAtLastTry = jack != nullptr ? jack->getNumCycles() : 0;

    if (device != nullptr && (jack == nullptr || jackRuns) && ! pipeWire.isAwaitingAnswer())
        stopTimer();
}

//==============================================================================
void LiveInput::closeLostDevice()
{
    auto* device = deviceManager.getCurrentAudioDevice();

    if (device == nullptr)
        return;

    auto lost = ! device->isOpen();

    if (auto* pipeWireDevice = dynamic_cast<PipeWireInputDevice*> (device))
    {
        // Seen in the registry even where the session manager leaves the
        // stream as it was.
        lost = lost || ! pipeWire.isAnswering() || ! pipeWire.findSource (pipeWireDevice->getSource().name).has_value();
        lastServerError = device->getLastError();
    }

    if (! lost)
        return;

    lastType = device->getTypeName();
    lastDeviceName = device->getName();

    // Stopping the device ends its last callback, after which the feed shows
    // silence.
    deviceManager.closeAudioDevice();
}

void LiveInput::resume()
{
    if (awaitedPipeWireSource.isNotEmpty() || deviceManager.getCurrentAudioDevice() != nullptr)
        return;

    if (lastType == pipeWireTypeName)
    {
        // The chosen source, when the graph has it again.
        if (pipeWire.findSource (lastDeviceName).has_value())
            open (pipeWireTypeName, lastDeviceName);
    }
    else if (const auto sources = findJackSources(); ! sources.isEmpty() && (lastType == jackTypeName || lastType.isEmpty()))
    {
        open (jackTypeName, sources.contains (lastDeviceName) ? lastDeviceName : chooseJackSource (sources));
    }
    else if (lastType.isNotEmpty() && lastType != jackTypeName)
    {
        deviceManager.restartLastAudioDevice();
    }
    else if (lastType.isEmpty() && pipeWire.isAnswering())
    {
        open (pipeWireTypeName, PipeWireSession::whatIsPlayingName);
    }
}

//==============================================================================
LiveInput::State LiveInput::workOutState()
{
    using Kind = State::Kind;
    State next;
    next.pipeWireAnswers = pipeWire.isAnswering();

    if (! started)
        return next;

    if (awaitedPipeWireSource.isNotEmpty())
    {
        next.kind = Kind::awaitingSource;
        next.awaited = awaitedPipeWireSource;
        return next;
    }

    if (auto* device = deviceManager.getCurrentAudioDevice(); device != nullptr && device->isOpen())
    {
        next.deviceType = device->getTypeName();
        next.deviceName = device->getName();
        next.sampleRate = juce::roundToInt (device->getCurrentSampleRate());

        auto* jackDevice = dynamic_cast<JackInputDevice*> (device);

        if (jackDevice != nullptr)
            next.clientName = jackDevice->getClientName();

        if (device->isPlaying() && device->getActiveInputChannels().countNumberOfSetBits() > 0)
        {
            next.kind = Kind::metering;
        }
        else if (jackDevice != nullptr && ! jackDevice->getAwaitedPorts().empty())
        {
            // Ports named on the command line that no client offers yet are
            // waited for, not a sign that the server has gone.
            next.kind = Kind::awaitingPorts;
            next.awaited = joined (jackDevice->getAwaitedPorts());
            next.numAwaited = static_cast<int> (jackDevice->getAwaitedPorts().size());
        }
        else
        {
            next.kind = jackDevice != nullptr ? Kind::nothingConnected : Kind::deviceGone;
        }

        return next;
    }

    next.deviceType = lastType;
    next.deviceName = lastDeviceName;

    if (lastType == pipeWireTypeName)
    {
        next.kind = next.pipeWireAnswers ? Kind::pipeWireSourceGone : Kind::pipeWireStopped;
        next.serverSaid = lastServerError;
    }
    else if (lastType == jackTypeName)
    {
        next.kind = Kind::jackStopped;
    }
    else
    {
        next.kind = lastType.isNotEmpty() ? Kind::deviceGone : Kind::noInput;
    }

    return next;
}

void LiveInput::update()
{
    auto* device = deviceManager.getCurrentAudioDevice();

    if (device != nullptr && device->isOpen())
    {
        lastType = device->getTypeName();
        lastDeviceName = device->getName();
        lastServerError.clear();
    }

    const auto next = workOutState();

    if (next == state)
        return;

    state = next;
    const auto newStatus = describe (state);

    if (newStatus == status)
        return;

    // Each change is also one line on standard error, for a terminal or a
    // desktop's log.
    status = newStatus;

    if (status.isNotEmpty())
        std::cerr << "tolvaring: " << status << std::endl;

    sendChangeMessage();
}
