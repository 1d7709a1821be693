/*
 * Checks the editor as a window: its opening size, flags and only child, the limits on a resize,
 * what it shows before any snapshot, and the outcome of an unreadable logo. Two tests work through
 * EditorHarness and share expectFreshState, once for a first editor and once for a second one on a
 * processor already in use. The others build a processor and then an editor on it, in that order,
 * so that the processor outlives the editor.
 */
#include "EditorHarness.h"
#include "ExpectedColours.h"
#include "ExpectedSizes.h"
#include "PixelChecks.h"
#include "ReferenceGraph.h"

#include <gtest/gtest.h>

namespace
{
    // All four values count, since a tick with a peak of zero can still carry shares of the bands.
    bool historyIsEmpty (const TolvaringEditor& editor)
    {
        // A fresh slot is exactly zero, not nearly.
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wfloat-equal")
        for (const auto& slot : editor.getHistory().getSlots())
            if (slot.peak != 0.0f || slot.low != 0.0f || slot.mid != 0.0f || slot.high != 0.0f)
                return false;
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE

        return true;
    }

    void expectFreshState (const TolvaringEditor& editor)
    {
        EXPECT_TRUE (historyIsEmpty (editor));
        EXPECT_EQ (editor.getHistory().getWriteIndex(), 0);
        EXPECT_EQ (editor.getDisplayMode(), ColourMode::warmBands);
        EXPECT_TRUE (editor.isDarkTheme());
        EXPECT_FALSE (editor.isShowingCredits());
    }
}

TEST (EditorFrameTest, OpensAt1280By200AsOpaqueResizableWindow)
{
    TolvaringProcessor processor;
    TolvaringEditor editor (processor);

    EXPECT_EQ (editor.getWidth(), expectedSizes::defaultWidth);
    EXPECT_EQ (editor.getHeight(), expectedSizes::defaultHeight);
    EXPECT_TRUE (editor.isOpaque());
    EXPECT_TRUE (editor.isResizable());
    EXPECT_TRUE (editor.hasLogo());

    // The framework's corner grip is the only child: the controls are painted.
    ASSERT_EQ (editor.getNumChildComponents(), 1);
    auto* grip = editor.getChildComponent (0);
    EXPECT_NE (dynamic_cast<juce::ResizableCornerComponent*> (grip), nullptr);
    // An 18 pixel square in the bottom right corner: 1280 - 18 = 1262 and 200 - 18 = 182.
    EXPECT_EQ (grip->getBounds(), juce::Rectangle<int> (1262, 182, 18, 18));
}

TEST (EditorFrameTest, ResizeLimitsAre350To4096By100To800)
{
    TolvaringProcessor processor;
    TolvaringEditor editor (processor);

    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), expectedSizes::minimumWidth);
    EXPECT_EQ (constrainer->getMaximumWidth(), expectedSizes::maximumWidth);
    EXPECT_EQ (constrainer->getMinimumHeight(), expectedSizes::minimumHeight);
    EXPECT_EQ (constrainer->getMaximumHeight(), expectedSizes::maximumHeight);

    struct Case
    {
        juce::Rectangle<int> requested, granted;
    };

    const Case cases[] {
        { { 0, 0, 100, 50 }, { 0, 0, 350, 100 } },
        { { 0, 0, 349, 99 }, { 0, 0, 350, 100 } },
        { { 0, 0, 350, 100 }, { 0, 0, 350, 100 } },
        { { 0, 0, 2000, 500 }, { 0, 0, 2000, 500 } },
        { { 0, 0, 4096, 800 }, { 0, 0, 4096, 800 } },
        { { 0, 0, 4097, 801 }, { 0, 0, 4096, 800 } },
        { { 0, 0, 9000, 3000 }, { 0, 0, 4096, 800 } },
    };

    for (const auto& c : cases)
    {
        // This call asks the constrainer, which setSize would bypass. The cases keep the top left
        // corner at 0, 0, so only the size is corrected.
        editor.setBoundsConstrained (c.requested);
        EXPECT_EQ (editor.getBounds(), c.granted) << "asked for " << c.requested.toString();
    }
}

TEST (EditorFrameTest, FreshEditorShowsEmptyGraphInModeZeroDarkWithoutCredits)
{
    EditorHarness harness;
    expectFreshState (*harness.editor);

    const auto image = harness.paint();
    EXPECT_TRUE (areaIs (image, graphAreaFor (expectedSizes::defaultWidth, expectedSizes::defaultHeight), expectedColours::darkGraphBackground));
}

TEST (EditorFrameTest, NewEditorForSameProcessorStartsFresh)
{
    EditorHarness harness;
    juce::Random random (7);
    harness.tickVaried (random, 300);
    harness.editor->setDisplayMode (ColourMode::levelAlone);
    harness.editor->setDarkTheme (false);
    harness.editor->setShowingCredits (true);

    // Without these two checks the test could pass on an editor that had never left its fresh
    // state.
    ASSERT_FALSE (historyIsEmpty (*harness.editor));
    ASSERT_EQ (harness.editor->getHistory().getWriteIndex(), 300);

    // As a host closing and reopening the window: the old editor goes first.
    harness.editor.reset();
    // The harness's own editor is null from here on, so its tick, click and paint must not be
    // called. Being declared later, this editor is destroyed before the harness and its processor.
    TolvaringEditor reopened (harness.processor);
    expectFreshState (reopened);
}

TEST (EditorFrameTest, LogoThatCannotBeReadLeavesNoLogo)
{
    TolvaringProcessor processor;
    const char notAnImage[] = "<svg this is not";
    // The size includes the closing zero, 17 bytes in all. JUCE returns a null drawable for data
    // it cannot read as an image.
    TolvaringEditor editor (processor, juce::Drawable::createFromImageData (notAnImage, sizeof (notAnImage)));

    EXPECT_FALSE (editor.hasLogo());
    EXPECT_EQ (editor.getWidth(), expectedSizes::defaultWidth);
}
