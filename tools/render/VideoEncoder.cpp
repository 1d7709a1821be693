/*
 * Encodes drawn pictures and stereo float audio into one video through FFmpeg. The constructor
 * picks a muxer and encoders for the format, opens them and writes the container's header, so both
 * streams are fixed by the time addFrame() or addAudio() runs. Pictures are converted and encoded
 * one by one; audio is converted and queued until it fills an encoder frame. Both end in send(),
 * which hands packets to the muxer, whose bytes reach the StreamedOutput through callbacks.
 * finish() comes last: it drains the encoders and writes the trailer, but does not call the
 * output's own finish().
 */
#include "VideoEncoder.h"

#include "RenderError.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>

namespace
{
    constexpr int ioBufferSize = 256 * 1024;

    // The common choices of those who share previews: good enough to watch,
    // small enough to post.
    constexpr std::int64_t aacBitRate = 192000, opusBitRate = 128000;
    constexpr const char* h264Preset = "veryfast";
    constexpr const char* vp9Quality = "32";

    // The rate every audio codec here takes, for audio at a rate its codec does not.
    constexpr int commonSampleRate = 48000;

    // FLAC of 24 bits: 16- and 24-bit samples pass exactly.
    constexpr int flacBitsPerSample = 24;

    // What a codec that takes frames of any length is given at a time.
    constexpr int samplesPerVariableFrame = 4096;

    // One row of names as FFmpeg's own lookups know them. Lossless video has its own encoder and
    // pixel format, since it keeps RGB where the ordinary choice stores yuv420p.
    struct Codecs
    {
        const char* muxer;
        const char* video;
        AVPixelFormat pixels;
        const char* losslessVideo;
        AVPixelFormat losslessPixels;
        const char* audio;
    };

    Codecs codecsFor (OutputFormat format)
    {
        switch (format)
        {
            case OutputFormat::webm:
                return { "webm", "libvpx-vp9", AV_PIX_FMT_YUV420P, "libvpx-vp9", AV_PIX_FMT_GBRP, "libopus" };
            case OutputFormat::mkv:
                return { "matroska", "libx264", AV_PIX_FMT_YUV420P, "ffv1", AV_PIX_FMT_BGR0, "flac" };
            case OutputFormat::mp4:
            case OutputFormat::png:
            case OutputFormat::json:
            case OutputFormat::dat:
                break;
        }

        return { "mp4", "libx264", AV_PIX_FMT_YUV420P, "libx264rgb", AV_PIX_FMT_BGR0, "aac" };
    }

    std::string describe (int ffmpegError)
    {
        char text[AV_ERROR_MAX_STRING_SIZE] {};
        av_strerror (ffmpegError, text, sizeof (text));
        return text;
    }

    const AVCodec* encoderNamed (const char* name)
    {
        // An FFmpeg may be built without external encoders such as libx264 or libopus, so a null
        // here is an ordinary case.
        const auto* codec = avcodec_find_encoder_by_name (name);

        if (codec == nullptr)
            throw RenderError (std::string ("FFmpeg has no ") + name + " encoder here");

        return codec;
    }

    /** The sample rate the codec takes nearest to the audio's own: the same one where it can. */
    int sampleRateFor (const AVCodec& codec, int rate)
    {
        if (codec.supported_samplerates == nullptr)
            return rate;

        // The list ends with 0. For audio at 44100, AAC lists that rate and keeps it; Opus does
        // not, so its audio is resampled to 48000.
        for (const auto* supported = codec.supported_samplerates; *supported != 0; ++supported)
            if (*supported == rate)
                return rate;

        return commonSampleRate;
    }

    // The order wanted here leads, not the codec's, because it is the outer loop. FLAC, which
    // takes 16- and 32-bit integers, gets S32; a codec that matches nothing gets the first format
    // it lists.
    AVSampleFormat sampleFormatFor (const AVCodec& codec)
    {
        // Floats where the codec takes them, as the audio already is; else the
        // widest integers.
        for (const auto wanted : { AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S16 })
            for (const auto* supported = codec.sample_fmts; supported != nullptr && *supported != AV_SAMPLE_FMT_NONE; ++supported)
                if (*supported == wanted)
                    return wanted;

        return codec.sample_fmts != nullptr ? codec.sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    }
}

