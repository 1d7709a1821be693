/*
 * Puts a status bar above the processor's own editor and carries the editor's size, colour mode
 * and theme between the settings and the screen. The content listens to the live input and copies
 * its status text into the label on a change. Size flows both ways: an editor that resizes itself
 * enlarges the content, which the window follows, while a resized window lays the editor out again
 * below the bar. Saved values are applied to the editor before the window takes the content over,
 * so the window is sized from them. saveTo() reads them back from the editor and needs the content
 * to be still there.
 */
#include "MainWindow.h"

#include "Palette.h"
#include "PluginEditor.h"

namespace
{
    // The constructor reads the same keys that saveTo() writes: renaming one makes it fall back to
    // the default and lose what was saved.
    constexpr auto widthKey = "width", heightKey = "height", modeKey = "colourMode", darkThemeKey = "darkTheme";

    constexpr int settingsButtonWidth = 120, margin = 4;

    constexpr int settingsDialogWidth = 500, settingsDialogHeight = 400;
}

//==============================================================================
class MainWindow::Content : public juce::Component,
                            private juce::ChangeListener
{
public:
    Content (juce::AudioProcessor& processor, LiveInput& inputToShow)
        : liveInput (inputToShow),
          editor (dynamic_cast<TolvaringEditor*> (processor.createEditor()))
    {
        // The processor must create a TolvaringEditor, since everything below works through that
        // type.
        jassert (editor != nullptr);

        statusLine.setColour (juce::Label::textColourId, juce::Colour (FixedColours::text));
        statusLine.setMinimumHorizontalScale (0.7f);
        settingsButton.onClick = [this] { showAudioSettings(); };

        addAndMakeVisible (statusLine);
        addAndMakeVisible (settingsButton);
        addAndMakeVisible (*editor);

        liveInput.addChangeListener (this);
        // A broadcast tells only of later changes, so the first text is fetched by hand. The
        // callback ignores its argument, hence the null.
        changeListenerCallback (nullptr);
        // Adding the bar's height lets resized() give the editor back its own size: an editor 400
        // high makes the content 428, and 428 less 28 is 400 again.
        setSize (editor->getWidth(), editor->getHeight() + statusBarHeight);
    }

    ~Content() override
    {
        // The live input outlives the window, and would otherwise go on calling a deleted
        // listener.
        liveInput.removeChangeListener (this);
    }

    TolvaringEditor& getEditor() const { return *editor; }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (FixedColours::statusBar));
    }

    void resized() override
    {
        // At a width of 600 the bar is 592 by 20 inside its margins: the button takes the right
        // 120 and the label the remaining 472.
        auto bar = getLocalBounds().removeFromTop (statusBarHeight).reduced (margin);
        settingsButton.setBounds (bar.removeFromRight (settingsButtonWidth));
        statusLine.setBounds (bar);
        editor->setBounds (getLocalBounds().withTrimmedTop (statusBarHeight));
    }

    /** The editor's corner resizer resizes the editor: the window follows. */
    void childBoundsChanged (juce::Component* child) override
    {
        // The label and the button report their bounds here too, but must not size the window. The
        // round ends by itself: resized() then gives the editor the bounds it already has, which
        // notifies nobody.
        if (child == editor.get())
            setSize (editor->getWidth(), editor->getHeight() + statusBarHeight);
    }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        statusLine.setText (liveInput.getStatus(), juce::dontSendNotification);
    }

    void showAudioSettings()
    {
        // Sources come and go (a PipeWire application starts playing): the
        // lists are read afresh each time the dialog opens.
        for (auto* type : liveInput.getDeviceManager().getAvailableDeviceTypes())
            type->scanForDevices();

        // The framework's own choice of device, input channels, sample rate and
        // block size; no outputs to choose, since the meter plays nothing.
        auto selector = std::make_unique<juce::AudioDeviceSelectorComponent> (liveInput.getDeviceManager(), 1, 2, 0, 0,
                                                                              false, false, true, false);
        selector->setSize (settingsDialogWidth, settingsDialogHeight);

        juce::DialogWindow::LaunchOptions options;
        // Ownership passes to the dialog, which deletes the selector when it is closed;
        // launchAsync() returns at once.
        options.content.setOwned (selector.release());
        options.dialogTitle = "Audio settings";
        options.dialogBackgroundColour = juce::Colour (FixedColours::statusBar);
        options.escapeKeyTriggersCloseButton = true;
        options.useNativeTitleBar = true;
        options.resizable = false;
        options.launchAsync();
    }

    LiveInput& liveInput;
    juce::Label statusLine;
    juce::TextButton settingsButton { "Audio settings..." };
    std::unique_ptr<TolvaringEditor> editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
};

