/*
 * Captures one source as a two-channel JUCE input through a PipeWire stream on the session's
 * shared loop. open() connects the stream inactive, start() publishes a callback and then
 * activates it, and process() passes each buffer to that callback on the real-time thread. stop()
 * withdraws the callback and waits until the real-time thread has let go of it, which close()
 * relies on before destroying the stream. A stream that fails or loses its link is marked lost and
 * reported through the session, but stays allocated until close().
 */
#include "PipeWireInputDevice.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <iostream>

namespace
{
    // Also the size of the channel array in process(); buildFormat() names exactly two positions,
    // so a change here needs one there too.
    constexpr int numChannels = 2;

    // The stream's format: planar 32-bit floats, the processor's own layout, at
    // the graph's rate so that PipeWire has nothing to convert.
    const spa_pod* buildFormat (spa_pod_builder& builder, int rate)
    {
        spa_audio_info_raw info {};
        info.format = SPA_AUDIO_FORMAT_F32P;
        info.rate = static_cast<uint32_t> (rate);
        info.channels = numChannels;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        // The pod is written into the builder's memory, so that buffer must outlive the use of the
        // returned pointer.
        return spa_format_audio_raw_build (&builder, SPA_PARAM_EnumFormat, &info);
    }

    // Scoped, so that the early returns in open() release the lock as well.
    struct LoopLock
    {
        explicit LoopLock (pw_thread_loop* loopToLock) : loop (loopToLock) { pw_thread_loop_lock (loop); }
        ~LoopLock() { pw_thread_loop_unlock (loop); }

        pw_thread_loop* loop;
    };
}

//==============================================================================
struct PipeWireInputDevice::Hooks
{
    // Linked into the stream's listener list by address while the stream lives, so it must not
    // move or go before spa_hook_remove().
    spa_hook stream {};
};

PipeWireInputDevice::PipeWireInputDevice (PipeWireSession& sessionToUse, const PipeWireSource& sourceToCapture)
    : AudioIODevice (sourceToCapture.name, "PipeWire"),
      session (sessionToUse),
      source (sourceToCapture),
      sampleRate (sessionToUse.getSampleRate()),
      hooks (std::make_unique<Hooks>())
{
}

PipeWireInputDevice::~PipeWireInputDevice()
{
    close();
}

//==============================================================================
juce::String PipeWireInputDevice::open (const juce::BigInteger&, const juce::BigInteger&, double, int)
{
    // Opening again replaces the earlier stream. The channels, rate and block size asked for are
    // ignored: the source and the graph decide them.
    close();

    // Static because PipeWire keeps a pointer to the table, not a copy. The data pointer each
    // function gets is the device passed to pw_stream_add_listener().
    static const pw_stream_events streamEvents = [] {
        pw_stream_events events {};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = [] (void* data, pw_stream_state, pw_stream_state state, const char* error) {
            static_cast<PipeWireInputDevice*> (data)->streamStateChanged (state, error);
        };
        events.process = [] (void* data) { static_cast<PipeWireInputDevice*> (data)->process(); };
        return events;
    }();

    if (session.getThreadLoop() == nullptr)
        return "PipeWire's event thread could not be started";

    // Held until return, so the loop's thread cannot deliver events while the stream is half set
    // up.
    LoopLock lock (session.getThreadLoop());

    if (session.getCore() == nullptr)
        return "PipeWire does not answer";

    // Read afresh, as the graph's rate may have changed since construction. The session takes the
    // same lock again here, which works because a thread loop's lock is recursive.
    sampleRate = session.getSampleRate();

    auto* properties = pw_properties_new (PW_KEY_MEDIA_TYPE, "Audio",
                                          PW_KEY_MEDIA_CATEGORY, "Capture",
                                          PW_KEY_MEDIA_ROLE, "Music",
                                          PW_KEY_APP_NAME, streamName,
                                          PW_KEY_NODE_NAME, streamName,
                                          PW_KEY_NODE_DESCRIPTION, streamName,
                                          nullptr);

    // Without this property a capture stream looks for an input, not for the monitor of an output.
    if (source.capturesMonitor())
        pw_properties_set (properties, PW_KEY_STREAM_CAPTURE_SINK, "true");

    // A chosen source is kept even when it goes: the session manager would
    // otherwise move the stream to the default input.
    if (source.targetObject.isNotEmpty())
    {
        pw_properties_set (properties, PW_KEY_TARGET_OBJECT, source.targetObject.toRawUTF8());
        pw_properties_set (properties, PW_KEY_NODE_DONT_RECONNECT, "true");
    }

    // The stream takes over the properties, so they are not freed here.
    stream = pw_stream_new (session.getCore(), streamName, properties);

    if (stream == nullptr)
        return "PipeWire did not make the capture stream";

    // Cleared before the listener is added, so that news of the new stream is not wiped out.
    lost = false;
    streamError.clear();
    pw_stream_add_listener (stream, &hooks->stream, &streamEvents, this);

    // Holds the format pod, and so must last until pw_stream_connect() has returned.
    uint8_t formatSpace[1024];
    auto builder = SPA_POD_BUILDER_INIT (formatSpace, sizeof (formatSpace));
    const spa_pod* format[] = { buildFormat (builder, sampleRate) };

    // Inactive until a callback starts it; linking it to the source is the
    // session manager's work, and its news comes as the stream's state.
    const auto flags = static_cast<pw_stream_flags> (PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS
                                                     | PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE);

    if (const auto result = pw_stream_connect (stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, format, 1); result < 0)
    {
        const juce::String error ("PipeWire did not take the capture stream (" + juce::String (spa_strerror (result)) + ")");
        // The hook goes first: destroying a stream can change its state, which would otherwise be
        // taken for a lost source.
        spa_hook_remove (&hooks->stream);
        pw_stream_destroy (stream);
        stream = nullptr;
        return error;
    }

    return {};
}

