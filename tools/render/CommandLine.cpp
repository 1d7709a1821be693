/*
 * Turns the program's arguments into one checked CommandLine. While CLI11 parses, each option's
 * callback hands its text to a reader in the anonymous namespace, which returns the value to store
 * or throws ValidationError. After parsing, parseCommandLine checks that inputs, output and folder
 * fit together, fills in the default name, settles the format and lastly refuses settings the
 * format cannot use; these checks throw RenderError. The order matters: the format depends on the
 * output name, and the limits on size, scale and moment depend on the format.
 */
#include "CommandLine.h"

#include "CommandLineConventions.h"
#include "PluginEditor.h"
#include "Posix.h"
#include "RenderError.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <locale>
#include <regex>
#include <sstream>
#include <tuple>
#include <utility>

namespace
{
    // The help texts in parseCommandLine spell these four limits out by hand, so a change here
    // needs the same change there.
    constexpr int largestBlockSize = 65536;
    constexpr int mostJobs = 256;
    constexpr int mostFramesPerSecond = 120;
    constexpr int largestScale = 4;

    // Counts the cores this process may run on, not those installed: held to 2 cores of 16, it
    // returns 2. When the mask cannot be read it returns 1, so there is always at least one job.
    int numUsableCores()
    {
        cpu_set_t cores;
        CPU_ZERO (&cores);
        return sched_getaffinity (0, sizeof (cores), &cores) == 0 ? std::max (1, CPU_COUNT (&cores)) : 1;
    }

    // The quotes make an empty value or a stray space visible in an error message.
    std::string quoted (const std::string& text)
    {
        return "\"" + text + "\"";
    }

    std::string rangeText (int lowest, int highest)
    {
        return "from " + std::to_string (lowest) + " to " + std::to_string (highest);
    }

    //==============================================================================
    // Each option's text is read here once, into the value that is used: what is
    // checked is what is drawn. The readers throw CLI11's ValidationError, which
    // the caller reports as a mistake in the command line.

    /** A whole number in decimal digits alone. Leading zeros are read as decimal
        (0600 is 600), as people mean them, and no octal or hexadecimal form is
        taken, so that no two readings of one number can disagree. */
    int wholeNumberIn (const std::string& option, const std::string& text, int lowest, int highest,
                       const std::string& part = {})
    {
        // Compares with the digits directly, as std::isdigit is undefined for a negative char,
        // which a byte of UTF-8 text can be.
        const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };

        // A sign is no digit, so -1 and +5 are refused here rather than by the range check. The
        // test for empty text is needed because all_of is true of an empty range.
        if (text.empty() || ! std::all_of (text.begin(), text.end(), isDigit))
            throw CLI::ValidationError (option, part + quoted (text) + " is not a whole number in decimal digits, " + rangeText (lowest, highest));

        // A number too large for a long long is as far out of range as the next one.
        long long value = 0;

        // With digits alone in the text, overflow is the one way to fail. from_chars then leaves
        // value at 0, which --mode would accept, so it is set just past the highest instead.
        // Adding 1LL makes the sum in long long, where an int's largest value cannot overflow.
        if (std::from_chars (text.data(), text.data() + text.size(), value).ec != std::errc())
            value = highest + 1LL;

        if (value < lowest || value > highest)
            throw CLI::ValidationError (option, part + text + " is out of range: " + rangeText (lowest, highest));

