#pragma once

#include "MeterHistory.h"
#include "Palette.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

//==============================================================================
/**
    The scrolling graph of the meter's history: one column, one pixel wide, per
    snapshot, the newest at the right. A column is as tall as the snapshot's peak
    times the graph height, centred vertically, and in colour modes 0 and 1 it
    stacks the low, middle and high shares from the bottom up.

    Redrawing every column 90 times a second is the editor's largest cost, so
    the graph keeps a picture with one column per history slot, in slot order:
    a new snapshot changes one column of it and nothing else moves, and painting
    copies the picture to the screen in at most a few runs. The picture is built
    with the same fills as drawing every column afresh, so the pixels are the same.

    Under a host's content scale the picture is kept in physical pixels, drawn
    through the same scale. At a fractional scale such as 1.25 a column covers a
    fractional number of pixels, so where it lies within a pixel repeats only
    every few columns (four at 1.25), and as the history scrolls a snapshot moves
    through all those positions: the graph keeps one picture for each, with the
    pixels that neighbouring columns share blended from the same neighbours as on
    the screen. Scales whose pattern does not repeat within four columns, and
    contexts a picture cannot be copied to exactly, get every column drawn afresh.
*/
class HistoryGraph
{
public:
    /** What the picture depends on besides the history itself. */
    struct Look
    {
        int width = 0, height = 0;
        ColourMode displayMode = ColourMode::warmBands;
        bool darkTheme = true;

        bool operator== (const Look& other) const noexcept;
        bool operator!= (const Look& other) const noexcept { return ! operator== (other); }
    };

    HistoryGraph();

    /** Draws the graph with its top-left corner at (left, 0). The history's count
        of snapshots added tells the graph how many slots were written since the
        last call. */
    void draw (juce::Graphics& g, int left, const Look& look, const MeterHistory& history);

    /** Draws every column afresh, one fill per segment, without the kept picture. */
    static void drawDirectly (juce::Graphics& g, int left, const Look& look, const MeterHistory& history);

    /** Whether two snapshots draw the same column in every colour mode and theme:
        both too low to be drawn, or the very same values. */
    static bool drawAlike (const MeterSnapshot&, const MeterSnapshot&) noexcept;

private:
    //==============================================================================
    /** How columns fall on physical pixels at a scale of numerator / period: the
        pattern of whole and shared pixels repeats every period columns. */
    struct ColumnGrid
    {
        int numerator = 1, period = 1;

        /** The grid for a scale, or a period of 0 for a scale whose pattern does not
            repeat within the longest period kept, or that is out of range. */
        static ColumnGrid forScale (float scale) noexcept;

        float getScale() const noexcept { return static_cast<float> (numerator) / static_cast<float> (period); }
        bool isUsable() const noexcept { return period > 0; }
        bool sharesPixels() const noexcept { return period > 1; }

        /** The pixel in which a column's left edge lies, and the first pixel after it
            that no column to its left touches. */
        int pixelOfEdge (int column) const noexcept;
        int pixelAfterEdge (int column) const noexcept;

        /** Whole physical rows of a graph this many points high, and whether a last,
            partly covered row follows them. */
        int wholeRowsFor (int height) const noexcept { return numerator * height / period; }
        bool hasPartialRow (int height) const noexcept { return numerator * height % period != 0; }

        bool operator== (const ColumnGrid& other) const noexcept
        {
            return numerator == other.numerator && period == other.period;
        }

        bool operator!= (const ColumnGrid& other) const noexcept { return ! operator== (other); }
    };

    static constexpr int longestPeriod = 4;

    /** The history's columns at one phase of the grid: slot s at column s + phase,
        and, where columns share pixels, slot 0 once more after the last so that
        the pixel those two share at the history's wrap is right too. Only the slots
        the graph shows are kept up to date: the last min (columns, MeterHistory::size) written. */
    struct Picture
    {
        juce::Image image;
        ColumnGrid grid;
        Look look;
        std::uint64_t tickCount = 0;
        bool isValid = false;
    };

    //==============================================================================
    void drawFromPicture (juce::Graphics&, int left, const Look&, const MeterHistory&, ColumnGrid, bool isScaled);
    void drawPartialRow (juce::Graphics&, int left, const Look&, const MeterHistory&, ColumnGrid) const;

    void updatePicture (Picture&, int phase, const Look&, const MeterHistory&);
    static void redrawSlots (Picture&, int phase, const Look&, const MeterHistory&, int firstSlot, int numSlots);
    static void redrawColumns (Picture&, int phase, const Look&, const MeterHistory&, int firstColumn, int endColumn);
    static int slotAtColumn (const Picture&, int phase, int column) noexcept;

    static int numColumnsFor (int width) noexcept;
    static void drawColumn (juce::Graphics& g, const MeterSnapshot& snapshot, float x,
                            int height, ColourMode, const Palette&);
    static float lowestEdgeOf (const MeterSnapshot&, int height, ColourMode) noexcept;

    //==============================================================================
    std::array<Picture, longestPeriod> pictures;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HistoryGraph)
};
