#pragma once

#include <cstdint>
#include <optional>

//==============================================================================
/**
    Stereo audio read from its start to its end, block by block, the way the
    renderer plays it to the plug-in. Sources that cannot seek (a pipe, a
    generated signal) fit this as well as files.
*/
class AudioStream
{
public:
    virtual ~AudioStream() = default;

    virtual double getSampleRate() const = 0;

    /** The length the source claims before it is read, in frames, if it claims
        one that can be trusted; the audio may still end earlier. */
    virtual std::optional<std::int64_t> getAnnouncedLength() const = 0;

    /** How far short of the announced length the audio may end without being
        cut off: codecs that work in frames can round the end. */
    virtual std::int64_t getLengthTolerance() const { return 0; }

    /** Fills up to numFrames frames of both channels and returns how many it
        filled: fewer only at the end of the audio. Throws RenderError when the
        audio cannot be read. */
    virtual int read (float* left, float* right, int numFrames) = 0;
};
