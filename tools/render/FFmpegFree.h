#pragma once

struct AVAudioFifo;
struct AVCodecContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;
struct SwsContext;

//==============================================================================
/**
    Frees what FFmpeg's libraries made, each with its own function, for use as
    a std::unique_ptr's deleter. A format context is left out: an input's is
    closed and an output's freed, so each owner adds the one it needs.
*/
struct FFmpegFree
{
    /** A custom I/O context, with the buffer it was given. */
    void operator() (AVIOContext*) const noexcept;

    void operator() (AVCodecContext*) const noexcept;
    void operator() (AVFrame*) const noexcept;
    void operator() (AVPacket*) const noexcept;
    void operator() (AVAudioFifo*) const noexcept;
    void operator() (SwrContext*) const noexcept;
    void operator() (SwsContext*) const noexcept;
};
