#include "PhysicalPixels.h"

#include <cmath>
#include <optional>

namespace
{
    using RendererState = juce::RenderingHelpers::SoftwareRendererSavedState;

    /** What copying in physical pixels needs to know of a context and the framework
        does not say: its whole transform and whether its clip is a list of
        rectangles. Both are read from JUCE's software renderer, which keeps them
        protected and undocumented, so every reading is checked against what the
        context does say through its public interface (its physical pixel scale and
        its clip bounds); a reading that disagrees, as after a change in the
        framework, is no reading, and the callers then draw afresh. */
    struct RendererReading
    {
        juce::AffineTransform transform;
        bool clipIsRectangles = false;

        static std::optional<RendererReading> of (juce::Graphics& g)
        {
            auto& context = g.getInternalContext();
            const auto* state = SoftwareRendererAccess::currentStateOf (context);

            if (state == nullptr)
                return {};

            // A clip with nothing left in it is no clip at all to the renderer.
            const auto* clip = state->clip.get();
            const RendererReading reading { state->transform.getTransform(),
                                            dynamic_cast<const RendererState::RectangleListRegionType*> (clip) != nullptr };

            if (! reading.agreesWith (context.getPhysicalPixelScaleFactor(), clip != nullptr ? clip->getClipBounds() : juce::Rectangle<int>(),
                                      g.getClipBounds()))
                return {};

            return reading;
        }

        bool isPlainScale (float scale) const noexcept
        {
            const auto& t = transform;
            return PhysicalPixels::isExactly (t.mat00, scale) && PhysicalPixels::isExactly (t.mat11, scale)
                && PhysicalPixels::isExactly (t.mat01, 0.0f) && PhysicalPixels::isExactly (t.mat10, 0.0f)
                && PhysicalPixels::isExactly (t.mat02, 0.0f) && PhysicalPixels::isExactly (t.mat12, 0.0f);
        }

    private:
        /** The context's public scale is the square root of the transform's
            determinant, and its public clip bounds are the device clip taken back
            through the transform, each as the renderer rounds it. */
        bool agreesWith (float publicScale, juce::Rectangle<int> deviceClip, juce::Rectangle<int> publicClip) const
        {
            const auto scale = std::sqrt (std::abs (transform.getDeterminant()));

            if (transform.isSingularity() || ! (std::abs (scale - publicScale) <= scale * 1.0e-5f))
                return false;

            if (deviceClip.isEmpty() || publicClip.isEmpty())
                return deviceClip.isEmpty() && publicClip.isEmpty();

            const auto userClip = deviceClip.toFloat().transformedBy (transform.inverted()).getSmallestIntegerContainer();
            return userClip.expanded (1).contains (publicClip) && publicClip.expanded (1).contains (userClip);
        }

        /** Reads the software renderer's current state, which JUCE keeps protected:
            the member pointer is formed through this derived class, as C++ allows,
            and then applied to the renderer itself. Never instantiated. */
        struct SoftwareRendererAccess final : juce::LowLevelGraphicsSoftwareRenderer
        {
            static const RendererState* currentStateOf (juce::LowLevelGraphicsContext& context)
            {
                auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context);

                if (renderer == nullptr)
                    return nullptr;

                const auto stackOfStates = &SoftwareRendererAccess::stack;
                return (renderer->*stackOfStates).operator->();
            }
        };
    };

    bool isPlainScale (juce::Graphics& g, float scale)
    {
        const auto reading = RendererReading::of (g);
        return reading.has_value() && reading->isPlainScale (scale);
    }
}

//==============================================================================
float PhysicalPixels::exactScaleOf (juce::Graphics& g)
{
    const auto reading = RendererReading::of (g);

    if (! reading.has_value() || ! reading->clipIsRectangles)
        return 0.0f;

    const auto scale = reading->transform.mat00;
    return scale >= 1.0f && reading->isPlainScale (scale) ? scale : 0.0f;
}

//==============================================================================
PhysicalPixels::ScopedUnscaled::ScopedUnscaled (juce::Graphics& context, float scale)
    : g (context)
{
    g.saveState();
    g.addTransform (juce::AffineTransform::scale (1.0f / scale));
    exact = isPlainScale (g, 1.0f);
}

PhysicalPixels::ScopedUnscaled::~ScopedUnscaled()
{
    g.restoreState();
}

bool PhysicalPixels::reduceClipToPhysicalArea (juce::Graphics& g, float scale, juce::Rectangle<int> area)
{
    // Through the inverse scale the area's corners are whole pixels, so the clip is
    // exactly the area; scaling back gives the original transform when 1 / scale
    // times scale rounds to 1, which isPlainScale checks.
    g.addTransform (juce::AffineTransform::scale (1.0f / scale));

    if (! isPlainScale (g, 1.0f))
        return false;

    g.reduceClipRegion (area);
    g.addTransform (juce::AffineTransform::scale (scale));
    return isPlainScale (g, scale);
}

void PhysicalPixels::fillWholePixels (juce::Graphics& g, juce::Rectangle<int> area)
{
#if JUCE_MAJOR_VERSION >= 8
    // Both versions round an integer clip rectangle outwards through the transform, so
    // the clip then holds exactly the pixels the area touches, and filling all of it
    // covers each of them wholly.
    const juce::Graphics::ScopedSaveState state (g);

    if (g.reduceClipRegion (area))
        g.fillAll();
#else
    g.fillRect (area);
#endif
}

bool PhysicalPixels::isExactly (float value, float wanted) noexcept
{
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wfloat-equal")
    return value == wanted;
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
}
