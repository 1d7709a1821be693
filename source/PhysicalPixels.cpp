#include "PhysicalPixels.h"

namespace
{
    using RendererState = juce::RenderingHelpers::SoftwareRendererSavedState;

    /** Reads the software renderer's current state, which JUCE keeps protected: the
        member pointer is formed through this derived class, as C++ allows, and then
        applied to the renderer itself. Never instantiated. */
    struct SoftwareRendererAccess final : juce::LowLevelGraphicsSoftwareRenderer
    {
        static const RendererState* currentStateOf (juce::Graphics& g)
        {
            auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());

            if (renderer == nullptr)
                return nullptr;

            const auto stackOfStates = &SoftwareRendererAccess::stack;
            return (renderer->*stackOfStates).operator->();
        }
    };

    bool isPlainScale (const juce::RenderingHelpers::TranslationOrTransform& transform, float scale) noexcept
    {
        if (transform.isOnlyTranslated || transform.isRotated)
            return false;

        const auto& t = transform.complexTransform;
        return PhysicalPixels::isExactly (t.mat00, scale) && PhysicalPixels::isExactly (t.mat11, scale)
            && PhysicalPixels::isExactly (t.mat01, 0.0f) && PhysicalPixels::isExactly (t.mat10, 0.0f)
            && PhysicalPixels::isExactly (t.mat02, 0.0f) && PhysicalPixels::isExactly (t.mat12, 0.0f);
    }

    bool isPlainScale (juce::Graphics& g, float scale)
    {
        const auto* state = SoftwareRendererAccess::currentStateOf (g);
        return state != nullptr && isPlainScale (state->transform, scale);
    }
}

//==============================================================================
float PhysicalPixels::exactScaleOf (juce::Graphics& g)
{
    const auto* state = SoftwareRendererAccess::currentStateOf (g);

    if (state == nullptr || state->clip == nullptr)
        return 0.0f;

    const auto scale = state->transform.complexTransform.mat00;

    if (scale < 1.0f || ! isPlainScale (state->transform, scale))
        return 0.0f;

    if (dynamic_cast<const RendererState::RectangleListRegionType*> (state->clip.get()) == nullptr)
        return 0.0f;

    return scale;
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
