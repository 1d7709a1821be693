/*
 * Stands in as a component's cached image and counts the calls JUCE makes to it, while painting is
 * passed straight on to the component.
 */
#include "RepaintRecorder.h"

RepaintRecorder::RepaintRecorder (juce::Component& componentToWatch)
    : component (componentToWatch)
{
}

RepaintRecorder& RepaintRecorder::installOn (juce::Component& componentToWatch)
{
    auto* recorder = new RepaintRecorder (componentToWatch);
    componentToWatch.setVisible (true);
    componentToWatch.setCachedComponentImage (recorder);
    // Showing the component and installing the image can themselves request repaints, so the
    // counts are cleared last and start from zero for the caller.
    recorder->reset();
    return *recorder;
}

void RepaintRecorder::reset() noexcept
{
    numWholeRepaints = 0;
    numPartialRepaints = 0;
    numPaints = 0;
}

//==============================================================================
void RepaintRecorder::paint (juce::Graphics& g)
{
    ++numPaints;

    if (onPaint != nullptr)
        onPaint();

    component.paintEntireComponent (g, false);
}

bool RepaintRecorder::invalidateAll()
{
    ++numWholeRepaints;
    return true;
}

bool RepaintRecorder::invalidate (const juce::Rectangle<int>&)
{
    ++numPartialRepaints;
    return true;
}

void RepaintRecorder::releaseResources()
{
}
