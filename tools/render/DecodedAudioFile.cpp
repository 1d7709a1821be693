#include "DecodedAudioFile.h"

#include "RenderError.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace
{
    constexpr int ioBufferSize = 64 * 1024;

    std::string describe (int ffmpegError)
    {
        char text[AV_ERROR_MAX_STRING_SIZE] {};
        av_strerror (ffmpegError, text, sizeof (text));
        return text;
    }

    /** Files may name other files or addresses for FFmpeg to open (playlists,
        concatenation lists, references in containers); a picture of one file
        never needs them, and following them would let a file reach outside itself. */
    int refuseToOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
    {
        return AVERROR (EPERM);
    }

    bool isPcm (AVCodecID codec) noexcept
    {
        return codec >= AV_CODEC_ID_FIRST_AUDIO && codec < AV_CODEC_ID_ADPCM_IMA_QT;
    }
}

//==============================================================================
void DecodedAudioFile::Deleters::operator() (AVFormatContext* c) const noexcept { avformat_close_input (&c); }
void DecodedAudioFile::Deleters::operator() (AVCodecContext* c) const noexcept { avcodec_free_context (&c); }
void DecodedAudioFile::Deleters::operator() (AVFrame* f) const noexcept { av_frame_free (&f); }
void DecodedAudioFile::Deleters::operator() (AVPacket* p) const noexcept { av_packet_free (&p); }
void DecodedAudioFile::Deleters::operator() (SwrContext* s) const noexcept { swr_free (&s); }

void DecodedAudioFile::Deleters::operator() (AVIOContext* io) const noexcept
{
    av_freep (&io->buffer);
    avio_context_free (&io);
}

//==============================================================================
DecodedAudioFile::DecodedAudioFile (const std::string& path)
{
    // The tool speaks for itself, in one line per problem.
    av_log_set_level (AV_LOG_QUIET);

    openDescriptor (path);

    if (io->seekable != 0)
        readLengthsClaimedByHeader();

    openContainer();
    openDecoder();

    packet.reset (av_packet_alloc());
    frame.reset (av_frame_alloc());

    if (packet == nullptr || frame == nullptr)
        throw RenderError ("out of memory");
}

// The members go in the reverse of their order: the container, then the I/O
// context it reads through, then the descriptor that reads.
DecodedAudioFile::~DecodedAudioFile() = default;

DecodedAudioFile::Descriptor::~Descriptor()
{
    if (owned)
        ::close (number);
}

//==============================================================================
void DecodedAudioFile::openDescriptor (const std::string& path)
{
    if (path == "-")
    {
        descriptor.number = STDIN_FILENO;
    }
    else
    {
        do
            descriptor.number = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        while (descriptor.number < 0 && errno == EINTR);

        if (descriptor.number < 0)
            throw RenderError (std::strerror (errno));

        descriptor.owned = true;
    }

    struct stat status = {};

    if (::fstat (descriptor.number, &status) != 0)
        throw RenderError (std::strerror (errno));

    if (S_ISDIR (status.st_mode))
        throw RenderError ("is a folder, not an audio file");

    auto* buffer = static_cast<std::uint8_t*> (av_malloc (ioBufferSize));

    if (buffer == nullptr)
        throw RenderError ("out of memory");

    // Pipes, FIFOs and devices are read straight through; only a regular file can seek.
    const auto canSeek = S_ISREG (status.st_mode);
    io.reset (avio_alloc_context (buffer, ioBufferSize, 0, this, readFromDescriptor, nullptr,
                                  canSeek ? seekDescriptor : nullptr));

    if (io == nullptr)
    {
        av_free (buffer);
        throw RenderError ("out of memory");
    }

    io->seekable = canSeek ? AVIO_SEEKABLE_NORMAL : 0;
}

