/*
 * Loads the built plug-in through JUCE's hosting code and gives tests a small set of host actions
 * on it: scanning, processing, saving and loading state, reading program lists and opening the
 * editor. The constructor scans the bundle, hands the format object to the manager, creates an
 * instance from the first description and, for LV2, checks which binary was really mapped. Later
 * calls go through that one instance, so prepare() must come before a block is processed. Tests
 * run inside the application's initialise(), before its main loop starts, so messages arrive while
 * runMessageLoop() runs.
 */
#include "HostedTolvaring.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <link.h>

#include <stdexcept>

namespace
{
    // JUCE's hosting keeps a plug-in's state as XML that wraps what the component
    // and the controller wrote, each as a base64 text element.
    constexpr const char* hostStateTag = "VST3PluginState";
    constexpr const char* componentStateTag = "IComponent";

    // Long enough for the plug-in's queued notifications to reach the host.
    constexpr int notificationTimeMs = 50;

    juce::String toString (const Steinberg::Vst::String128 text)
    {
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    }

    /** The file the process loaded the plug-in's binary from: JUCE's LV2 hosting
        reads ~/.lv2 and /usr/lib/lv2 before any other folder, so an installed
        Tolvaring.lv2 could stand in for the bundle under test. */
    juce::File findLoadedBinary (const juce::String& fileName)
    {
        // A capturing lambda can't become the C callback dl_iterate_phdr takes, so this carries
        // the suffix in and the result out through its void pointer.
        struct Search
        {
            juce::String suffix;
            juce::File found;
        };

        // The leading slash makes the suffix match a whole file name: "/a.so" fits "/lib/a.so" but
        // not "/lib/extra.so".
        Search search { "/" + fileName, {} };

        dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data) {
            auto& s = *static_cast<Search*> (data);
            const juce::String path (info->dlpi_name);

            // Returning 0 moves on to the next loaded object; the 1 below ends the walk at the
            // first match.
            if (! path.endsWith (s.suffix))
                return 0;

            s.found = juce::File (path);
            return 1;
        },
                         &search);

        // Without a match this is an empty File, which is a child of no folder, so the
        // constructor's check rejects it too.
        return search.found;
    }

    // The visitor is called back with the VST 3 client during getExtensions(), so the pointer is
    // set by the time that returns. It stays null for an instance that is no VST 3. The caller
    // gets no reference of its own and must not use it after the instance is gone.
    Steinberg::Vst::IComponent* getComponentOf (const juce::AudioPluginInstance& instance)
    {
        struct ComponentFinder final : public juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override
            {
                component = client.getIComponentPtr();
            }

            Steinberg::Vst::IComponent* component = nullptr;
        };

        ComponentFinder finder;
        instance.getExtensions (finder);
        return finder.component;
    }
}

//==============================================================================
HostedTolvaring::HostedTolvaring (PluginFormat formatToHost)
    : format (formatToHost)
{
    // The object that scans is also the one registered below, so an LV2 instance is created by the
    // format that has already read the bundle's folder.
    auto pluginFormat = createFormat (format);
    const auto descriptions = scan (*pluginFormat, format);

    if (descriptions.isEmpty())
        throw std::runtime_error ("No plug-in found in " + getBundle (format).getFullPathName().toStdString());

    // The manager owns the format from here on.
    formatManager.addFormat (pluginFormat.release());

    juce::String error;
    instance = formatManager.createPluginInstance (*descriptions.getFirst(), defaultSampleRate, defaultBlockSize, error);

    if (instance == nullptr)
        throw std::runtime_error ("Tolvaring could not be instantiated: " + error.toStdString());

    // This can be checked only after instantiation, when the binary is mapped into the process. A
    // path in /usr/lib/lv2 while the bundle lies in a build folder makes the constructor throw.
    if (format == PluginFormat::lv2)
    {
        const auto loaded = findLoadedBinary (getBinaryName (format));

        if (! loaded.isAChildOf (getBundle (format)))
            throw std::runtime_error ("The host loaded " + loaded.getFullPathName().toStdString() + " rather than the bundle "
                                      + getBundle (format).getFullPathName().toStdString() + ": remove the installed copy");
    }
}

// Members go in reverse order of declaration, so the instance is deleted before the manager that
// owns its format.
HostedTolvaring::~HostedTolvaring() = default;

