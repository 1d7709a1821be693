#pragma once

#include "ExpectedSizes.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "RepaintRecorder.h"

#include <memory>

//==============================================================================
/**
    A processor with an open editor, as a host holds them, driven the way the
    framework drives it: the processor's published values feed the editor's
    snapshots, clicks go through the editor's one hit test (the path every
    mouseDown takes; real X clicks are in the window tests), and painting goes through
    JUCE's software renderer into an image.
*/
class EditorHarness
{
public:
    enum class Logo
    {
        builtIn,
        none
    };

    explicit EditorHarness (int width = expectedSizes::defaultWidth, int height = expectedSizes::defaultHeight,
                            Logo logo = Logo::builtIn);

    //==============================================================================
    /** Publishes the values as the audio thread would, then lets the editor take
        one snapshot as its timer does. */
    void tick (const MeterSnapshot& published);

    /** Ticks with varied snapshots: gaps, peaks at the drawing threshold, full
        columns and shares that add up to one, less or more. */
    void tickVaried (juce::Random& random, int numTicks);

    static MeterSnapshot variedSnapshot (juce::Random& random);

    //==============================================================================
    /** Clicks at a position in the editor's own coordinates. */
    void click (int x, int y);

    void resize (int width, int height);

    //==============================================================================
    /** The whole editor, children included, as a host's window would show it. */
    juce::Image paint();

    enum class Painting
    {
        keptPictures, // paint(), as the editor paints itself
        afresh        // paintAfresh(), every rectangle, path and text drawn anew
    };

    /** The editor painted at a host's content scale into an image of the physical
        pixels, over what that image held before (`underneath`, of that size):
        through the scale, and when given, a physical clip and a physical origin
        the scaled editor is moved to. The children are left out, so this is the
        editor's own paint alone. */
    juce::Image paintScaled (float scale, Painting, const juce::Image& underneath,
                             juce::Rectangle<int> physicalClip = {}, juce::Point<int> physicalOrigin = {});

    /** The physical pixels of an editor of this size at this scale: each edge
        rounded outwards, as the renderer rounds the editor's own filled area. */
    static juce::Rectangle<int> physicalBounds (int width, int height, float scale);

    /** What a window held before the editor painted: a pattern of colours, some
        of them translucent, so that every blend with it shows. */
    static juce::Image earlierContents (juce::Rectangle<int> physicalBounds);

    TolvaringProcessor processor;
    std::unique_ptr<TolvaringEditor> editor;
    RepaintRecorder& repaints;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorHarness)
};