void PipeWireInputDevice::close()
{
    // Before the lock is taken, so that the wait for the real-time thread and the callback's
    // audioDeviceStopped() run without it.
    stop();

    if (stream == nullptr)
        return;

    LoopLock lock (session.getThreadLoop());
    spa_hook_remove (&hooks->stream);
    pw_stream_destroy (stream);
    stream = nullptr;
}

bool PipeWireInputDevice::isOpen()
{
    // A lost stream counts as closed although its pointer stays set until close().
    return stream != nullptr && ! lost.load();
}

juce::String PipeWireInputDevice::getLastError()
{
    if (session.getThreadLoop() == nullptr)
        return {};

    // The text is written on the loop's thread, so it is copied under the lock. It outlasts
    // close() and is cleared when open() makes the next stream.
    LoopLock lock (session.getThreadLoop());
    return streamError;
}

juce::BigInteger PipeWireInputDevice::getActiveInputChannels() const
{
    juce::BigInteger channels;

    if (stream != nullptr)
        channels.setRange (0, numChannels, true);

    return channels;
}

//==============================================================================
void PipeWireInputDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    // Starting the callback that already runs changes nothing; a different one replaces it after a
    // full stop.
    if (stream == nullptr || newCallback == nullptr || newCallback == callback.load())
        return;

    stop();
    // The callback prepares itself before it is published, since process() may call it as soon as
    // the pointer is stored.
    newCallback->audioDeviceAboutToStart (this);
    callback = newCallback;

    LoopLock lock (session.getThreadLoop());
    pw_stream_set_active (stream, true);
}

void PipeWireInputDevice::stop()
{
    // Blocks from here on find no callback, and a second stop() gets null and returns.
    auto* oldCallback = callback.exchange (nullptr);

    if (oldCallback == nullptr)
        return;

    {
        // The lock ends with this block, so the loop's thread is not held up during the wait
        // below.
        LoopLock lock (session.getThreadLoop());
        pw_stream_set_active (stream, false);
    }

    // Only after this may the callback release what it uses for audio: a block may still have been
    // running in it.
    waitForTheRealTimeThread();
    oldCallback->audioDeviceStopped();
}

void PipeWireInputDevice::waitForTheRealTimeThread()
{
    // The real-time thread runs one thing at a time: once it has run this,
    // any call of the old callback it was in has returned, and the next one
    // finds no callback.
    auto* dataLoop = pw_data_loop_get_loop (pw_context_get_data_loop (session.getContext()));
    // The argument true makes the call block until the function has run on the data loop.
    pw_loop_invoke (
        dataLoop, [] (spa_loop*, bool, uint32_t, const void*, size_t, void* device) {
            // Pairs with the acquire exchange below, which also resets the flag for the next stop.
            static_cast<PipeWireInputDevice*> (device)->realTimeThreadPassed.store (true, std::memory_order_release);
            return 0;
        },
        0, nullptr, 0, true, this);

    // Also what tells a race detector that the thread is done with the callback.
    realTimeThreadPassed.exchange (false, std::memory_order_acquire);
}

//==============================================================================
void PipeWireInputDevice::process()
{
    auto* buffer = pw_stream_dequeue_buffer (stream);

    if (buffer == nullptr)
        return;

    const auto* data = buffer->buffer->datas;

    // Planar audio has one data block per channel, and a block without mapped memory has a null
    // pointer. Such a buffer is skipped but still queued again below.
    if (buffer->buffer->n_datas >= numChannels && data[0].data != nullptr && data[1].data != nullptr)
    {
        const float* channels[numChannels];
        uint32_t numFrames = UINT32_MAX;

        for (int i = 0; i < numChannels; ++i)
        {
            // Offset and size are held within the mapped memory. With maxsize 4096, offset 1024
            // and size 4096, 3072 bytes remain, which is 768 frames. The shorter channel sets the
            // length of the block.
            const auto offset = std::min (data[i].chunk->offset, data[i].maxsize);
            const auto size = std::min (data[i].chunk->size, data[i].maxsize - offset);
            channels[i] = reinterpret_cast<const float*> (static_cast<const uint8_t*> (data[i].data) + offset);
            numFrames = std::min (numFrames, static_cast<uint32_t> (size / sizeof (float)));
        }

        float* noOutputs[1] = { nullptr };

        // Loaded once, so that a stop() between the test and the call cannot turn the pointer
        // null.
        if (auto* current = callback.load(); current != nullptr && numFrames > 0)
            current->audioDeviceIOCallbackWithContext (channels, numChannels, noOutputs, 0, static_cast<int> (numFrames), {});
    }

    // Given back even when nobody listened, or the stream would run out of buffers.
    pw_stream_queue_buffer (stream, buffer);
}

void PipeWireInputDevice::streamStateChanged (int newState, const char* error)
{
    // Unconnected once the source it was linked to has gone, since the stream
    // may not move elsewhere.
    if (newState != PW_STREAM_STATE_ERROR && newState != PW_STREAM_STATE_UNCONNECTED)
        return;

    if (newState == PW_STREAM_STATE_ERROR && error != nullptr)
    {
        streamError = juce::String::fromUTF8 (error);
        std::cerr << "tolvaring: PipeWire: " << error << std::endl;
    }

    // Set before the listeners are notified, so that isOpen() is already false when they ask.
    lost = true;
    session.notifyListeners();
}
