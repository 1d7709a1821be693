#pragma once

#include <string>

#include <vector>

//==============================================================================
/**
    Connects the JACK ports a user named to Tolvaring's inputs, through a short
    client of its own, as jack_connect would.
*/
namespace JackConnections
{
    /** Keeps libjack's own messages (a server that does not answer, each time
        the application looks for one) off standard error. */
    void silenceLibraryMessages();

    /** A named port that is not connected (yet), and why. */
    struct Failure
    {
        std::string port, reason;
    };

    /** Connects the given source ports to Tolvaring's inputs: the first to
        in_1, the second to in_2, and so on in turn; a single port to every
        input. With replaceExisting, whatever fed the inputs before (the
        system's capture ports) is disconnected first. Returns the ports that
        could not be connected. */
    std::vector<Failure> connectSources (const std::vector<std::string>& sourcePorts, bool replaceExisting);
}