int DecodedAudioFile::readFromDescriptor (void* opaque, std::uint8_t* buffer, int size)
{
    const auto& self = *static_cast<DecodedAudioFile*> (opaque);
    ssize_t numRead;

    do
        numRead = ::read (self.descriptor.number, buffer, static_cast<size_t> (size));
    while (numRead < 0 && errno == EINTR);

    if (numRead < 0)
        return AVERROR (errno);

    return numRead == 0 ? AVERROR_EOF : static_cast<int> (numRead);
}

std::int64_t DecodedAudioFile::seekDescriptor (void* opaque, std::int64_t offset, int whence)
{
    const auto& self = *static_cast<DecodedAudioFile*> (opaque);

    if (whence == AVSEEK_SIZE)
    {
        if (self.claimsUnlimitedSize)
            return std::numeric_limits<std::int64_t>::max() / 2;

        struct stat status = {};
        return ::fstat (self.descriptor.number, &status) == 0 ? static_cast<std::int64_t> (status.st_size) : AVERROR (errno);
    }

    const auto position = ::lseek (self.descriptor.number, static_cast<off_t> (offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR (errno) : static_cast<std::int64_t> (position);
}

//==============================================================================
int DecodedAudioFile::openContainerOn (AVFormatContext*& context, AVIOContext& input)
{
    context = avformat_alloc_context();

    if (context == nullptr)
        return AVERROR (ENOMEM);

    context->pb = &input;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->io_open = refuseToOpen;

    // No name goes to FFmpeg: the format is told by the content alone. On
    // failure FFmpeg frees the context itself.
    return avformat_open_input (&context, nullptr, nullptr, nullptr);
}

void DecodedAudioFile::readLengthsClaimedByHeader()
{
    // Some demuxers (WAV's among them) believe a header's length only when the
    // file is long enough to hold it, and otherwise report the length that is
    // there: a file cut short would look whole. So the header is read once on
    // its own, told the file has no end, to learn what it claims.
    claimsUnlimitedSize = true;
    AVFormatContext* context = nullptr;

    if (openContainerOn (context, *io) >= 0)
    {
        for (unsigned int i = 0; i < context->nb_streams; ++i)
        {
            const auto* stream = context->streams[i];
            claimedLengths.push_back ({ stream->codecpar->codec_id, stream->duration, stream->time_base });
        }

        avformat_close_input (&context);
    }

    claimsUnlimitedSize = false;
    avio_seek (io.get(), 0, SEEK_SET);
}

void DecodedAudioFile::openContainer()
{
    AVFormatContext* context = nullptr;

    if (const auto result = openContainerOn (context, *io); result < 0)
    {
        if (result == AVERROR_INVALIDDATA)
            throw RenderError ("not an audio file, or one too damaged to read");

        throw RenderError (describe (result));
    }

    container.reset (context);

    if (const auto result = avformat_find_stream_info (context, nullptr); result < 0)
        throw RenderError (describe (result));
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

//==============================================================================
double DecodedAudioFile::getSampleRate() const
{
    return static_cast<double> (decoder->sample_rate);
}

std::optional<std::int64_t> DecodedAudioFile::getAnnouncedLength() const
{
    const auto* stream = container->streams[streamIndex];
    const auto toFrames = AVRational { 1, decoder->sample_rate };

    if (static_cast<size_t> (streamIndex) < claimedLengths.size())
    {
        const auto& claimed = claimedLengths[static_cast<size_t> (streamIndex)];

        if (claimed.codec == stream->codecpar->codec_id && claimed.duration != AV_NOPTS_VALUE && claimed.duration > 0)
            return av_rescale_q (claimed.duration, claimed.timeBase, toFrames);
    }

    // A length guessed from the bit rate and the file's size is no promise.
    if (container->duration_estimation_method != AVFMT_DURATION_FROM_STREAM)
        return {};

    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return av_rescale_q (stream->duration, stream->time_base, toFrames);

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
            break;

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
            // A file cut short ends in the middle of a packet, which the
            // container reports as damaged: the audio simply ends there.
            if (demuxed != AVERROR_EOF && demuxed != AVERROR_INVALIDDATA)
                throw RenderError (describe (demuxed));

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
