#pragma once

#include "AudioInput.h"
#include "AudioStream.h"
#include "ClaimedLengths.h"
#include "FFmpegFree.h"

#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVInputFormat;
struct AVPacket;
struct SwrContext;

//==============================================================================
/**
    An audio file decoded by FFmpeg's libraries, as 32-bit float samples at the
    file's own sample rate: no resampling, no dither, so 16- and 24-bit PCM
    arrives exactly. Of a mono file both sides get the one channel; of more
    channels the first two are used.

    The file is read through an AudioInput, as one of the formats the
    AudioFormatAllowList lets in, and its length is checked against its
    ClaimedLengths. It is read as it is decoded, and no more than a few MiB are
    read to recognise it, so memory does not grow with the input's length.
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

    void openContainer();
    std::string whyUnreadable (int ffmpegError) const;
    void openDecoder();
    bool indexCameAfterItsAudio() const;
    bool decodeNextFrame();
    void convertFrame();

    //==============================================================================
    // Destroyed in reverse: the container before the input it reads.
    AudioInput input;
    const AVInputFormat* format = nullptr;
    ClaimedLengths claimedLengths;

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
