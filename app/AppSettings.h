#pragma once

#include <juce_data_structures/juce_data_structures.h>

//==============================================================================
/**
    What the application remembers between runs: the audio device set-up, the
    window's size and the meter's colour mode and theme, in
    $XDG_CONFIG_HOME/tolvaring/tolvaring.settings (~/.config when unset).

    A file that cannot be read as this version's settings is set aside: the
    defaults are used, one line on standard error says so, and the file is
    written anew on quitting. Anything else found in its place (a folder, a
    device, a FIFO, a file it may not read) is left as it is: the defaults are
    used, one line says so, and nothing is written. A symbolic link stays a
    link: the file it points to holds the settings (see SettingsFile).
*/
class AppSettings
{
public:
    AppSettings();

    /** The file, from the XDG base directories of the current environment. */
    static juce::File getDefaultFile();

    std::unique_ptr<juce::XmlElement> getAudioSetup() const;
    void setAudioSetup (const juce::XmlElement*);

    int getInt (const juce::String& key, int fallback) const;
    void setInt (const juce::String& key, int value);

    /** Writes the file, making its folder when needed, unless what was found
        in its place is to be left alone. */
    void save();

    static constexpr int version = 1;

private:
    juce::File file;
    juce::PropertySet values;
    bool leaveFileAlone = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppSettings)
};
