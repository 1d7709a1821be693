#pragma once

#include "PluginFormat.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

//==============================================================================
/**
    Tolvaring as a DAW meets it: the built Tolvaring.vst3 or Tolvaring.lv2
    loaded through its entry points by JUCE's own hosting code. Nothing of the
    plug-in's code is linked into the host, so everything seen here has crossed
    the format's interfaces.

    Create, use and delete it on the message thread; processing may run on one
    other thread, as a host's audio thread does.
*/
class HostedTolvaring
{
public:
    static constexpr double defaultSampleRate = 48000.0;
    static constexpr int defaultBlockSize = 512;

    /** Loads the bundle of the format and creates an instance, not yet prepared
        for processing. */
    explicit HostedTolvaring (PluginFormat = PluginFormat::vst3);
    ~HostedTolvaring();

    /** The format's bundle of this build, or the one the environment variable
        TOLVARING_VST3_BUNDLE or TOLVARING_LV2_BUNDLE names when it is set. */
    static juce::File getBundle (PluginFormat = PluginFormat::vst3);

    /** The file name of the bundle's binary. */
    static const char* getBinaryName (PluginFormat format)
    {
        return format == PluginFormat::vst3 ? TOLVARING_VST3_BINARY_NAME : TOLVARING_LV2_BINARY_NAME;
    }

    /** What a host's plug-in scan finds in the bundle. */
    static juce::OwnedArray<juce::PluginDescription> scanBundle (PluginFormat = PluginFormat::vst3);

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
    /** The state the plug-in's VST 3 component writes, without the host's own wrapping. */
    juce::MemoryBlock getComponentState() const;

    /** Hands the plug-in's VST 3 component and controller a state, as a host does when
        it reloads a project. */
    void setComponentState (const juce::MemoryBlock&);

    //==============================================================================
    /** One program list as the VST 3 plug-in describes it through its unit information. */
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
        view or LV2 X11 UI. The caller owns it and deletes it before the instance. */
    std::unique_ptr<juce::AudioProcessorEditor> createEditor();

    /** Changes the editor's size and back, as a user's first drag of its corner
        does, for a test that waits for the plug-in's picture and has not seen
        it yet. JUCE's LV2 hosting embeds the plug-in's window in a window of its
        own, which it sizes only when its component changes size after it has a
        peer; when the plug-in's first size arrives before that, the window stays
        1 x 1 and the plug-in is never seen (JUCE 7.0.5 and 8.0.12). Does nothing
        for a VST 3. */
    void settleShownEditor (juce::AudioProcessorEditor&);

private:
    //==============================================================================
    static std::unique_ptr<juce::AudioPluginFormat> createFormat (PluginFormat);
    static juce::OwnedArray<juce::PluginDescription> scan (juce::AudioPluginFormat&, PluginFormat);

    PluginFormat format;
    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::MidiBuffer noMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostedTolvaring)
};