juce::File HostedTolvaring::getBundle (PluginFormat format)
{
    // An installed bundle, such as the one the package puts in /usr/lib/vst3 or
    // /usr/lib/lv2, can be hosted instead of the one this build made.
    const auto installedBundle = juce::SystemStats::getEnvironmentVariable (format == PluginFormat::vst3 ? "TOLVARING_VST3_BUNDLE"
                                                                                                         : "TOLVARING_LV2_BUNDLE",
                                                                            {});

    // An empty variable counts as unset. A relative path is resolved against the working
    // directory; an absolute one is taken as it is.
    if (installedBundle.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (installedBundle);

    if (format == PluginFormat::lv2)
        return juce::File (TOLVARING_LV2_BUNDLE_DIR);

    // The binary lies two folders down, as in X.vst3/Contents/x86_64-linux, so two steps up give
    // the bundle.
    return juce::File (TOLVARING_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
}

std::unique_ptr<juce::AudioPluginFormat> HostedTolvaring::createFormat (PluginFormat format)
{
    if (format == PluginFormat::vst3)
        return std::make_unique<juce::VST3PluginFormat>();

    // An LV2 host reads bundles from its search path; the bundle's own folder is
    // added to the usual ones.
    auto lv2 = std::make_unique<juce::LV2PluginFormat>();
    // Called for its effect on the format object; the identifiers it returns are not needed. The
    // path is the folder that holds the bundle, not the bundle itself.
    lv2->searchPathsForPlugins (juce::FileSearchPath (getBundle (format).getParentDirectory().getFullPathName()), false, false);
    return lv2;
}

juce::OwnedArray<juce::PluginDescription> HostedTolvaring::scan (juce::AudioPluginFormat& pluginFormat, PluginFormat format)
{
    // A VST 3 is found by its bundle's path, an LV2 by its URI.
    juce::OwnedArray<juce::PluginDescription> descriptions;
    pluginFormat.findAllTypesForFile (descriptions, format == PluginFormat::vst3 ? getBundle (format).getFullPathName() : juce::String (TOLVARING_LV2_URI));
    return descriptions;
}

juce::OwnedArray<juce::PluginDescription> HostedTolvaring::scanBundle (PluginFormat format)
{
    return scan (*createFormat (format), format);
}

//==============================================================================
void HostedTolvaring::prepare (double sampleRate, int maximumBlockSize)
{
    // Releasing first lets a test prepare the same instance again at another rate or block size.
    instance->releaseResources();
    instance->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    instance->prepareToPlay (sampleRate, maximumBlockSize);
    runMessageLoop (notificationTimeMs);
}

void HostedTolvaring::process (juce::AudioBuffer<float>& buffer)
{
    // The output replaces the input in the buffer, so a caller that compares the two keeps a copy.
    instance->processBlock (buffer, noMidi);
}

void HostedTolvaring::processBypassed (juce::AudioBuffer<float>& buffer)
{
    instance->processBlockBypassed (buffer, noMidi);
}

//==============================================================================
juce::MemoryBlock HostedTolvaring::getComponentState() const
{
    juce::MemoryBlock hostState;
    instance->getStateInformation (hostState);

    juce::MemoryBlock componentState;

    // Data that is not JUCE's binary XML, or that has no component element, gives an empty block.
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
        if (const auto* component = xml->getChildByName (componentStateTag))
            componentState.fromBase64Encoding (component->getAllSubText());

    return componentState;
}

void HostedTolvaring::setComponentState (const juce::MemoryBlock& componentState)
{
    // The wrapper is built by hand around the given bytes, so a test can deliver a state that no
    // plug-in ever wrote. The encoding is MemoryBlock's own, the counterpart of the decoding in
    // getComponentState().
    juce::XmlElement xml (hostStateTag);
    xml.createNewChildElement (componentStateTag)->addTextElement (componentState.toBase64Encoding());

    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (xml, hostState);
    instance->setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
}

//==============================================================================
std::vector<HostedTolvaring::ProgramList> HostedTolvaring::getProgramLists() const
{
    using namespace Steinberg;

    std::vector<ProgramList> lists;
    // Queries the component for its unit interface and releases it at the end of the scope. It is
    // null, and the result empty, when there is no component or it lacks that interface.
    FUnknownPtr<Vst::IUnitInfo> unitInfo (getComponentOf (*instance));

    if (unitInfo == nullptr)
        return lists;

    for (int32 listIndex = 0; listIndex < unitInfo->getProgramListCount(); ++listIndex)
    {
        Vst::ProgramListInfo listInfo {};

        if (unitInfo->getProgramListInfo (listIndex, listInfo) != kResultOk)
            continue;

        ProgramList list;
        list.name = toString (listInfo.name);

        for (int32 program = 0; program < listInfo.programCount; ++program)
        {
            // Zeroed first, so a name the plug-in leaves unfilled reads as empty and the list
            // still has one entry per program.
            Vst::String128 name {};
            unitInfo->getProgramName (listInfo.id, program, name);
            list.programNames.add (toString (name));
        }

        // A list does not name its unit; units point to lists by ID. If several share a list the
        // last one's name stays, and if none does the name stays empty.
        for (int32 unitIndex = 0; unitIndex < unitInfo->getUnitCount(); ++unitIndex)
        {
            Vst::UnitInfo unit {};

            if (unitInfo->getUnitInfo (unitIndex, unit) == kResultOk && unit.programListId == listInfo.id)
                list.unitName = toString (unit.name);
        }

        lists.push_back (list);
    }

    return lists;
}

//==============================================================================
void HostedTolvaring::runMessageLoop (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

std::unique_ptr<juce::AudioProcessorEditor> HostedTolvaring::createEditor()
{
    // JUCE returns the existing editor while one is open, so the previous one must be deleted
    // before this is called again, or two pointers would own it.
    return std::unique_ptr<juce::AudioProcessorEditor> (instance->createEditorIfNeeded());
}

void HostedTolvaring::settleShownEditor (juce::AudioProcessorEditor& editor)
{
    if (format != PluginFormat::lv2)
        return;

    // Setting the same size again would trigger no resize, hence the detour: 600 x 400 becomes 600
    // x 401 and then 600 x 400. The loop in between lets the first change take effect before the
    // second.
    const auto width = editor.getWidth(), height = editor.getHeight();
    editor.setSize (width, height + 1);
    runMessageLoop (notificationTimeMs);
    editor.setSize (width, height);
}