//==============================================================================
void VideoEncoder::Deleters::operator() (AVFormatContext* c) const noexcept { avformat_free_context (c); }

//==============================================================================
VideoEncoder::VideoEncoder (StreamedOutput& outputToUse, const OutputSettings& settings, int width, int height, double sampleRate)
    : output (outputToUse)
{
    // The tool speaks for itself, in one line per problem.
    av_log_set_level (AV_LOG_QUIET);

    const auto codecs = codecsFor (settings.format);
    AVFormatContext* context = nullptr;

    if (const auto result = avformat_alloc_output_context2 (&context, nullptr, codecs.muxer, nullptr); result < 0)
        failWith (result);

    container.reset (context);
    packet.reset (av_packet_alloc());

    if (packet == nullptr)
        failWith (AVERROR (ENOMEM));

    // The order matters: the encoders' streams are added to the container before its header is
    // written, and writing the header already needs io. Video is opened first, which makes it
    // stream 0.
    openOutput();
    openVideoEncoder (settings, width, height);
    openAudioEncoder (settings.format, sampleRate);

    AVDictionary* options = nullptr;

    if (settings.format == OutputFormat::mp4)
    {
        // The index goes first where the file can be read again to move it
        // there; what cannot seek gets an index with every fragment.
        av_dict_set (&options, "movflags", output.canSeek() ? "+faststart" : "frag_keyframe+empty_moov+default_base_moof", 0);
    }

    const auto written = avformat_write_header (container.get(), &options);
    av_dict_free (&options);

    if (written < 0)
        failWith (written);

    headerWritten = true;
}

VideoEncoder::~VideoEncoder() = default;

//==============================================================================
void VideoEncoder::openOutput()
{
    // FFmpeg may free this buffer and put another in its place, so it has to come from av_malloc.
    auto* buffer = static_cast<std::uint8_t*> (av_malloc (ioBufferSize));

    if (buffer == nullptr)
        failWith (AVERROR (ENOMEM));

    // The 1 asks for a writing context. &output comes back to the callbacks as opaque, so the
    // StreamedOutput must live as long as this context is used.
    io.reset (avio_alloc_context (buffer, ioBufferSize, 1, &output, nullptr, writeToOutput,
                                  output.canSeek() ? seekOutput : nullptr));

    if (io == nullptr)
    {
        av_free (buffer);
        failWith (AVERROR (ENOMEM));
    }

    io->seekable = output.canSeek() ? AVIO_SEEKABLE_NORMAL : 0;
    container->pb = io.get();

    // +faststart reads the finished file again, through FFmpeg's own file
    // protocol, by the name here: the temporary file's.
    if (output.canSeek())
        container->url = av_strdup (("file:" + output.getTemporaryPath()).c_str());
}

int VideoEncoder::writeToOutput (void* opaque, std::uint8_t* buffer, int size)
{
    auto& destination = *static_cast<StreamedOutput*> (opaque);
    // FFmpeg learns just that the write failed; the real reason stays in the StreamedOutput, where
    // failWith() fetches it.
    return destination.write (buffer, static_cast<size_t> (size)) ? size : AVERROR (EIO);
}

