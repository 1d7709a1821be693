/*
 * Paints the whole editor into an image at several window sizes and compares pixels and rectangles
 * of it with expected colours. The tests build fresh harnesses, choose theme, mode or credits,
 * feed snapshots with tick where the graph matters, then paint; settings and ticks have to come
 * before the paint whose image is examined. Positions are counted from the window's edges: the
 * left panel and its edge line take columns 0 to 99, the graph runs from 100 to W - 51, and the
 * control strip begins at W - 50. The last test covers graphs wider than the 2048-slot history.
 */
#include "ControlPlaces.h"
#include "EditorHarness.h"
#include "EditorSize.h"
#include "ExpectedColours.h"
#include "PixelChecks.h"
#include "ReferenceGraph.h"

#include <gtest/gtest.h>

namespace ec = expectedColours;

namespace
{
    constexpr bool bothThemes[] { true, false };

    // Painted pixels here are blends whose rounding is the renderer's choice.
    constexpr int blendTolerance = 2;

    class EditorPaintTest : public testing::TestWithParam<EditorSize>
    {
    protected:
        const int W = GetParam().width, H = GetParam().height;
        // Declaration order matters: this is initialised from W, so W must be declared before it.
        // At a width of 1280 the newest column is 1229, directly left of the strip's edge line at
        // 1230.
        const int newestColumn = W - 51;

        /** The columns showing history slots that no tick has filled yet, when only
            the newest `numTicks` columns hold snapshots (further left, wide graphs
            show the history again). */
        juce::Rectangle<int> unfilledColumns (int numTicks) const
        {
            // The 2048 slots span newestColumn - 2047 to newestColumn unless the graph begins
            // further right. With one tick, width 1280 gives columns 100 to 1228 and width 4096
            // gives 1998 to 4044; column 1997 would show the newest slot again.
            const auto left = juce::jmax (100, newestColumn - 2047);
            return { left, 0, newestColumn - numTicks + 1 - left, H };
        }

        static std::string themeName (bool dark) { return dark ? "dark theme" : "light theme"; }

        ControlPlaces centres() const
        {
            return { W, H };
        }

        /** A column's rows [top, bottom) are this colour. */
        testing::AssertionResult rowsAre (const juce::Image& image, int x, int top, int bottom, juce::uint32 colour) const
        {
            return areaIs (image, { x, top, 1, bottom - top }, colour);
        }
    };
}

//==============================================================================
TEST_P (EditorPaintTest, BackgroundPanelsAndEdgeLinesFollowTheme)
{
    for (const auto dark : bothThemes)
    {
        SCOPED_TRACE (themeName (dark));
        EditorHarness harness (W, H, EditorHarness::Logo::none);
        harness.editor->setDarkTheme (dark);
        const auto image = harness.paint();

        EXPECT_TRUE (areaIs (image, graphAreaFor (W, H), ec::graphBackground (dark)));

        EXPECT_TRUE (areaIs (image, { 0, 0, 99, H }, ec::panelFill (dark)));
        EXPECT_TRUE (areaIs (image, { 99, 0, 1, H }, ec::panelEdge (dark)));

        EXPECT_TRUE (areaIs (image, { W - 50, 0, 1, H }, ec::panelEdge (dark)));
        // The strip's margins beside and above the controls, clear of the corner grip.
        EXPECT_TRUE (areaIs (image, { W - 49, 0, 7, H }, ec::panelFill (dark)));
        EXPECT_TRUE (areaIs (image, { W - 7, 0, 7, H - 18 }, ec::panelFill (dark)));
        EXPECT_TRUE (areaIs (image, { W - 49, 0, 49, centres().modeButtons[0] - 7 }, ec::panelFill (dark)));
    }
}

