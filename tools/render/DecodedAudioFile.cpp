#include "DecodedAudioFile.h"

#include "RenderError.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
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

    // As FFmpeg probes: from 2 KiB, doubling while the guess is weak, up to 1 MiB,
    // which finds an audio format even behind a large ID3 tag.
    constexpr int firstProbeSize = 2048, largestProbeSize = 1 << 20;

    // What the search for the streams' details may read; FFmpeg's default of
    // 5 MB would be held in memory for an input that never gives them.
    constexpr std::int64_t largestAnalysisSize = 2 << 20;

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

    /** The demuxers, by FFmpeg's names, of the formats that hold audio: audio
        files and codecs' own streams, and the containers that carry audio. Every
        other demuxer (playlists, network sessions, subtitles, lyrics, pictures,
        video) is refused whatever the file is called. */
    constexpr const char* audioFormats = "wav,w64,aiff,caf,flac,ogg,mp3,mov,matroska,wv,ape,tta,tak,shn,mpc,mpc8,"
                                         "au,amr,dsf,asf,xwma,aac,ac3,eac3,dts,truehd,mlp";
    constexpr const char* playlistFormats = "hls,concat,dash,imf,webm_dash_manifest";
    constexpr const char* networkFormats = "sdp,rtp,rtsp,sap";

    bool isAmong (const AVInputFormat* format, const char* names)
    {
        return format != nullptr && av_match_list (format->name, names, ',') > 0;
    }

    /** Playlists FFmpeg has no demuxer for, known by their first line. */
    bool startsLikePlaylist (const std::vector<std::uint8_t>& bytes)
    {
        const auto startsWith = [&bytes] (const std::string& text) {
            return bytes.size() >= text.size() && std::equal (text.begin(), text.end(), bytes.begin());
        };

        return startsWith ("#EXTM3U") || startsWith ("\xEF\xBB\xBF#EXTM3U") || startsWith ("[playlist]");
    }

    std::string describe (int ffmpegError)
    {
        char text[AV_ERROR_MAX_STRING_SIZE] {};
        av_strerror (ffmpegError, text, sizeof (text));
        return text;
    }

    /** Files may name other files or addresses for FFmpeg to open (references
        in containers, a demuxer's nested inputs); a picture of one file never
        needs them, and following them would let a file reach outside itself. */
    int refuseToOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
    {
        return AVERROR (EPERM);
    }

    /** The size in bytes that a Wave64 file's data chunk claims, from the chunk
        headers after the file's own: each a GUID, then the chunk's size with
        this header, little-endian, each chunk starting on a multiple of 8. */
    std::optional<std::int64_t> readWave64DataSize (int descriptor)
    {
        constexpr std::uint8_t dataGuid[] { 'd', 'a', 't', 'a', 0xf3, 0xac, 0xd3, 0x11,
                                            0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
        constexpr std::uint64_t chunkHeaderSize = 24, firstChunk = 40, largestNumChunks = 64;
        auto position = firstChunk;

        for (std::uint64_t i = 0; i < largestNumChunks; ++i)
        {
            std::uint8_t header[chunkHeaderSize];

            if (::pread (descriptor, header, sizeof (header), static_cast<off_t> (position)) != static_cast<ssize_t> (sizeof (header)))
                return {};

            std::uint64_t size = 0;

            for (auto byte = sizeof (dataGuid) + 7; byte >= sizeof (dataGuid); --byte)
                size = (size << 8) | header[byte];

            if (size < chunkHeaderSize || size > static_cast<std::uint64_t> (std::numeric_limits<std::int64_t>::max()))
                return {};

            if (std::memcmp (header, dataGuid, sizeof (dataGuid)) == 0)
                return static_cast<std::int64_t> (size - chunkHeaderSize);

            position += (size + 7) & ~std::uint64_t { 7 };
        }

        return {};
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
{
    // The tool speaks for itself, in one line per problem.
    av_log_set_level (AV_LOG_QUIET);
    const ScopedAllocationBound allocationBound;

    openDescriptor (path);
    identifyFormat();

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

ssize_t DecodedAudioFile::Descriptor::read (void* buffer, size_t size) const
{
    ssize_t numRead;

    do
        numRead = ::read (number, buffer, size);
    while (numRead < 0 && errno == EINTR);

    return numRead;
}

int DecodedAudioFile::readFromDescriptor (void* opaque, std::uint8_t* buffer, int size)
{
    auto& self = *static_cast<DecodedAudioFile*> (opaque);
    auto& probed = self.probedBytes;

    if (! probed.empty())
    {
        const auto numToCopy = std::min (static_cast<size_t> (size), probed.size() - self.numProbedBytesReplayed);
        std::memcpy (buffer, probed.data() + self.numProbedBytesReplayed, numToCopy);
        self.numProbedBytesReplayed += numToCopy;

        if (self.numProbedBytesReplayed == probed.size())
            std::vector<std::uint8_t>().swap (probed);

        return static_cast<int> (numToCopy);
    }

    const auto numRead = self.descriptor.read (buffer, static_cast<size_t> (size));

    if (numRead < 0)
        return AVERROR (errno);

    self.numBytesRead += numRead;

    if (numRead == 0)
    {
        self.endOfInputReached = true;
        return AVERROR_EOF;
    }

    return static_cast<int> (numRead);
}

std::int64_t DecodedAudioFile::seekDescriptor (void* opaque, std::int64_t offset, int whence)
{
    auto& self = *static_cast<DecodedAudioFile*> (opaque);

    if (whence == AVSEEK_SIZE)
    {
        if (self.claimsUnlimitedSize)
            return std::numeric_limits<std::int64_t>::max() / 2;

        struct stat status = {};
        return ::fstat (self.descriptor.number, &status) == 0 ? static_cast<std::int64_t> (status.st_size) : AVERROR (errno);
    }

    const auto position = ::lseek (self.descriptor.number, static_cast<off_t> (offset), whence & ~AVSEEK_FORCE);

    if (position < 0)
        return AVERROR (errno);

    // Demuxers skip what they need not read, such as the audio data before an
    // index at the end. A skip past the end of the file, even while the header
    // is read alone, shows the file holds less than it says.
    struct stat status = {};

    if (::fstat (self.descriptor.number, &status) == 0 && position > status.st_size)
        self.skippedPastTheEnd = true;

    return static_cast<std::int64_t> (position);
}

//==============================================================================
void DecodedAudioFile::identifyFormat()
{
    int score = 0;
    bool wholeInputSeen = false;

    for (auto size = static_cast<size_t> (firstProbeSize);; size *= 2)
    {
        wholeInputSeen = ! readProbeBytes (size);

        // FFmpeg's probes may read a little past the end of what they are given.
        std::vector<std::uint8_t> padded (probedBytes);
        padded.resize (probedBytes.size() + AVPROBE_PADDING_SIZE, 0);

        AVProbeData data {};
        data.filename = "";
        data.buf = padded.data();
        data.buf_size = static_cast<int> (probedBytes.size());
        format = av_probe_input_format3 (&data, 1, &score);

        if (score > AVPROBE_SCORE_RETRY || wholeInputSeen || size >= static_cast<size_t> (largestProbeSize))
            break;
    }

    if (startsLikePlaylist (probedBytes) || isAmong (format, playlistFormats))
        throw RenderError ("a playlist, not audio");

    if (isAmong (format, networkFormats))
        throw RenderError ("a network stream description, not audio");

    // A weak guess is taken only when it has seen the whole input: on an endless
    // stream of noise some demuxer always finds a few bytes that could be a frame.
    if (! isAmong (format, audioFormats) || score <= 0 || (score <= AVPROBE_SCORE_RETRY && ! wholeInputSeen))
        throw RenderError ("not an audio file");

    // The container reads from the start again: a file seeks back to it, and
    // what came through a pipe is replayed before the rest.
    if (io->seekable != 0)
    {
        if (::lseek (descriptor.number, 0, SEEK_SET) != 0)
            throw RenderError (std::string ("cannot read: ") + std::strerror (errno));

        std::vector<std::uint8_t>().swap (probedBytes);
    }
}

bool DecodedAudioFile::readProbeBytes (size_t size)
{
    while (probedBytes.size() < size)
    {
        const auto numBefore = probedBytes.size();
        probedBytes.resize (size);
        const auto numRead = descriptor.read (probedBytes.data() + numBefore, size - numBefore);
        probedBytes.resize (numBefore + static_cast<size_t> (std::max<ssize_t> (numRead, 0)));
        numBytesRead += std::max<ssize_t> (numRead, 0);

        if (numRead < 0)
            throw RenderError (std::string ("cannot read: ") + std::strerror (errno));

        if (numRead == 0)
            return false;
    }

    return true;
}

int DecodedAudioFile::openContainerOn (AVFormatContext*& context, AVIOContext& input, const AVInputFormat* format)
{
    context = avformat_alloc_context();

    if (context == nullptr)
        return AVERROR (ENOMEM);

    context->pb = &input;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->io_open = refuseToOpen;
    context->probesize = largestAnalysisSize;

    // Demuxers that open inputs of their own do so through these lists too: only
    // audio formats, and no protocol at all.
    AVDictionary* options = nullptr;
    av_dict_set (&options, "format_whitelist", audioFormats, 0);
    av_dict_set (&options, "protocol_whitelist", "", 0);

    // No name goes to FFmpeg, and the format was told by the content alone. On
    // failure FFmpeg frees the context itself.
    const auto result = avformat_open_input (&context, nullptr, format, &options);
    av_dict_free (&options);
    return result;
}

void DecodedAudioFile::readLengthsClaimedByHeader()
{
    // Some demuxers (WAV's among them) believe a header's length only when the
    // file is long enough to hold it, and otherwise report the length that is
    // there: a file cut short would look whole. So the header is read once on
    // its own, told the file has no end, to learn what it claims.
    claimsUnlimitedSize = true;
    AVFormatContext* context = nullptr;

    if (openContainerOn (context, *io, format) >= 0)
    {
        for (unsigned int i = 0; i < context->nb_streams; ++i)
        {
            const auto* stream = context->streams[i];
            auto duration = stream->duration;

            // CAF's header counts the sample frames its data holds, which FFmpeg
            // keeps as the stream's frame count (in a time base of one sample)
            // rather than as its duration.
            if (duration == AV_NOPTS_VALUE && isAmong (context->iformat, "caf") && stream->time_base.num == 1
                && stream->time_base.den == stream->codecpar->sample_rate)
                duration = stream->nb_frames;

            // Wave64's demuxer counts the sample frames only where the file
            // says so apart from its data chunk, which PCM files seldom do.
            if (duration == AV_NOPTS_VALUE && isAmong (context->iformat, "w64") && stream->codecpar->block_align > 0
                && stream->time_base.num == 1 && stream->time_base.den == stream->codecpar->sample_rate)
            {
                if (const auto dataSize = readWave64DataSize (descriptor.number))
                    duration = *dataSize / stream->codecpar->block_align;
            }

            claimedLengths.push_back ({ stream->codecpar->codec_id, duration, stream->time_base });
        }

        avformat_close_input (&context);
    }

    claimsUnlimitedSize = false;
    endOfInputReached = false;
    avio_seek (io.get(), 0, SEEK_SET);
}

void DecodedAudioFile::openContainer()
{
    AVFormatContext* context = nullptr;

    if (const auto result = openContainerOn (context, *io, format); result < 0)
        throw RenderError (whyUnreadable (result));

    container.reset (context);

    if (const auto result = avformat_find_stream_info (context, nullptr); result < 0)
        throw RenderError (whyUnreadable (result));
}

std::string DecodedAudioFile::whyUnreadable (int ffmpegError) const
{
    if (io->error < 0 && io->error != AVERROR_EOF)
        return "cannot read: " + describe (io->error);

    // The format was recognised, so a file that ends before its audio can be
    // found was cut short, whatever the demuxer calls the missing part.
    if (ffmpegError == AVERROR_EOF || endOfInputReached || skippedPastTheEnd)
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
    if (io->seekable != 0 || ! isAmong (format, "mov"))
        return false;

    const auto* first = avformat_index_get_entry (container->streams[streamIndex], 0);
    return first != nullptr && first->pos + first->size <= numBytesRead;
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
            if (io->error < 0 && io->error != AVERROR_EOF)
                throw RenderError ("cannot read: " + describe (io->error));

            // A file cut short ends in the middle of a packet, which demuxers
            // report as damage or as a failed read: the audio simply ends there.
            const auto cutShort = demuxed != AVERROR_EOF && (demuxed == AVERROR_INVALIDDATA || endOfInputReached || skippedPastTheEnd);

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
