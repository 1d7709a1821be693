/*
 * Keeps key and value pairs in memory, filled once from an XML file by the constructor and written
 * back only by save(). When the file cannot be used the set stays empty, so getters give their
 * fallbacks. The constructor also decides whether save() may write at all, through leaveFileAlone.
 * The setters change memory only, so a change made after the last save() is lost.
 */
#include "AppSettings.h"

#include "SettingsFile.h"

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
        // An unset variable gives an empty string, which is not an absolute path, so it ends at
        // the fallback just as a relative value such as "conf" does.
        const juce::String value (juce::SystemStats::getEnvironmentVariable (variable, {}));

        if (juce::File::isAbsolutePath (value))
            return juce::File (value);

        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (fallbackUnderHome);
    }
}

AppSettings::AppSettings()
    : file (getDefaultFile())
{
    using Kind = SettingsFile::Contents::Kind;
    const auto contents = SettingsFile (file.getFullPathName().toStdString()).read();
    const auto complain = [this] (const std::string& problem) { std::cerr << "tolvaring: " << file.getFullPathName() << ": " << problem << std::endl; };

    switch (contents.kind)
    {
        // An ordinary first run: nothing is reported, and save() may create the file.
        case Kind::missing:
            return;

        case Kind::notAFile:
            leaveFileAlone = true;
            complain ("is " + contents.problem + ", not a settings file; using the defaults and leaving it as it is");
            return;

        case Kind::unreadable:
            leaveFileAlone = true;
            complain ("cannot be read (" + contents.problem + "); using the defaults and leaving it as it is");
            return;

        // leaveFileAlone stays false here, so the next save() replaces the file. The shift turns
        // bytes into MiB: 1048576 >> 20 is 1.
        case Kind::tooLarge:
            complain ("larger than " + std::to_string (SettingsFile::maximumSize >> 20) + " MiB, so not settings of Tolvaring; using the defaults");
            return;

        case Kind::read:
            break;
    }

    const auto xml = juce::parseXML (juce::String::createStringFromData (contents.text.data(), static_cast<int> (contents.text.size())));

    // The null test must come first, as text that is not well-formed XML gives no element to ask.
    // A missing version attribute reads as 0, which differs from version, so such a file is
    // refused too.
    if (xml == nullptr || ! xml->hasTagName (rootTag) || xml->getIntAttribute (versionAttribute) != version)
    {
        complain ("not settings of this version of Tolvaring; using the defaults");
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
    // The element is parsed anew from the stored text on each call, so the caller owns it and
    // changing it does not change the settings. Without a stored set-up the result is null.
    return values.getXmlValue (audioSetupKey);
}

void AppSettings::setAudioSetup (const juce::XmlElement* setup)
{
    // The element is stored as text, so the caller keeps its own. Null removes the key, after
    // which getAudioSetup() returns null as on a first run.
    if (setup != nullptr)
        values.setValue (audioSetupKey, setup);
    else
        values.removeValue (audioSetupKey);
}

int AppSettings::getInt (const juce::String& key, int fallback) const
{
    // The fallback covers a missing key only: stored text that is not a number reads as 0, and no
    // range is checked.
    return values.getIntValue (key, fallback);
}

void AppSettings::setInt (const juce::String& key, int value)
{
    values.setValue (key, value);
}

void AppSettings::save()
{
    if (leaveFileAlone)
        return;

    // createXml() writes the values alone. Without the version added here, the constructor would
    // refuse the file at the next start.
    auto xml = values.createXml (rootTag);
    xml->setAttribute (versionAttribute, version);

    // An empty string means success. A failure is only reported, and the values stay in memory.
    const auto problem = SettingsFile (file.getFullPathName().toStdString()).write (xml->toString().toStdString());

    if (! problem.empty())
        std::cerr << "tolvaring: " << file.getFullPathName() << ": the settings could not be written: " << problem << std::endl;
}
