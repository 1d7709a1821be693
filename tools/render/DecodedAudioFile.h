#pragma once

#include "AudioStream.h"
#include "FFmpegFree.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

extern "C"
{
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVInputFormat;
struct AVIOContext;
struct AVPacket;
struct SwrContext;

//==============================================================================
/**
    An audio file decoded by FFmpeg's libraries, as 32-bit float samples at the
    file's own sample rate: no resampling, no dither, so 16- and 24-bit PCM
    arrives exactly. The format is recognised from the content alone, never from
    the name, and only audio formats and the containers that carry audio are
    opened. Of a mono file both sides get the one channel; of more channels the
    first two are used.

    The file is read through its own descriptor ("-" is standard input), so the
    name can only ever mean a path: FFmpeg's URL protocols and any references a
    file makes to other files or addresses are refused. It is read as it is
    decoded, and no more than a few MiB are read to recognise it, so memory does
    not grow with the input's length.
*/
class DecodedAudioFile final : public AudioStream
{
public:
    /** Opens and identifies the file; throws RenderError, saying why without
        naming the file, when it is not there, not readable, not audio, cut
        short before any audio or in a format FFmpeg cannot decode. */
    explicit DecodedAudioFile (const std::string& path);
    ~DecodedAudioFile() override;

    double getSampleRate() const override;
    std::optional<std::int64_t> getAnnouncedLength() const override;
    std::int64_t getLengthTolerance() const override;
    int read (float* left, float* right, int numFrames) override;

private:
    //==============================================================================
    struct Deleters : FFmpegFree
    {
        using FFmpegFree::operator();
        void operator() (AVFormatContext*) const noexcept;
    };

    template <typename Type>
    using Owned = std::unique_ptr<Type, Deleters>;

    void openDescriptor (const std::string& path);
    void identifyFormat();
    bool readProbeBytes (size_t size);
    void readLengthsClaimedByHeader();
    void openContainer();
    static int openContainerOn (AVFormatContext*&, AVIOContext&, const AVInputFormat*);
    std::string whyUnreadable (int ffmpegError) const;
    void openDecoder();
    bool indexCameAfterItsAudio() const;
    bool decodeNextFrame();
    void convertFrame();

    static int readFromDescriptor (void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seekDescriptor (void* opaque, std::int64_t offset, int whence);

    //==============================================================================
    /** The descriptor read from, closed at the end unless it is standard input. */
    struct Descriptor
    {
        int number = -1;
        bool owned = false;

        ~Descriptor();

        /** As ::read, going on after interruptions. */
        ssize_t read (void* buffer, size_t size) const;
    };

    Descriptor descriptor;
    bool claimsUnlimitedSize = false, endOfInputReached = false, skippedPastTheEnd = false;
    std::int64_t numBytesRead = 0;

    // The bytes the format was told from. A pipe cannot go back to its start,
    // so they are given to the container again before the rest.
    std::vector<std::uint8_t> probedBytes;
    size_t numProbedBytesReplayed = 0;
    const AVInputFormat* format = nullptr;

    struct ClaimedLength
    {
        int codec;
        std::int64_t duration;
        AVRational timeBase;
    };

    std::vector<ClaimedLength> claimedLengths;

    Owned<AVIOContext> io;
    Owned<AVFormatContext> container;
    Owned<AVCodecContext> decoder;
    Owned<AVPacket> packet;
    Owned<AVFrame> frame;
    Owned<SwrContext> converter;
    int converterFormat = -1;

    int streamIndex = -1;
    bool containerEnded = false, decoderDrained = false;
    bool inputEndedEarly = false, anyAudioDecoded = false;

    // The current frame converted to planar float: all its channels, since the
    // converter writes every one, of which the first two are played.
    std::vector<std::vector<float>> convertedChannels;
    int numConvertedFrames = 0, numFramesTaken = 0;
};
