/*
 * Drives a real editor without a window or an audio thread. A tick stores four values in the
 * processor and has the editor take them over at once, on the same thread, so no snapshot mixes
 * two ticks. Clicks and sizes go straight to the editor, and painting goes into images that the
 * caller gets back.
 */
#include "EditorHarness.h"

namespace
{
    std::unique_ptr<TolvaringEditor> makeEditor (TolvaringProcessor& processor, EditorHarness::Logo logo)
    {
        if (logo == EditorHarness::Logo::builtIn)
            return std::make_unique<TolvaringEditor> (processor);

        return std::make_unique<TolvaringEditor> (processor, nullptr);
    }
}

// The members are built in the order of their declaration: the editor needs the processor, and the
// recorder needs the editor. Destruction runs the other way, so the editor goes before its
// processor.
EditorHarness::EditorHarness (int width, int height, Logo logo)
    : editor (makeEditor (processor, logo)),
      repaints (RepaintRecorder::installOn (*editor))
{
    resize (width, height);
}

//==============================================================================
void EditorHarness::tick (const MeterSnapshot& published)
{
    processor.peakLevel = published.peak;
    processor.lowShare = published.low;
    processor.midShare = published.mid;
    processor.highShare = published.high;
    editor->takeSnapshot();
}

void EditorHarness::tickVaried (juce::Random& random, int numTicks)
{
    for (int i = 0; i < numTicks; ++i)
        tick (variedSnapshot (random));
}

MeterSnapshot EditorHarness::variedSnapshot (juce::Random& random)
{
    const auto kind = random.nextInt (100);

    // Drawn even when a fixed peak replaces it below. Every call thus takes the same six random
    // numbers, and changing a threshold does not shift the snapshots that follow under the same
    // seed.
    float peak = random.nextFloat();

    if (kind < 10)
        peak = 0.0f;
    else if (kind < 13)
        peak = 0.00009f;
    else if (kind < 16)
        peak = 0.0001f;
    else if (kind < 20)
        peak = 1.0f;

    auto low = random.nextFloat(), mid = random.nextFloat(), high = random.nextFloat();
    const auto shareKind = random.nextInt (10);

    if (shareKind < 7)
    {
        // What the analysis publishes: three shares of one total.
        const auto total = low + mid + high;
        low /= total;
        mid /= total;
        high /= total;
    }
    else if (shareKind == 7)
    {
        // A total below one leaves a gap between the middle and high segments.
        low *= 0.3f;
        // Each random share is below one, so the three add up to less than 0.9.
        mid *= 0.3f;
        high *= 0.3f;
    }
    else if (shareKind == 8)
    {
        // A total above one lets the high segment overdraw the middle one.
        low = 0.5f + 0.5f * low;
        // Low and mid are now at least 0.5 each: 0.2 and 0.4 become 0.6 and 0.7, already 1.3
        // before high is added.
        mid = 0.5f + 0.5f * mid;
    }
    else
    {
        // Silence in one band, as after a window with pure tones.
        low = 0.0f;
        mid = 1.0f - high;
    }

    return { peak, low, mid, high };
}

//==============================================================================
void EditorHarness::click (int x, int y)
{
    editor->clickAt ({ x, y });
}

void EditorHarness::resize (int width, int height)
{
    editor->setSize (width, height);
}

//==============================================================================
juce::Image EditorHarness::paint()
{
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    juce::Graphics g (image);
    editor->paintEntireComponent (g, true);
    return image;
}

juce::Image EditorHarness::paintScaled (float scale, Painting painting, const juce::Image& underneath,
                                        juce::Rectangle<int> physicalClip, juce::Point<int> physicalOrigin)
{
    // A plain copy of a juce::Image shares its pixels, so painting on one would change the
    // caller's picture too.
    auto image = underneath.createCopy();
    juce::Graphics g (image);

    if (! physicalClip.isEmpty())
        g.reduceClipRegion (physicalClip);

    // The clip and the origin come before the scale because both are in physical pixels. With an
    // origin of 10 and a scale of 2, x = 5 lands on 5 * 2 + 10 = 20; the other order would give
    // 30.
    g.setOrigin (physicalOrigin);
    g.addTransform (juce::AffineTransform::scale (scale));

    if (painting == Painting::keptPictures)
        editor->paint (g);
    else
        editor->paintAfresh (g);

    return image;
}

juce::Rectangle<int> EditorHarness::physicalBounds (int width, int height, float scale)
{
    return juce::Rectangle<int> (width, height).transformedBy (juce::AffineTransform::scale (scale));
}

juce::Image EditorHarness::earlierContents (juce::Rectangle<int> physicalBounds)
{
    juce::Image image (juce::Image::ARGB, physicalBounds.getWidth(), physicalBounds.getHeight(), false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto mixed = static_cast<juce::uint32> (x * 7919 + y * 104729) * 2654435761u;
            // The last argument is alpha. Setting its 0x40 bit keeps it at 64 or more, so no pixel
            // is fully transparent.
            pixels.setPixelColour (x, y, juce::Colour (static_cast<juce::uint8> (mixed >> 24), static_cast<juce::uint8> (mixed >> 16), static_cast<juce::uint8> (mixed >> 8), static_cast<juce::uint8> (mixed | 0x40)));
        }

    return image;
}