TEST_P (EditorPaintTest, SingleColourColumnIsPeakTimesHeightCentred)
{
    struct Case
    {
        float peak;
        int top, bottom;
    };

    // A column is peak times H high and centred: at H = 200, peak 0.5 gives 100 rows, from 50 up
    // to 150. At peak 1 the ranges above and below are empty, so the column alone fills the
    // height.
    const Case cases[] { { 1.0f, 0, H }, { 0.5f, H / 4, H * 3 / 4 } };

    for (const auto dark : bothThemes)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (themeName (dark) + ", peak " + std::to_string (c.peak));
            EditorHarness harness (W, H);
            harness.editor->setDarkTheme (dark);
            harness.editor->setDisplayMode (ColourMode::levelAlone);
            harness.tick ({ c.peak, 0.25f, 0.5f, 0.25f });
            const auto image = harness.paint();

            EXPECT_TRUE (rowsAre (image, newestColumn, 0, c.top, ec::graphBackground (dark)));
            EXPECT_TRUE (rowsAre (image, newestColumn, c.top, c.bottom, ec::singleColumn (dark)));
            EXPECT_TRUE (rowsAre (image, newestColumn, c.bottom, H, ec::graphBackground (dark)));
            EXPECT_TRUE (areaIs (image, unfilledColumns (1), ec::graphBackground (dark)));
        }
    }
}

TEST_P (EditorPaintTest, PeaksBelowOneTenThousandthAreNotDrawn)
{
    for (const auto mode : { ColourMode::warmBands, ColourMode::levelAlone })
    {
        SCOPED_TRACE ("mode " + std::to_string (static_cast<int> (mode)));
        EditorHarness harness (W, H);
        harness.editor->setDisplayMode (mode);

        harness.tick ({ 0.00009f, 0.25f, 0.5f, 0.25f });
        EXPECT_TRUE (rowsAre (harness.paint(), newestColumn, 0, H, ec::darkGraphBackground));

        // A column of 0.0001 is drawn: a faint sliver across the middle two rows,
        // which below 200 pixels of height is too faint to change any pixel.
        harness.tick ({ 0.0001f, 0.25f, 0.5f, 0.25f });
        const auto image = harness.paint();
        EXPECT_TRUE (rowsAre (image, newestColumn - 1, 0, H, ec::darkGraphBackground));

        if (H >= 200)
        {
            // At H = 200 the column is 0.02 pixels high, from 99.99 to 100.01, so it covers about
            // a hundredth of row 99 and of row 100. The check asks only that some pixel there
            // differs from the background, not for an exact shade.
            EXPECT_FALSE (rowsAre (image, newestColumn, H / 2 - 1, H / 2 + 1, ec::darkGraphBackground));
        }
    }
}

TEST_P (EditorPaintTest, BandSegmentsStackFromColumnFoot)
{
    // Rows are in quarters of the height; every test height divides by four.
    struct Case
    {
        MeterSnapshot snapshot;
        // Rows count down from the top, with high at the top, mid below it and low at the foot.
        // midStart is the first row where mid is visible, which lies below the top of its own
        // segment when high overlaps it.
        int highEnd, midStart, midEnd, lowStart;
        const char* what;
    };

    // Low grows up from the foot, mid sits on top of low, and high hangs from the top of the
    // column. In the last case low spans quarters 2 to 4, mid 0.5 to 2 and high 0 to 1, so mid
    // shows only from 1 to 2.
    const Case cases[] {
        { { 1.0f, 0.25f, 0.5f, 0.25f }, 1, 1, 3, 3, "shares adding up to one tile the column" },
        { { 1.0f, 0.25f, 0.25f, 0.25f }, 1, 2, 3, 3, "shares adding up to less leave a gap below the high segment" },
        { { 1.0f, 0.5f, 0.375f, 0.25f }, 1, 1, 2, 2, "shares adding up to more: the high segment covers the middle" },
    };

    const auto row = [this] (int quarters) { return H * quarters / 4; };

    for (const auto dark : bothThemes)
    {
        for (const auto mode : { ColourMode::warmBands, ColourMode::coolBands })
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE (themeName (dark) + ", mode " + std::to_string (static_cast<int> (mode)) + ": " + c.what);
                EditorHarness harness (W, H);
                harness.editor->setDarkTheme (dark);
                harness.editor->setDisplayMode (mode);
                harness.tick (c.snapshot);
                const auto image = harness.paint();
                const auto& bands = ec::bands[static_cast<int> (mode)];

                EXPECT_TRUE (rowsAre (image, newestColumn, 0, row (c.highEnd), bands[2]));
                // This range is empty in the first and third cases; only the second, whose shares
                // add up to 0.75, leaves background visible inside the column.
                EXPECT_TRUE (rowsAre (image, newestColumn, row (c.highEnd), row (c.midStart), ec::graphBackground (dark)));
                EXPECT_TRUE (rowsAre (image, newestColumn, row (c.midStart), row (c.midEnd), bands[1]));
                EXPECT_TRUE (rowsAre (image, newestColumn, row (c.lowStart), H, bands[0]));
            }
        }
    }
}