//==============================================================================
MainWindow::MainWindow (juce::AudioProcessor& processor, LiveInput& liveInput, const AppSettings& settings)
    : DocumentWindow ("Tolvaring", juce::Colour (FixedColours::statusBar), DocumentWindow::allButtons)
{
    auto content = std::make_unique<Content> (processor, liveInput);
    auto& editor = content->getEditor();

    // The stored number is clamped before the cast, so a value outside the range still gives a
    // valid mode.
    editor.setDisplayMode (static_cast<ColourMode> (juce::jlimit (0, numColourModes - 1, settings.getInt (modeKey, 0))));
    editor.setDarkTheme (settings.getInt (darkThemeKey, 1) != 0);
    editor.setSize (juce::jlimit (TolvaringEditor::minimumWidth, TolvaringEditor::maximumWidth, settings.getInt (widthKey, editor.getWidth())),
                    juce::jlimit (TolvaringEditor::minimumHeight, TolvaringEditor::maximumHeight, settings.getInt (heightKey, editor.getHeight())));

    // The size may have been saved on a larger screen: the window opens
    // within the screen it is centred on, as far as the editor's own limits
    // allow, rather than with its edges out of reach.
    const auto* screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto screenArea = screen != nullptr ? screen->userArea : juce::Rectangle<int>();

    if (! screenArea.isEmpty())
        editor.setSize (juce::jmax (TolvaringEditor::minimumWidth, juce::jmin (editor.getWidth(), screenArea.getWidth())),
                        juce::jmax (TolvaringEditor::minimumHeight, juce::jmin (editor.getHeight(), screenArea.getHeight() - statusBarHeight)));

    setUsingNativeTitleBar (true);
    // The second argument makes the window fit its content now and whenever the content changes
    // size.
    setContentOwned (content.release(), true);
    setResizable (true, false);
    // The limits are the editor's own with the bar added, so that dragging the window's border
    // cannot push the editor past them.
    setResizeLimits (TolvaringEditor::minimumWidth, TolvaringEditor::minimumHeight + statusBarHeight,
                     TolvaringEditor::maximumWidth, TolvaringEditor::maximumHeight + statusBarHeight);
    centreWithSize (getWidth(), getHeight());

    // A screen smaller than the editor's smallest size still shows the
    // window's top left corner, where its status line and title bar are.
    if (! screenArea.isEmpty())
        setTopLeftPosition (juce::jmax (getX(), screenArea.getX()), juce::jmax (getY(), screenArea.getY()));

    setVisible (true);
}

MainWindow::~MainWindow()
{
    clearContentComponent();
}

// Saves the editor's size without the bar, as the constructor expects it: saving the content's
// height instead would add 28 at every start.
void MainWindow::saveTo (AppSettings& settings) const
{
    const auto& editor = getContent().getEditor();
    settings.setInt (widthKey, editor.getWidth());
    settings.setInt (heightKey, editor.getHeight());
    settings.setInt (modeKey, static_cast<int> (editor.getDisplayMode()));
    settings.setInt (darkThemeKey, editor.isDarkTheme() ? 1 : 0);
}

void MainWindow::closeButtonPressed()
{
    // Quitting leaves the window in place until shutdown() has called saveTo().
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

MainWindow::Content& MainWindow::getContent() const
{
    // The cast holds because the constructor sets nothing but a Content; it must not be used once
    // the destructor has cleared it.
    return *static_cast<Content*> (getContentComponent());
}
