#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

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
    One look at the PipeWire graph of the user's session: the sources on it,
    its default output and its sample rate, read through libpipewire and
    disconnected again. Taken on the message thread; a look that finds no
    PipeWire daemon says so rather than waiting for one.
*/
class PipeWireGraph
{
public:
    /** The graph as it is now, or nothing when no PipeWire daemon answers. */
    static std::optional<PipeWireGraph> look();

    /** What is playing first, then each output's monitor, each input and each
        application that plays, each name once. */
    const std::vector<PipeWireSource>& getSources() const noexcept { return sources; }

    /** The source of that name (as the user wrote it, in any case) or of that
        node name, if the graph has it. */
    std::optional<PipeWireSource> findSource (const juce::String& nameOrNodeName) const;

    /** The default output as the desktop names it (what PipeWire's JACK calls
        its client), or empty when there is none. */
    juce::String getDefaultOutputDescription() const { return defaultOutputDescription; }

    /** The rate the graph runs at. */
    int getSampleRate() const noexcept { return sampleRate; }

    static constexpr auto whatIsPlayingName = "What is playing";

private:
    PipeWireGraph() = default;

    std::vector<PipeWireSource> sources;
    // The node name and description of each source, in the same order.
    juce::StringArray nodeNames, descriptions;
    juce::String defaultOutputDescription;
    int sampleRate = 48000;

    friend class PipeWireGraphReader;
};
