#pragma once

#include <juce_events/juce_events.h>

#include <map>
#include <optional>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;

//==============================================================================
/** Something on a PipeWire graph the meter can listen to, named as the desktop's
    sound settings name it. */
struct PipeWireSource
{
    enum class Kind
    {
        whatIsPlaying, // the default output's monitor, following the default
        outputMonitor, // one output's monitor
        input,         // a microphone, a line input
        application    // what one application plays
    };

    Kind kind;
    juce::String name;         // "What is playing", "Monitor of Speakers", "Microphone", "Firefox"
    juce::String targetObject; // the node a capture stream links to; empty for what is playing

    /** Whether a capture stream takes this node's monitor rather than its output. */
    bool capturesMonitor() const noexcept { return kind == Kind::whatIsPlaying || kind == Kind::outputMonitor; }

    bool operator== (const PipeWireSource& other) const
    {
        return kind == other.kind && name == other.name && targetObject == other.targetObject;
    }
};

//==============================================================================
/**
    The application's one connection to the user's PipeWire graph, kept for its
    whole life: a thread loop, its context and core, the registry and the
    default and settings metadata. PipeWire tells it of every node that comes
    and goes and of each change of the default output, and it keeps the list of
    sources current from that; nothing is asked twice and nothing waits.

    PipeWire's events arrive on the loop's thread, where the graph's state is
    kept under the loop's lock. Listeners hear of each change on the message
    thread. When PipeWire goes (it stops or restarts), the listeners hear of it
    first, so they can end their streams, and the connection is then closed;
    connect() makes a new one once PipeWire is back.
*/
class PipeWireSession : private juce::AsyncUpdater
{
public:
    PipeWireSession();
    ~PipeWireSession() override;

    /** On the message thread: connects when not connected. Connecting does not
        wait for PipeWire's answer; listeners hear when it has come. */
    void connect();

    /** Whether PipeWire has answered on the connection and is still there. */
    bool isAnswering() const;

    /** Whether the last attempt to connect is still waiting for PipeWire's
        first answer. */
    bool isAwaitingAnswer() const;

    /** What is playing first, then each output's monitor, each input and each
        application that plays, each name once; empty unless answering. */
    std::vector<PipeWireSource> getSources() const;

    /** The source of that name (as the user wrote it, in any case) or of that
        node name or description, if the graph has it. */
    std::optional<PipeWireSource> findSource (const juce::String& nameOrNodeName) const;

    /** The default output as the desktop names it (what PipeWire's JACK calls
        its client), or empty when there is none. */
    juce::String getDefaultOutputDescription() const;

    /** The rate the graph runs at. */
    int getSampleRate() const;

    //==============================================================================
    /** Told on the message thread of every change: PipeWire answering or gone,
        a source that came or went, a new default output, a stream's news. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void pipeWireChanged() = 0;
    };

    void addListener (Listener*);
    void removeListener (Listener*);

    //==============================================================================
    /** For a stream on this connection: its loop, whose lock guards every call
        on the connection's objects, and the core to make it on (null while not
        connected). */
    pw_thread_loop* getThreadLoop() const noexcept { return threadLoop; }
    pw_context* getContext() const noexcept { return context; }
    pw_core* getCore() const noexcept { return core; }

    /** From any thread: a stream's news, for the listeners. */
    void notifyListeners() { triggerAsyncUpdate(); }

    static constexpr auto whatIsPlayingName = "What is playing";

private:
    //==============================================================================
    struct Node
    {
        juce::String name, description, mediaClass;
    };

    struct Hooks;

    void handleAsyncUpdate() override;
    void disconnect();

    // On the loop's thread.
    void addGlobal (juce::uint32 id, const char* type, const struct spa_dict* properties);
    void removeGlobal (juce::uint32 id);
    void bindMetadata (juce::uint32 id);
    void setMetadataProperty (juce::uint32 subject, const char* key, const char* value);
    void roundTripDone (juce::uint32 id, int sequence);
    void coreError (juce::uint32 id, int result, const char* message);

    std::optional<PipeWireSource> findSourceLocked (const juce::String& nameOrNodeName) const;
    std::vector<PipeWireSource> makeSourcesLocked() const;

    //==============================================================================
    pw_thread_loop* threadLoop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    std::unique_ptr<Hooks> hooks;

    // Under the loop's lock.
    std::map<juce::uint32, Node> nodes;
    juce::String defaultSinkName;
    int clockRate = 0;
    int pendingSequence = 0;
    bool boundSinceLastRoundTrip = false, answered = false, lost = false;

    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PipeWireSession)
};
