#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

//==============================================================================
/**
    Tolvaring as a DAW meets it: the built Tolvaring.vst3 loaded through its
    VST 3 entry points by JUCE's own hosting code. Nothing of the plug-in's code
    is linked into the host, so everything seen here has crossed the VST 3
    interfaces.

    Create, use and delete it on the message thread; processing may run on one
    other thread, as a host's audio thread does.
*/
class HostedTolvaring
{
public:
    static constexpr double defaultSampleRate = 48000.0;
    static constexpr int defaultBlockSize = 512;

    /** Loads the bundle and creates an instance, not yet prepared for processing. */
    HostedTolvaring();
    ~HostedTolvaring();

    /** The Tolvaring.vst3 bundle of this build, or the one the environment
        variable TOLVARING_VST3_BUNDLE names when it is set. */
    static juce::File getBundle();

    /** What a host's plug-in scan finds in the bundle. */
    static juce::OwnedArray<juce::PluginDescription> scanBundle();

    juce::AudioPluginInstance& getInstance() const noexcept { return *instance; }

    //==============================================================================
    /** Activates processing at the given rate and largest block size, then lets
        what the plug-in reports back (such as its latency) reach the host. */
    void prepare (double sampleRate = defaultSampleRate, int maximumBlockSize = defaultBlockSize);

    /** Runs one block through the plug-in, as a host's audio thread does. */
    void process (juce::AudioBuffer<float>&);

    /** Runs one block through the plug-in's bypass path. */
    void processBypassed (juce::AudioBuffer<float>&);

    //==============================================================================
    /** The state the plug-in's component writes, without the host's own wrapping. */
    juce::MemoryBlock getComponentState() const;

    /** Hands the plug-in's component and controller a state, as a host does when
        it reloads a project. */
    void setComponentState (const juce::MemoryBlock&);

    //==============================================================================
    /** One program list as the plug-in describes it through its unit information. */
    struct ProgramList
    {
        juce::String name;
        juce::String unitName;
        juce::StringArray programNames;
    };

    std::vector<ProgramList> getProgramLists() const;

    //==============================================================================
    /** Runs the message loop for a while. The plug-in tells the host about some
        changes asynchronously, through messages, as it does in a running DAW. */
    static void runMessageLoop (int milliseconds);

    //==============================================================================
    /** The plug-in's editor: JUCE's component that embeds the plug-in's VST 3
        view. The caller owns it and deletes it before the instance. */
    std::unique_ptr<juce::AudioProcessorEditor> createEditor();

private:
    //==============================================================================
    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::MidiBuffer noMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostedTolvaring)
};
