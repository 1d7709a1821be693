#pragma once

#include "AudioStream.h"
#include "MeterSnapshot.h"
#include "Palette.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <limits>
#include <optional>

class TolvaringEditor;
class TolvaringProcessor;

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

    /** The history graph alone, without the panels either side of it. */
    bool graphOnly = false;

    /** Physical pixels per pixel of the window, as on a high-density screen. */
    int scale = 1;

    int blockSize = 512;
};

/** The editor's picture, and how much audio was played to get it. */
struct RenderedPicture
{
    juce::Image picture;
    std::int64_t numFramesPlayed = 0;
};

/**
    Where a video render sends what it makes, in the order of the audio: each
    block of audio as it is played, and each frame once the audio up to its
    moment has been played.
*/
class VideoSink
{
public:
    virtual ~VideoSink() = default;

    virtual void addAudio (const float* left, const float* right, int numFrames) = 0;
    virtual void addFrame (const juce::Image&) = 0;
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

    /** Plays the whole source through the plug-in and paints a frame for every
        moment k / framesPerSecond before its end: exactly the picture render()
        gives with atSeconds at that moment. Returns how many frames of audio
        were played. Throws RenderError when the source has no audio or cannot
        be read. */
    std::int64_t renderVideo (AudioStream& source, int framesPerSecond, VideoSink&,
                              const ProgressCallback& progress = {}) const;

    /** Told each snapshot the editor keeps as the audio plays, in the order of its ticks. */
    using SnapshotCallback = std::function<void (const MeterSnapshot&)>;

    /** Plays the whole source through the plug-in and hands over every snapshot
        the editor takes: the history the window paints its columns from, tick by
        tick, for the whole audio. Returns how many frames of audio were played.
        Throws RenderError when the source has no audio or cannot be read. */
    std::int64_t renderSnapshots (AudioStream& source, const SnapshotCallback&,
                                  const ProgressCallback& progress = {}) const;

    /** The editor's picture as the settings ask for it: the whole window, or its
        graph alone, at the settings' scale. */
    juce::Image pictureOf (TolvaringEditor&) const;

private:
    //==============================================================================
    /** What happens as the audio is played: the moments it is stopped at, and
        what is done there and with each block. */
    struct Moments
    {
        /** The frame moment k falls at, rising with k; the largest number past the last one. */
        std::function<std::int64_t (std::int64_t)> frameOf;

        /** Done at each moment, with the editor showing the audio up to it. */
        std::function<void (TolvaringEditor&)> reached;

        /** Given each snapshot the editor keeps, once its block has played; may be empty. */
        std::function<void (const MeterSnapshot&)> snapshotTaken;

        /** Given each block of audio as it is played; may be empty. */
        std::function<void (const float* left, const float* right, int numFrames)> played;

        /** The frame the playing stops at, if before the end of the audio. */
        std::int64_t stopAt = std::numeric_limits<std::int64_t>::max();
    };

    void setUp (TolvaringProcessor&, TolvaringEditor&, double sampleRate) const;

    /** Plays the source to its end, or to where the moments stop it, reaching
        each moment on the way; both kinds of render go through here, so that a
        frame of a video is always the picture of its moment. Returns how many
        frames were played. */
    std::int64_t play (AudioStream&, TolvaringProcessor&, TolvaringEditor&, const Moments&,
                       const ProgressCallback&) const;

    RenderSettings settings;
};
