#include "HostedTolvaring.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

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
HostedTolvaring::HostedTolvaring()
{
    formatManager.addFormat (new juce::VST3PluginFormat());

    const auto descriptions = scanBundle();

    if (descriptions.isEmpty())
        throw std::runtime_error ("No plug-in found in " + getBundle().getFullPathName().toStdString());

    juce::String error;
    instance = formatManager.createPluginInstance (*descriptions.getFirst(), defaultSampleRate, defaultBlockSize, error);

    if (instance == nullptr)
        throw std::runtime_error ("Tolvaring could not be instantiated: " + error.toStdString());
}

HostedTolvaring::~HostedTolvaring() = default;

juce::File HostedTolvaring::getBundle()
{
    // An installed bundle, such as the one the package puts in /usr/lib/vst3,
    // can be hosted instead of the one this build made.
    const auto installedBundle = juce::SystemStats::getEnvironmentVariable ("TOLVARING_VST3_BUNDLE", {});

    if (installedBundle.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (installedBundle);

    return juce::File (TOLVARING_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
}

juce::OwnedArray<juce::PluginDescription> HostedTolvaring::scanBundle()
{
    juce::OwnedArray<juce::PluginDescription> descriptions;
    juce::VST3PluginFormat().findAllTypesForFile (descriptions, getBundle().getFullPathName());
    return descriptions;
}

//==============================================================================
void HostedTolvaring::prepare (double sampleRate, int maximumBlockSize)
{
    instance->releaseResources();
    instance->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    instance->prepareToPlay (sampleRate, maximumBlockSize);
    runMessageLoop (notificationTimeMs);
}

void HostedTolvaring::process (juce::AudioBuffer<float>& buffer)
{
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

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
        if (const auto* component = xml->getChildByName (componentStateTag))
            componentState.fromBase64Encoding (component->getAllSubText());

    return componentState;
}

void HostedTolvaring::setComponentState (const juce::MemoryBlock& componentState)
{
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
            Vst::String128 name {};
            unitInfo->getProgramName (listInfo.id, program, name);
            list.programNames.add (toString (name));
        }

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
    return std::unique_ptr<juce::AudioProcessorEditor> (instance->createEditorIfNeeded());
}
