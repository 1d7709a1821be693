#include "ExpectedColours.h"
#include "ExpectedSizes.h"
#include "GTestPrinters.h"
#include "HostedTolvaring.h"
#include "ScreenCapture.h"
#include "SineFeeder.h"

#include <gtest/gtest.h>

namespace
{
    // 50 Hz lies deep in the low band, so nearly every column is mostly low-band colour.
    constexpr double sineFrequencyHz = 50.0;
    constexpr float sineAmplitude = 0.5f;

    constexpr int quietLeadInMs = 300;
    constexpr int meteringMs = 2000;
    constexpr double snapshotPeriodMs = 11.0;

    // A busy machine, or a sanitized Debug build painting several times slower,
    // delays the editor's timer; a tenth of its ticks still shows the scrolling.
    constexpr int slowestTimerFactor = 10;

    // Rows at the column's ends may be blended with the background.
    constexpr int edgeTolerance = 2;

    const juce::Colour panelFill (expectedColours::darkPanelFill);
    const juce::Colour graphBackground (expectedColours::darkGraphBackground);
    const juce::Colour lowBandColour (expectedColours::bands[0][0]);

    const juce::Point<int> windowPosition { 40, 60 };

    // Two windows one above the other, their title bars apart.
    constexpr int secondWindowTop = expectedSizes::defaultHeight + 80;
    constexpr int paintWaitMs = 10000;
    constexpr int paintPollMs = 100;

    //==============================================================================
    /** The editor's part of a screenshot, in the editor's own coordinates. */
    struct EditorPicture
    {
        juce::Image screen;
        juce::Point<int> origin;

        juce::Colour at (int x, int y) const
        {
            return screen.getPixelAt (origin.x + x, origin.y + y);
        }

        /** The rows a graph column covers: from its first to its last pixel that
            is not background. Empty when nothing is drawn there. */
        juce::Range<int> columnExtent (int x, int height) const
        {
            auto top = 0;
            auto bottom = height;

            while (top < height && at (x, top) == graphBackground)
                ++top;

            while (bottom > top && at (x, bottom - 1) == graphBackground)
                --bottom;

            return { top, bottom };
        }
    };

    /** Waits until the editor's panel shows on the screen. */
    bool waitUntilPainted (HostedTolvaring& host, juce::AudioProcessorEditor& editor)
    {
        for (auto waited = 0; waited <= paintWaitMs; waited += paintPollMs)
        {
            HostedTolvaring::runMessageLoop (paintPollMs);

            if (EditorPicture { ScreenCapture::takeOfRootWindow(), editor.getScreenPosition() }.at (5, 5) == panelFill)
                return true;

            host.settleShownEditor (editor);
        }

        return false;
    }
}

//==============================================================================
class WindowTest : public testing::TestWithParam<PluginFormat>
{
};

TEST_P (WindowTest, GraphScrollsWithTheMeteredSine)
{
    HostedTolvaring host (GetParam());
    host.prepare (HostedTolvaring::defaultSampleRate, HostedTolvaring::defaultBlockSize);

    auto editor = host.createEditor();
    ASSERT_NE (editor, nullptr);

    juce::DocumentWindow window ("Tolvaring", juce::Colours::black, 0);
    window.setContentNonOwned (editor.get(), true);
    window.setTopLeftPosition (windowPosition);
    window.setVisible (true);
    window.toFront (false);

    ASSERT_TRUE (waitUntilPainted (host, *editor)) << "the editor never showed its panel";
    HostedTolvaring::runMessageLoop (quietLeadInMs);

    juce::Image screen;
    double feedingMs = 0.0;

    {
        SineFeeder feeder (host, sineFrequencyHz, sineAmplitude);
        const auto feedingStartMs = juce::Time::getMillisecondCounterHiRes();
        feeder.start();
        HostedTolvaring::runMessageLoop (meteringMs);
        screen = ScreenCapture::takeOfRootWindow();
        feedingMs = juce::Time::getMillisecondCounterHiRes() - feedingStartMs;
    }

    const auto width = editor->getWidth();
    const auto height = editor->getHeight();
    const EditorPicture picture { screen, editor->getScreenPosition() };

    window.clearContentComponent();
    editor.reset();

    ASSERT_TRUE (screen.isValid()) << "xwd could not take a screenshot";
    ASSERT_EQ (width, expectedSizes::defaultWidth);
    ASSERT_EQ (height, expectedSizes::defaultHeight);
    ASSERT_TRUE (screen.getBounds().contains (juce::Rectangle<int> (picture.origin.x, picture.origin.y, width, height)));

    // Inside the left panel and the control strip, clear of the logo, the
    // controls and the resizer grip in the corner.
    const juce::Point<int> panelPoints[] { { 5, 5 }, { 50, 30 }, { 5, height - 5 }, { 90, height / 2 }, { width - 45, 5 }, { width - 5, 45 }, { width - 45, height / 2 }, { width - 45, height - 5 } };

    for (const auto& point : panelPoints)
        EXPECT_EQ (picture.at (point.x, point.y), panelFill) << "at " << point.toString();

    // The newest column sits just left of the control strip; the sine's columns
    // run from it to the left, one per timer tick since the audio started.
    const auto newestColumn = width - expectedSizes::controlStripWidth - 1;
    const auto centre = height / 2;
    ASSERT_EQ (picture.at (newestColumn, centre), lowBandColour);

    auto oldestSineColumn = newestColumn;

    while (oldestSineColumn > expectedSizes::leftPanelWidth && picture.at (oldestSineColumn - 1, centre) == lowBandColour)
        --oldestSineColumn;

    const auto numSineColumns = newestColumn - oldestSineColumn + 1;
    const auto ticksWhileFeeding = static_cast<int> (feedingMs / snapshotPeriodMs);
    EXPECT_LE (numSineColumns, ticksWhileFeeding + 1);
    EXPECT_GE (numSineColumns, ticksWhileFeeding / slowestTimerFactor);

    // A window holding one of the sine's crests has peak 0.5: its column spans
    // the middle half of the height. No column is taller.
    auto highestTop = height;
    auto lowestBottom = 0;

    for (auto x = oldestSineColumn; x <= newestColumn; ++x)
    {
        const auto extent = picture.columnExtent (x, height);
        highestTop = juce::jmin (highestTop, extent.getStart());
        lowestBottom = juce::jmax (lowestBottom, extent.getEnd());
    }

    EXPECT_NEAR (highestTop, height / 4, edgeTolerance);
    EXPECT_NEAR (lowestBottom, height * 3 / 4, edgeTolerance);

    // Everything older is from before the audio started: empty graph. One column
    // at the start may mix the first window's peak with the shares before it.
    juce::Array<int> drawnOlderColumns;

    for (auto x = expectedSizes::leftPanelWidth; x < oldestSineColumn - 1; ++x)
        if (! picture.columnExtent (x, height).isEmpty())
            drawnOlderColumns.add (x);

    EXPECT_TRUE (drawnOlderColumns.isEmpty()) << drawnOlderColumns.size() << " columns drawn from x = "
                                              << drawnOlderColumns.getFirst();
}

