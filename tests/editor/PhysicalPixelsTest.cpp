#include "PhysicalPixels.h"

#include <gtest/gtest.h>

#include <functional>

/*
    PhysicalPixels reads what JUCE's software renderer does not say in public (its
    whole transform, the kind of its clip) and checks each reading against what it
    does say. When a new JUCE changes the renderer underneath, the readings stop
    agreeing and the editor quietly draws afresh at every scale: correct, but
    several times slower. These cases make such a change fail here instead, on
    every JUCE the build supports.
*/

namespace
{
    const char* const frameworkChanged = "JUCE's software renderer no longer reads as PhysicalPixels expects: "
                                         "scaled pictures would be drawn afresh, or copied where they must not be";

    struct Context
    {
        const char* name;
        std::function<void (juce::Graphics&)> setUp;
        float exactScale;
    };

    void scaled (juce::Graphics& g, float scale)
    {
        g.addTransform (juce::AffineTransform::scale (scale));
    }
}

TEST (PhysicalPixelsTest, TellsContextsThatCopyExactlyFromAllOthers)
{
    juce::Path oval;
    oval.addEllipse (3.0f, 5.0f, 90.0f, 70.0f);

    const Context contexts[] {
        { "a scale of 1.25", [] (juce::Graphics& g) { scaled (g, 1.25f); }, 1.25f },
        { "a scale of 1.5", [] (juce::Graphics& g) { scaled (g, 1.5f); }, 1.5f },
        { "a scale of 2", [] (juce::Graphics& g) { scaled (g, 2.0f); }, 2.0f },
        { "a scale of 3", [] (juce::Graphics& g) { scaled (g, 3.0f); }, 3.0f },
        { "scaled within a rectangular clip", [] (juce::Graphics& g) { g.reduceClipRegion (10, 20, 30, 40); scaled (g, 2.0f); }, 2.0f },
        { "scaled with a hole in its clip", [] (juce::Graphics& g) { g.excludeClipRegion ({ 10, 20, 30, 40 }); scaled (g, 1.5f); }, 1.5f },
        { "scaled, then clipped", [] (juce::Graphics& g) { scaled (g, 1.25f); g.reduceClipRegion (3, 4, 50, 60); }, 1.25f },
        { "neither scaled nor moved", [] (juce::Graphics&) {}, 1.0f },
        { "scaled down", [] (juce::Graphics& g) { scaled (g, 0.5f); }, 0.0f },
        { "moved, then scaled", [] (juce::Graphics& g) { g.setOrigin ({ 1, 0 }); scaled (g, 2.0f); }, 0.0f },
        { "scaled, then moved", [] (juce::Graphics& g) { scaled (g, 1.5f); g.setOrigin ({ 0, 3 }); }, 0.0f },
        { "scaled unevenly", [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::scale (2.0f, 1.5f)); }, 0.0f },
        { "rotated", [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::rotation (0.5f).scaled (2.0f)); }, 0.0f },
        { "scaled within a clip of another shape", [&] (juce::Graphics& g) { g.reduceClipRegion (oval); scaled (g, 2.0f); }, 0.0f },
        { "scaled with nothing left to draw", [] (juce::Graphics& g) { g.reduceClipRegion (0, 0, 0, 0); scaled (g, 2.0f); }, 0.0f },
    };

    for (const auto& context : contexts)
    {
        SCOPED_TRACE (context.name);
        juce::Image image (juce::Image::ARGB, 100, 80, true);
        juce::Graphics g (image);
        context.setUp (g);

        EXPECT_EQ (PhysicalPixels::exactScaleOf (g), context.exactScale) << frameworkChanged;
    }
}

TEST (PhysicalPixelsTest, UnscalingAnExactScaleLeavesPhysicalPixels)
{
    for (const auto scale : { 1.25f, 1.5f, 2.0f, 2.5f, 3.0f })
    {
        SCOPED_TRACE ("scale " + std::to_string (scale));
        juce::Image image (juce::Image::RGB, 300, 200, true);
        juce::Graphics g (image);
        g.reduceClipRegion (7, 9, 200, 150);
        scaled (g, scale);
        const auto clipBefore = g.getClipBounds();

        {
            const PhysicalPixels::ScopedUnscaled unscaled (g, scale);
            ASSERT_TRUE (unscaled.isExact()) << frameworkChanged;
            EXPECT_EQ (g.getClipBounds(), juce::Rectangle<int> (7, 9, 200, 150));

            // A picture drawn now is copied pixel for pixel.
            juce::Image picture (juce::Image::RGB, 3, 2, false);
            picture.setPixelAt (0, 0, juce::Colour (0xFF123456));
            picture.setPixelAt (2, 1, juce::Colour (0xFF654321));
            g.drawImageAt (picture, 10, 20);
        }

        EXPECT_EQ (g.getClipBounds(), clipBefore);
        EXPECT_EQ (image.getPixelAt (10, 20).getARGB(), 0xFF123456u);
        EXPECT_EQ (image.getPixelAt (12, 21).getARGB(), 0xFF654321u);

        // Reducing the clip to a physical area leaves the transform as it was.
        const juce::Graphics::ScopedSaveState state (g);
        ASSERT_TRUE (PhysicalPixels::reduceClipToPhysicalArea (g, scale, { 20, 30, 40, 1 })) << frameworkChanged;
        EXPECT_EQ (PhysicalPixels::exactScaleOf (g), scale) << frameworkChanged;
    }
}
