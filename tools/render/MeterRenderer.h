#pragma once

#include "AudioStream.h"
#include "Palette.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <optional>

//==============================================================================
/** What the picture should show, and how the audio reaches the plug-in. */
struct RenderSettings
{
    int width = 1280, height = 200;
    ColourMode displayMode = ColourMode::warmBands;
    bool darkTheme = true;
    bool showCredits = false;

    /** Where in the audio to take the picture; the end when empty. */
    std::optional<double> atSeconds;

    int blockSize = 512;
};

/** The editor's picture, and how much audio was played to get it. */
struct RenderedPicture
{
    juce::Image picture;
    std::int64_t numFramesPlayed = 0;
};

//==============================================================================
/**
    Plays audio through Tolvaring's own processor and editor, as a host playing
    it in real time would: blocks at the audio's sample rate, and one editor
    timer tick for every timer period of audio. Returns the editor's picture at
    the chosen moment.

    The audio is read block by block, so audio of any length takes little memory.
*/
class MeterRenderer
{
public:
    /** Told how many frames have been played so far, after every block. */
    using ProgressCallback = std::function<void (std::int64_t)>;

    explicit MeterRenderer (const RenderSettings&);

    /** Plays the source through the plug-in and paints the editor. Throws
        RenderError when the source has no audio, cannot be read, or ends before
        the chosen moment. */
    RenderedPicture render (AudioStream& source, const ProgressCallback& progress = {}) const;

private:
    RenderSettings settings;
};
