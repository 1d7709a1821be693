#include "AppSettings.h"

#include <iostream>

namespace
{
    constexpr auto rootTag = "TOLVARING_SETTINGS";
    constexpr auto versionAttribute = "version";
    constexpr auto audioSetupKey = "audioSetup";

    /** A base directory as the XDG Base Directory rules read it: absolute, or else
        the default. */
    juce::File xdgDirectory (const char* variable, const char* fallbackUnderHome)
    {
        const juce::String value (juce::SystemStats::getEnvironmentVariable (variable, {}));

        if (juce::File::isAbsolutePath (value))
            return juce::File (value);

        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (fallbackUnderHome);
    }
}

AppSettings::AppSettings()
    : file (getDefaultFile())
{
    if (! file.existsAsFile())
        return;

    const auto xml = juce::parseXML (file);

    if (xml == nullptr || ! xml->hasTagName (rootTag) || xml->getIntAttribute (versionAttribute) != version)
    {
        std::cerr << "tolvaring: " << file.getFullPathName() << ": not settings of this version of Tolvaring; using the defaults" << std::endl;
        return;
    }

    values.restoreFromXml (*xml);
}

juce::File AppSettings::getDefaultFile()
{
    return xdgDirectory ("XDG_CONFIG_HOME", ".config").getChildFile ("tolvaring").getChildFile ("tolvaring.settings");
}

std::unique_ptr<juce::XmlElement> AppSettings::getAudioSetup() const
{
    return values.getXmlValue (audioSetupKey);
}

void AppSettings::setAudioSetup (const juce::XmlElement* setup)
{
    if (setup != nullptr)
        values.setValue (audioSetupKey, setup);
    else
        values.removeValue (audioSetupKey);
}

int AppSettings::getInt (const juce::String& key, int fallback) const
{
    return values.getIntValue (key, fallback);
}

void AppSettings::setInt (const juce::String& key, int value)
{
    values.setValue (key, value);
}

void AppSettings::save()
{
    auto xml = values.createXml (rootTag);
    xml->setAttribute (versionAttribute, version);

    if (! file.getParentDirectory().createDirectory() || ! xml->writeTo (file))
        std::cerr << "tolvaring: " << file.getFullPathName() << ": the settings could not be written" << std::endl;
}
