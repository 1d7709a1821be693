#pragma once

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

//==============================================================================
/*
    Checks on painted images that say where and how they failed, with colours
    written as 0xAARRGGBB.
*/

/** The colour of an opaque fill of `over` on top of `under`, as the renderer blends it
    (up to rounding). */
juce::uint32 blendedColour (juce::uint32 under, juce::uint32 over);

/** The pixel is exactly this colour. */
testing::AssertionResult pixelIs (const juce::Image&, int x, int y, juce::uint32 expected);

/** Every channel of the pixel is within `tolerance` of this colour; for blends, whose
    rounding is the renderer's business. */
testing::AssertionResult pixelIsNear (const juce::Image&, int x, int y, juce::uint32 expected, int tolerance);

/** Every pixel of the area is this colour. */
testing::AssertionResult areaIs (const juce::Image&, juce::Rectangle<int> area, juce::uint32 expected);

/** The two images hold the same pixels, bit for bit, inside the area. */
testing::AssertionResult areasMatch (const juce::Image& actual, const juce::Image& expected, juce::Rectangle<int> area);

/** Two pixel columns of one image are the same from top to bottom. */
bool columnsMatch (const juce::Image&, int x1, int x2);
