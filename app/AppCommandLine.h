#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

//==============================================================================
/** What the user asked of the application on the command line. */
struct AppCommandLine
{
    /** JACK ports to meter instead of the system's capture ports, in order: the
        first goes to in_1, the second to in_2, and so on in turn; a single port
        goes to both inputs. Empty for the default connection. */
    std::vector<std::string> sourcePorts;

    /** The PipeWire source to meter, by the name the desktop's sound settings
        show (or its node name); empty for the usual choice. */
    std::string pipeWireSource;
};

/** A mistake in the command line, told as one line. */
struct CommandLineError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** Reads the arguments without touching the display or the audio. Prints the
    help or the version and returns nothing when asked for them; throws
    CommandLineError for anything it cannot take. */
std::optional<AppCommandLine> parseAppCommandLine (int argc, const char* const* argv);
