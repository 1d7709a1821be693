/*
 * Opens the container once with the input posing as endless, notes each stream's codec, duration
 * and time base, and closes it again before any lookup. Where FFmpeg leaves a CAF or Wave64
 * duration unset, the constructor fills it from the frame count or from the data chunk's own size.
 * getFrames then answers from those notes alone, in frames at the caller's sample rate. A
 * container that fails to open leaves no claims, so every lookup returns nothing.
 */
#include "ClaimedLengths.h"

#include "AudioFormatAllowList.h"
#include "AudioInput.h"

extern "C"
{
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <cstring>
#include <limits>

//==============================================================================
ClaimedLengths::ClaimedLengths (AudioInput& input, const AVInputFormat& format)
{
    input.setClaimsUnlimitedSize (true);
    AVFormatContext* context = nullptr;

    if (AudioFormatAllowList::openContainer (context, input.getContext(), format) >= 0)
    {
        for (unsigned int i = 0; i < context->nb_streams; ++i)
        {
            const auto* stream = context->streams[i];
            auto duration = stream->duration;
            const auto countsSamples = stream->time_base.num == 1 && stream->time_base.den == stream->codecpar->sample_rate;

            // CAF's header counts the sample frames its data holds, which FFmpeg
            // keeps as the stream's frame count (in a time base of one sample)
            // rather than as its duration.
            if (duration == AV_NOPTS_VALUE && AudioFormatAllowList::isAmong (context->iformat, "caf") && countsSamples)
                duration = stream->nb_frames;

            // Wave64's demuxer counts the sample frames only where the file
            // says so apart from its data chunk, which PCM files seldom do.
            if (duration == AV_NOPTS_VALUE && AudioFormatAllowList::isAmong (context->iformat, "w64")
                && stream->codecpar->block_align > 0 && countsSamples)
            {
                // A data chunk of 48024 bytes holds 48000 after its header; at 4 bytes a frame
                // that is 12000 frames.
                if (const auto dataSize = readWave64DataSize (input.getDescriptor()))
                    duration = *dataSize / stream->codecpar->block_align;
            }

            // Streams without a duration are added too, since getFrames finds a claim by its
            // stream's index.
            claims.push_back ({ stream->codecpar->codec_id, duration, stream->time_base });
        }

        avformat_close_input (&context);
    }

    input.setClaimsUnlimitedSize (false);
}

std::optional<std::int64_t> ClaimedLengths::getFrames (int streamIndex, int codec, int sampleRate) const
{
    if (streamIndex < 0 || static_cast<std::size_t> (streamIndex) >= claims.size())
        return {};

    const auto& claim = claims[static_cast<std::size_t> (streamIndex)];

    if (claim.codec != codec || claim.duration == AV_NOPTS_VALUE || claim.duration <= 0)
        return {};

    // A duration of 1500 in a time base of 1/1000 becomes 72000 frames at 48000 Hz.
    return av_rescale_q (claim.duration, claim.timeBase, AVRational { 1, sampleRate });
}

std::optional<std::int64_t> ClaimedLengths::readWave64DataSize (int descriptor)
{
    constexpr std::uint8_t dataGuid[] { 'd', 'a', 't', 'a', 0xf3, 0xac, 0xd3, 0x11,
                                        0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
    constexpr std::uint64_t chunkHeaderSize = 24, firstChunk = 40, largestNumChunks = 64;
    auto position = firstChunk;

    for (std::uint64_t i = 0; i < largestNumChunks; ++i)
    {
        std::uint8_t header[chunkHeaderSize];

        // pread leaves the descriptor's own offset where it was. A short read means the chunks
        // have run out.
        if (::pread (descriptor, header, sizeof (header), static_cast<off_t> (position)) != static_cast<ssize_t> (sizeof (header)))
            return {};

        std::uint64_t size = 0;

        // Goes from the last size byte, 23, down to 16, so the least significant one is shifted in
        // last.
        for (auto byte = sizeof (dataGuid) + 7; byte >= sizeof (dataGuid); --byte)
            size = (size << 8) | header[byte];

        if (size < chunkHeaderSize || size > static_cast<std::uint64_t> (std::numeric_limits<std::int64_t>::max()))
            return {};

        if (std::memcmp (header, dataGuid, sizeof (dataGuid)) == 0)
            return static_cast<std::int64_t> (size - chunkHeaderSize);

        // A chunk of 30 bytes moves on by 32. The size check above keeps each step at 24 or more,
        // so the walk cannot stand still.
        position += (size + 7) & ~std::uint64_t { 7 };
    }

    return {};
}