        // The cast loses nothing, since the value now lies between two ints.
        return static_cast<int> (value);
    }

    /** WIDTHxHEIGHT, each a whole number in decimal digits within the editor's limits. */
    std::pair<int, int> sizeIn (const std::string& text)
    {
        // Splits at the first x. In 1280x200x3 the height is then 200x3, and in x200 the width is
        // empty; wholeNumberIn refuses both.
        const auto separator = text.find ('x');

        if (separator == std::string::npos)
            throw CLI::ValidationError ("--size", quoted (text) + " is not a size such as 1280x200");

        // Values in braces are evaluated from left to right, so when both are wrong the width is
        // the one reported.
        return { wholeNumberIn ("--size", text.substr (0, separator), TolvaringEditor::minimumWidth, TolvaringEditor::maximumWidth, "the width "),
                 wholeNumberIn ("--size", text.substr (separator + 1), TolvaringEditor::minimumHeight, TolvaringEditor::maximumHeight, "the height ") };
    }

    /** Seconds from the start in decimal: 42, 42.5, .5 or 4.25e1. Hexadecimal
        fractions, infinity and NaN are not moments anyone means. */
    double secondsIn (const std::string& text)
    {
        // The optional minus lets -5 through to the range check, which gives the more fitting
        // message. regex_match needs the whole text to fit, so 42s is refused, whereas reading
        // from a stream alone would stop at the s and give 42.
        static const std::regex decimal ("-?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?");

        if (! std::regex_match (text, decimal))
            throw CLI::ValidationError ("--at", quoted (text) + " is not a number of seconds in decimal, such as 42.5");

        // Read in the C locale, where the point is the decimal separator whatever
        // the user's language; a number too large for a double fails the read.
        std::istringstream stream (text);
        stream.imbue (std::locale::classic());
        auto seconds = 0.0;
        stream >> seconds;

        if (stream.fail() || seconds < 0.0)
            throw CLI::ValidationError ("--at", text + " is out of range: 0 seconds or more");

        return seconds;
    }

    bool isDarkThemeIn (const std::string& text)
    {
        if (text != "dark" && text != "light")
            throw CLI::ValidationError ("--theme", quoted (text) + " is not dark or light");

        return text == "dark";
    }

    /** The formats' names, each after the prefix, as "png, mp4, webm or mkv". */
    std::string knownFormats (const std::string& prefix = {})
    {
        // The first name gets no separator, the last gets " or " and those between get a comma:
        // three names a, b and c with the prefix "." read ".a, .b or .c".
        std::string text;

        for (size_t i = 0; i < outputFormatNames.size(); ++i)
            text += (i == 0 ? "" : i + 1 < outputFormatNames.size() ? ", "
                                                                    : " or ")
                + prefix + outputFormatNames[i];

        return text;
    }

    OutputFormat formatIn (const std::string& text)
    {
        if (const auto format = outputFormatNamed (text))
            return *format;

        throw CLI::ValidationError ("--format", quoted (text) + " is not " + knownFormats());
    }

    bool isLosslessIn (const std::string& text)
    {
        if (text != "normal" && text != "lossless")
            throw CLI::ValidationError ("--video-quality", quoted (text) + " is not normal or lossless");

        return text == "lossless";
    }

    /** What -o's file is written as. Its extension names the format; what has
        none, "-", and what is already there but is no regular file (a device,
        a FIFO) or is one of the inputs get --format or the picture, as they
        always have, and meet their own errors later. */
    OutputFormat formatForOutput (const std::string& output, const std::optional<OutputFormat>& chosen,
                                  const std::vector<std::string>& inputs)
    {
        // The extension without its dot; names such as ".hidden" have none.
        auto extension = std::filesystem::path (output).extension().string();
        // Turns .mp4 into mp4 for the lookup. A name ending in a bare dot, such as clip., is left
        // with an empty extension, the same as a name without one.
        extension.erase (0, std::min<size_t> (1, extension.size()));
        const auto named = outputFormatNamed (extension);

        // Only a known extension can contradict --format: clip.mkv with mp4 is refused, while
        // clip.out with mp4 is written as mp4.
        if (chosen.has_value())
        {
            if (named.has_value() && *named != *chosen)
                throw RenderError ("--format " + nameOf (*chosen) + " does not match the name " + output);

            return *chosen;
        }

        if (named.has_value())
            return *named;

        // stat fails for a file that does not exist yet, which makes this false, so a new file's
        // name is judged by its extension alone. It follows symbolic links, so a link to a device
        // counts as the device.
        struct stat status = {};
        const auto isThereButNotRegular = ::stat (output.c_str(), &status) == 0 && ! S_ISREG (status.st_mode);
        const auto isAnInput = std::any_of (inputs.begin(), inputs.end(), [&] (const auto& input) { return Posix::isSameFile (input, output); });

        if (extension.empty() || output == "-" || isThereButNotRegular || isAnInput)
            return OutputFormat::png;

        throw RenderError ("-o " + output + ": ." + extension + " is not a known extension: " + knownFormats (".")
                           + " (or give --format)");
    }

    /** GNU tools read --name= as an empty value, where CLI11 would take the
        argument after it as the value instead (--output= song.wav would write
        the picture over the song). No option here takes an empty value, so
        that form is refused before CLI11 sees it. */
    void refuseEmptyAttachedValues (int argc, const char* const* argv)
    {
        // Starts after the program's own name, and stops at a bare -- because what follows that is
        // file names, which may look like options.
        for (int i = 1; i < argc; ++i)
        {
            const std::string argument (argv[i]);

            if (argument == "--")
                return;

            // The length test makes sure there is a name to report between the dashes and the
            // equals sign: --output= is reported as --output.
            if (argument.size() > 3 && argument.rfind ("--", 0) == 0 && argument.back() == '=')
                throw RenderError (argument.substr (0, argument.size() - 1) + ": the value is empty (see --help)");
        }
    }

    /** A file or folder name, which may not be empty. */
    std::string nameIn (const std::string& option, const std::string& text)
    {
        // An empty name given as a separate argument, as in --output-dir "", gets as far as this.
        // It must not be stored, because parseCommandLine takes an empty outputFolder to mean that
        // the option was not given.
        if (text.empty())
            throw CLI::ValidationError (option, "the name is empty");

        return text;
    }
}

