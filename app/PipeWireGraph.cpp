/*
 * Takes one snapshot of the PipeWire graph and turns it into the list of sources that can be
 * metered. look() makes a reader for a single use: its constructor connects, and read() runs a
 * private loop that blocks the caller until the answers are in or the time is up. Registry events
 * fill the nodes, metadata events fill the default sink and the clock rate, and the answer to a
 * sync tells when everything asked for has arrived. Only then does makeGraph() build the lists. A
 * failed connection, a core error or a timeout gives no graph at all rather than half of one.
 */
#include "PipeWireGraph.h"

#include "PipeWireLibrary.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <cstring>
#include <list>
#include <memory>

namespace
{
    // A daemon that accepts the connection but never answers must not hold
    // the window: the look gives up after this long.
    constexpr int answerTimeoutMs = 2000;

    // Keeps a sink's monitor apart from an input with the same description; with equal names,
    // makeGraph() would drop the second.
    constexpr auto monitorPrefix = "Monitor of ";

    // A missing dictionary and a missing key both give an empty string. The text is copied, so it
    // outlasts the callback that lent the dictionary.
    juce::String lookUp (const spa_dict* properties, const char* key)
    {
        const auto* value = properties != nullptr ? spa_dict_lookup (properties, key) : nullptr;
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }

    juce::String firstNonEmpty (std::initializer_list<juce::String> candidates)
    {
        for (const auto& candidate : candidates)
            if (candidate.isNotEmpty())
                return candidate;

        return {};
    }

    struct Node
    {
        juce::String name, description, mediaClass;
    };
}

//==============================================================================
/** Reads the registry and the two metadata objects the look needs, in as many
    round trips as the bindings take. */
class PipeWireGraphReader
{
public:
    // Each step needs the one before it. A failure at any of them leaves core null, which is what
    // read() tests.
    PipeWireGraphReader()
    {
        PipeWireLibrary::initialise();

        loop.reset (pw_main_loop_new (nullptr));

        if (loop == nullptr)
            return;

        context.reset (pw_context_new (pw_main_loop_get_loop (loop.get()), nullptr, 0));

        if (context != nullptr)
            core.reset (pw_context_connect (context.get(), nullptr, 0));
    }

    // The proxies belong to the connection, so they go here, before the members' own destructors
    // disconnect it.
    ~PipeWireGraphReader()
    {
        for (auto& metadata : metadataObjects)
            pw_proxy_destroy (reinterpret_cast<pw_proxy*> (metadata.proxy));

        if (registry != nullptr)
            pw_proxy_destroy (reinterpret_cast<pw_proxy*> (registry));
    }

