#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/*
    The editor's colours as 0xAARRGGBB, written down here rather than taken from
    the editor's code, so that the pixel tests check the code against them.
*/
namespace expectedColours
{
    // The graph, per theme.
    constexpr juce::uint32 darkGraphBackground = 0xFF12082A, lightGraphBackground = 0xFFFFFFFF;
    constexpr juce::uint32 darkSingleColumn = 0xFFFFFFFF, lightSingleColumn = 0xFF111111;

    // Low, middle and high band segments in colour modes 0 and 1, in either theme.
    constexpr juce::uint32 bands[2][3] { { 0xFFFFD600, 0xFFFF8C00, 0xFFC0392B },
                                         { 0xFF00FF88, 0xFF0088FF, 0xFFFF00AA } };

    // The side panels, per theme.
    constexpr juce::uint32 darkPanelFill = 0xFF1A1030, lightPanelFill = 0xFFFFFFFF;
    constexpr juce::uint32 darkPanelEdge = 0xFF0A0820, lightPanelEdge = 0xFFCCCCCC;
    constexpr juce::uint32 darkThemeOutline = 0xD9606060, lightThemeOutline = 0xD9C4C4C4;

    // The controls, in either theme.
    constexpr juce::uint32 modeButtons[3] { 0xFFFFD600, 0xFF00FF88, 0xFFFFFFFF };
    constexpr juce::uint8 inactiveModeButtonAlpha = 0x47;
    constexpr juce::uint32 activeRing = 0xB2FFFFFF;
    constexpr juce::uint32 divider = 0x44FFFFFF;
    constexpr juce::uint32 themeLowerHalf = 0xFF111111, themeUpperHalf = 0xFFFFFFFF;
    constexpr juce::uint32 text = 0xFFAAAAAA;
    constexpr juce::uint32 creditPanel = 0xDD1A1030;

    constexpr juce::uint32 graphBackground (bool dark) { return dark ? darkGraphBackground : lightGraphBackground; }
    constexpr juce::uint32 singleColumn (bool dark) { return dark ? darkSingleColumn : lightSingleColumn; }
    constexpr juce::uint32 panelFill (bool dark) { return dark ? darkPanelFill : lightPanelFill; }
    constexpr juce::uint32 panelEdge (bool dark) { return dark ? darkPanelEdge : lightPanelEdge; }
    constexpr juce::uint32 themeOutline (bool dark) { return dark ? darkThemeOutline : lightThemeOutline; }
}
