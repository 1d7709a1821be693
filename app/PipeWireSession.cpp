/*
 * Keeps a live picture of the PipeWire graph: its nodes, the default sink's name and the clock
 * rate. connect() opens the connection and asks for a round trip; meanwhile registry events on the
 * loop's thread fill the node map and bind metadata. Once a round trip ends with no new metadata
 * bound, the session counts as answered, and later changes schedule handleAsyncUpdate() on the
 * message thread. That tells the listeners and then closes a lost connection. The getters take the
 * loop's lock and build their results from the current state.
 */
#include "PipeWireSession.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <cstring>
#include <iostream>
#include <list>
#include <mutex>

namespace
{
    constexpr auto monitorPrefix = "Monitor of ";

    // The rate PipeWire runs at unless its settings say another.
    constexpr int defaultClockRate = 48000;

    // A missing dictionary and a missing key both give an empty string, so callers need to test
    // for emptiness alone.
    juce::String lookUp (const spa_dict* properties, const char* key)
    {
        const auto* value = properties != nullptr ? spa_dict_lookup (properties, key) : nullptr;
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }

    // The order of the candidates is their priority.
    juce::String firstNonEmpty (std::initializer_list<juce::String> candidates)
    {
        for (const auto& candidate : candidates)
            if (candidate.isNotEmpty())
                return candidate;

        return {};
    }

    /** libpipewire wants pw_init once in a process before any other call. */
    void initialiseLibrary()
    {
        static std::once_flag once;
        std::call_once (once, [] { pw_init (nullptr, nullptr); });
    }

    /** Holds the loop's lock for as long as it lives. */
    struct LoopLock
    {
        explicit LoopLock (pw_thread_loop* loopToLock) : loop (loopToLock) { pw_thread_loop_lock (loop); }
        ~LoopLock() { pw_thread_loop_unlock (loop); }

        pw_thread_loop* loop;
    };
}

//==============================================================================
struct PipeWireSession::Hooks
{
    struct Metadata
    {
        // The event functions get this entry as their data, and reach the session through it.
        PipeWireSession* session = nullptr;
        pw_metadata* proxy = nullptr;
        spa_hook listener {};
    };

    spa_hook core {}, registry {};
    // A list, because PipeWire holds the address of each entry and its hook: adding another entry
    // does not move them, as a growing vector would.
    std::list<Metadata> metadata;
};

PipeWireSession::PipeWireSession()
    : hooks (std::make_unique<Hooks>())
{
    initialiseLibrary();
    threadLoop = pw_thread_loop_new ("tolvaring-pipewire", nullptr);
    context = threadLoop != nullptr ? pw_context_new (pw_thread_loop_get_loop (threadLoop), nullptr, 0) : nullptr;

    // Both must succeed; otherwise whatever was made is taken down again below.
    if (context != nullptr && pw_thread_loop_start (threadLoop) == 0)
        return;

    // Without its thread the session stays unconnected: PipeWire does not answer.
    std::cerr << "tolvaring: PipeWire's event thread could not be started" << std::endl;

    // The context runs on the loop, so it goes before it.
    if (context != nullptr)
        pw_context_destroy (context);

    if (threadLoop != nullptr)
        pw_thread_loop_destroy (threadLoop);

    // After construction both pointers are set or both are null, so the other methods test
    // threadLoop alone.
    context = nullptr;
    threadLoop = nullptr;
}

PipeWireSession::~PipeWireSession()
{
    // First, so that no update already scheduled reaches a half-destroyed session.
    cancelPendingUpdate();
    disconnect();

    // Called without the loop's lock, since it waits for the thread to end, and the thread needs
    // the lock to finish. After it no event can arrive while the context is destroyed.
    if (threadLoop != nullptr)
        pw_thread_loop_stop (threadLoop);

    if (context != nullptr)
        pw_context_destroy (context);

    if (threadLoop != nullptr)
        pw_thread_loop_destroy (threadLoop);
}

