#include "BinaryData.h"
#include "EditorHarness.h"
#include "ExpectedColours.h"
#include "ExpectedSizes.h"
#include "PixelChecks.h"

#include <gtest/gtest.h>

/*
    The editor keeps its left panel, logo included, as a picture drawn again only
    when the height or the theme changes. What it paints must be exactly the
    panel drawn afresh: the fill, the edge line at x = 99 and the built-in logo
    fitted, centred, into its square box.
*/

namespace
{
    juce::Image paintReferencePanel (int width, int height, bool dark, float scale = 1.0f)
    {
        const auto bounds = EditorHarness::physicalBounds (width, height, scale);
        juce::Image image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
        juce::Graphics g (image);

        // The fill covers every physical pixel the panel touches, wholly, also the
        // last row or column of a fractional scale, as an opaque editor's must; it
        // is filled here in physical pixels, since under a scale JUCE 7 and JUCE 8
        // round an integer rectangle differently.
        g.setColour (juce::Colour (expectedColours::panelFill (dark)));
        g.fillRect (EditorHarness::physicalBounds (expectedSizes::leftPanelWidth, height, scale));

        g.addTransform (juce::AffineTransform::scale (scale));
        g.setColour (juce::Colour (expectedColours::panelEdge (dark)));
        g.fillRect (99.0f, 0.0f, 1.0f, static_cast<float> (height));

        const auto logo = juce::Drawable::createFromImageData (BinaryData::logo_svg, static_cast<size_t> (BinaryData::logo_svgSize));
        const auto size = juce::jmin (height * 70 / 100, 80);
        const juce::Rectangle<float> box (static_cast<float> ((expectedSizes::leftPanelWidth - size) / 2), static_cast<float> ((height - size) / 2),
                                          static_cast<float> (size), static_cast<float> (size));
        logo->setTransformToFit (box, juce::RectanglePlacement (juce::RectanglePlacement::xMid | juce::RectanglePlacement::yMid));
        logo->draw (g, 1.0f);
        return image;
    }
}

TEST (LeftPanelPictureTest, MatchesPanelAndLogoDrawnAfresh)
{
    struct Step
    {
        int width, height;
        bool dark;
    };

    // Theme switches back and forth, heights that change the logo's box and widths that do not.
    const Step steps[] {
        { 1280, 200, true },
        { 1280, 200, false },
        { 1280, 200, true },
        { 1280, 150, true },
        { 350, 100, true },
        { 350, 100, false },
        { 4096, 800, false },
        { 2000, 800, false },
        { 2000, 800, true },
        { 1280, 113, true },
        { 1281, 113, false },
        { 1280, 200, true },
    };

    EditorHarness harness;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (std::to_string (step.width) + " x " + std::to_string (step.height) + (step.dark ? ", dark" : ", light"));
        harness.resize (step.width, step.height);
        harness.editor->setDarkTheme (step.dark);

        EXPECT_TRUE (areasMatch (harness.paint(), paintReferencePanel (step.width, step.height, step.dark),
                                 { 0, 0, expectedSizes::leftPanelWidth, step.height }));
    }
}

TEST (LeftPanelPictureTest, MatchesPanelAndLogoDrawnAfreshWhenScaled)
{
    EditorHarness harness;
    harness.paint();

    for (const auto scale : { 2.0f, 1.5f })
    {
        SCOPED_TRACE ("scale " + std::to_string (scale));
        juce::Image scaled (juce::Image::ARGB, juce::roundToInt (1280.0f * scale), juce::roundToInt (200.0f * scale), true);
        {
            juce::Graphics g (scaled);
            g.addTransform (juce::AffineTransform::scale (scale));
            harness.editor->paintEntireComponent (g, true);
        }

        EXPECT_TRUE (areasMatch (scaled, paintReferencePanel (1280, 200, true, scale),
                                 { 0, 0, juce::roundToInt (100.0f * scale), scaled.getHeight() }));
    }
}

TEST (LeftPanelPictureTest, MatchesPanelAndLogoDrawnAfreshAtEveryScale)
{
    struct Step
    {
        int width, height;
        bool dark;
        float scale;
    };

    // The picture kept in physical pixels for each scale a host may set, heights that
    // leave a partly covered last row, and a return to scale 1.
    const Step steps[] {
        { 1280, 200, true, 1.25f },
        { 1280, 200, false, 1.25f },
        { 1280, 200, false, 1.5f },
        { 421, 123, false, 1.5f },
        { 421, 123, true, 1.75f },
        { 350, 100, true, 2.5f },
        { 350, 101, true, 3.0f },
        { 4096, 800, false, 2.0f },
        { 1280, 113, true, 1.25f },
        { 1280, 113, true, 1.0f },
        { 1280, 113, true, 1.5f },
    };

    EditorHarness harness;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (std::to_string (step.width) + " x " + std::to_string (step.height) + (step.dark ? ", dark" : ", light")
                      + ", at " + std::to_string (step.scale));
        harness.resize (step.width, step.height);
        harness.editor->setDarkTheme (step.dark);

        const auto bounds = EditorHarness::physicalBounds (step.width, step.height, step.scale);
        const juce::Image cleared (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);

        EXPECT_TRUE (areasMatch (harness.paintScaled (step.scale, EditorHarness::Painting::keptPictures, cleared),
                                 paintReferencePanel (step.width, step.height, step.dark, step.scale),
                                 EditorHarness::physicalBounds (expectedSizes::leftPanelWidth, step.height, step.scale)));
    }
}
