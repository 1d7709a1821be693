#pragma once

#include "ExpectedSizes.h"

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/**
    Where the editor's controls are centred in a window of a given size, worked
    out here from the geometry PluginEditor.h documents rather than asked of the
    editor, so that the tests that click or look at them hold the editor to it.
*/
struct ControlPlaces
{
    ControlPlaces (int width, int height)
        : x (width - expectedSizes::controlStripWidth / 2),
          modeButtons { height / 8, height / 8 + modeButtonStep (height), height / 8 + 2 * modeButtonStep (height) },
          themeButton (height * 65 / 100),
          infoButton (height - 18)
    {
    }

    static constexpr int numControls = 5;

    /** The controls in the order the editor tries a click on them, from the top:
        the three mode buttons, the theme button, the info button. */
    juce::Point<int> centreOf (int control) const
    {
        const int ys[numControls] { modeButtons[0], modeButtons[1], modeButtons[2], themeButton, infoButton };
        return { x, ys[control] };
    }

    int x;
    int modeButtons[3];
    int themeButton, infoButton;

private:
    static int modeButtonStep (int height) { return (height * 45 / 100 - height / 8) / 2; }
};
