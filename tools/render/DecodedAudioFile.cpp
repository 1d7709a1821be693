#include "DecodedAudioFile.h"

#include "AudioFormatAllowList.h"
#include "RenderError.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <limits>

namespace
{
    /** Bounds the blocks FFmpeg allocates while a file's headers are read.
        Demuxers size their tables from what a header claims, and an MP4 index
        holds an entry for every frame: the bound admits the index of about
        seven hours of AAC at 48 kHz (what lies beyond it is not reached), and
        keeps a file that claims millions of frames from taking hundreds of MiB. Decoding, and anything else the process does
        with FFmpeg afterwards, has FFmpeg's own bound again. */
    struct ScopedAllocationBound
    {
        ScopedAllocationBound() { av_max_alloc (32 << 20); }
        ~ScopedAllocationBound() { av_max_alloc (std::numeric_limits<int>::max()); }

        ScopedAllocationBound (const ScopedAllocationBound&) = delete;
        ScopedAllocationBound& operator= (const ScopedAllocationBound&) = delete;
    };

    std::string describe (int ffmpegError)
    {
        char text[AV_ERROR_MAX_STRING_SIZE] {};
        av_strerror (ffmpegError, text, sizeof (text));
        return text;
    }

    bool isPcm (AVCodecID codec) noexcept
    {
        return codec >= AV_CODEC_ID_FIRST_AUDIO && codec < AV_CODEC_ID_ADPCM_IMA_QT;
    }
}

//==============================================================================
void DecodedAudioFile::Deleters::operator() (AVFormatContext* c) const noexcept { avformat_close_input (&c); }

//==============================================================================
DecodedAudioFile::DecodedAudioFile (const std::string& path)
    : input (path)
{
    // The tool speaks for itself, in one line per problem.
    av_log_set_level (AV_LOG_QUIET);
    const ScopedAllocationBound allocationBound;

    format = &AudioFormatAllowList::identify (input);

    if (input.canSeek())
        claimedLengths = ClaimedLengths (input, *format);

    openContainer();
    openDecoder();

    packet.reset (av_packet_alloc());
    frame.reset (av_frame_alloc());

    if (packet == nullptr || frame == nullptr)
        throw RenderError ("out of memory");
}

DecodedAudioFile::~DecodedAudioFile() = default;

void DecodedAudioFile::openContainer()
{
    AVFormatContext* context = nullptr;

    if (const auto result = AudioFormatAllowList::openContainer (context, input.getContext(), *format); result < 0)
        throw RenderError (whyUnreadable (result));

    container.reset (context);

    if (const auto result = avformat_find_stream_info (context, nullptr); result < 0)
        throw RenderError (whyUnreadable (result));
}

std::string DecodedAudioFile::whyUnreadable (int ffmpegError) const
{
    if (const auto error = input.getReadError(); error != 0)
        return "cannot read: " + describe (error);

    // The format was recognised, so a file that ends before its audio can be
    // found was cut short, whatever the demuxer calls the missing part.
    if (ffmpegError == AVERROR_EOF || input.hasEndedEarly())
        return "cut short before any audio";

    if (ffmpegError == AVERROR_INVALIDDATA)
        return "too damaged to read";

    if (ffmpegError == AVERROR (ENOMEM))
        return "its headers claim more than a render may hold in memory";

    return describe (ffmpegError);
}