TEST_P (EditorPaintTest, NewestSnapshotIsRightmostColumn)
{
    EditorHarness harness (W, H);
    harness.editor->setDisplayMode (ColourMode::levelAlone);
    // Peaks 1, 0 and 0.5 give three different columns, so a reversed order or a shift by one
    // column fails. The theme is not set here, so the dark colours expected below also rely on the
    // editor starting in the dark theme.
    harness.tick ({ 1.0f, 0.3f, 0.3f, 0.4f });
    harness.tick ({ 0.0f, 0.3f, 0.3f, 0.4f });
    harness.tick ({ 0.5f, 0.3f, 0.3f, 0.4f });
    const auto image = harness.paint();

    EXPECT_TRUE (rowsAre (image, newestColumn, 0, H / 4, ec::darkGraphBackground));
    EXPECT_TRUE (rowsAre (image, newestColumn, H / 4, H * 3 / 4, ec::darkSingleColumn));
    EXPECT_TRUE (rowsAre (image, newestColumn - 1, 0, H, ec::darkGraphBackground));
    EXPECT_TRUE (rowsAre (image, newestColumn - 2, 0, H, ec::darkSingleColumn));
    EXPECT_TRUE (areaIs (image, unfilledColumns (3), ec::darkGraphBackground));
    EXPECT_TRUE (rowsAre (image, W - 50, 0, H, ec::darkPanelEdge));
}

TEST_P (EditorPaintTest, ModeButtonsMarkActiveMode)
{
    const auto c = centres();

    for (const auto dark : bothThemes)
    {
        for (int active = 0; active < 3; ++active)
        {
            SCOPED_TRACE (themeName (dark) + ", mode " + std::to_string (active));
            EditorHarness harness (W, H);
            harness.editor->setDarkTheme (dark);
            harness.editor->setDisplayMode (static_cast<ColourMode> (active));
            const auto image = harness.paint();

            for (int button = 0; button < 3; ++button)
            {
                SCOPED_TRACE ("button " + std::to_string (button));
                const auto y = c.modeButtons[button];
                const auto colour = ec::modeButtons[button];

                if (button == active)
                    EXPECT_TRUE (pixelIs (image, c.x, y, colour));
                else
                    EXPECT_TRUE (pixelIsNear (image, c.x, y, blendedColour (ec::panelFill (dark), juce::Colour (colour).withAlpha (ec::inactiveModeButtonAlpha).getARGB()),
                                              blendTolerance));

                // The active ring runs 6 pixels from the centre, inside the filled circle;
                // on the white button of mode 2 it cannot show.
                const auto centre = image.getPixelAt (c.x, y);
                const auto onRing = image.getPixelAt (c.x, y - 6);

                if (button == active && static_cast<ColourMode> (button) != ColourMode::levelAlone)
                {
                    EXPECT_NE (onRing, centre);
                    EXPECT_GE (onRing.getRed(), centre.getRed());
                    EXPECT_GE (onRing.getGreen(), centre.getGreen());
                    EXPECT_GE (onRing.getBlue(), centre.getBlue());
                }
                else
                {
                    EXPECT_EQ (onRing, centre);
                }

                // Outside the circle of radius 7 lies the strip.
                EXPECT_TRUE (pixelIs (image, c.x + 8, y, ec::panelFill (dark)));
                // The centre lies on a pixel's left edge, so pixel x + 8 and pixel x - 9 both span
                // 8 to 9 pixels from it, one on each side.
                EXPECT_TRUE (pixelIs (image, c.x - 9, y, ec::panelFill (dark)));
            }
        }
    }
}

