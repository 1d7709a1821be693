#pragma once

#include "FFmpegFree.h"
#include "MeterRenderer.h"
#include "OutputFormat.h"
#include "StreamedOutput.h"

#include <memory>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

//==============================================================================
/**
    Encodes the frames and the audio of a video render into its container, in
    this process, through FFmpeg's libraries, and writes it to a StreamedOutput
    as it goes, so that memory does not grow with the audio's length.

    - .mp4: H.264 (libx264, veryfast, yuv420p) and AAC, the index first
      (+faststart) in a file, fragmented where the output cannot seek;
    - .webm: VP9 (libvpx) and Opus;
    - .mkv: H.264 and FLAC (24 bits, so 16- and 24-bit audio stays exact).

    Lossless video is FFV1 in .mkv, H.264 RGB at qp 0 in .mp4 and lossless VP9
    in .webm, each in RGB. The audio keeps its sample rate where the codec takes
    it; otherwise (AAC above 96 kHz, Opus at anything but 48, 24, 16, 12 or 8
    kHz) it is resampled to 48 kHz.
*/
class VideoEncoder final : public VideoSink
{
public:
    /** Sets the container and its encoders up and writes the container's
        header; throws RenderError when that fails. */
    VideoEncoder (StreamedOutput&, const OutputSettings&, int width, int height, double sampleRate);
    ~VideoEncoder() override;

    void addAudio (const float* left, const float* right, int numFrames) override;
    void addFrame (const juce::Image&) override;

    /** Encodes what the encoders still hold and ends the container. */
    void finish();

private:
    //==============================================================================
    struct Deleters : FFmpegFree
    {
        using FFmpegFree::operator();
        void operator() (AVFormatContext*) const noexcept;
    };

    template <typename Type>
    using Owned = std::unique_ptr<Type, Deleters>;

    void openOutput();
    void openVideoEncoder (const OutputSettings&, int width, int height);
    void openAudioEncoder (OutputFormat, double sampleRate);
    AVStream* addStream (AVCodecContext&);
    void encodeAudio (int numSamples);
    void send (AVCodecContext&, AVStream&, const AVFrame*);
    [[noreturn]] void failWith (int ffmpegError) const;

    static int writeToOutput (void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seekOutput (void* opaque, std::int64_t offset, int whence);

    //==============================================================================
    StreamedOutput& output;
    bool headerWritten = false;

    Owned<AVFormatContext> container;
    Owned<AVIOContext> io;
    Owned<AVCodecContext> videoEncoder, audioEncoder;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    Owned<AVFrame> videoFrame, audioFrame;
    Owned<AVPacket> packet;

    Owned<SwsContext> pictureConverter;
    int pictureFormat = -1;
    std::int64_t numFramesSent = 0;

    Owned<SwrContext> sampleConverter;
    Owned<AVAudioFifo> waitingSamples;
    std::vector<std::uint8_t> convertedSamples;
    std::int64_t numSamplesSent = 0;

    JUCE_DECLARE_NON_COPYABLE (VideoEncoder)
};
