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

    /** Replaces whatever feeds Tolvaring's inputs with the given source ports:
        the first to in_1, the second to in_2, and so on in turn; a single port
        to every input. Returns one line for each port that could not be
        connected. */
    std::vector<std::string> connectSources (const std::vector<std::string>& sourcePorts);
}