//==============================================================================
void PipeWireSession::connect()
{
    if (threadLoop == nullptr)
        return;

    LoopLock lock (threadLoop);

    // A lost connection still has its core until handleAsyncUpdate() closes it, so connecting
    // before then does nothing.
    if (core != nullptr)
        return;

    // Static, as PipeWire keeps a pointer to the table for as long as the listener is attached.
    static const pw_core_events coreEvents = [] {
        pw_core_events events {};
        events.version = PW_VERSION_CORE_EVENTS;
        events.done = [] (void* data, uint32_t id, int seq) { static_cast<PipeWireSession*> (data)->roundTripDone (id, seq); };
        events.error = [] (void* data, uint32_t id, int seq, int res, const char* message) {
            juce::ignoreUnused (seq);
            static_cast<PipeWireSession*> (data)->coreError (id, res, message);
        };
        return events;
    }();

    static const pw_registry_events registryEvents = [] {
        pw_registry_events events {};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = [] (void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* properties) {
            static_cast<PipeWireSession*> (data)->addGlobal (id, type, properties);
        };
        events.global_remove = [] (void* data, uint32_t id) { static_cast<PipeWireSession*> (data)->removeGlobal (id); };
        return events;
    }();

    // Connecting a local socket answers at once, whether PipeWire listens or not.
    core = pw_context_connect (context, nullptr, 0);

    if (core == nullptr)
        return;

    // The flags of an earlier connection are reset before the listeners are added; the lock keeps
    // the loop's thread from delivering events until this method returns.
    lost = false;
    answered = false;
    pw_core_add_listener (core, &hooks->core, &coreEvents, this);
    registry = pw_core_get_registry (core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener (registry, &hooks->registry, &registryEvents, this);
    // PipeWire handles requests in order, so the reply comes after the globals that the registry
    // request announces. roundTripDone() recognises it by this number.
    pendingSequence = pw_core_sync (core, PW_ID_CORE, 0);
}

void PipeWireSession::disconnect()
{
    if (threadLoop == nullptr)
        return;

    LoopLock lock (threadLoop);

    // Everything made on the core goes before the core, and each hook is removed before its proxy
    // is destroyed, so no event reaches an entry that is going away.
    for (auto& metadata : hooks->metadata)
    {
        spa_hook_remove (&metadata.listener);
        pw_proxy_destroy (reinterpret_cast<pw_proxy*> (metadata.proxy));
    }

    hooks->metadata.clear();

    if (registry != nullptr)
    {
        spa_hook_remove (&hooks->registry);
        pw_proxy_destroy (reinterpret_cast<pw_proxy*> (registry));
    }

    if (core != nullptr)
    {
        spa_hook_remove (&hooks->core);
        pw_core_disconnect (core);
    }

    // Null pointers let connect() start again. The flag lost stays as it is until then; without a
    // core it has no effect.
    registry = nullptr;
    core = nullptr;
    nodes.clear();
    defaultSinkName.clear();
    clockRate = 0;
    answered = false;
}

bool PipeWireSession::isAnswering() const
{
    if (threadLoop == nullptr)
        return false;

    LoopLock lock (threadLoop);
    // Three conditions: a connection exists, its first picture of the graph is complete, and its
    // pipe has not broken.
    return core != nullptr && answered && ! lost;
}

bool PipeWireSession::isAwaitingAnswer() const
{
    if (threadLoop == nullptr)
        return false;

    LoopLock lock (threadLoop);
    // True from connect() until the last of the opening round trips, which may be more than one.
    return core != nullptr && ! answered && ! lost;
}

std::vector<PipeWireSource> PipeWireSession::getSources() const
{
    if (threadLoop == nullptr)
        return {};

    // The methods ending in Locked expect the caller to hold this lock.
    LoopLock lock (threadLoop);
    return makeSourcesLocked();
}

std::optional<PipeWireSource> PipeWireSession::findSource (const juce::String& nameOrNodeName) const
{
    if (threadLoop == nullptr)
        return {};

    LoopLock lock (threadLoop);
    return findSourceLocked (nameOrNodeName);
}

juce::String PipeWireSession::getDefaultOutputDescription() const
{
    if (threadLoop == nullptr)
        return {};

    LoopLock lock (threadLoop);

    // The metadata give the sink's node name, while callers want its description, so the node is
    // searched for. The result is empty while that node is not on the graph.
    for (const auto& [id, node] : nodes)
        if (node.name == defaultSinkName && node.mediaClass == "Audio/Sink")
            return node.description;

    return {};
}

int PipeWireSession::getSampleRate() const
{
    if (threadLoop == nullptr)
        return defaultClockRate;

    LoopLock lock (threadLoop);
    // Zero stands for a rate not heard of yet, or one that was removed.
    return clockRate > 0 ? clockRate : defaultClockRate;
}

void PipeWireSession::addListener (Listener* listener) { listeners.add (listener); }
void PipeWireSession::removeListener (Listener* listener) { listeners.remove (listener); }

//==============================================================================
void PipeWireSession::handleAsyncUpdate()
{
    // Streams on a connection PipeWire dropped end first, then the connection.
    listeners.call ([] (Listener& listener) { listener.pipeWireChanged(); });

    auto connectionLost = false;

    if (threadLoop != nullptr)
    {
        LoopLock lock (threadLoop);
        // The core is tested too: lost remains set after disconnect(), and each later update would
        // otherwise disconnect again.
        connectionLost = lost && core != nullptr;
    }

    if (connectionLost)
        disconnect();
}

//==============================================================================
void PipeWireSession::addGlobal (juce::uint32 id, const char* type, const spa_dict* properties)
{
    if (std::strcmp (type, PW_TYPE_INTERFACE_Node) == 0)
    {
        // The description falls back to the nick and then to the node name. A node with no
        // description and the nick "USB Mic" is shown as "USB Mic".
        Node node { lookUp (properties, PW_KEY_NODE_NAME),
                    firstNonEmpty ({ lookUp (properties, PW_KEY_NODE_DESCRIPTION), lookUp (properties, PW_KEY_NODE_NICK), lookUp (properties, PW_KEY_NODE_NAME) }),
                    lookUp (properties, PW_KEY_MEDIA_CLASS) };

        // An application's stream is named after the application.
        if (node.mediaClass.startsWith ("Stream/Output/Audio"))
            node.description = firstNonEmpty ({ lookUp (properties, PW_KEY_APP_NAME), node.description });

        // An id that is announced again replaces its earlier entry.
        nodes[id] = node;

        // Nodes of the opening list stay silent; roundTripDone() sends one update for them
        // together.
        if (answered)
            triggerAsyncUpdate();
    }
    else if (std::strcmp (type, PW_TYPE_INTERFACE_Metadata) == 0)
    {
        // The two metadata objects that carry the keys setMetadataProperty() reads: the default
        // sink and the clock rate.
        const auto name = lookUp (properties, PW_KEY_METADATA_NAME);

        if (name == "default" || name == "settings")
            bindMetadata (id);
    }
}

void PipeWireSession::removeGlobal (juce::uint32 id)
{
    // Ids of ports, links and other objects are not in the map, so their removal erases nothing
    // and wakes nobody.
    if (nodes.erase (id) > 0 && answered)
        triggerAsyncUpdate();
}

void PipeWireSession::bindMetadata (juce::uint32 id)
{
    static const pw_metadata_events metadataEvents = [] {
        pw_metadata_events events {};
        events.version = PW_VERSION_METADATA_EVENTS;
        events.property = [] (void* data, uint32_t subject, const char* key, const char*, const char* value) {
            static_cast<Hooks::Metadata*> (data)->session->setMetadataProperty (subject, key, value);
            return 0;
        };
        return events;
    }();

    auto* proxy = static_cast<pw_metadata*> (pw_registry_bind (registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));

    if (proxy == nullptr)
        return;

    // Made in its final place before the listener is added, because the hook and the event data
    // point into it.
    auto& metadata = hooks->metadata.emplace_back();
    metadata.session = this;
    metadata.proxy = proxy;
    pw_metadata_add_listener (proxy, &metadata.listener, &metadataEvents, &metadata);
    // Tells roundTripDone() that this object's properties may still be on their way.
    boundSinceLastRoundTrip = true;
}

void PipeWireSession::setMetadataProperty (juce::uint32 subject, const char* key, const char* value)
{
    // Properties of the graph as a whole are set on the core's id; those about other objects are
    // passed over.
    if (subject != PW_ID_CORE || key == nullptr)
        return;

    // The sink comes as JSON: {"name":"speakers"} gives speakers. A removed property arrives as a
    // null value and clears the name, or sets the rate to 0, so that getSampleRate() falls back to
    // its default.
    if (std::strcmp (key, "default.audio.sink") == 0)
        defaultSinkName = value != nullptr ? juce::JSON::parse (juce::String::fromUTF8 (value)).getProperty ("name", {}).toString() : juce::String();
    else if (std::strcmp (key, "clock.rate") == 0)
        clockRate = value != nullptr ? juce::String (value).getIntValue() : 0;
    else
        return;

    if (answered)
        triggerAsyncUpdate();
}

void PipeWireSession::roundTripDone (juce::uint32 id, int sequence)
{
    // Replies to other requests on this core are ignored, as is anything after the first complete
    // answer.
    if (id != PW_ID_CORE || sequence != pendingSequence || answered)
        return;

    // Bound metadata send what they hold only after the round trip that bound
    // them: one more takes it in.
    if (boundSinceLastRoundTrip)
    {
        // With metadata bound during the first round trip, its reply leads here and asks for a
        // second. If that one binds nothing more, its reply finds the flag false and goes on to
        // mark the session answered.
        boundSinceLastRoundTrip = false;
        pendingSequence = pw_core_sync (core, PW_ID_CORE, pendingSequence);
        return;
    }

    answered = true;
    // The listeners' first news of this connection, covering all the nodes gathered so far.
    triggerAsyncUpdate();
}

void PipeWireSession::coreError (juce::uint32 id, int result, const char* message)
{
    // Errors on other objects belong to a stream, which reports its own; an
    // object already gone on PipeWire's side (a stream whose source went) is
    // no news.
    if (id != PW_ID_CORE || result == -ENOENT)
        return;

    std::cerr << "tolvaring: PipeWire: " << (message != nullptr ? message : "") << " (" << spa_strerror (result) << ")" << std::endl;

    // A broken pipe is PipeWire gone; the connection is closed on the message
    // thread, once the streams on it have ended.
    if (result == -EPIPE)
        lost = true;

    // Other errors on the core also wake the listeners, but leave the connection open.
    triggerAsyncUpdate();
}

//==============================================================================
std::vector<PipeWireSource> PipeWireSession::makeSourcesLocked() const
{
    std::vector<PipeWireSource> sources;

    // Until the first answer is complete the list is empty, without even the entry for what is
    // playing.
    if (core == nullptr || ! answered || lost)
        return sources;

    // The first node with a name wins. Two streams of Firefox give one entry, for the lower id,
    // since the map is walked in order of id.
    const auto add = [&sources] (PipeWireSource::Kind kind, const juce::String& name, const Node& node) {
        for (const auto& source : sources)
            if (source.name == name)
                return;

        sources.push_back ({ kind, name, node.name });
    };

    // Has no target object, so the capture stream is free to follow the default output.
    sources.push_back ({ PipeWireSource::Kind::whatIsPlaying, whatIsPlayingName, {} });

    // One pass over the nodes for each kind keeps the outputs before the inputs and the inputs
    // before the applications.
    for (const auto& [id, node] : nodes)
        if (node.mediaClass == "Audio/Sink")
            add (PipeWireSource::Kind::outputMonitor, monitorPrefix + node.description, node);

    // The prefix also takes in classes such as Audio/Source/Virtual, and a duplex device counts as
    // an input.
    for (const auto& [id, node] : nodes)
        if (node.mediaClass.startsWith ("Audio/Source") || node.mediaClass == "Audio/Duplex")
            add (PipeWireSource::Kind::input, node.description, node);

    for (const auto& [id, node] : nodes)
        if (node.mediaClass == "Stream/Output/Audio")
            add (PipeWireSource::Kind::application, node.description, node);

    return sources;
}

std::optional<PipeWireSource> PipeWireSession::findSourceLocked (const juce::String& nameOrNodeName) const
{
    // The first match in list order wins, so a description shared by an output and an input finds
    // the output's monitor.
    for (const auto& source : makeSourcesLocked())
    {
        if (source.name.equalsIgnoreCase (nameOrNodeName))
            return source;

        // What is playing belongs to no single node, so it can be found by its name alone.
        if (source.targetObject.isEmpty())
            continue;

        // A source does not carry its node's description, so the node is looked up again. This way
        // "speakers" finds the source "Monitor of Speakers". Node names must match exactly,
        // descriptions in any case.
        for (const auto& [id, node] : nodes)
            if (node.name == source.targetObject
                && (node.name == nameOrNodeName || (node.description.isNotEmpty() && node.description.equalsIgnoreCase (nameOrNodeName))))
                return source;
    }

    return {};
}
