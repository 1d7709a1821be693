#include "EditorHarness.h"
#include "EditorSize.h"
#include "PixelChecks.h"
#include "ReferenceGraph.h"

#include <gtest/gtest.h>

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
                             editor.getHistory().getSlots(), editor.getHistory().getWriteIndex());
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
            + ", after " + std::to_string (ticks) + " ticks, write index " + std::to_string (editor.getHistory().getWriteIndex());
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
