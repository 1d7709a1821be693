#include "EditorHarness.h"
#include "EditorSize.h"
#include "ExpectedSizes.h"
#include "PixelChecks.h"

#include <gtest/gtest.h>

#include <cstring>

/*
    At a host's content scale the graph and the left panel are kept in physical
    pixels, one graph picture for each position a column can have within its
    pixels. Whatever the scale, the editor's paint must come out exactly as
    painting every rectangle afresh through the same scale: over whatever the
    window held before, frame after frame as ticks come one, two or more at a
    time (so columns land on every phase of a fractional scale), across the
    history's wrap, through changes of mode, theme and credit line, and in
    repaints clipped to any part of the window.
*/
namespace
{
    class ScaledPictureTest : public testing::TestWithParam<ScaledEditorSize>
    {
    };

    /** The physical pixels the editor keeps as pictures: the left panel and the graph,
        up to where the control strip's fill begins. */
    juce::Rectangle<int> keptArea (const TolvaringEditor& editor, float scale, juce::Rectangle<int> bounds)
    {
        const auto strip = juce::Rectangle<int> (editor.getWidth() - expectedSizes::controlStripWidth, 0,
                                                 expectedSizes::controlStripWidth, editor.getHeight())
                               .transformedBy (juce::AffineTransform::scale (scale));
        return bounds.withRight (strip.getX());
    }

    void copyPixels (const juce::Image& source, juce::Image& destination, juce::Rectangle<int> area)
    {
        const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (destination, juce::Image::BitmapData::writeOnly);

        for (int y = area.getY(); y < area.getBottom(); ++y)
            std::memcpy (to.getPixelPointer (area.getX(), y), from.getPixelPointer (area.getX(), y),
                         static_cast<size_t> (area.getWidth() * from.pixelStride));
    }

    testing::AssertionResult paintsAsAfresh (EditorHarness& harness, float scale, const juce::Image& underneath,
                                             juce::Rectangle<int> physicalClip = {}, juce::Point<int> physicalOrigin = {})
    {
        using Painting = EditorHarness::Painting;
        const auto kept = harness.paintScaled (scale, Painting::keptPictures, underneath, physicalClip, physicalOrigin);
        auto expected = harness.paintScaled (scale, Painting::afresh, underneath, physicalClip, physicalOrigin);

        // JUCE's renderer blends some pixels where a clip cuts a shape by another
        // rounding than without the clip (single pixels and whole spans round
        // differently), so drawing afresh under a clip is not quite drawing afresh
        // and cutting out. In a clipped repaint the kept pictures must show exactly
        // what a whole repaint shows; everything else is drawn under the clip in both.
        if (! physicalClip.isEmpty())
        {
            const auto whole = harness.paintScaled (scale, Painting::afresh, underneath, {}, physicalOrigin);
            copyPixels (whole, expected, physicalClip.getIntersection (keptArea (*harness.editor, scale, underneath.getBounds())));
        }

        return areasMatch (kept, expected, underneath.getBounds());
    }

    std::string describe (const TolvaringEditor& editor, float scale, int ticks, juce::Rectangle<int> clip)
    {
        return std::to_string (editor.getWidth()) + " x " + std::to_string (editor.getHeight()) + ", mode "
            + std::to_string (static_cast<int> (editor.getDisplayMode())) + (editor.isDarkTheme() ? ", dark" : ", light")
            + ", after " + std::to_string (ticks) + " ticks, write index " + std::to_string (editor.getHistory().getWriteIndex())
            + ", at " + std::to_string (scale)
            + (editor.isShowingCredits() ? ", credits" : "")
            + (clip.isEmpty() ? std::string() : ", clipped to " + clip.toString().toStdString());
    }
}

