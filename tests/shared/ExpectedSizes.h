#pragma once

//==============================================================================
/*
    The editor's sizes in pixels of its own coordinates, written down here rather
    than taken from the editor's code, so that the tests check the code against them.
*/
namespace expectedSizes
{
    // The window at start, and the limits a host's resizing is held to.
    constexpr int defaultWidth = 1280, defaultHeight = 200;
    constexpr int minimumWidth = 350, minimumHeight = 100;
    constexpr int maximumWidth = 4096, maximumHeight = 800;

    // The logo panel on the left and the strip of controls on the right; the
    // graph fills the width between them.
    constexpr int leftPanelWidth = 100, controlStripWidth = 50;
    constexpr int sidePanelsWidth = leftPanelWidth + controlStripWidth;
}
