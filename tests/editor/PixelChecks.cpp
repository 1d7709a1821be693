/*
 * Compares stored pixel values of painted images with an expected colour, with another image or
 * with another column. The checks open their images as read-only bitmap data and read single
 * pixels through one shared helper. The area checks do not stop at the first mismatch: they scan
 * row by row, count the wrong pixels and keep the first position for the failure message. An empty
 * area therefore passes. Areas and coordinates are used as given, without being cut to the image,
 * so callers must keep them inside it.
 */
#include "PixelChecks.h"

#include <cstdlib>
#include <cstring>

namespace
{
    // The stored, premultiplied value: for the opaque pixels these tests look at it
    // is the colour itself, and unlike an unpremultiplied read it never merges two
    // different stored values.
    juce::uint32 argbAt (const juce::Image::BitmapData& data, int x, int y)
    {
        // The cast takes every pixel to be four bytes, so the images given to these checks must be
        // ARGB.
        return reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y))->getNativeARGB();
    }

    juce::String toHex (juce::uint32 argb)
    {
        // Padding to eight digits keeps a zero alpha visible: 0x00ff12ab becomes "0x00FF12AB". The
        // upper-casing applies before the prefix is joined on, so the x stays small.
        return "0x" + juce::String::toHexString (static_cast<juce::int64> (argb)).paddedLeft ('0', 8).toUpperCase();
    }

    int largestChannelDifference (juce::uint32 a, juce::uint32 b)
    {
        int largest = 0;

        // Both bytes become signed before the subtraction, since an unsigned one would wrap round
        // when b's channel is larger. For 0xff102030 and 0xff0e2433 the channels differ by 3, 4, 2
        // and 0, which gives 4.
        for (int shift = 0; shift < 32; shift += 8)
            largest = juce::jmax (largest, std::abs (static_cast<int> ((a >> shift) & 0xff) - static_cast<int> ((b >> shift) & 0xff)));

        return largest;
    }
}

juce::uint32 blendedColour (juce::uint32 under, juce::uint32 over)
{
    return juce::Colour (under).overlaidWith (juce::Colour (over)).getARGB();
}

testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::uint32 expected)
{
    // With a tolerance of 0 no channel may differ, which is the same as equality, and the message
    // leaves out its "within" part.
    return pixelIsNear (image, x, y, expected, 0);
}

testing::AssertionResult pixelIsNear (const juce::Image& image, int x, int y, juce::uint32 expected, int tolerance)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const auto actual = argbAt (data, x, y);

    if (largestChannelDifference (actual, expected) <= tolerance)
        return testing::AssertionSuccess();

    return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << toHex (actual)
                                       << ", expected " << toHex (expected)
                                       << (tolerance > 0 ? " within " + juce::String (tolerance) : juce::String());
}

testing::AssertionResult areaIs (const juce::Image& image, juce::Rectangle<int> area, juce::uint32 expected)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    int numWrong = 0;
    juce::Point<int> firstWrong;

    // The count is raised only for a wrong pixel, because && skips its right side otherwise; the
    // position is stored just once, while the count is still 0.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (argbAt (data, x, y) != expected && numWrong++ == 0)
                firstWrong = { x, y };

    if (numWrong == 0)
        return testing::AssertionSuccess();

    return testing::AssertionFailure() << numWrong << " pixels in " << area.toString() << " are not "
                                       << toHex (expected) << ", the first at " << firstWrong.toString()
                                       << " is " << toHex (argbAt (data, firstWrong.x, firstWrong.y));
}

testing::AssertionResult areasMatch (const juce::Image& actual, const juce::Image& expected, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData actualData (actual, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData expectedData (expected, juce::Image::BitmapData::readOnly);
    int numWrong = 0, largestDifference = 0;
    juce::Point<int> firstWrong;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        // The row length comes from the actual image's stride but is applied to both, so the two
        // images must have the same pixel format.
        const auto rowBytes = static_cast<size_t> (area.getWidth() * actualData.pixelStride);

        // Equal rows are settled by one comparison of their bytes; only a row that differs is
        // walked pixel by pixel for the report.
        if (std::memcmp (actualData.getPixelPointer (area.getX(), y),
                         expectedData.getPixelPointer (area.getX(), y), rowBytes)
            == 0)
            continue;

        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto a = argbAt (actualData, x, y), e = argbAt (expectedData, x, y);

            if (a == e)
                continue;

            if (numWrong++ == 0)
                firstWrong = { x, y };

            for (int shift = 0; shift < 32; shift += 8)
                largestDifference = juce::jmax (largestDifference, std::abs (static_cast<int> ((a >> shift) & 0xff) - static_cast<int> ((e >> shift) & 0xff)));
        }
    }

    if (numWrong == 0)
        return testing::AssertionSuccess();

    return testing::AssertionFailure() << numWrong << " pixels in " << area.toString() << " differ, the first at "
                                       << firstWrong.toString() << ": " << toHex (argbAt (actualData, firstWrong.x, firstWrong.y))
                                       << " instead of " << toHex (argbAt (expectedData, firstWrong.x, firstWrong.y))
                                       << "; a channel differs by " << largestDifference << " levels at most";
}

bool columnsMatch (const juce::Image& image, int x1, int x2)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < image.getHeight(); ++y)
        if (argbAt (data, x1, y) != argbAt (data, x2, y))
            return false;

    return true;
}
