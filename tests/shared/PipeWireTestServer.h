#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <string>
#include <vector>

//==============================================================================
/**
    A PipeWire desktop of the test's own, as Debian's desktops run it: a
    session bus, pipewire, wireplumber and pipewire-pulse, in a runtime folder
    of their own that this process and the programs it starts reach through
    XDG_RUNTIME_DIR. Its graph has two outputs, "Speakers" (the default) and
    "Headphones", and a silent default input, "Microphone". Each program is
    stopped by its process id.
*/
class PipeWireTestServer
{
public:
    PipeWireTestServer();
    ~PipeWireTestServer();

    /** Starts the programs and waits until the graph has its outputs and
        input; false when it does not within seconds. */
    bool start();

    /** What the programs said, for a failure's message. */
    juce::String getLog() const;

    /** Stops PipeWire and its session manager (the bus stays). */
    void stop();

    /** Makes an output the default, as a desktop's sound settings do. */
    bool setDefaultOutput (const std::string& nodeName);

    /** Makes the graph run in blocks of this many samples from now on. */
    bool forceBlockSize (int samples);

    /** Runs one of PipeWire's command-line tools against this graph and waits;
        whether it succeeded. */
    bool run (const std::vector<std::string>& arguments);

    /** Starts a program against this graph; its process id. */
    pid_t launch (const std::vector<std::string>& arguments);

    /** Waits until a node of that name has output ports on the graph, as a
        player's stream has once it plays; false when it has none within
        seconds. */
    bool waitForOutputs (const std::string& nodeName);

    static constexpr auto speakers = "tolvaring_test_speakers";
    static constexpr auto headphones = "tolvaring_test_headphones";

private:
    bool graphIsReady();
    std::vector<std::string> environment() const;

    juce::TemporaryFile runtimeFolder;
    std::vector<pid_t> pids;
    pid_t busPid = -1;
};

//==============================================================================
/**
    A program that plays a WAV file of the test's own to a PipeWire output (or
    to the default one) until it is stopped, by its process id. It is made
    once its stream is on the graph.
*/
class PipeWireTestPlayer
{
public:
    PipeWireTestPlayer (PipeWireTestServer&, const juce::File& wav, const std::string& applicationName,
                        const std::string& targetOutput = {});
    ~PipeWireTestPlayer();

    bool isPlaying() const noexcept { return pid > 0; }

private:
    pid_t pid = -1;
};