TEST_P (EditorPaintTest, DividerCrossesStripAtFiftyTwoPercentOfHeight)
{
    const auto y = H * 52 / 100;

    for (const auto dark : bothThemes)
    {
        SCOPED_TRACE (themeName (dark));
        EditorHarness harness (W, H);
        harness.editor->setDarkTheme (dark);
        const auto image = harness.paint();
        const auto line = image.getPixelAt (W - 42, y).getARGB();

        EXPECT_TRUE (pixelIsNear (image, W - 42, y, blendedColour (ec::panelFill (dark), ec::divider), blendTolerance));
        // The blended shade is known only within the tolerance, so the first pixel is compared
        // loosely and the rest of the line must equal it exactly. The checks that follow hold the
        // line to one row and to columns W - 42 to W - 9.
        EXPECT_TRUE (areaIs (image, { W - 42, y, 34, 1 }, line));
        EXPECT_TRUE (pixelIs (image, W - 43, y, ec::panelFill (dark)));
        EXPECT_TRUE (pixelIs (image, W - 8, y, ec::panelFill (dark)));
        EXPECT_TRUE (areaIs (image, { W - 42, y - 1, 34, 1 }, ec::panelFill (dark)));
        EXPECT_TRUE (areaIs (image, { W - 42, y + 1, 34, 1 }, ec::panelFill (dark)));
    }
}

TEST_P (EditorPaintTest, ThemeButtonShowsDarkLowerAndLightUpperHalf)
{
    const auto x = centres().x, y = centres().themeButton;

    for (const auto dark : bothThemes)
    {
        SCOPED_TRACE (themeName (dark));
        EditorHarness harness (W, H);
        harness.editor->setDarkTheme (dark);
        const auto image = harness.paint();

        for (const auto& offset : { juce::Point<int> (0, -4), juce::Point<int> (-4, -3), juce::Point<int> (3, -5) })
            EXPECT_TRUE (pixelIs (image, x + offset.x, y + offset.y, ec::themeUpperHalf));

        for (const auto& offset : { juce::Point<int> (0, 4), juce::Point<int> (-4, 3), juce::Point<int> (3, 5) })
            EXPECT_TRUE (pixelIs (image, x + offset.x, y + offset.y, ec::themeLowerHalf));

        // The outline (radius 8.5, 1.5 wide) completely covers the pixels 8 to 9 pixels left
        // of the centre, just above and just below it (in low windows, above and below the
        // button lie its neighbours' rings); the halves' own edge beneath it is the
        // renderer's business.
        constexpr int outlineTolerance = 6;
        EXPECT_TRUE (pixelIsNear (image, x - 9, y - 1, blendedColour (ec::themeUpperHalf, ec::themeOutline (dark)), outlineTolerance));
        EXPECT_TRUE (pixelIsNear (image, x - 9, y, blendedColour (ec::themeLowerHalf, ec::themeOutline (dark)), outlineTolerance));
        // The outline ends 9.25 pixels out, and these two pixels span 10 to 11 pixels from the
        // centre on either side, so they must be untouched strip.
        EXPECT_TRUE (pixelIs (image, x - 11, y, ec::panelFill (dark)));
        EXPECT_TRUE (pixelIs (image, x + 10, y, ec::panelFill (dark)));
    }
}

