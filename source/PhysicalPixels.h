#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/**
    Drawing in the physical pixels of a scaled graphics context, for pictures
    kept in physical pixels that must land on the screen exactly as drawing
    afresh through the scaling would.

    A host's content scale reaches paint() as a scaling transform. Pictures made
    with the very same transform hold the very same pixels, but showing them
    through that transform would resample them; showing them in physical pixels
    copies them. That is only exact when the context is JUCE's software renderer
    with a plain scale and no translation (JUCE's renderer rounds a translated
    coordinate differently from an untranslated one), clipped to rectangles
    (other clips rasterise rectangles another way), which is how the editor is
    painted into its window and into images. Anything else is told apart here,
    so callers can draw afresh instead. The framework says none of this through
    its public interface, so it is read from the renderer's state, and each
    reading is checked against what the public interface does say.
*/
struct PhysicalPixels
{
    /** The scale of the context's transform when it is exactly a uniform scale of
        at least 1 with no translation (1 when neither scaled nor moved), in JUCE's
        software renderer and clipped to a list of rectangles; 0 for any other
        context, and for one whose renderer no longer reads as expected. */
    static float exactScaleOf (juce::Graphics&);

    /** Within its lifetime the context draws in physical pixels, with no scaling:
        for copying pictures. isExact() says whether positions map to pixels
        exactly; only then may the context be used. */
    class ScopedUnscaled
    {
    public:
        ScopedUnscaled (juce::Graphics&, float scale);
        ~ScopedUnscaled();

        bool isExact() const noexcept { return exact; }

    private:
        juce::Graphics& g;
        bool exact = false;

        JUCE_DECLARE_NON_COPYABLE (ScopedUnscaled)
    };

    /** Reduces the clip of a context of the given exact scale to an area given in
        physical pixels, leaving its transform as it was. False when the transform
        did not come back bit for bit, in which case the context should be restored
        and not drawn with. */
    static bool reduceClipToPhysicalArea (juce::Graphics&, float scale, juce::Rectangle<int> area);

    /** Fills every physical pixel the area touches, wholly, through whatever
        transform the context has: what JUCE 7 does for any integer rectangle. JUCE 8
        fills an integer rectangle by its exact area under a fractional scale, so its
        outer pixels blend with what lay underneath; the editor's panels fill their
        areas this way so that they look the same on both and cover their pixels as
        an opaque component should. */
    static void fillWholePixels (juce::Graphics&, juce::Rectangle<int> area);

    /** Whether a scale, or an entry of a transform, is the very same float as
        another. Pictures are kept for one exact scale and copied only through an
        exact transform, so a nearly equal one counts as different. */
    static bool isExactly (float value, float wanted) noexcept;
};
