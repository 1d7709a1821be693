#pragma once

#include "MeterRenderer.h"
#include "OutputDestination.h"
#include "OutputFormat.h"

#include <cstdint>
#include <string>

//==============================================================================
/**
    The render of one file to its picture or video: the audio decoded, played
    through the plug-in's processor and editor, and the editor's picture
    written as a PNG, every frame of it with the audio as a video, or the
    snapshots it paints from as the meter's data. It runs in a process of its own, which BatchRenderer starts, and
    reports back to BatchRenderer through a pipe, one line per message:

    - "progress N": N of progressSteps of the audio played so far;
    - "note TEXT": something worth a word that does not stop the render;
    - "error TEXT": why there is no picture or video.
*/
class FileRender
{
public:
    /** The share of the audio played is reported in steps of one in this many. */
    static constexpr int progressSteps = 1000;

    /** input is the audio file's path, "-" for standard input, or empty for
        the built-in demo. Progress is sent only when reportsProgress is set. */
    FileRender (std::string input, const OutputDestination&, const RenderSettings&, const OutputSettings&,
                bool reportsProgress);

    /** Renders in this process, inside a RenderSandbox, and writes the picture
        or video to its destination, sending every message through the given
        pipe. Returns the exit status for the process: 0 when it was written,
        1 otherwise. */
    int run (int messagePipe) const;

private:
    //==============================================================================
    class MessagePipe;

    void render (const MessagePipe&) const;
    std::int64_t writePicture (AudioStream&, const MeterRenderer::ProgressCallback&) const;
    std::int64_t writeVideo (AudioStream&, const MeterRenderer::ProgressCallback&) const;
    std::int64_t writeMeterData (AudioStream&, const MeterRenderer::ProgressCallback&) const;

    //==============================================================================
    const std::string input;
    const OutputDestination& destination;
    const RenderSettings& settings;
    const OutputSettings outputSettings;
    const bool reportsProgress;

    JUCE_DECLARE_NON_COPYABLE (FileRender)
};
