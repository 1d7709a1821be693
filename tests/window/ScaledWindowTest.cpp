#include "ControlPlaces.h"
#include "ExpectedColours.h"
#include "ExpectedSizes.h"
#include "GTestPrinters.h"
#include "HostedTolvaring.h"
#include "PluginXWindow.h"
#include "ScreenCapture.h"
#include "SineFeeder.h"

#include <gtest/gtest.h>

/*
    A HiDPI desktop: the test host sets a content scale on the plug-in's view
    through VST 3's IPlugViewContentScaleSupport, as JUCE's hosting does for its
    editor's scale factor. The plug-in's X window must grow to the scaled size and
    show the editor scaled, its graph, panels and controls at their scaled places,
    and real X clicks at scaled positions must reach the controls drawn there.
*/

namespace
{
    constexpr double sineFrequencyHz = 50.0;
    constexpr float sineAmplitude = 0.5f;
    constexpr int meteringMs = 1000;

    // Long enough for a loaded machine to deliver an X event and repaint; the wait
    // ends as soon as the window shows what is expected.
    constexpr int longestWaitMs = 5000;
    constexpr int pollMs = 20;
    constexpr int missedClickWaitMs = 300;

    const juce::Point<int> windowPosition { 20, 40 };

    template <typename Condition>
    bool waitUntil (Condition&& condition)
    {
        for (int waited = 0; waited < longestWaitMs; waited += pollMs)
        {
            if (condition())
                return true;

            HostedTolvaring::runMessageLoop (pollMs);
        }

        return condition();
    }

    /** A point of the editor's own coordinates in physical pixels at a scale: the
        pixel whose centre the point's own pixel covers. */
    juce::Point<int> scaled (int x, int y, float scale)
    {
        return { static_cast<int> ((static_cast<float> (x) + 0.5f) * scale), static_cast<int> ((static_cast<float> (y) + 0.5f) * scale) };
    }

    juce::uint32 argb (juce::Colour colour)
    {
        return colour.getARGB();
    }

    class ScaledWindowTest : public testing::TestWithParam<float>
    {
    };

    std::string percentName (const testing::TestParamInfo<float>& scale)
    {
        return std::to_string (juce::roundToInt (scale.param * 100.0f)) + "percent";
    }
}