//==============================================================================
std::optional<CommandLine> parseCommandLine (int argc, const char* const* argv)
{
    CommandLine commandLine;
    auto& settings = commandLine.settings;
    // Set before parsing so that --jobs, when given, replaces it.
    commandLine.numJobs = numUsableCores();

    // The callbacks below capture this function's locals by reference, so the app must not be
    // parsed after the function has returned.
    CLI::App app ("Plays audio files through the Tolvaring meter as a host would in real time, and saves "
                  "a picture of its window as a PNG, or a video of the window as the audio plays, with "
                  "the audio. With no file it pictures a built-in demo.",
                  "tolvaring-render");

    app.get_formatter()->column_width (30);
    app.footer ("Sizes and counts are whole numbers in decimal digits alone (a leading zero changes nothing: 0600 is 600); "
                "seconds are decimal numbers, such as 42.5 or 4.25e1.\n"
                "Any format FFmpeg reads, recognised by its content. The output's extension chooses what "
                "is written: .png the picture, .mp4 H.264 and AAC, .webm VP9 and Opus, .mkv H.264 and FLAC, "
                ".json the meter's data for the whole audio (every snapshot the window takes, for a web page to draw "
                "the meter), .dat the same data in binary. A video's "
                "frame k is the picture --at k/fps, with the file's audio; in yuv420p its size must be even. "
                "Exit status: 0 when every output was written, 1 when any file failed, 2 for a mistake in "
                "the command line.");
    app.set_version_flag ("--version", JucePlugin_VersionString, "Print the version and exit");

    app.add_option ("files", commandLine.inputs, "Audio files to picture; - reads standard input")
        ->type_name ("FILE");
    auto* outputOption = app.add_option_function<std::string> (
                                "-o,--output", [&] (const std::string& text) { commandLine.output = nameIn ("--output", text); },
                                "Where to write the picture or video of one file, by its extension (default: tolvaring.png); - writes standard output")
                             ->type_name ("FILE");
    auto* folderOption = app.add_option_function<std::string> (
                                "--output-dir", [&] (const std::string& text) { commandLine.outputFolder = nameIn ("--output-dir", text); },
                                "Write each file's output to DIR/NAME.png (or the --format's extension), NAME being the file's name without its extension")
                             ->type_name ("DIR");
    // CLI11 refuses a command line that has both, so the checks after parsing need not consider
    // the two together.
    outputOption->excludes (folderOption);

    // Kept apart from commandLine.format, because what --format means depends on the output's name
    // and the inputs, which may come later among the arguments.
    std::optional<OutputFormat> chosenFormat;
    app.add_option_function<std::string> (
           "--format", [&] (const std::string& text) { chosenFormat = formatIn (text); },
           "What to write for -o - and --output-dir (default: png); for -o FILE its extension tells")
        ->type_name ("png|mp4|webm|mkv|json|dat");

    app.add_option_function<std::string> (
           "--fps", [&] (const std::string& text) { commandLine.video.framesPerSecond = wholeNumberIn ("--fps", text, 1, mostFramesPerSecond); },
           "A video's frames per second, 1 to 120")
        ->type_name ("N")
        ->default_str (std::to_string (commandLine.video.framesPerSecond));

    app.add_option_function<std::string> (
           "--video-quality", [&] (const std::string& text) { commandLine.video.lossless = isLosslessIn (text); },
           "lossless keeps every frame exactly as painted, in RGB (FFV1 in .mkv, H.264 RGB in .mp4, lossless VP9 in .webm)")
        ->type_name ("normal|lossless")
        ->default_str ("normal");

    app.add_option_function<std::string> (
           "-j,--jobs", [&] (const std::string& text) { commandLine.numJobs = wholeNumberIn ("--jobs", text, 1, mostJobs); },
           "How many files to render at once, 1 to 256 (default: one per core)")
        ->type_name ("N");

    const auto sizeLimits = std::to_string (TolvaringEditor::minimumWidth) + "x" + std::to_string (TolvaringEditor::minimumHeight)
        + " to " + std::to_string (TolvaringEditor::maximumWidth) + "x" + std::to_string (TolvaringEditor::maximumHeight);
    // sizeIn returns only when both numbers are good, so a bad height never leaves a new width
    // behind.
    app.add_option_function<std::string> (
           "--size", [&] (const std::string& text) { std::tie (settings.width, settings.height) = sizeIn (text); },
           "The window's size, " + sizeLimits)
        ->type_name ("WxH")
        ->default_str (std::to_string (settings.width) + "x" + std::to_string (settings.height));

    // The reader's range must keep to the enumeration, as the cast checks nothing. It follows
    // numColourModes, but the description and the type name list the modes by hand.
    app.add_option_function<std::string> (
           "--mode", [&] (const std::string& text) { settings.displayMode = static_cast<ColourMode> (wholeNumberIn ("--mode", text, 0, numColourModes - 1)); },
           "Colour mode: 0 warm bands, 1 cool bands, 2 level alone")
        ->type_name ("0|1|2")
        ->default_str ("0");

    app.add_option_function<std::string> (
           "--theme", [&] (const std::string& text) { settings.darkTheme = isDarkThemeIn (text); },
           "Colour theme")
        ->type_name ("dark|light")
        ->default_str ("dark");

    app.add_flag ("--credits", settings.showCredits, "Show the credit line");

    app.add_flag ("--graph-only", settings.graphOnly, "Picture the history graph alone, without the panels either side of it");

    app.add_option_function<std::string> (
           "--scale", [&] (const std::string& text) { settings.scale = wholeNumberIn ("--scale", text, 1, largestScale); },
           "Physical pixels per pixel of the window, 1 to 4, as on a high-density screen")
        ->type_name ("N")
        ->default_str ("1");

    // Without the option atSeconds stays empty, and the checks on the format below use that to
    // tell whether a moment was asked for.
    app.add_option_function<std::string> (
           "--at", [&] (const std::string& text) { settings.atSeconds = secondsIn (text); },
           "The moment in the audio to picture, in seconds from its start (default: its end); not for a video")
        ->type_name ("SECONDS");

    app.add_option_function<std::string> (
           "--block-size", [&] (const std::string& text) { settings.blockSize = wholeNumberIn ("--block-size", text, 1, largestBlockSize); },
           "Samples per host block, 1 to 65536")
        ->type_name ("N")
        ->default_str (std::to_string (settings.blockSize));

    // Has to come before the parse, which would already have taken the next argument as the value.
    refuseEmptyAttachedValues (argc, argv);

    if (! CommandLineConventions::parse<RenderError> (app, argc, argv))
        return {};

    // Counts only the exact text -, so a file of that name can still be given as ./-.
    const auto numStandardInputs = std::count (commandLine.inputs.begin(), commandLine.inputs.end(), "-");

    if (numStandardInputs > 1)
        throw RenderError ("standard input (-) can be read only once");

    if (commandLine.inputs.size() > 1 && outputOption->count() > 0)
        throw RenderError ("-o names the picture of one file; for several files give --output-dir DIR");

    // Two files with -o have already been refused above with a message of their own; this catches
    // two files with neither option.
    if (commandLine.inputs.size() > 1 && commandLine.outputFolder.empty())
        throw RenderError ("several files need --output-dir DIR for their pictures");

    // The built-in demo has no file name from which to make NAME.
    if (! commandLine.outputFolder.empty() && commandLine.inputs.empty())
        throw RenderError ("--output-dir needs audio files to picture");

    if (! commandLine.outputFolder.empty() && numStandardInputs > 0)
        throw RenderError ("standard input has no name for its picture in --output-dir; give -o FILE instead");

    // Must come before the format is settled, which reads this name's extension. With --format mp4
    // and no -o, the default name still ends in .png, so formatForOutput refuses the pair.
    if (commandLine.inputs.size() <= 1 && commandLine.outputFolder.empty() && outputOption->count() == 0)
        commandLine.output = "tolvaring.png";

    // With a folder there is no output name to go by, so --format alone decides, or else the
    // picture.
    commandLine.format = commandLine.outputFolder.empty() ? formatForOutput (commandLine.output, chosenFormat, commandLine.inputs)
                                                          : chosenFormat.value_or (OutputFormat::png);

    if (isMeterData (commandLine.format) && settings.atSeconds.has_value())
        throw RenderError ("--at chooses the moment of a picture; the meter's data hold every moment");

    // These checks can only be made once the format is known: --scale 2 is fine for a .png and
    // refused for an .mp4. A size of 1281x200 is refused too, 1281 being odd, unless the video is
    // lossless and so kept in RGB.
    if (isVideo (commandLine.format))
    {
        // Compares the value rather than whether the option was given, so an explicit --scale 1 is
        // accepted for a video.
        if (settings.graphOnly || settings.scale != 1)
            throw RenderError ("--graph-only and --scale are for a picture; a video shows the whole window at its size");

        if (settings.atSeconds.has_value())
            throw RenderError ("--at chooses the moment of a picture; a video shows every moment");

        // yuv420p keeps one colour sample for each square of four pixels.
        if (! commandLine.video.lossless && (settings.width % 2 != 0 || settings.height % 2 != 0))
            throw RenderError ("--size " + std::to_string (settings.width) + "x" + std::to_string (settings.height)
                               + ": video in yuv420p needs an even width and height; give an even size, or --video-quality lossless");
    }

    return commandLine;
}
