#pragma once

#include "AppSettings.h"
#include "LiveInput.h"

#include <juce_audio_utils/juce_audio_utils.h>

class TolvaringEditor;

//==============================================================================
/**
    The application's window: a line that says what is metered (or why
    nothing is) with the audio settings one click away, above the plug-in's
    own editor, whose size the window follows.
*/
class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow (juce::AudioProcessor&, LiveInput&, const AppSettings&);
    ~MainWindow() override;

    /** Remembers the editor's size, colour mode and theme. */
    void saveTo (AppSettings&) const;

    void closeButtonPressed() override;

    static constexpr int statusBarHeight = 28;

private:
    class Content;
    Content& getContent() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