    // To be called once for each reader, since the nodes and settings gathered are never cleared.
    std::optional<PipeWireGraph> read()
    {
        if (core == nullptr)
            return {};

        // The library keeps a pointer to this table rather than a copy, so it is static. The
        // callbacks are plain C functions and capture nothing: the reader reaches them through the
        // data pointer.
        static const pw_core_events coreEvents = [] {
            pw_core_events events {};
            events.version = PW_VERSION_CORE_EVENTS;
            events.done = [] (void* data, uint32_t id, int seq) { static_cast<PipeWireGraphReader*> (data)->roundTripDone (id, seq); };
            events.error = [] (void* data, uint32_t id, int, int, const char*) { static_cast<PipeWireGraphReader*> (data)->fail (id); };
            return events;
        }();

        static const pw_registry_events registryEvents = [] {
            pw_registry_events events {};
            events.version = PW_VERSION_REGISTRY_EVENTS;
            events.global = [] (void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* properties) {
                static_cast<PipeWireGraphReader*> (data)->addGlobal (id, type, properties);
            };
            return events;
        }();

        pw_core_add_listener (core.get(), &coreListener, &coreEvents, this);
        registry = pw_core_get_registry (core.get(), PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener (registry, &registryListener, &registryEvents, this);

        auto* timer = pw_loop_add_timer (
            pw_main_loop_get_loop (loop.get()), [] (void* data, uint64_t) { static_cast<PipeWireGraphReader*> (data)->fail (PW_ID_CORE); }, this);
        // Seconds and nanoseconds: 2000 ms gives 2 and 0, where 2500 would give 2 and 500000000.
        // With no interval the timer fires once, and it counts from now. It ends the look through
        // fail(), just as a core error does.
        timespec timeout { answerTimeoutMs / 1000, (answerTimeoutMs % 1000) * 1000000L };
        pw_loop_update_timer (pw_main_loop_get_loop (loop.get()), timer, &timeout, nullptr, false);

        // The core answers in order, so the reply to this sync comes after the registry has
        // announced the objects that already exist. Events are delivered only while the loop below
        // runs, so none is missed before it.
        pendingSequence = pw_core_sync (core.get(), PW_ID_CORE, 0);
        pw_main_loop_run (loop.get());

        spa_hook_remove (&registryListener);
        spa_hook_remove (&coreListener);

        if (failed)
            return {};

        return makeGraph();
    }

private:
    struct Metadata
    {
        pw_metadata* proxy = nullptr;
        spa_hook listener {};
        // The callback gets a single data pointer, the Metadata itself, and finds its way back to
        // the reader through this.
        PipeWireGraphReader* reader = nullptr;
    };

    void addGlobal (uint32_t id, const char* type, const spa_dict* properties)
    {
        if (std::strcmp (type, PW_TYPE_INTERFACE_Node) == 0)
        {
            nodes.push_back ({ lookUp (properties, PW_KEY_NODE_NAME),
                               firstNonEmpty ({ lookUp (properties, PW_KEY_NODE_DESCRIPTION), lookUp (properties, PW_KEY_NODE_NICK), lookUp (properties, PW_KEY_NODE_NAME) }),
                               lookUp (properties, PW_KEY_MEDIA_CLASS) });

            // An application's stream goes by the application's name when it gives one, and
            // otherwise keeps the description chosen above.
            if (nodes.back().mediaClass.startsWith ("Stream/Output/Audio"))
                nodes.back().description = firstNonEmpty ({ lookUp (properties, PW_KEY_APP_NAME), nodes.back().description });
        }
        else if (std::strcmp (type, PW_TYPE_INTERFACE_Metadata) == 0)
        {
            const auto name = lookUp (properties, PW_KEY_METADATA_NAME);

            if (name == "default" || name == "settings")
                bindMetadata (id);
        }
    }

    void bindMetadata (uint32_t id)
    {
        static const pw_metadata_events metadataEvents = [] {
            pw_metadata_events events {};
            events.version = PW_VERSION_METADATA_EVENTS;
            events.property = [] (void* data, uint32_t subject, const char* key, const char*, const char* value) {
                static_cast<Metadata*> (data)->reader->addSetting (subject, key, value);
                return 0;
            };
            return events;
        }();

        auto& metadata = metadataObjects.emplace_back();
        metadata.reader = this;
        metadata.proxy = static_cast<pw_metadata*> (pw_registry_bind (registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));

        if (metadata.proxy != nullptr)
            pw_metadata_add_listener (metadata.proxy, &metadata.listener, &metadataEvents, &metadata);

        boundSinceLastRoundTrip = true;
    }

    // Settings about other subjects are passed over, and so is a null key or value, which tells of
    // a removal. The default sink comes as a JSON object whose "name" is a node name; the clock
    // rate is a plain number, so "48000" gives 48000 and text without a number gives 0, which
    // makeGraph() ignores.
    void addSetting (uint32_t subject, const char* key, const char* value)
    {
        if (subject != PW_ID_CORE || key == nullptr || value == nullptr)
            return;

        if (std::strcmp (key, "default.audio.sink") == 0)
            defaultSinkName = juce::JSON::parse (juce::String::fromUTF8 (value)).getProperty ("name", {}).toString();
        else if (std::strcmp (key, "clock.rate") == 0)
            clockRate = juce::String (value).getIntValue();
    }

    // With metadata bound during the first round trip, its reply clears the flag and sends a
    // second sync, and the second reply ends the loop. With none bound, the first reply ends it.
    // Replies to any other sequence number are ignored.
    void roundTripDone (uint32_t id, int sequence)
    {
        if (id != PW_ID_CORE || sequence != pendingSequence)
            return;

        // Bound objects send what they hold only after the round trip that
        // bound them: one more takes it in.
        if (boundSinceLastRoundTrip)
        {
            boundSinceLastRoundTrip = false;
            pendingSequence = pw_core_sync (core.get(), PW_ID_CORE, pendingSequence);
            return;
        }

        pw_main_loop_quit (loop.get());
    }

    void fail (uint32_t id)
    {
        // An error on another object, such as one that went away while it was being bound, does
        // not spoil the rest of the look.
        if (id != PW_ID_CORE)
            return;

        failed = true;
        pw_main_loop_quit (loop.get());
    }

    PipeWireGraph makeGraph() const
    {
        PipeWireGraph graph;

        if (clockRate > 0)
            graph.sampleRate = clockRate;

        // Adds to the three lists together, because findSource() relies on one index meaning the
        // same source in each. Names must be unique, so the first one wins: of two streams from
        // one application with the same name, only the first is listed.
        const auto add = [&graph] (PipeWireSource::Kind kind, const juce::String& name, const Node& node) {
            for (const auto& source : graph.sources)
                if (source.name == name)
                    return;

            graph.sources.push_back ({ kind, name, node.name });
            graph.nodeNames.add (node.name);
            graph.descriptions.add (node.description);
        };

        // This entry has no node behind it; the blanks keep the other two lists in step.
        graph.sources.push_back ({ PipeWireSource::Kind::whatIsPlaying, PipeWireGraph::whatIsPlayingName, {} });
        graph.nodeNames.add ({});
        graph.descriptions.add ({});

        // One pass for each kind sets the order of the list, whatever order the registry used:
        // monitors, then inputs, then applications.
        for (const auto& node : nodes)
        {
            if (node.mediaClass == "Audio/Sink")
                add (PipeWireSource::Kind::outputMonitor, monitorPrefix + node.description, node);

            if (node.name == defaultSinkName && node.mediaClass == "Audio/Sink")
                graph.defaultOutputDescription = node.description;
        }

        for (const auto& node : nodes)
            if (node.mediaClass.startsWith ("Audio/Source") || node.mediaClass == "Audio/Duplex")
                add (PipeWireSource::Kind::input, node.description, node);

        for (const auto& node : nodes)
            if (node.mediaClass == "Stream/Output/Audio")
                add (PipeWireSource::Kind::application, node.description, node);

        return graph;
    }

    struct MainLoopDestroyer
    {
        void operator() (pw_main_loop* loopToDestroy) const { pw_main_loop_destroy (loopToDestroy); }
    };

    struct ContextDestroyer
    {
        void operator() (pw_context* contextToDestroy) const { pw_context_destroy (contextToDestroy); }
    };

    struct CoreDisconnector
    {
        void operator() (pw_core* coreToDisconnect) const { pw_core_disconnect (coreToDisconnect); }
    };

    // Destroyed in the reverse order: the connection, its context, the loop.
    std::unique_ptr<pw_main_loop, MainLoopDestroyer> loop;
    std::unique_ptr<pw_context, ContextDestroyer> context;
    std::unique_ptr<pw_core, CoreDisconnector> core;
    pw_registry* registry = nullptr;
    spa_hook coreListener {}, registryListener {};
    // A list, because its elements never move: the library holds pointers to each listener and to
    // the Metadata around it, which a growing vector would leave dangling.
    std::list<Metadata> metadataObjects;

    std::vector<Node> nodes;
    juce::String defaultSinkName;
    int clockRate = 0;
    int pendingSequence = 0;
    bool boundSinceLastRoundTrip = false, failed = false;
};

//==============================================================================
std::optional<PipeWireGraph> PipeWireGraph::look()
{
    // The temporary reader is destroyed as this returns, so no connection stays open between
    // looks.
    return PipeWireGraphReader().read();
}

// The first match in list order wins. For a sink described as "Speakers", both "speakers" and
// "monitor of speakers" find its monitor, while a node name must match in case as well. The checks
// for emptiness keep an empty request from matching the blanks of the first entry.
std::optional<PipeWireSource> PipeWireGraph::findSource (const juce::String& nameOrNodeName) const
{
    for (size_t i = 0; i < sources.size(); ++i)
    {
        const auto index = static_cast<int> (i);

        if (sources[i].name.equalsIgnoreCase (nameOrNodeName)
            || (nodeNames[index].isNotEmpty() && nodeNames[index] == nameOrNodeName)
            || (descriptions[index].isNotEmpty() && descriptions[index].equalsIgnoreCase (nameOrNodeName)))
            return sources[i];
    }

    return {};
}
