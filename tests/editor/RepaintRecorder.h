#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Counts the repaint requests a component makes, without a window or a
    subclass of the component.

    Every repaint() of a visible component passes through its cached image
    before it travels on to a parent or a window peer, so installing one of these
    as the component's cached image sees every request, including those that
    would otherwise vanish because the component has nowhere to paint yet. It
    lets them continue on their usual way afterwards and paints the component
    as normal when asked to.
*/
class RepaintRecorder final : public juce::CachedComponentImage
{
public:
    /** Installs a recorder on a component, which owns it from then on, and makes
        the component visible, since JUCE drops repaint requests of invisible
        components. */
    static RepaintRecorder& installOn (juce::Component& componentToWatch);

    /** Requests to repaint the whole component since the last reset. */
    int getNumWholeRepaints() const noexcept { return numWholeRepaints; }

    /** Requests to repaint only part of the component (such as a child's) since the last reset. */
    int getNumPartialRepaints() const noexcept { return numPartialRepaints; }

    /** Times a window painted the component since the last reset. */
    int getNumPaints() const noexcept { return numPaints; }

    /** Called as each of those paints begins. */
    std::function<void()> onPaint;

    void reset() noexcept;

    //==============================================================================
    void paint (juce::Graphics&) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>&) override;
    void releaseResources() override;

private:
    explicit RepaintRecorder (juce::Component& componentToWatch);

    juce::Component& component;
    int numWholeRepaints = 0, numPartialRepaints = 0, numPaints = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RepaintRecorder)
};
