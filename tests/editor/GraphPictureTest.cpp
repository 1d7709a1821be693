#include "EditorHarness.h"
#include "EditorSize.h"
#include "PixelChecks.h"
#include "ReferenceGraph.h"

#include <gtest/gtest.h>

#include <cstring>

/*
    The editor keeps its graph as a picture that scrolls by one column per tick
    and redraws only the new columns. However the picture was reached (ticks
    between paints, changes of mode, theme and size, partial paints, scaling),
    what the editor paints must be exactly what drawing every column afresh
    gives.
*/

namespace
{
    juce::Image paintReference (const TolvaringEditor& editor, float scale = 1.0f)
    {
        const auto w = editor.getWidth(), h = editor.getHeight();
        juce::Image image (juce::Image::ARGB, juce::roundToInt (static_cast<float> (w) * scale),
                           juce::roundToInt (static_cast<float> (h) * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        paintReferenceGraph (g, w, h, static_cast<int> (editor.getDisplayMode()), editor.isDarkTheme(),
                             editor.getHistory(), editor.getWriteIndex());
        return image;
    }

    testing::AssertionResult graphMatchesReference (EditorHarness& harness)
    {
        const auto& editor = *harness.editor;
        return areasMatch (harness.paint(), paintReference (editor), graphAreaFor (editor.getWidth(), editor.getHeight()));
    }

    std::string describe (const TolvaringEditor& editor, int ticks)
    {
        return std::to_string (editor.getWidth()) + " x " + std::to_string (editor.getHeight()) + ", mode "
            + std::to_string (static_cast<int> (editor.getDisplayMode())) + (editor.isDarkTheme() ? ", dark" : ", light")
            + ", after " + std::to_string (ticks) + " ticks, write index " + std::to_string (editor.getWriteIndex());
    }

    class GraphPictureTest : public testing::TestWithParam<EditorSize>
    {
    };
}

TEST_P (GraphPictureTest, MatchesColumnByColumnDrawingAcrossTicks)
{
    const auto [width, height] = GetParam();
    const auto numColumns = width - 150;
    EditorHarness harness (width, height);
    juce::Random random (width * 1000 + height);

    struct Step
    {
        int ticks, mode;
        bool dark;
    };

    // Single ticks and small groups in every mode and theme, repaints with no tick,
    // then jumps around the number of columns and the history's length.
    std::vector<Step> steps { { 0, 0, true } };

    for (const auto dark : { true, false })
        for (int mode = 0; mode < 3; ++mode)
            for (const auto ticks : { 1, 0, 2, 1, 7 })
                steps.push_back ({ ticks, mode, dark });

    for (const auto ticks : { numColumns - 1, 1, numColumns, numColumns + 1, 2047, 2048, 2049, 1, 5000, 3 })
        steps.push_back ({ ticks, (ticks + 1) % 3, ticks % 2 == 0 });

    for (const auto& step : steps)
    {
        harness.tickVaried (random, step.ticks);
        harness.editor->setDisplayMode (static_cast<ColourMode> (step.mode));
        harness.editor->setDarkTheme (step.dark);

        ASSERT_TRUE (graphMatchesReference (harness)) << describe (*harness.editor, step.ticks);
    }
}

INSTANTIATE_TEST_SUITE_P (Sizes, GraphPictureTest,
                          testing::Values (EditorSize { 350, 100 }, EditorSize { 1280, 200 }, EditorSize { 2198, 300 },
                                           EditorSize { 2199, 300 }, EditorSize { 4096, 800 }),
                          sizeName);

TEST (GraphPictureRepaintTest, MatchesColumnByColumnDrawingAfterResizing)
{
    struct Step
    {
        int width, height, ticks;
    };

    const Step steps[] {
        { 1280, 200, 40 },
        { 2199, 300, 0 },
        { 2198, 300, 1 },
        { 350, 100, 0 },
        { 350, 100, 3 },
        { 4096, 800, 2 },
        { 1280, 201, 0 },
        { 1281, 200, 1 },
        { 351, 100, 0 },
        { 2500, 150, 2100 },
        { 2500, 151, 1 },
        { 1280, 200, 5 },
    };

    EditorHarness harness;
    juce::Random random (3);
    int mode = 0;

    for (const auto& step : steps)
    {
        harness.tickVaried (random, step.ticks);
        harness.resize (step.width, step.height);
        ASSERT_TRUE (graphMatchesReference (harness)) << describe (*harness.editor, step.ticks);

        mode = (mode + 1) % numColourModes;
        harness.editor->setDisplayMode (static_cast<ColourMode> (mode));
    }
}

TEST (GraphPictureRepaintTest, MatchesColumnByColumnDrawingAfterPartialPaints)
{
    // Hosts repaint only what changed, such as a corner or a strip: the parts painted
    // and everything painted later must still agree with the plain drawing.
    EditorHarness harness;
    juce::Random random (5);
    harness.tickVaried (random, 2100);
    harness.paint();

    const juce::Rectangle<int> clips[] { { 1230, 0, 50, 200 }, { 600, 50, 40, 30 }, { 0, 0, 100, 200 }, { 1200, 150, 80, 50 } };

    for (const auto& clip : clips)
    {
        harness.tickVaried (random, 3);

        juce::Image partial (juce::Image::ARGB, 1280, 200, true);
        {
            juce::Graphics g (partial);
            g.reduceClipRegion (clip);
            harness.editor->paintEntireComponent (g, true);
        }

        const auto graphInClip = clip.getIntersection (graphAreaFor (1280, 200));
        EXPECT_TRUE (areasMatch (partial, paintReference (*harness.editor), graphInClip)) << "clip " << clip.toString();

        harness.tickVaried (random, 2);
        EXPECT_TRUE (graphMatchesReference (harness)) << "after clip " << clip.toString();
    }
}

TEST (GraphPictureRepaintTest, MatchesColumnByColumnDrawingWhenScaled)
{
    // Displays with more pixels than points paint the editor scaled.
    EditorHarness harness (1280, 200);
    juce::Random random (9);
    harness.tickVaried (random, 1500);
    harness.paint();

    for (const auto scale : { 2.0f, 1.5f, 1.25f })
    {
        SCOPED_TRACE ("scale " + std::to_string (scale));
        harness.tickVaried (random, 1);

        const auto w = juce::roundToInt (1280.0f * scale), h = juce::roundToInt (200.0f * scale);
        juce::Image scaled (juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g (scaled);
            g.addTransform (juce::AffineTransform::scale (scale));
            harness.editor->paintEntireComponent (g, true);
        }

        // The panels' edge lines share their outer pixels with the graph when scaled.
        const juce::Rectangle<int> graphArea (juce::roundToInt (100.0f * scale) + 1, 0,
                                              juce::roundToInt (1130.0f * scale) - 2, h);
        EXPECT_TRUE (areasMatch (scaled, paintReference (*harness.editor, scale), graphArea));

        harness.tickVaried (random, 1);
        EXPECT_TRUE (graphMatchesReference (harness));
    }
}

//==============================================================================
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
        const auto strip = juce::Rectangle<int> (editor.getWidth() - 50, 0, 50, editor.getHeight())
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
        return describe (editor, ticks) + ", at " + std::to_string (scale)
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
    harness.tickVaried (random, HistoryGraph::historySize - 5);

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
