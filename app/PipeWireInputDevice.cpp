#include "PipeWireInputDevice.h"

#include "PipeWireLibrary.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <cstring>
#include <thread>

namespace
{
    constexpr int numChannels = 2;

    // How long opening waits for PipeWire to take the stream, so that a
    // daemon that hangs cannot hold the window.
    constexpr int openTimeoutMs = 2000;

    constexpr juce::uint32 noNode = SPA_ID_INVALID;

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
        return spa_format_audio_raw_build (&builder, SPA_PARAM_EnumFormat, &info);
    }
}

//==============================================================================
struct PipeWireInputDevice::Listeners
{
    spa_hook core {}, registry {}, stream {};
};

PipeWireInputDevice::PipeWireInputDevice (const PipeWireSource& sourceToCapture, int graphSampleRate)
    : AudioIODevice (sourceToCapture.name, "PipeWire"),
      source (sourceToCapture),
      sampleRate (graphSampleRate),
      listeners (std::make_unique<Listeners>()),
      sourceNodeId (noNode)
{
}

PipeWireInputDevice::~PipeWireInputDevice()
{
    close();
}

//==============================================================================
juce::String PipeWireInputDevice::open (const juce::BigInteger&, const juce::BigInteger&, double, int)
{
    close();
    PipeWireLibrary::initialise();

    static const pw_core_events coreEvents = [] {
        pw_core_events events {};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = [] (void* data, uint32_t id, int, int, const char*) {
            // An error on the connection itself is PipeWire going away.
            if (id == PW_ID_CORE)
                static_cast<PipeWireInputDevice*> (data)->loseSource();
        };
        return events;
    }();

    static const pw_registry_events registryEvents = [] {
        pw_registry_events events {};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = [] (void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* properties) {
            if (std::strcmp (type, PW_TYPE_INTERFACE_Node) == 0 && properties != nullptr)
                static_cast<PipeWireInputDevice*> (data)->nodeAppeared (id, spa_dict_lookup (properties, PW_KEY_NODE_NAME));
        };
        events.global_remove = [] (void* data, uint32_t id) { static_cast<PipeWireInputDevice*> (data)->nodeRemoved (id); };
        return events;
    }();

    static const pw_stream_events streamEvents = [] {
        pw_stream_events events {};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = [] (void* data, pw_stream_state, pw_stream_state state, const char* error) {
            static_cast<PipeWireInputDevice*> (data)->streamStateChanged (state, error);
        };
        events.process = [] (void* data) { static_cast<PipeWireInputDevice*> (data)->process(); };
        return events;
    }();

    threadLoop = pw_thread_loop_new ("tolvaring-pipewire", nullptr);

    if (threadLoop == nullptr || pw_thread_loop_start (threadLoop) != 0)
    {
        lastError = "PipeWire's event thread could not be started";
        close();
        return lastError;
    }

    pw_thread_loop_lock (threadLoop);

    context = pw_context_new (pw_thread_loop_get_loop (threadLoop), nullptr, 0);
    core = context != nullptr ? pw_context_connect (context, nullptr, 0) : nullptr;

    if (core == nullptr)
    {
        pw_thread_loop_unlock (threadLoop);
        lastError = "PipeWire does not answer";
        close();
        return lastError;
    }

    pw_core_add_listener (core, &listeners->core, &coreEvents, this);
    registry = pw_core_get_registry (core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener (registry, &listeners->registry, &registryEvents, this);

    auto* properties = pw_properties_new (PW_KEY_MEDIA_TYPE, "Audio",
                                          PW_KEY_MEDIA_CATEGORY, "Capture",
                                          PW_KEY_MEDIA_ROLE, "Music",
                                          PW_KEY_APP_NAME, streamName,
                                          PW_KEY_NODE_NAME, streamName,
                                          PW_KEY_NODE_DESCRIPTION, streamName,
                                          nullptr);

    if (source.capturesMonitor())
        pw_properties_set (properties, PW_KEY_STREAM_CAPTURE_SINK, "true");

    // A chosen source is kept even when it goes: the session manager would
    // otherwise move the stream to the default input.
    if (source.targetObject.isNotEmpty())
    {
        pw_properties_set (properties, PW_KEY_TARGET_OBJECT, source.targetObject.toRawUTF8());
        pw_properties_set (properties, PW_KEY_NODE_DONT_RECONNECT, "true");
    }

    stream = pw_stream_new (core, streamName, properties);

    if (stream == nullptr)
    {
        pw_thread_loop_unlock (threadLoop);
        lastError = "PipeWire did not make the capture stream";
        close();
        return lastError;
    }

    pw_stream_add_listener (stream, &listeners->stream, &streamEvents, this);

    uint8_t formatSpace[1024];
    auto builder = SPA_POD_BUILDER_INIT (formatSpace, sizeof (formatSpace));
    const spa_pod* format[] = { buildFormat (builder, sampleRate) };

    const auto flags = static_cast<pw_stream_flags> (PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    auto result = pw_stream_connect (stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, format, 1);

    // The stream is PipeWire's once it is paused (made on the graph) or
    // streaming; linking it to the source is the session manager's work.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (openTimeoutMs);

    while (result == 0)
    {
        const auto state = pw_stream_get_state (stream, nullptr);

        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
            break;

        if (state == PW_STREAM_STATE_ERROR || lost.load() || juce::Time::getMillisecondCounter() > deadline)
            result = -1;
        else
            pw_thread_loop_timed_wait (threadLoop, 1);
    }

    pw_thread_loop_unlock (threadLoop);

    if (result != 0)
    {
        lastError = "PipeWire did not take the capture stream";
        close();
        return lastError;
    }

    opened = true;
    lastError.clear();
    return {};
}

void PipeWireInputDevice::close()
{
    stop();

    if (threadLoop != nullptr)
    {
        pw_thread_loop_lock (threadLoop);

        if (stream != nullptr)
            pw_stream_destroy (stream);

        if (registry != nullptr)
            pw_proxy_destroy (reinterpret_cast<pw_proxy*> (registry));

        if (core != nullptr)
            pw_core_disconnect (core);

        pw_thread_loop_unlock (threadLoop);
        pw_thread_loop_stop (threadLoop);
    }

    if (context != nullptr)
        pw_context_destroy (context);

    if (threadLoop != nullptr)
        pw_thread_loop_destroy (threadLoop);

    stream = nullptr;
    registry = nullptr;
    core = nullptr;
    context = nullptr;
    threadLoop = nullptr;
    *listeners = {};
    sourceNodeId = noNode;
    opened = false;
    lost = false;
}

bool PipeWireInputDevice::isOpen()
{
    return opened && ! lost.load();
}

juce::BigInteger PipeWireInputDevice::getActiveInputChannels() const
{
    juce::BigInteger channels;

    if (opened)
        channels.setRange (0, numChannels, true);

    return channels;
}

//==============================================================================
void PipeWireInputDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (! opened || newCallback == nullptr || newCallback == callback.load())
        return;

    stop();
    newCallback->audioDeviceAboutToStart (this);
    callback = newCallback;
}

void PipeWireInputDevice::stop()
{
    auto* oldCallback = callback.exchange (nullptr);

    if (oldCallback == nullptr)
        return;

    // The real-time thread may be inside the old callback: it is done with it
    // once it has left, and it never takes it up again.
    while (insideCallback.load())
        std::this_thread::yield();

    oldCallback->audioDeviceStopped();
}

//==============================================================================
void PipeWireInputDevice::process()
{
    auto* buffer = pw_stream_dequeue_buffer (stream);

    if (buffer == nullptr)
        return;

    const auto* data = buffer->buffer->datas;

    if (buffer->buffer->n_datas >= numChannels && data[0].data != nullptr && data[1].data != nullptr)
    {
        const float* channels[numChannels];
        uint32_t numFrames = UINT32_MAX;

        for (int i = 0; i < numChannels; ++i)
        {
            const auto offset = std::min (data[i].chunk->offset, data[i].maxsize);
            const auto size = std::min (data[i].chunk->size, data[i].maxsize - offset);
            channels[i] = reinterpret_cast<const float*> (static_cast<const uint8_t*> (data[i].data) + offset);
            numFrames = std::min (numFrames, static_cast<uint32_t> (size / sizeof (float)));
        }

        float* noOutputs[1] = { nullptr };

        // Marked inside before the callback is read, so that stop() either
        // sees this thread inside or leaves it no callback to read.
        insideCallback = true;

        if (auto* current = callback.load(); current != nullptr && numFrames > 0)
            current->audioDeviceIOCallbackWithContext (channels, numChannels, noOutputs, 0, static_cast<int> (numFrames), {});

        insideCallback = false;
    }

    pw_stream_queue_buffer (stream, buffer);
}

void PipeWireInputDevice::streamStateChanged (int newState, const char*)
{
    if (newState == PW_STREAM_STATE_ERROR || (newState == PW_STREAM_STATE_UNCONNECTED && opened))
        loseSource();

    pw_thread_loop_signal (threadLoop, false);
}

void PipeWireInputDevice::nodeAppeared (juce::uint32 id, const char* nodeName)
{
    if (nodeName != nullptr && source.targetObject.isNotEmpty() && source.targetObject == juce::String::fromUTF8 (nodeName))
        sourceNodeId = id;
}

void PipeWireInputDevice::nodeRemoved (juce::uint32 id)
{
    if (id == sourceNodeId)
        loseSource();
}

void PipeWireInputDevice::loseSource()
{
    lost = true;
    pw_thread_loop_signal (threadLoop, false);
}
