#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

//==============================================================================
/** What the picture should show, and how the audio reaches the plug-in. */
struct RenderSettings
{
    int width = 1280, height = 200;
    int displayMode = 0;
    bool darkTheme = true;
    bool showCredits = false;

    /** Where in the audio to take the picture; the end when empty. */
    std::optional<double> atSeconds;

    int blockSize = 512;
};

//==============================================================================
/**
    Plays audio through Tolvaring's own processor and editor, as a host playing
    it in real time would: blocks at the audio's sample rate, and one editor
    timer tick for every 11 ms of audio. Returns the editor's picture at the
    chosen moment.

    The audio is read block by block, so files of any length take little memory.
*/
class MeterRenderer
{
public:
    /** Told the fraction of the audio processed so far, now and then. */
    using ProgressCallback = std::function<void (double)>;

    explicit MeterRenderer (const RenderSettings&);

    /** Plays the source through the plug-in and paints the editor into picture;
        fails only when the source cannot be read. */
    juce::Result render (juce::AudioFormatReader& source, juce::Image& picture,
                         const ProgressCallback& progress = {}) const;

    /** The editor's timer period; one snapshot per period of audio. */
    static constexpr double tickSeconds = 0.011;

private:
    RenderSettings settings;
};