//==============================================================================
TEST_P (ScaledWindowTest, EditorShowsAndTakesClicksAtTheHostsScale)
{
    const auto scale = GetParam();

    HostedTolvaring host;
    host.prepare (HostedTolvaring::defaultSampleRate, HostedTolvaring::defaultBlockSize);

    auto editor = host.createEditor();
    ASSERT_NE (editor, nullptr);

    juce::DocumentWindow window ("Tolvaring", juce::Colours::black, 0);
    window.setContentNonOwned (editor.get(), true);
    window.setTopLeftPosition (windowPosition);
    window.setVisible (true);
    window.toFront (false);
    HostedTolvaring::runMessageLoop (100);

    // JUCE's hosting passes its editor's scale factor on through the view's
    // IPlugViewContentScaleSupport.
    editor->setScaleFactor (scale);

    const auto physicalWidth = juce::roundToInt (static_cast<float> (expectedSizes::defaultWidth) * scale);
    const auto physicalHeight = juce::roundToInt (static_cast<float> (expectedSizes::defaultHeight) * scale);

    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    PluginXWindow pluginWindow (reinterpret_cast<std::uintptr_t> (peer->getNativeHandle()));
    ASSERT_TRUE (pluginWindow.isFound());

    EXPECT_TRUE (waitUntil ([&] { return pluginWindow.getWidth() == physicalWidth && pluginWindow.getHeight() == physicalHeight; }))
        << "the plug-in's window is " << pluginWindow.getWidth() << " x " << pluginWindow.getHeight();
    EXPECT_EQ (editor->getWidth(), physicalWidth);
    EXPECT_EQ (editor->getHeight(), physicalHeight);

    juce::Image screen;

    {
        SineFeeder feeder (host, sineFrequencyHz, sineAmplitude);
        feeder.start();
        HostedTolvaring::runMessageLoop (meteringMs);
        screen = ScreenCapture::takeOfRootWindow();
    }

    const auto origin = editor->getScreenPosition();
    ASSERT_TRUE (screen.isValid()) << "xwd could not take a screenshot";
    ASSERT_TRUE (screen.getBounds().contains (juce::Rectangle<int> (origin.x, origin.y, physicalWidth, physicalHeight)));

    const auto onScreen = [&] (juce::Point<int> physical) { return argb (screen.getPixelAt (origin.x + physical.x, origin.y + physical.y)); };
    const ControlPlaces controls (expectedSizes::defaultWidth, expectedSizes::defaultHeight);

    // The panels, clear of the logo and the controls, at their scaled places.
    for (const auto& point : { juce::Point<int> { 5, 5 }, { 50, 30 }, { 90, expectedSizes::defaultHeight / 2 }, { expectedSizes::defaultWidth - 45, 5 }, { expectedSizes::defaultWidth - 45, expectedSizes::defaultHeight / 2 } })
        EXPECT_EQ (onScreen (scaled (point.x, point.y, scale)), expectedColours::darkPanelFill) << "at " << point.toString();

    // The newest column, just left of the control strip, shows the sine's low band
    // in the middle of the height.
    const auto newestColumn = expectedSizes::defaultWidth - expectedSizes::controlStripWidth - 1;
    EXPECT_EQ (onScreen (scaled (newestColumn, expectedSizes::defaultHeight / 2, scale)), expectedColours::bands[0][0]);

    // The controls: the active mode button and the theme button's two halves.
    EXPECT_EQ (onScreen (scaled (controls.x, controls.modeButtons[0], scale)), expectedColours::modeButtons[0]);
    EXPECT_EQ (onScreen (scaled (controls.x, controls.themeButton + 4, scale)), expectedColours::themeLowerHalf);
    EXPECT_EQ (onScreen (scaled (controls.x, controls.themeButton - 4, scale)), expectedColours::themeUpperHalf);

    // Clicks, as X delivers them, in physical pixels. One where the theme button
    // would be if the scale were ignored lands in the graph and changes nothing.
    const auto panelFill = [&] { const auto p = scaled (5, 5, scale); return pluginWindow.pixelAt (p.x, p.y); };

    pluginWindow.click (controls.x, controls.themeButton);
    HostedTolvaring::runMessageLoop (missedClickWaitMs);
    EXPECT_EQ (panelFill(), expectedColours::darkPanelFill) << "a click at the unscaled place of the theme button switched the theme";

    const auto themeButton = scaled (controls.x, controls.themeButton, scale);
    pluginWindow.click (themeButton.x, themeButton.y);
    EXPECT_TRUE (waitUntil ([&] { return panelFill() == expectedColours::lightPanelFill; })) << "the theme button did not switch the theme";

    // Mode 2 draws the newest columns in one colour: the light theme's dark grey.
    const auto modeButton2 = scaled (controls.x, controls.modeButtons[2], scale);
    pluginWindow.click (modeButton2.x, modeButton2.y);

    {
        SineFeeder feeder (host, sineFrequencyHz, sineAmplitude);
        feeder.start();
        const auto newest = scaled (newestColumn, expectedSizes::defaultHeight / 2, scale);
        EXPECT_TRUE (waitUntil ([&] { return pluginWindow.pixelAt (newest.x, newest.y) == expectedColours::lightSingleColumn; }))
            << "mode button 2 did not switch the mode";
    }

    window.setVisible (false);
    HostedTolvaring::runMessageLoop (20);
    window.clearContentComponent();
    editor.reset();
}

INSTANTIATE_TEST_SUITE_P (ContentScales, ScaledWindowTest, testing::Values (2.0f, 1.5f), percentName);