INSTANTIATE_TEST_SUITE_P (, WindowTest, allPluginFormats(), formatName);

//==============================================================================
// An LV2 host shows the same editor as a VST 3 host: both windows, side by side
// on one screen at the same size, hold the same pixels. No audio is played, so
// nothing in either picture moves.
TEST (FormatWindowTest, LV2WindowShowsWhatTheVST3WindowShows)
{
    struct ShownEditor
    {
        ShownEditor (PluginFormat format, juce::Point<int> position)
            : host (format),
              window (nameOf (format), juce::Colours::black, 0)
        {
            host.prepare();
            editor = host.createEditor();

            if (editor == nullptr)
                return;

            window.setContentNonOwned (editor.get(), true);
            window.setTopLeftPosition (position);
            window.setVisible (true);
        }

        ~ShownEditor()
        {
            window.clearContentComponent();
        }

        HostedTolvaring host;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        juce::DocumentWindow window;
    };

    ShownEditor vst3 (PluginFormat::vst3, { 0, 0 });
    ShownEditor lv2 (PluginFormat::lv2, { 0, secondWindowTop });
    ASSERT_NE (vst3.editor, nullptr);
    ASSERT_NE (lv2.editor, nullptr);

    const auto width = vst3.editor->getWidth();
    const auto height = vst3.editor->getHeight();
    ASSERT_EQ (lv2.editor->getWidth(), width);
    ASSERT_EQ (lv2.editor->getHeight(), height);

    const auto countDifferences = [&] (const juce::Image& screen) {
        const EditorPicture vst3Picture { screen, vst3.editor->getScreenPosition() };
        const EditorPicture lv2Picture { screen, lv2.editor->getScreenPosition() };
        auto count = 0;

        for (auto y = 0; y < height; ++y)
            for (auto x = 0; x < width; ++x)
                if (vst3Picture.at (x, y) != lv2Picture.at (x, y))
                    ++count;

        return count;
    };

    // Retaken until both editors have painted the same picture, or the time is up.
    juce::Image screen;
    auto differences = -1;
    auto painted = false;

    for (auto waited = 0; waited <= paintWaitMs && ! (painted && differences == 0); waited += paintPollMs)
    {
        HostedTolvaring::runMessageLoop (paintPollMs);
        screen = ScreenCapture::takeOfRootWindow();
        ASSERT_TRUE (screen.isValid()) << "xwd could not take a screenshot";

        painted = EditorPicture { screen, vst3.editor->getScreenPosition() }.at (5, 5) == panelFill;
        differences = countDifferences (screen);

        if (EditorPicture { screen, lv2.editor->getScreenPosition() }.at (5, 5) != panelFill)
            lv2.host.settleShownEditor (*lv2.editor);
    }

    EXPECT_TRUE (painted) << "the VST 3 editor never painted its panel";
    EXPECT_EQ (differences, 0) << "pixels differ, of " << width * height;
}
