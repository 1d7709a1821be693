#pragma once

#include <juce_events/juce_events.h>

#include <functional>

//==============================================================================
/**
    Tells the message thread when a sound server may have started or a sound
    card appeared: the kernel reports each new JACK server socket in /dev/shm,
    each new PipeWire socket in the user's runtime folder and each new ALSA
    device in /dev/snd (inotify), so an application with no input waits for
    one without looking again and again.
*/
class ServerWatch
{
public:
    enum class Server
    {
        jack,
        pipeWire,
        alsa
    };

    explicit ServerWatch (std::function<void (Server)> onAppeared);
    ~ServerWatch();

    /** Whether the socket of the JACK server JACK's clients reach is there. */
    bool jackSocketIsThere() const;

private:
    void readEvents();

    std::function<void (Server)> appeared;
    int notifier = -1;
    int jackFolder = -1, pipeWireFolder = -1, alsaFolder = -1;
    juce::String jackSocket, pipeWireSocket;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ServerWatch)
};
