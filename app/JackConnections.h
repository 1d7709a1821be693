#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

//==============================================================================
/**
    Connects the JACK ports a user named to Tolvaring's inputs, through a short
    client of its own, as jack_connect would, and tells which JACK client is
    this window's own when several windows share a server.
*/
namespace JackConnections
{
    /** Keeps libjack's own messages (a server that does not answer, each time
        the application looks for one) off standard error. */
    void silenceLibraryMessages();

    /** One JACK client, as long as it stays open: once it closes, its name
        may go to another client (a second window's), its UUID never does. */
    struct Client
    {
        std::string name, uuid;

        bool operator== (const Client& other) const { return name == other.name && uuid == other.uuid; }
    };

    /** What findOpenedClient learnt. */
    struct Opening
    {
        /** The client that was opened, when it could be told. */
        std::optional<Client> client;

        /** True when another program opened a client of the same name at the
            same moment, so that the two could not be told apart: opening
            again, a moment later, will tell. */
        bool clashed = false;
    };

    /** Calls openClient, which opens a JACK client in this process with a
        name that begins with requestedName (as JUCE's JACK device does: JACK
        may add "-01" and so on to keep names unique) and returns how many
        ports it registered, and finds which client that was: the one that
        appeared on the server meanwhile. */
    Opening findOpenedClient (const std::string& requestedName, const std::function<int()>& openClient);

    /** A named port that is not connected (yet), and why. */
    struct Failure
    {
        std::string port, reason;
    };

    /** Connects the given source ports to the inputs of Tolvaring's own client:
        the first to in_1, the second to in_2, and so on in turn; a single port
        to every input. With replaceExisting, whatever fed those inputs before
        (the system's capture ports) is disconnected first. The ports of any
        other client, another Tolvaring window's among them, are left as they
        are. Returns the ports that could not be connected. */
    std::vector<Failure> connectSources (const std::optional<Client>& ownClient, const std::vector<std::string>& sourcePorts, bool replaceExisting);
}
