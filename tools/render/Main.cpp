// tolvaring-render: shows what Tolvaring's window displays for a piece of audio,
// without a DAW or a screen, by playing it through the plug-in's own processor
// and editor and saving the editor's picture as a PNG.

#include "DemoSignal.h"
#include "MeterRenderer.h"

#include <unistd.h>

#include <iostream>

namespace
{
    constexpr int minimumWidth = 350, maximumWidth = 4096;
    constexpr int minimumHeight = 100, maximumHeight = 800;
    constexpr int largestBlockSize = 65536;

    // Below this the render is over before progress would be worth showing.
    constexpr double progressWorthyAudioSeconds = 60.0;

    const char* const usage =
        "usage: tolvaring-render [options] [audio-file]\n"
        "\n"
        "Plays the audio file (WAV, AIFF, FLAC or Ogg Vorbis; a built-in demo when none\n"
        "is given) through Tolvaring as a host would in real time, and saves a picture\n"
        "of the plug-in's window.\n"
        "\n"
        "  -o, --output FILE   where to write the PNG (default: tolvaring.png)\n"
        "  --size WxH          window size, 350x100 to 4096x800 (default: 1280x200)\n"
        "  --mode 0|1|2        colour mode (default: 0)\n"
        "  --theme dark|light  colour theme (default: dark)\n"
        "  --credits           show the credit line\n"
        "  --at SECONDS        take the picture at this time in the audio (default: the end)\n"
        "  --block-size N      samples per host block, 1 to 65536 (default: 512)\n"
        "  -h, --help          show this help\n";

    struct CommandLine
    {
        RenderSettings settings;
        juce::File input, output;
        bool useDemo = true;
    };

    /** A fault in the user's input, reported as one line. */
    struct UsageError
    {
        juce::String message;
    };

    int parseInteger (const juce::String& text, int lowest, int highest, const juce::String& what)
    {
        if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 9)
            throw UsageError { what + " must be a whole number: \"" + text + "\"" };

        const auto value = text.getIntValue();

        if (value < lowest || value > highest)
            throw UsageError { what + " must be from " + juce::String (lowest) + " to " + juce::String (highest) + ": " + text };

        return value;
    }

    CommandLine parse (const juce::StringArray& args)
    {
        CommandLine commandLine;
        commandLine.output = juce::File::getCurrentWorkingDirectory().getChildFile ("tolvaring.png");
        auto& settings = commandLine.settings;

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];

            const auto value = [&]
            {
                if (i + 1 >= args.size() || args[i + 1].startsWith ("-"))
                    throw UsageError { arg + " needs a value" };

                return args[++i];
            };

            if (arg == "-h" || arg == "--help")
            {
                std::cout << usage;
                std::exit (0);
            }
            else if (arg == "-o" || arg == "--output")
            {
                commandLine.output = juce::File::getCurrentWorkingDirectory().getChildFile (value());
            }
            else if (arg == "--size")
            {
                const auto size = value();
                const auto separator = size.indexOfChar ('x');

                if (separator < 0)
                    throw UsageError { "--size must look like 1280x200: \"" + size + "\"" };

                settings.width = parseInteger (size.substring (0, separator), minimumWidth, maximumWidth, "the width");
                settings.height = parseInteger (size.substring (separator + 1), minimumHeight, maximumHeight, "the height");
            }
            else if (arg == "--mode")
            {
                settings.displayMode = parseInteger (value(), 0, 2, "--mode");
            }
            else if (arg == "--theme")
            {
                const auto theme = value();

                if (theme != "dark" && theme != "light")
                    throw UsageError { "--theme must be dark or light: \"" + theme + "\"" };

                settings.darkTheme = theme == "dark";
            }
            else if (arg == "--credits")
            {
                settings.showCredits = true;
            }
            else if (arg == "--at")
            {
                const auto text = value();
                const auto seconds = text.getDoubleValue();

                if (! text.containsOnly ("0123456789.") || text.isEmpty() || ! std::isfinite (seconds))
                    throw UsageError { "--at must be a number of seconds: \"" + text + "\"" };

                settings.atSeconds = seconds;
            }
            else if (arg == "--block-size")
            {
                settings.blockSize = parseInteger (value(), 1, largestBlockSize, "--block-size");
            }
            else if (arg.startsWith ("-"))
            {
                throw UsageError { "unknown option " + arg + " (see --help)" };
            }
            else if (commandLine.useDemo)
            {
                commandLine.input = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
                commandLine.useDemo = false;
            }
            else
            {
                throw UsageError { "only one audio file can be rendered at a time" };
            }
        }

        return commandLine;
    }

    std::unique_ptr<juce::AudioFormatReader> openSource (const CommandLine& commandLine,
                                                         juce::AudioFormatManager& formats)
    {
        if (commandLine.useDemo)
            return std::make_unique<DemoSignal>();

        const auto& file = commandLine.input;
        const auto name = file.getFullPathName();

        if (! file.existsAsFile())
            throw UsageError { "no such file: " + name };

        if (! file.hasReadAccess())
            throw UsageError { "cannot read " + name };

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            throw UsageError { name + " is not a WAV, AIFF, FLAC or Ogg Vorbis file, or it is damaged" };

        if (reader->lengthInSamples <= 0 || reader->numChannels < 1)
            throw UsageError { name + " contains no audio" };

        if (! (reader->sampleRate > 0.0 && std::isfinite (reader->sampleRate)))
            throw UsageError { name + " has no usable sample rate" };

        return reader;
    }

    void writePicture (const juce::Image& picture, const juce::File& output)
    {
        const auto name = output.getFullPathName();

        if (! output.getParentDirectory().isDirectory())
            throw UsageError { "cannot write " + name + ": no such folder" };

        // Written beside the target and moved into place at the end, so a failed
        // run never leaves half a picture behind.
        juce::TemporaryFile temporary (output);
        bool written = false;

        if (auto stream = temporary.getFile().createOutputStream())
        {
            written = juce::PNGImageFormat().writeImageToStream (picture, *stream);
            stream->flush();
            written = written && ! stream->getStatus().failed();
        }

        if (! written || ! temporary.overwriteTargetFileWithTemporary())
            throw UsageError { "cannot write " + name };
    }

    MeterRenderer::ProgressCallback progressReporter (const juce::AudioFormatReader& source)
    {
        const auto seconds = static_cast<double> (source.lengthInSamples) / source.sampleRate;

        if (! isatty (STDERR_FILENO) || seconds < progressWorthyAudioSeconds)
            return {};

        return [] (double fraction)
        {
            std::cerr << "\rRendering: " << juce::roundToInt (fraction * 100.0) << "%" << std::flush;

            if (fraction >= 1.0)
                std::cerr << "\n";
        };
    }
}

//==============================================================================
int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        const auto commandLine = parse (args);

        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        const auto source = openSource (commandLine, formats);
        juce::Image picture;
        const auto result = MeterRenderer (commandLine.settings).render (*source, picture, progressReporter (*source));

        if (result.failed())
            throw UsageError { commandLine.input.getFullPathName() + ": " + result.getErrorMessage() };

        writePicture (picture, commandLine.output);
        return 0;
    }
    catch (const UsageError& error)
    {
        std::cerr << "tolvaring-render: " << error.message << std::endl;
        return 1;
    }
}
