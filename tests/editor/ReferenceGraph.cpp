/*
 * Draws the expected graph directly from the history slots, keeping nothing between calls. The
 * background goes first, then one column per pixel of graph width, each centred vertically and
 * taken from the slot that its distance from the write index selects. The constants are this
 * drawing's own copy of the rules, so a change to the rules must be made here too.
 */
#include "ReferenceGraph.h"

#include "ExpectedColours.h"
#include "ExpectedSizes.h"

namespace
{
    constexpr int graphLeft = expectedSizes::leftPanelWidth;
    constexpr int sidePanelsWidth = expectedSizes::sidePanelsWidth;
    constexpr int historyMask = 2047;
    constexpr float smallestDrawnPeak = 0.0001f;
    constexpr int singleColourMode = 2;
}

void paintReferenceGraph (juce::Graphics& g, int editorWidth, int editorHeight, int displayMode, bool darkTheme,
                          const MeterHistory::Slots& history, int writeIndex)
{
    const auto h = static_cast<float> (editorHeight);

    g.setColour (juce::Colour (expectedColours::graphBackground (darkTheme)));
    g.fillRect (static_cast<float> (graphLeft), 0.0f, static_cast<float> (editorWidth - sidePanelsWidth), h);

    const auto numColumns = static_cast<int> (static_cast<float> (editorWidth - sidePanelsWidth));

    for (int i = 0; i < numColumns; ++i)
    {
        // The mask wraps indices before the start, negative ones included: with writeIndex 3 and
        // 10 columns, column 0 reads -7 & 2047 = 2041. The last column reads the slot just before
        // writeIndex. In graphs wider than 2048 columns the slots repeat.
        const auto& s = history[static_cast<size_t> ((writeIndex - numColumns + i) & historyMask)];

        if (s.peak < smallestDrawnPeak)
            continue;

        const float colH = s.peak * h;
        // At a height of 200 a peak of 0.5 gives a column 100 high that starts at y = 50.
        const float top = (h - colH) * 0.5f;
        const float x = static_cast<float> (i) + static_cast<float> (graphLeft);

        if (displayMode == singleColourMode)
        {
            g.setColour (juce::Colour (expectedColours::singleColumn (darkTheme)));
            g.fillRect (x, top, 1.0f, colH);
            continue;
        }

        const auto& colours = expectedColours::bands[displayMode];
        const float lowH = colH * s.low, midH = colH * s.mid, highH = colH * s.high;

        g.setColour (juce::Colour (colours[0]));
        // Low and middle are stacked up from the column's bottom, while high hangs from its top,
        // so a later segment covers an earlier one where they overlap.
        g.fillRect (x, (colH + top) - lowH, 1.0f, lowH);
        g.setColour (juce::Colour (colours[1]));
        g.fillRect (x, ((colH + top) - lowH) - midH, 1.0f, midH);
        g.setColour (juce::Colour (colours[2]));
        g.fillRect (x, top, 1.0f, highH);
    }
}

juce::Rectangle<int> graphAreaFor (int editorWidth, int editorHeight)
{
    return { graphLeft, 0, editorWidth - sidePanelsWidth, editorHeight };
}
