#include "CommandLine.h"

#include "PluginEditor.h"
#include "RenderError.h"

#include <CLI/CLI.hpp>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{
    constexpr int largestBlockSize = 65536;
    constexpr int mostJobs = 256;

    int numUsableCores()
    {
        cpu_set_t cores;
        CPU_ZERO (&cores);
        return sched_getaffinity (0, sizeof (cores), &cores) == 0 ? std::max (1, CPU_COUNT (&cores)) : 1;
    }

    std::string rangeText (long long lowest, long long highest)
    {
        return "from " + std::to_string (lowest) + " to " + std::to_string (highest);
    }

    /** A whole number within a range, read in any form CLI11 reads integers. */
    std::optional<long long> wholeNumberIn (const std::string& text, long long lowest, long long highest, std::string& problem)
    {
        long long value = 0;

        if (! CLI::detail::lexical_cast (text, value))
            problem = "\"" + text + "\" is not a whole number";
        else if (value < lowest || value > highest)
            problem = text + " is out of range: " + rangeText (lowest, highest);
        else
            return value;

        return {};
    }

    CLI::Validator wholeNumberValidator (long long lowest, long long highest)
    {
        const auto check = [=] (std::string& text) {
            std::string problem;
            wholeNumberIn (text, lowest, highest, problem);
            return problem;
        };

        return CLI::Validator (check, "");
    }

    CLI::Validator secondsValidator()
    {
        const auto check = [] (std::string& text) -> std::string {
            double seconds = 0.0;

            if (! CLI::detail::lexical_cast (text, seconds) || std::isnan (seconds))
                return "\"" + text + "\" is not a number of seconds";

            if (seconds < 0.0 || std::isinf (seconds))
                return text + " is out of range: 0 seconds or more";

            return {};
        };

        return CLI::Validator (check, "");
    }

    CLI::Validator sizeValidator()
    {
        const auto check = [] (std::string& text) -> std::string {
            const auto separator = text.find ('x');

            if (separator == std::string::npos)
                return "\"" + text + "\" is not a size such as 1280x200";

            std::string problem;

            if (! wholeNumberIn (text.substr (0, separator), TolvaringEditor::minimumWidth,
                                 TolvaringEditor::maximumWidth, problem))
                return "the width " + problem;

            if (! wholeNumberIn (text.substr (separator + 1), TolvaringEditor::minimumHeight,
                                 TolvaringEditor::maximumHeight, problem))
                return "the height " + problem;

            return {};
        };

        return CLI::Validator (check, "");
    }
}

//==============================================================================
std::optional<CommandLine> parseCommandLine (int argc, const char* const* argv)
{
    CommandLine commandLine;
    auto& settings = commandLine.settings;
    commandLine.numJobs = numUsableCores();

    CLI::App app ("Plays audio files through the Tolvaring meter as a host would in real time, and saves "
                  "a picture of its window as a PNG. With no file it pictures a built-in demo.",
                  "tolvaring-render");

    app.get_formatter()->column_width (30);
    app.footer ("Any format FFmpeg reads, recognised by its content. Exit status: 0 when every picture "
                "was written, 1 when any file failed, 2 for a mistake in the command line.");
    app.set_version_flag ("--version", JucePlugin_VersionString, "Print the version and exit");

    app.add_option ("files", commandLine.inputs, "Audio files to picture; - reads standard input")
        ->type_name ("FILE");
    auto* outputOption = app.add_option ("-o,--output", commandLine.output,
                                         "Where to write the picture of one file (default: tolvaring.png); - writes standard output")
                             ->type_name ("FILE");
    auto* folderOption = app.add_option ("--output-dir", commandLine.outputFolder,
                                         "Write each file's picture to DIR/NAME.png, NAME being the file's name without its extension")
                             ->type_name ("DIR");
    outputOption->excludes (folderOption);

    app.add_option ("-j,--jobs", commandLine.numJobs, "How many files to render at once, 1 to 256 (default: one per core)")
        ->type_name ("N")
        ->check (wholeNumberValidator (1, mostJobs));

    std::string size = std::to_string (settings.width) + "x" + std::to_string (settings.height);
    const auto sizeLimits = std::to_string (TolvaringEditor::minimumWidth) + "x" + std::to_string (TolvaringEditor::minimumHeight)
        + " to " + std::to_string (TolvaringEditor::maximumWidth) + "x" + std::to_string (TolvaringEditor::maximumHeight);
    app.add_option ("--size", size, "The window's size, " + sizeLimits)
        ->type_name ("WxH")
        ->capture_default_str()
        ->check (sizeValidator());

    app.add_option ("--mode", settings.displayMode, "Colour mode: 0 warm bands, 1 cool bands, 2 level alone")
        ->type_name ("0|1|2")
        ->capture_default_str()
        ->check (wholeNumberValidator (0, numColourModes - 1));

    std::string theme = "dark";
    app.add_option ("--theme", theme, "Colour theme")
        ->type_name ("dark|light")
        ->capture_default_str()
        ->check (CLI::Validator ([] (std::string& text) -> std::string { return text == "dark" || text == "light" ? "" : "\"" + text + "\" is not dark or light"; },
                                 ""));

    app.add_flag ("--credits", settings.showCredits, "Show the credit line");

    double atSeconds = 0.0;
    auto* atOption = app.add_option ("--at", atSeconds, "The moment in the audio to picture, in seconds from its start (default: its end)")
                         ->type_name ("SECONDS")
                         ->check (secondsValidator());

    app.add_option ("--block-size", settings.blockSize, "Samples per host block, 1 to 65536")
        ->type_name ("N")
        ->capture_default_str()
        ->check (wholeNumberValidator (1, largestBlockSize));

    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::CallForHelp& help)
    {
        app.exit (help);
        return {};
    }
    catch (const CLI::CallForVersion& version)
    {
        app.exit (version);
        return {};
    }
    catch (const CLI::ParseError& error)
    {
        throw RenderError (oneLine (error.what()) + " (see --help)");
    }

    const auto separator = size.find ('x');
    settings.width = std::stoi (size.substr (0, separator));
    settings.height = std::stoi (size.substr (separator + 1));
    settings.darkTheme = theme == "dark";

    if (atOption->count() > 0)
        settings.atSeconds = atSeconds;

    const auto numStandardInputs = std::count (commandLine.inputs.begin(), commandLine.inputs.end(), "-");

    if (numStandardInputs > 1)
        throw RenderError ("standard input (-) can be read only once");

    if (commandLine.inputs.size() > 1 && outputOption->count() > 0)
        throw RenderError ("-o names the picture of one file; for several files give --output-dir DIR");

    if (commandLine.inputs.size() > 1 && commandLine.outputFolder.empty())
        throw RenderError ("several files need --output-dir DIR for their pictures");

    if (! commandLine.outputFolder.empty() && commandLine.inputs.empty())
        throw RenderError ("--output-dir needs audio files to picture");

    if (! commandLine.outputFolder.empty() && numStandardInputs > 0)
        throw RenderError ("standard input has no name for its picture in --output-dir; give -o FILE instead");

    if (commandLine.inputs.size() <= 1 && commandLine.outputFolder.empty() && outputOption->count() == 0)
        commandLine.output = "tolvaring.png";

    return commandLine;
}
