/*
 * Turns the arguments into an AppCommandLine with CLI11. Each option is bound to a field of one
 * local struct, the shared conventions run the parser, and the struct is returned only when the
 * program should go on. The checks on both options refuse an empty name while parsing, so an empty
 * field afterwards means that the option was not given.
 */
#include "AppCommandLine.h"

#include "CommandLineConventions.h"

std::optional<AppCommandLine> parseAppCommandLine (int argc, const char* const* argv)
{
    // The options below keep references to these fields and parsing writes through them, so the
    // struct has to outlive the parse.
    AppCommandLine commandLine;

    CLI::App app ("Meters its input live in Tolvaring's window: JACK when a JACK server answers, otherwise what "
                  "is playing on a PipeWire desktop, otherwise ALSA's default capture device. It sends nothing to "
                  "any output.",
                  "tolvaring");

    app.get_formatter()->column_width (30);
    app.footer ("By default the JACK client Tolvaring connects its inputs in_1 and in_2 to the system's capture "
                "ports, as JACK meters do; --connect replaces that. On PipeWire it meters what is playing, following "
                "the default output; --source chooses another source. The device, its channels, sample rate and "
                "block size are chosen in the window's Audio settings and remembered.\n"
                "Exit status: 0 when the window was closed, 1 when it cannot start (no display), 2 for a mistake in the command line.");
    app.set_version_flag ("--version", TOLVARING_VERSION, "Print the version and exit");

    // One -c may take several names: "-c a b" fills sourcePorts with a, then b, and that order
    // decides which input each one feeds. The check runs on every name; CLI11 takes a non-empty
    // string from it as the error message and an empty one as approval.
    app.add_option ("-c,--connect", commandLine.sourcePorts,
                    "JACK output ports to meter, such as system:capture_1 or \"Firefox:output_FL\", instead of the "
                    "system's capture ports: the first goes to in_1, the second to in_2; a single port to both")
        ->type_name ("PORT")
        ->expected (1, CLI::detail::expected_max_vector_size)
        ->allow_extra_args (true)
        ->check ([] (const std::string& port) { return port.empty() ? std::string ("the port name is empty") : std::string(); });

    auto* sourceOption = app.add_option ("-s,--source", commandLine.pipeWireSource,
                                         "The PipeWire source to meter, by the name the desktop's sound settings show or "
                                         "its node name: \"What is playing\", an output's monitor (\"Monitor of Speakers\"), "
                                         "an input (a microphone) or an application that plays")
                             ->type_name ("NAME")
                             ->check ([] (const std::string& name) { return name.empty() ? std::string ("the source name is empty") : std::string(); });

    // The other option is looked up by its name here, so --connect must already have been added.
    // The exclusion works both ways, whichever of the two comes first.
    sourceOption->excludes ("--connect");

    // A false result means there is nothing left to run, though no mistake was made; mistakes
    // leave as a CommandLineError instead.
    if (! CommandLineConventions::parse<CommandLineError> (app, argc, argv))
        return {};

    return commandLine;
}