TEST_P (EditorPaintTest, InfoButtonShowsRingAndLabel)
{
    const auto x = centres().x, y = centres().infoButton;

    for (const auto dark : bothThemes)
    {
        SCOPED_TRACE (themeName (dark));
        EditorHarness harness (W, H);
        harness.editor->setDarkTheme (dark);
        const auto image = harness.paint();
        const juce::Colour panel (ec::panelFill (dark)), grey (ec::text);

        // The ring (radius 9, 1.2 wide) covers part of the column 8 to 9 pixels left of the centre.
        const auto ring = image.getPixelAt (x - 9, y);
        EXPECT_NE (ring, panel);
        // The ring covers distances 8.4 to 9.6 and this pixel spans 8 to 9, so roughly 0.6 of it
        // is grey and the rest panel. Such a mix stays on the panel's side of the grey, whether
        // the panel is lighter or darker, so one comparison serves both themes.
        EXPECT_EQ (ring.getRed() > grey.getRed(), panel.getRed() > grey.getRed()) << ring.toDisplayString (true);

        // Inside the ring, the label and nothing else.
        EXPECT_TRUE (pixelIs (image, x - 6, y, panel.getARGB()));
        EXPECT_TRUE (pixelIs (image, x + 6, y, panel.getARGB()));

        // Pixels near the text colour are counted in a window 5 wide and 9 high instead of being
        // checked one by one, so the test does not depend on the exact shape of the glyph.
        int labelPixels = 0;

        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (pixelIsNear (image, x + dx, y + dy, ec::text, 40))
                    ++labelPixels;

        EXPECT_GE (labelPixels, 4);
    }
}

TEST_P (EditorPaintTest, CreditPanelCoversLowerRightOfGraphWhenShown)
{
    // The right and bottom edges are exclusive, so the panel ends at column W - 57 and leaves six
    // graph columns beside it and eight rows beneath. At width 350 it starts at column 29, over
    // the left panel.
    const juce::Rectangle<int> panel (W - 321, H - 44, 265, 36);
    // The text area stops 10 pixels before the panel's right edge, so a point 4 pixels in shows
    // the plain panel.
    const auto probe = juce::Point<int> (panel.getRight() - 4, panel.getCentreY());

    for (const auto dark : bothThemes)
    {
        for (const auto shown : { true, false })
        {
            SCOPED_TRACE (themeName (dark) + (shown ? ", shown" : ", hidden"));
            EditorHarness harness (W, H, EditorHarness::Logo::none);
            harness.editor->setDarkTheme (dark);
            harness.editor->setShowingCredits (shown);
            const auto image = harness.paint();
            const auto graph = ec::graphBackground (dark);

            EXPECT_TRUE (pixelIs (image, panel.getRight(), probe.y, graph));
            EXPECT_TRUE (pixelIs (image, probe.x, panel.getY() - 1, graph));
            EXPECT_TRUE (pixelIs (image, probe.x, panel.getBottom(), graph));

            if (! shown)
            {
                // Clipped to the graph, because at width 350 the left part of this rectangle lies
                // over the left panel, which has its own colour.
                EXPECT_TRUE (areaIs (image, panel.withLeft (juce::jmax (100, panel.getX())), graph));
                continue;
            }

            EXPECT_TRUE (pixelIsNear (image, probe.x, probe.y, blendedColour (graph, ec::creditPanel), blendTolerance));

            // The left edge borders on the graph only when the panel starts inside it: widths 1280
            // and 4096 put it at columns 959 and 3775, width 350 at 29.
            if (panel.getX() > 100)
            {
                EXPECT_TRUE (pixelIs (image, panel.getX() - 1, probe.y, graph));
                EXPECT_TRUE (pixelIsNear (image, panel.getX(), probe.y, blendedColour (graph, ec::creditPanel), blendTolerance));
            }

            // Drawn last, a panel that reaches into the left panel covers it too.
            if (panel.getX() + 10 < 99)
            {
                EXPECT_TRUE (pixelIsNear (image, panel.getX() + 10, panel.getBottom() - 2,
                                          blendedColour (ec::panelFill (dark), ec::creditPanel), blendTolerance));
            }

            int textPixels = 0;
            const auto textArea = panel.withTrimmedLeft (10).withWidth (245);

            for (int ty = textArea.getY(); ty < textArea.getBottom(); ++ty)
                for (int tx = juce::jmax (100, textArea.getX()); tx < textArea.getRight(); ++tx)
                    if (pixelIsNear (image, tx, ty, ec::text, 40))
                        ++textPixels;

            EXPECT_GE (textPixels, 20);
        }
    }
}

