#pragma once

#include <cstdint>
#include <optional>
#include <vector>

extern "C"
{
#include <libavutil/rational.h>
}

struct AVInputFormat;
class AudioInput;

//==============================================================================
/**
    The length each stream of a file claims in its container's header, so that
    a file cut short can be told from a whole one.

    Some demuxers (WAV's among them) believe a header's length only when the
    file is long enough to hold it, and otherwise report the length that is
    there: a file cut short would look whole. So the header is read once on
    its own, with the input claiming to have no end, to learn what it claims.
*/
class ClaimedLengths
{
public:
    /** Nothing claimed: what a pipe, which cannot be read twice, gives. */
    ClaimedLengths() = default;

    /** Reads the header of a file that can seek, then has the input start again. */
    ClaimedLengths (AudioInput&, const AVInputFormat&);

    /** The length the stream's header claims in frames at the sample rate, if
        it claims one for that codec. */
    std::optional<std::int64_t> getFrames (int streamIndex, int codec, int sampleRate) const;

    /** The size in bytes that a Wave64 file's data chunk claims, from the chunk
        headers after the file's own: each a GUID, then the chunk's size with
        this header, little-endian, each chunk starting on a multiple of 8. */
    static std::optional<std::int64_t> readWave64DataSize (int descriptor);

private:
    struct Claim
    {
        int codec;
        std::int64_t duration;
        AVRational timeBase;
    };

    std::vector<Claim> claims;
};
