#pragma once

#include "MeterRenderer.h"
#include "OutputFormat.h"

#include <optional>
#include <string>
#include <vector>

//==============================================================================
/** What the user asked for on the command line. */
struct CommandLine
{
    RenderSettings settings;

    /** The audio files, "-" for standard input; none renders the built-in demo. */
    std::vector<std::string> inputs;

    /** -o: the one picture's or video's file, "-" for standard output; empty when not given. */
    std::string output;

    /** --output-dir: the folder for one picture or video per input; empty when not given. */
    std::string outputFolder;

    /** What every output is written as: chosen by --format, or by -o's extension. */
    OutputFormat format = OutputFormat::png;

    VideoSettings video;

    int numJobs = 1;
};

/** Reads the arguments. Prints the help or the version and returns nothing when
    asked for them; throws RenderError, with a one-line reason, for anything it
    cannot take. */
std::optional<CommandLine> parseCommandLine (int argc, const char* const* argv);
