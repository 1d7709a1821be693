#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/** The graph's colour modes, in the order of their buttons from the top. */
enum class ColourMode
{
    warmBands,
    coolBands,
    levelAlone
};

constexpr int numColourModes = 3;

/** The colours of the low, middle and high band in a mode that shows the bands. */
struct BandColours
{
    juce::uint32 low, mid, high;
};

constexpr BandColours warmBandColours { 0xFFFFD600, 0xFFFF8C00, 0xFFC0392B };
constexpr BandColours coolBandColours { 0xFF00FF88, 0xFF0088FF, 0xFFFF00AA };

constexpr const BandColours& bandColoursFor (ColourMode mode) noexcept
{
    return mode == ColourMode::coolBands ? coolBandColours : warmBandColours;
}

//==============================================================================
/** The colours that change with the theme; everything else the editor draws
    looks the same in both. */
struct Palette
{
    juce::uint32 graphBackground;
    juce::uint32 levelColumn; // the columns in ColourMode::levelAlone
    juce::uint32 panelFill, panelEdge;
    juce::uint32 themeButtonOutline;
};

constexpr Palette darkPalette { 0xFF12082A, 0xFFFFFFFF, 0xFF1A1030, 0xFF0A0820, 0xD9606060 };
constexpr Palette lightPalette { 0xFFFFFFFF, 0xFF111111, 0xFFFFFFFF, 0xFFCCCCCC, 0xD9C4C4C4 };

constexpr const Palette& paletteFor (bool darkTheme) noexcept
{
    return darkTheme ? darkPalette : lightPalette;
}

//==============================================================================
/** The colours that look the same in both themes. */
namespace FixedColours
{
    /** The level-alone mode's button: white, as its columns are in the dark theme. */
    constexpr juce::uint32 levelAloneButton = darkPalette.levelColumn;
    constexpr juce::uint32 activeModeRing = 0xB2FFFFFF;
    constexpr juce::uint32 controlDivider = 0x44FFFFFF;
    constexpr juce::uint32 themeButtonDarkHalf = 0xFF111111, themeButtonLightHalf = 0xFFFFFFFF;

    /** The labels, the credit line and the application's status line. */
    constexpr juce::uint32 text = 0xFFAAAAAA;

    /** The credit panel: the dark theme's panel, a little see-through. */
    constexpr juce::uint32 creditPanel = 0xDD000000 | (darkPalette.panelFill & 0x00FFFFFF);

    /** The application's status bar and dialogs around the editor: the dark theme's panel edge. */
    constexpr juce::uint32 statusBar = darkPalette.panelEdge;
}