void DecodedAudioFile::openDecoder()
{
    const AVCodec* codec = nullptr;
    streamIndex = av_find_best_stream (container.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);

    if (streamIndex == AVERROR_STREAM_NOT_FOUND)
        throw RenderError ("contains no audio");

    if (streamIndex == AVERROR_DECODER_NOT_FOUND)
    {
        std::string codecName;

        for (unsigned int i = 0; i < container->nb_streams && codecName.empty(); ++i)
            if (container->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                codecName = avcodec_get_name (container->streams[i]->codecpar->codec_id);

        throw RenderError ("its audio is in a format FFmpeg cannot decode (" + codecName + ")");
    }

    if (streamIndex < 0 || codec == nullptr)
        throw RenderError (describe (streamIndex));

    const auto* stream = container->streams[streamIndex];

    // Cover art and other streams are never decoded.
    for (unsigned int i = 0; i < container->nb_streams; ++i)
        if (static_cast<int> (i) != streamIndex)
            container->streams[i]->discard = AVDISCARD_ALL;

    decoder.reset (avcodec_alloc_context3 (codec));

    if (decoder == nullptr)
        throw RenderError ("out of memory");

    if (const auto result = avcodec_parameters_to_context (decoder.get(), stream->codecpar); result < 0)
        throw RenderError (describe (result));

    // Several files render at once in separate processes; one file needs no more than one thread.
    decoder->thread_count = 1;
    decoder->pkt_timebase = stream->time_base;

    if (const auto result = avcodec_open2 (decoder.get(), codec, nullptr); result < 0)
        throw RenderError (describe (result));

    if (decoder->sample_rate <= 0 || decoder->ch_layout.nb_channels <= 0)
        throw RenderError ("has no usable sample rate or channels");
}

bool DecodedAudioFile::indexCameAfterItsAudio() const
{
    // An MP4 may keep its index after the audio it points to. Read from a file
    // the demuxer goes back for the audio; read through a pipe, the audio has
    // gone by whole while the demuxer looked for the index. (Audio the input
    // never held was cut off instead.)
    if (input.canSeek() || ! AudioFormatAllowList::isAmong (format, "mov"))
        return false;

    const auto* first = avformat_index_get_entry (container->streams[streamIndex], 0);
    return first != nullptr && first->pos + first->size <= input.getNumBytesRead();
}

//==============================================================================
double DecodedAudioFile::getSampleRate() const
{
    return static_cast<double> (decoder->sample_rate);
}

std::optional<std::int64_t> DecodedAudioFile::getAnnouncedLength() const
{
    const auto* stream = container->streams[streamIndex];

    if (const auto claimed = claimedLengths.getFrames (streamIndex, stream->codecpar->codec_id, decoder->sample_rate))
        return claimed;

    // A length guessed from the bit rate and the file's size is no promise.
    if (container->duration_estimation_method != AVFMT_DURATION_FROM_STREAM)
        return {};

    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return av_rescale_q (stream->duration, stream->time_base, AVRational { 1, decoder->sample_rate });

    if (container->duration != AV_NOPTS_VALUE && container->duration > 0)
        return av_rescale (container->duration, decoder->sample_rate, AV_TIME_BASE);

    return {};
}

std::int64_t DecodedAudioFile::getLengthTolerance() const
{
    if (isPcm (decoder->codec_id))
        return 0;

    // Compressed audio comes in frames, and encoders' delay and padding move
    // the end by up to about two of them.
    constexpr int commonLargestFrame = 4096;
    return 2 * std::max (decoder->frame_size, commonLargestFrame);
}

//==============================================================================
int DecodedAudioFile::read (float* left, float* right, int numFrames)
{
    int numFilled = 0;

    while (numFilled < numFrames)
    {
        if (numFramesTaken == numConvertedFrames && ! decodeNextFrame())
        {
            if (! anyAudioDecoded && indexCameAfterItsAudio())
                throw RenderError ("an MP4 with its index at the end, which a pipe cannot go back for: give the file's name");

            if (! anyAudioDecoded && (inputEndedEarly || getAnnouncedLength().value_or (0) > 0))
                throw RenderError ("cut short before any audio");

            break;
        }

        anyAudioDecoded = true;

        const auto numToCopy = std::min (numFrames - numFilled, numConvertedFrames - numFramesTaken);
        const auto* first = convertedChannels[0].data() + numFramesTaken;
        const auto* second = (convertedChannels.size() > 1 ? convertedChannels[1].data() : convertedChannels[0].data()) + numFramesTaken;

        std::copy (first, first + numToCopy, left + numFilled);
        std::copy (second, second + numToCopy, right + numFilled);
        numFilled += numToCopy;
        numFramesTaken += numToCopy;
    }

    return numFilled;
}

bool DecodedAudioFile::decodeNextFrame()
{
    for (;;)
    {
        const auto received = avcodec_receive_frame (decoder.get(), frame.get());

        if (received == 0)
        {
            convertFrame();

            if (numConvertedFrames > 0)
                return true;

            continue;
        }

        if (received == AVERROR_EOF)
            return false;

        // Some decoders only look at a packet here: a damaged one is skipped
        // as below, and so is the partial one a file cut short ends with.
        if (received == AVERROR_INVALIDDATA)
            continue;

        if (received != AVERROR (EAGAIN))
            throw RenderError (describe (received));

        if (containerEnded)
        {
            // Nothing more to give the decoder: take what it still holds.
            if (decoderDrained)
                return false;

            avcodec_send_packet (decoder.get(), nullptr);
            decoderDrained = true;
            continue;
        }

        const auto demuxed = av_read_frame (container.get(), packet.get());

        if (demuxed < 0)
        {
            if (const auto error = input.getReadError(); error != 0)
                throw RenderError ("cannot read: " + describe (error));

            // A file cut short ends in the middle of a packet, which demuxers
            // report as damage or as a failed read: the audio simply ends there.
            const auto cutShort = demuxed != AVERROR_EOF && (demuxed == AVERROR_INVALIDDATA || input.hasEndedEarly());

            if (demuxed != AVERROR_EOF && ! cutShort)
                throw RenderError (describe (demuxed));

            inputEndedEarly = cutShort;
            containerEnded = true;
            continue;
        }

        if (packet->stream_index == streamIndex)
        {
            // A damaged packet is skipped, as FFmpeg's own tools do, and the
            // audio goes on after it.
            const auto sent = avcodec_send_packet (decoder.get(), packet.get());

            if (sent < 0 && sent != AVERROR_INVALIDDATA)
                throw RenderError (describe (sent));
        }

        av_packet_unref (packet.get());
    }
}

void DecodedAudioFile::convertFrame()
{
    numConvertedFrames = numFramesTaken = 0;

    if (frame->sample_rate != decoder->sample_rate && frame->sample_rate > 0)
        throw RenderError ("the sample rate changes within the file");

    const auto numChannels = frame->ch_layout.nb_channels;

    if (frame->nb_samples <= 0 || numChannels <= 0)
        return;

    // Same layout and rate in and out: the converter only turns each sample into
    // a float, with no mixing, resampling or dither.
    if (converter == nullptr || converterFormat != frame->format
        || static_cast<int> (convertedChannels.size()) != numChannels)
    {
        SwrContext* context = nullptr;
        AVChannelLayout layout {};

        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default (&layout, numChannels);
        else
            av_channel_layout_copy (&layout, &frame->ch_layout);

        const auto allocated = swr_alloc_set_opts2 (&context, &layout, AV_SAMPLE_FMT_FLTP, decoder->sample_rate,
                                                    &layout, static_cast<AVSampleFormat> (frame->format),
                                                    decoder->sample_rate, 0, nullptr);
        av_channel_layout_uninit (&layout);
        converter.reset (context);

        if (allocated < 0 || swr_init (converter.get()) < 0)
            throw RenderError ("cannot convert its samples to floating point");

        converterFormat = frame->format;
        convertedChannels.assign (static_cast<size_t> (numChannels), {});
    }

    std::vector<std::uint8_t*> planes;

    for (auto& channel : convertedChannels)
    {
        if (channel.size() < static_cast<size_t> (frame->nb_samples))
            channel.resize (static_cast<size_t> (frame->nb_samples));

        planes.push_back (reinterpret_cast<std::uint8_t*> (channel.data()));
    }

    const auto converted = swr_convert (converter.get(), planes.data(), frame->nb_samples,
                                        const_cast<const std::uint8_t**> (frame->extended_data), frame->nb_samples);
    av_frame_unref (frame.get());

    if (converted < 0)
        throw RenderError (describe (converted));

    numConvertedFrames = converted;
}