TEST_P (ScaledPictureTest, MatchesDrawingAfreshFrameAfterFrame)
{
    const auto [size, scale] = GetParam();
    EditorHarness harness (size.width, size.height);
    juce::Random random (size.width * 7 + size.height);

    const auto bounds = EditorHarness::physicalBounds (size.width, size.height, scale);
    const auto underneath = EditorHarness::earlierContents (bounds);
    const auto w = bounds.getWidth(), h = bounds.getHeight();

    struct Step
    {
        int ticks, mode;
        bool dark, credits;
        juce::Rectangle<int> clip;
    };

    // Physical clips: the newest columns and the control strip, a patch inside the
    // graph, the last row alone, the left panel where it meets the graph.
    const juce::Rectangle<int> newestColumns (w * 3 / 4, 0, w / 4, h), graphPatch (w / 3 + 1, h / 5, w / 7, h / 3),
        lastRow (0, h - 1, w, 1), panelEdge (bounds.getWidth() / 20, 3, w / 5, h - 5);

    // Near the end of the history first, so that the next ticks cross its wrap.
    harness.tickVaried (random, MeterHistory::size - 5);

    const Step steps[] {
        { 0, 0, true, false, {} },
        { 1, 0, true, false, {} },
        { 2, 0, true, false, {} },
        { 1, 0, true, false, {} },
        { 1, 0, true, false, newestColumns },
        { 2, 0, true, false, {} },
        { 3, 1, true, false, {} },
        { 1, 1, true, false, graphPatch },
        { 0, 1, true, false, {} },
        { 2, 1, false, false, {} },
        { 1, 1, false, false, {} },
        { 1, 2, false, false, lastRow },
        { 2, 2, false, true, {} },
        { 1, 2, false, true, {} },
        { 5, 2, true, false, panelEdge },
        { 1, 0, true, true, {} },
        { 2, 0, true, false, {} },
        { 700, 0, true, false, {} },
        { 1, 0, true, false, {} },
        { 2, 1, true, false, {} },
        { 2049, 1, false, false, {} },
        { 1, 2, false, false, {} },
        { 2, 2, true, false, newestColumns },
        { 1, 0, true, false, {} },
    };

    for (const auto& step : steps)
    {
        harness.tickVaried (random, step.ticks);
        harness.editor->setDisplayMode (static_cast<ColourMode> (step.mode));
        harness.editor->setDarkTheme (step.dark);
        harness.editor->setShowingCredits (step.credits);

        ASSERT_TRUE (paintsAsAfresh (harness, scale, underneath, step.clip))
            << describe (*harness.editor, scale, step.ticks, step.clip);
    }
}

INSTANTIATE_TEST_SUITE_P (SizesAndScales, ScaledPictureTest,
                          testing::ValuesIn ([] {
                              std::vector<ScaledEditorSize> cases;

                              for (const auto size : { EditorSize { 350, 100 }, EditorSize { 421, 123 }, EditorSize { 1280, 200 },
                                                       EditorSize { 2199, 301 } })
                                  for (const auto scale : { 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f })
                                      cases.push_back ({ size, scale });

                              for (const auto scale : { 1.25f, 1.75f })
                                  cases.push_back ({ { 4096, 800 }, scale });

                              return cases;
                          }()),
                          scaledSizeName);

TEST (ScaledPictureRepaintTest, MatchesDrawingAfreshAfterResizingAndRescaling)
{
    struct Step
    {
        int width, height;
        float scale;
        int ticks;
    };

    // New sizes at one scale, new scales at one size, and back, with ticks between.
    const Step steps[] {
        { 1280, 200, 1.25f, 40 },
        { 1281, 201, 1.25f, 1 },
        { 421, 123, 1.25f, 2 },
        { 421, 123, 1.5f, 1 },
        { 421, 123, 1.75f, 0 },
        { 2500, 151, 1.75f, 3 },
        { 2500, 151, 2.5f, 2 },
        { 350, 100, 2.5f, 1 },
        { 350, 101, 3.0f, 2 },
        { 1280, 200, 1.0f, 1 },
        { 1280, 200, 1.25f, 1 },
        { 1279, 199, 1.5f, 2100 },
        { 1279, 199, 1.5f, 1 },
        { 1280, 200, 2.0f, 2 },
        { 1280, 200, 1.25f, 3 },
    };

    EditorHarness harness;
    juce::Random random (21);
    int mode = 0;

    for (const auto& step : steps)
    {
        harness.tickVaried (random, step.ticks);
        harness.resize (step.width, step.height);
        const auto underneath = EditorHarness::earlierContents (EditorHarness::physicalBounds (step.width, step.height, step.scale));

        ASSERT_TRUE (paintsAsAfresh (harness, step.scale, underneath))
            << describe (*harness.editor, step.scale, step.ticks, {});

        mode = (mode + 1) % numColourModes;
        harness.editor->setDisplayMode (static_cast<ColourMode> (mode));
    }
}

TEST (ScaledPictureRepaintTest, MatchesDrawingAfreshWhereNoPictureFits)
{
    // Contexts the pictures cannot be copied to exactly: a scale whose columns repeat
    // only after many pixels, the scaled editor moved by a few physical pixels (the
    // renderer then rounds every edge from another origin), a scale below 1. They
    // must be drawn afresh, also between frames that do use the pictures.
    struct Step
    {
        float scale;
        juce::Point<int> origin;
    };

    const Step steps[] { { 1.1f, {} }, { 1.25f, {} }, { 1.25f, { 3, 2 } }, { 1.5f, { 0, 1 } }, { 1.33f, {} }, { 1.5f, {} }, { 0.75f, {} }, { 2.0f, { 5, 0 } }, { 2.0f, {} }, { 1.25f, {} } };

    EditorHarness harness (421, 123);
    juce::Random random (33);
    harness.tickVaried (random, 2100);

    for (const auto& step : steps)
    {
        harness.tickVaried (random, 1);
        const auto bounds = EditorHarness::physicalBounds (421, 123, step.scale) + step.origin;
        const auto underneath = EditorHarness::earlierContents (bounds.withPosition (0, 0).getUnion (bounds));

        EXPECT_TRUE (paintsAsAfresh (harness, step.scale, underneath, {}, step.origin))
            << "at " << step.scale << ", moved by " << step.origin.toString();
    }
}