TEST_P (EditorPaintTest, LogoDrawnOnlyInsideItsBox)
{
    // At H = 200, 70 percent would be 140, so the cap of 80 applies and the box starts at column
    // 10, row 60. At H = 100 the size is 70 and the box starts at column 15, row 15.
    const auto size = juce::jmin (H * 70 / 100, 80);
    const juce::Rectangle<int> box ((100 - size) / 2, (H - size) / 2, size, size);
    const juce::Rectangle<int> leftPanel (0, 0, 99, H);

    for (const auto dark : bothThemes)
    {
        for (const auto logo : { EditorHarness::Logo::builtIn, EditorHarness::Logo::none })
        {
            const auto withLogo = logo == EditorHarness::Logo::builtIn;
            SCOPED_TRACE (themeName (dark) + (withLogo ? ", with logo" : ", without logo"));
            EditorHarness harness (W, H, logo);
            harness.editor->setDarkTheme (dark);
            const auto image = harness.paint();
            const auto fill = ec::panelFill (dark);

            // These four rectangles surround the box without gaps: full-width ones above and
            // below, then the parts left and right of it up to column 98, the last before the edge
            // line.
            EXPECT_TRUE (areaIs (image, leftPanel.withBottom (box.getY()), fill));
            EXPECT_TRUE (areaIs (image, leftPanel.withTop (box.getBottom()), fill));
            EXPECT_TRUE (areaIs (image, { 0, box.getY(), box.getX(), size }, fill));
            EXPECT_TRUE (areaIs (image, { box.getRight(), box.getY(), 99 - box.getRight(), size }, fill));

            int drawnPixels = 0;

            for (int y = box.getY(); y < box.getBottom(); ++y)
                for (int x = box.getX(); x < box.getRight(); ++x)
                    if (image.getPixelAt (x, y).getARGB() != fill)
                        ++drawnPixels;

            // Each of these two checks is decisive for one case. With a logo, more than half the
            // box must be drawn, so over 3200 of 6400 pixels at size 80; without one, the second
            // check allows no drawn pixel at all.
            EXPECT_EQ (drawnPixels > size * size / 2, withLogo) << drawnPixels << " pixels drawn";
            EXPECT_EQ (drawnPixels > 0, withLogo) << drawnPixels << " pixels drawn";
        }
    }
}

// Width 350 makes the credit panel overlap the left panel, and 4096 gives 3946 graph columns, more
// than the history's 2048 slots. A height added here must divide by four, or the expected band and
// peak rows no longer fall on whole pixels.
INSTANTIATE_TEST_SUITE_P (Sizes, EditorPaintTest,
                          testing::Values (EditorSize { 1280, 200 }, EditorSize { 350, 100 }, EditorSize { 4096, 800 }),
                          sizeName);

//==============================================================================
TEST (EditorWidePaintTest, HistoryRepeatsWhenGraphIsWiderThanHistory)
{
    for (const auto& size : { EditorSize { 2199, 300 }, EditorSize { 4096, 800 } })
    {
        SCOPED_TRACE (std::to_string (size.width) + " x " + std::to_string (size.height));
        EditorHarness harness (size.width, size.height);
        juce::Random random (11);
        // 3000 ticks exceed the 2048 slots, so the whole history is filled and the write index has
        // wrapped; the fixed seed gives the same sequence on each run.
        harness.tickVaried (random, 3000);
        const auto image = harness.paint();
        const auto newestColumn = size.width - 51;

        int numRepeats = 0, numNeighbourChanges = 0;

        for (int x = 100; x + 2048 <= newestColumn; ++x)
            if (columnsMatch (image, x, x + 2048))
                ++numRepeats;

        for (int x = 100; x < newestColumn; ++x)
            if (! columnsMatch (image, x, x + 1))
                ++numNeighbourChanges;

        // Every column with a partner 2048 to its right must match it. Width 2199 has 2049 graph
        // columns, one more than the history, so one pair is expected, columns 100 and 2148; width
        // 4096 expects 1898 pairs.
        EXPECT_EQ (numRepeats, newestColumn - 2048 - 100 + 1);
        // The history is varied, so the repeats are not one column copied everywhere.
        EXPECT_GT (numNeighbourChanges, (newestColumn - 100) / 2);
    }
}
