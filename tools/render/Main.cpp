// tolvaring-render: shows what Tolvaring's window displays for a piece of audio,
// without a DAW or a screen, by playing it through the plug-in's own processor
// and editor and saving the editor's picture, or a video of it as the audio plays.

#include "BatchRenderer.h"
#include "CommandLineConventions.h"
#include "RenderError.h"

#include <csignal>
#include <iostream>

int main (int argc, char* argv[])
{
    // A reader that goes away (a closed pipe or FIFO) is reported as a failed
    // write, not a silent death.
    std::signal (SIGPIPE, SIG_IGN);

    // So is a picture larger than the user's file size limit allows: the write
    // fails, and the temporary file is removed, rather than the process dying.
    std::signal (SIGXFSZ, SIG_IGN);

    std::optional<CommandLine> commandLine;

    try
    {
        commandLine = parseCommandLine (argc, argv);
    }
    catch (const RenderError& error)
    {
        std::cerr << "tolvaring-render: " << error.what() << std::endl;
        return CommandLineConventions::mistakeStatus;
    }

    if (! commandLine.has_value())
        return 0;

    return BatchRenderer (*commandLine).run();
}