std::int64_t VideoEncoder::seekOutput (void* opaque, std::int64_t offset, int whence)
{
    auto& destination = *static_cast<StreamedOutput*> (opaque);

    // A question about the size, not a move: the position must stay where it is.
    if (whence == AVSEEK_SIZE)
        return destination.getSize();

    // AVSEEK_FORCE is a flag laid over whence, and lseek does not know it.
    const auto position = destination.seek (offset, whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR (EIO) : position;
}

void VideoEncoder::openVideoEncoder (const OutputSettings& settings, int width, int height)
{
    const auto codecs = codecsFor (settings.format);
    const auto* codec = encoderNamed (settings.video.lossless ? codecs.losslessVideo : codecs.video);
    videoEncoder.reset (avcodec_alloc_context3 (codec));

    if (videoEncoder == nullptr)
        failWith (AVERROR (ENOMEM));

    auto& encoder = *videoEncoder;
    encoder.width = width;
    encoder.height = height;
    encoder.pix_fmt = settings.video.lossless ? codecs.losslessPixels : codecs.pixels;
    // Time is counted in frames: at 60 frames per second, a pts of 90 means 1.5 seconds.
    encoder.time_base = { 1, settings.video.framesPerSecond };
    encoder.framerate = { settings.video.framesPerSecond, 1 };
    encoder.sample_aspect_ratio = { 1, 1 };

    // The picture is sRGB; in yuv420p it is converted with BT.709's matrix, and tagged so.
    encoder.color_primaries = AVCOL_PRI_BT709;
    encoder.color_trc = AVCOL_TRC_IEC61966_2_1;
    // The pixel format decides both tags: RGB at full range, or yuv420p as BT.709 at the limited
    // range. addFrame() reads color_range again to make the converter agree.
    encoder.colorspace = encoder.pix_fmt == AV_PIX_FMT_YUV420P ? AVCOL_SPC_BT709 : AVCOL_SPC_RGB;
    encoder.color_range = encoder.pix_fmt == AV_PIX_FMT_YUV420P ? AVCOL_RANGE_MPEG : AVCOL_RANGE_JPEG;

    // As many threads as the encoder finds useful: they share this process's memory.
    encoder.thread_count = 0;

    // Some containers keep the codec's headers once in their own header. The encoder must then
    // leave them out of the packets, and must know so before it is opened.
    if ((container->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;

    if (codec->id == AV_CODEC_ID_H264)
    {
        av_dict_set (&options, "preset", h264Preset, 0);

        if (settings.video.lossless)
            av_dict_set (&options, "qp", "0", 0);
    }
    else if (codec->id == AV_CODEC_ID_VP9)
    {
        // Fast enough to keep up with the meter; quality set alone, not a bit rate.
        encoder.bit_rate = 0;
        av_dict_set (&options, "deadline", "realtime", 0);
        av_dict_set (&options, "cpu-used", "8", 0);
        av_dict_set (&options, "row-mt", "1", 0);
        av_dict_set (&options, settings.video.lossless ? "lossless" : "crf", settings.video.lossless ? "1" : vp9Quality, 0);
    }

    const auto opened = avcodec_open2 (videoEncoder.get(), codec, &options);
    av_dict_free (&options);

    if (opened < 0)
        failWith (opened);

    // After avcodec_open2, because opening fills in the headers and other parameters that
    // addStream() copies.
    videoStream = addStream (encoder);
    videoStream->avg_frame_rate = encoder.framerate;

    videoFrame.reset (av_frame_alloc());

    if (videoFrame == nullptr)
        failWith (AVERROR (ENOMEM));

    videoFrame->format = encoder.pix_fmt;
    videoFrame->width = width;
    videoFrame->height = height;

    // The format and size above must be set first: they decide how much is allocated. The frame is
    // used again by each addFrame().
    if (const auto result = av_frame_get_buffer (videoFrame.get(), 0); result < 0)
        failWith (result);
}

void VideoEncoder::openAudioEncoder (OutputFormat format, double sampleRate)
{
    const auto* codec = encoderNamed (codecsFor (format).audio);
    audioEncoder.reset (avcodec_alloc_context3 (codec));

    if (audioEncoder == nullptr)
        failWith (AVERROR (ENOMEM));

    const auto inputRate = static_cast<int> (sampleRate);
    auto& encoder = *audioEncoder;
    encoder.sample_rate = sampleRateFor (*codec, inputRate);
    encoder.sample_fmt = sampleFormatFor (*codec);
    encoder.time_base = { 1, encoder.sample_rate };
    av_channel_layout_default (&encoder.ch_layout, 2);

    // FLAC is lossless and has no bit rate to set; it is told instead how many bits of a sample
    // carry sound.
    if (codec->id == AV_CODEC_ID_FLAC)
        encoder.bits_per_raw_sample = flacBitsPerSample;
    else
        encoder.bit_rate = codec->id == AV_CODEC_ID_AAC ? aacBitRate : opusBitRate;

    if ((container->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    if (const auto opened = avcodec_open2 (audioEncoder.get(), codec, nullptr); opened < 0)
        failWith (opened);

    audioStream = addStream (encoder);

    // From the renderer's planar floats to what the encoder takes: a change of
    // form alone, with no dither, unless the rate must change too.
    SwrContext* converter = nullptr;

    if (swr_alloc_set_opts2 (&converter, &encoder.ch_layout, encoder.sample_fmt, encoder.sample_rate,
                             &encoder.ch_layout, AV_SAMPLE_FMT_FLTP, inputRate, 0, nullptr)
        < 0)
        failWith (AVERROR (ENOMEM));

    sampleConverter.reset (converter);

    if (const auto result = swr_init (converter); result < 0)
        failWith (result);

    waitingSamples.reset (av_audio_fifo_alloc (encoder.sample_fmt, 2, samplesPerVariableFrame));
    audioFrame.reset (av_frame_alloc());

    if (waitingSamples == nullptr || audioFrame == nullptr)
        failWith (AVERROR (ENOMEM));
}

AVStream* VideoEncoder::addStream (AVCodecContext& encoder)
{
    auto* stream = avformat_new_stream (container.get(), nullptr);

    if (stream == nullptr)
        failWith (AVERROR (ENOMEM));

    // A wish, not a promise: the muxer may pick another time base when the header is written,
    // which is why send() converts the timestamps.
    stream->time_base = encoder.time_base;

    if (const auto result = avcodec_parameters_from_context (stream->codecpar, &encoder); result < 0)
        failWith (result);

    return stream;
}

//==============================================================================
void VideoEncoder::addFrame (const juce::Image& picture)
{
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);

    // JUCE keeps its pixels in the machine's byte order: blue first, on the
    // machines this builds for.
    const auto sourceFormat = pixels.pixelFormat == juce::Image::RGB ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA;

    // Made for the first picture and again when the pixel format changes. Size is not compared, so
    // pictures must keep the size of the first.
    if (pictureConverter == nullptr || pictureFormat != sourceFormat)
    {
        pictureConverter.reset (sws_getContext (pixels.width, pixels.height, sourceFormat,
                                                videoFrame->width, videoFrame->height, videoEncoder->pix_fmt,
                                                SWS_BILINEAR, nullptr, nullptr, nullptr));

        if (pictureConverter == nullptr)
            throw RenderError ("cannot convert the pictures for the video");

        const auto* matrix = sws_getCoefficients (SWS_CS_ITU709);
        // The source is full range; the target follows the encoder's tag. The last three values
        // leave brightness, contrast and saturation alone: 1 << 16 is 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails (pictureConverter.get(), matrix, 1, matrix, videoEncoder->color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                                  0, 1 << 16, 1 << 16);
        pictureFormat = sourceFormat;
    }

    // The encoder may still hold the last frame's pixels.
    if (const auto result = av_frame_make_writable (videoFrame.get()); result < 0)
        failWith (result);

    const std::uint8_t* const planes[] { pixels.data };
    const int strides[] { pixels.lineStride };
    sws_scale (pictureConverter.get(), planes, strides, 0, pixels.height, videoFrame->data, videoFrame->linesize);

    videoFrame->pts = numFramesSent++;
    send (*videoEncoder, *videoStream, videoFrame.get());
}

void VideoEncoder::addAudio (const float* left, const float* right, int numFrames)
{
    // An upper bound that counts what the resampler still holds, so it can exceed numFrames, or be
    // positive when numFrames is 0.
    const auto capacity = swr_get_out_samples (sampleConverter.get(), numFrames);

    if (capacity <= 0)
        return;

    const auto bufferSize = av_samples_get_buffer_size (nullptr, 2, capacity, audioEncoder->sample_fmt, 1);

    if (bufferSize < 0)
        failWith (bufferSize);

    convertedSamples.resize (static_cast<size_t> (bufferSize));
    std::uint8_t* converted[2] {};
    av_samples_fill_arrays (converted, nullptr, convertedSamples.data(), 2, capacity, audioEncoder->sample_fmt, 1);

    const std::uint8_t* channels[] { reinterpret_cast<const std::uint8_t*> (left), reinterpret_cast<const std::uint8_t*> (right) };
    // A null input asks the converter for what it holds back, which is how finish() drains it.
    // Otherwise numConverted may be less than numFrames while the resampler fills.
    const auto numConverted = swr_convert (sampleConverter.get(), converted, capacity, left == nullptr ? nullptr : channels, numFrames);

    if (numConverted < 0)
        failWith (numConverted);

    if (av_audio_fifo_write (waitingSamples.get(), reinterpret_cast<void**> (converted), numConverted) < numConverted)
        failWith (AVERROR (ENOMEM));

    // Apart from the last, an encoder with a fixed frame size needs full frames: with 1024 samples
    // to a frame, 2500 waiting give two frames and leave 452 for the next call.
    const auto frameSize = audioEncoder->frame_size > 0 ? audioEncoder->frame_size : samplesPerVariableFrame;

    while (av_audio_fifo_size (waitingSamples.get()) >= frameSize)
        encodeAudio (frameSize);
}

void VideoEncoder::encodeAudio (int numSamples)
{
    auto& frame = *audioFrame;
    // The encoder may still refer to the last buffer, so it is let go and a new one is allocated
    // below. That also clears the fields, which is why they are set again for each frame.
    av_frame_unref (&frame);
    frame.nb_samples = numSamples;
    frame.format = audioEncoder->sample_fmt;
    frame.sample_rate = audioEncoder->sample_rate;

    if (const auto result = av_channel_layout_copy (&frame.ch_layout, &audioEncoder->ch_layout); result < 0)
        failWith (result);

    if (const auto result = av_frame_get_buffer (&frame, 0); result < 0)
        failWith (result);

    if (av_audio_fifo_read (waitingSamples.get(), reinterpret_cast<void**> (frame.extended_data), numSamples) < numSamples)
        failWith (AVERROR (EINVAL));

    frame.pts = numSamplesSent;
    numSamplesSent += numSamples;
    send (*audioEncoder, *audioStream, &frame);
}

void VideoEncoder::send (AVCodecContext& encoder, AVStream& stream, const AVFrame* frame)
{
    // A null frame tells the encoder that no more will come; the loop below then empties it until
    // AVERROR_EOF.
    if (const auto result = avcodec_send_frame (&encoder, frame); result < 0)
        failWith (result);

    for (;;)
    {
        // One frame can give no packet or several, so this goes on until the encoder wants more
        // input (EAGAIN).
        const auto received = avcodec_receive_packet (&encoder, packet.get());

        if (received == AVERROR (EAGAIN) || received == AVERROR_EOF)
            return;

        if (received < 0)
            failWith (received);

        // Each frame lasts until the next, the last one too.
        if (packet->duration == 0 && encoder.codec_type == AVMEDIA_TYPE_VIDEO)
            packet->duration = 1;

        // From the encoder's ticks to the stream's: pts 30 at 1/60 becomes 500 where the stream
        // counts milliseconds.
        av_packet_rescale_ts (packet.get(), encoder.time_base, stream.time_base);
        packet->stream_index = stream.index;

        // Takes over the packet's data and leaves it blank, ready for the next turn. It may hold
        // packets back to put audio and video in order of time.
        if (const auto written = av_interleaved_write_frame (container.get(), packet.get()); written < 0)
            failWith (written);
    }
}

//==============================================================================
void VideoEncoder::finish()
{
    // What the converter holds back for resampling, then the last short frame.
    addAudio (nullptr, nullptr, 0);

    if (const auto left = av_audio_fifo_size (waitingSamples.get()); left > 0)
        encodeAudio (left);

    // Both encoders are emptied before the trailer, after which no packet may be written.
    send (*audioEncoder, *audioStream, nullptr);
    send (*videoEncoder, *videoStream, nullptr);

    if (const auto result = av_write_trailer (container.get()); result < 0)
        failWith (result);

    // The last bytes may still sit in io's buffer. avio_flush returns nothing, so a write that
    // fails here is found in io->error.
    avio_flush (io.get());

    if (io->error < 0)
        failWith (io->error);
}

void VideoEncoder::failWith (int ffmpegError) const
{
    // A failed write is told by its own cause, whatever FFmpeg made of it.
    if (io != nullptr && io->error < 0)
        throw RenderError (output.getError());

    throw RenderError ("cannot make the video: " + describe (ffmpegError));
}