//==============================================================================
namespace
{
    /** JUCE's software renderer, counting the rectangles and paths it is asked to fill. */
    class CountingRenderer final : public juce::LowLevelGraphicsSoftwareRenderer
    {
    public:
        explicit CountingRenderer (const juce::Image& image) : LowLevelGraphicsSoftwareRenderer (image) {}

        using LowLevelGraphicsSoftwareRenderer::fillRect;

        void fillRect (const juce::Rectangle<float>& area) override
        {
            ++rectangleFills;
            LowLevelGraphicsSoftwareRenderer::fillRect (area);
        }

        void fillPath (const juce::Path& path, const juce::AffineTransform& transform) override
        {
            ++pathFills;
            LowLevelGraphicsSoftwareRenderer::fillPath (path, transform);
        }

        int rectangleFills = 0, pathFills = 0;
    };

    struct FillCounts
    {
        int rectangles, paths;
    };

    FillCounts countFills (TolvaringEditor& editor, float scale, EditorHarness::Painting painting)
    {
        const juce::Image image (juce::Image::ARGB, juce::roundToInt (static_cast<float> (editor.getWidth()) * scale) + 1,
                                 juce::roundToInt (static_cast<float> (editor.getHeight()) * scale) + 1, true);
        CountingRenderer renderer (image);
        juce::Graphics g (renderer);
        g.addTransform (juce::AffineTransform::scale (scale));

        if (painting == EditorHarness::Painting::keptPictures)
            editor.paint (g);
        else
            editor.paintAfresh (g);

        return { renderer.rectangleFills, renderer.pathFills };
    }
}

TEST (ScaledPictureCostTest, PaintCopiesColumnsAndLogoInsteadOfFillingThem)
{
    // 201 points high leaves a partly covered last row at fractional scales; no
    // column here reaches it, so only the background is filled there afresh.
    constexpr int width = 1280, height = 201;
    constexpr int mostFillsForOneTick = 30;

    EditorHarness harness (width, height);
    juce::Random random (41);

    const auto tickWithinTheRows = [&] {
        auto snapshot = EditorHarness::variedSnapshot (random);
        snapshot.peak = 0.1f + 0.7f * random.nextFloat();
        harness.tick (snapshot);
    };

    for (int i = 0; i < 2100; ++i)
        tickWithinTheRows();

    const auto pathFillsAtScaleOne = countFills (*harness.editor, 1.0f, EditorHarness::Painting::keptPictures).paths;

    for (const auto scale : { 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f })
    {
        SCOPED_TRACE ("scale " + std::to_string (scale));

        // One paint at each phase, so that every picture this scale keeps exists.
        for (int phase = 0; phase < 4; ++phase)
        {
            tickWithinTheRows();
            countFills (*harness.editor, scale, EditorHarness::Painting::keptPictures);
        }

        tickWithinTheRows();
        const auto kept = countFills (*harness.editor, scale, EditorHarness::Painting::keptPictures);
        const auto afresh = countFills (*harness.editor, scale, EditorHarness::Painting::afresh);

        EXPECT_LE (kept.rectangles, mostFillsForOneTick) << "against " << afresh.rectangles << " drawn afresh";
        EXPECT_GT (afresh.rectangles, 1000);

        // The logo's paths come from its picture; only the controls' are filled.
        EXPECT_EQ (kept.paths, pathFillsAtScaleOne) << "against " << afresh.paths << " drawn afresh";
        EXPECT_GT (afresh.paths, kept.paths);
    }
}

TEST (ScaledPictureRepaintTest, MatchesDrawingAfreshUnderAClipThatIsNoRectangle)
{
    // Under a clip of any shape but rectangles the renderer fills rectangles by
    // another rasteriser, whose edges no picture drawn unclipped can match: such
    // paints are drawn afresh, at every scale.
    EditorHarness harness (421, 123);
    juce::Random random (35);
    harness.tickVaried (random, 2100);

    for (const auto scale : { 1.25f, 1.5f, 2.0f })
    {
        SCOPED_TRACE ("scale " + std::to_string (scale));
        harness.tickVaried (random, 1);

        const auto bounds = EditorHarness::physicalBounds (421, 123, scale);
        const auto underneath = EditorHarness::earlierContents (bounds);
        juce::Path oval;
        oval.addEllipse (bounds.toFloat().reduced (7.3f, 3.7f));

        const auto paintClipped = [&] (EditorHarness::Painting painting) {
            auto image = underneath.createCopy();
            juce::Graphics g (image);
            g.reduceClipRegion (oval);
            g.addTransform (juce::AffineTransform::scale (scale));

            if (painting == EditorHarness::Painting::keptPictures)
                harness.editor->paint (g);
            else
                harness.editor->paintAfresh (g);

            return image;
        };

        EXPECT_TRUE (areasMatch (paintClipped (EditorHarness::Painting::keptPictures),
                                 paintClipped (EditorHarness::Painting::afresh), bounds));
    }
}
