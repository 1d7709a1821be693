/*
 * Hands each FFmpeg object to the library call that releases it. Where that call takes a pointer's
 * address, it nulls only the operator's own parameter.
 */
#include "FFmpegFree.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avio.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

void FFmpegFree::operator() (AVIOContext* io) const noexcept
{
    // The buffer is freed through the context's field, since FFmpeg may have replaced the one
    // first given, and avio_context_free leaves it alone.
    av_freep (&io->buffer);
    avio_context_free (&io);
}

void FFmpegFree::operator() (AVCodecContext* c) const noexcept { avcodec_free_context (&c); }
void FFmpegFree::operator() (AVFrame* f) const noexcept { av_frame_free (&f); }
void FFmpegFree::operator() (AVPacket* p) const noexcept { av_packet_free (&p); }
void FFmpegFree::operator() (AVAudioFifo* f) const noexcept { av_audio_fifo_free (f); }
void FFmpegFree::operator() (SwrContext* s) const noexcept { swr_free (&s); }
void FFmpegFree::operator() (SwsContext* s) const noexcept { sws_freeContext (s); }
