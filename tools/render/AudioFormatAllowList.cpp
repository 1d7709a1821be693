#include "AudioFormatAllowList.h"

#include "AudioInput.h"
#include "RenderError.h"

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace
{
    // As FFmpeg probes: from 2 KiB, doubling while the guess is weak, up to 1 MiB,
    // which finds an audio format even behind a large ID3 tag.
    constexpr int firstProbeSize = 2048, largestProbeSize = 1 << 20;

    // What the search for the streams' details may read; FFmpeg's default of
    // 5 MB would be held in memory for an input that never gives them.
    constexpr std::int64_t largestAnalysisSize = 2 << 20;

    /** The demuxers, by FFmpeg's names, of the formats that hold audio. */
    constexpr const char* audioFormats = "wav,w64,aiff,caf,flac,ogg,mp3,mov,matroska,wv,ape,tta,tak,shn,mpc,mpc8,"
                                         "au,amr,dsf,asf,xwma,aac,ac3,eac3,dts,truehd,mlp";
    constexpr const char* playlistFormats = "hls,concat,dash,imf,webm_dash_manifest";
    constexpr const char* networkFormats = "sdp,rtp,rtsp,sap";

    /** Playlists FFmpeg has no demuxer for, known by their first line. */
    bool startsLikePlaylist (const std::vector<std::uint8_t>& bytes)
    {
        const auto startsWith = [&bytes] (const std::string& text) {
            return bytes.size() >= text.size() && std::equal (text.begin(), text.end(), bytes.begin());
        };

        return startsWith ("#EXTM3U") || startsWith ("\xEF\xBB\xBF#EXTM3U") || startsWith ("[playlist]");
    }

    /** Files may name other files or addresses for FFmpeg to open (references
        in containers, a demuxer's nested inputs); a picture of one file never
        needs them, and following them would let a file reach outside itself. */
    int refuseToOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
    {
        return AVERROR (EPERM);
    }
}

//==============================================================================
bool AudioFormatAllowList::isAmong (const AVInputFormat* format, const char* names)
{
    return format != nullptr && av_match_list (format->name, names, ',') > 0;
}

const AVInputFormat& AudioFormatAllowList::identify (AudioInput& input)
{
    const AVInputFormat* format = nullptr;
    int score = 0;
    bool wholeInputSeen = false;

    for (auto size = static_cast<std::size_t> (firstProbeSize);; size *= 2)
    {
        wholeInputSeen = ! input.readProbeBytes (size);
        const auto& probed = input.getProbedBytes();

        // FFmpeg's probes may read a little past the end of what they are given.
        std::vector<std::uint8_t> padded (probed);
        padded.resize (probed.size() + AVPROBE_PADDING_SIZE, 0);

        AVProbeData data {};
        data.filename = "";
        data.buf = padded.data();
        data.buf_size = static_cast<int> (probed.size());
        format = av_probe_input_format3 (&data, 1, &score);

        if (score > AVPROBE_SCORE_RETRY || wholeInputSeen || size >= static_cast<std::size_t> (largestProbeSize))
            break;
    }

    if (startsLikePlaylist (input.getProbedBytes()) || isAmong (format, playlistFormats))
        throw RenderError ("a playlist, not audio");

    if (isAmong (format, networkFormats))
        throw RenderError ("a network stream description, not audio");

    // A weak guess is taken only when it has seen the whole input: on an endless
    // stream of noise some demuxer always finds a few bytes that could be a frame.
    if (! isAmong (format, audioFormats) || score <= 0 || (score <= AVPROBE_SCORE_RETRY && ! wholeInputSeen))
        throw RenderError ("not an audio file");

    input.rewind();
    return *format;
}

int AudioFormatAllowList::openContainer (AVFormatContext*& context, AVIOContext& input, const AVInputFormat& format)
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
    const auto result = avformat_open_input (&context, nullptr, &format, &options);
    av_dict_free (&options);
    return result;
}
