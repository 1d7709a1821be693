#pragma once

struct AVFormatContext;
struct AVInputFormat;
struct AVIOContext;
class AudioInput;

//==============================================================================
/**
    The formats an audio file may be read as: audio files and codecs' own
    streams, and the containers that carry audio, recognised from the content
    alone, never from the name. Playlists, network sessions, subtitles, lyrics,
    pictures and video are refused whatever the file is called, and so are any
    references a file makes to other files or addresses.
*/
class AudioFormatAllowList
{
public:
    /** Tells the input's format from its first bytes, then has the input start
        again. Throws RenderError saying what it is when it is no audio. */
    static const AVInputFormat& identify (AudioInput&);

    /** Opens a container of the format on the input, allowed to open nothing
        else; FFmpeg's error, with the context freed, when it cannot. */
    static int openContainer (AVFormatContext*&, AVIOContext&, const AVInputFormat&);

    /** True when the format is one of FFmpeg's demuxers in the comma-separated list. */
    static bool isAmong (const AVInputFormat*, const char* names);

private:
    AudioFormatAllowList() = delete;
};
