#pragma once

#include "HistoryGraph.h"

//==============================================================================
/**
    The history graph drawn the plain way, written here from the documented
    drawing rules and independently of HistoryGraph: the graph background, then
    every column, left to right, with one rectangle fill per segment in the order
    low, middle, high. Whatever the editor does to draw faster, its graph must
    come out pixel for pixel as this one.

    The graph lies at x = 100 to W - 51 of an editor W pixels wide and H high.
*/
void paintReferenceGraph (juce::Graphics&, int editorWidth, int editorHeight, int displayMode, bool darkTheme,
                          const MeterHistory::Slots&, int writeIndex);

/** The graph's area in an editor of this size. */
juce::Rectangle<int> graphAreaFor (int editorWidth, int editorHeight);
