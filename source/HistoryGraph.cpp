#include "HistoryGraph.h"

#include "PhysicalPixels.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace
{
    // Columns whose peak is below this are left empty rather than drawn as a sliver.
    constexpr float minimumDrawnPeak = 0.0001f;

    // Pictures in physical pixels grow with the square of the scale; beyond this
    // the graph is drawn afresh rather than kept in several large pictures.
    constexpr float largestPictureScale = 4.0f;

    int floorDivision (int numerator, int denominator) noexcept
    {
        const auto quotient = numerator / denominator;
        return quotient * denominator > numerator ? quotient - 1 : quotient;
    }

    int positiveModulo (int value, int divisor) noexcept
    {
        return ((value % divisor) + divisor) % divisor;
    }
}

//==============================================================================
bool HistoryGraph::Look::operator== (const Look& other) const noexcept
{
    return width == other.width && height == other.height
        && displayMode == other.displayMode && darkTheme == other.darkTheme;
}

HistoryGraph::HistoryGraph() = default;

int HistoryGraph::numColumnsFor (int width) noexcept
{
    // The count of columns is the width of the background the graph fills, a float,
    // truncated. Every width the editor allows converts exactly, so this is the width
    // itself; going through the float keeps the count tied to that fill should a
    // width ever not convert exactly.
    return static_cast<int> (static_cast<float> (width));
}

bool HistoryGraph::drawAlike (const MeterSnapshot& a, const MeterSnapshot& b) noexcept
{
    if (a.peak < minimumDrawnPeak && b.peak < minimumDrawnPeak)
        return true;

    // The same bits give the same pixels; values that differ only in their bits
    // (0 and -0) count as different, which at worst paints once too often.
    return std::memcmp (&a, &b, sizeof (MeterSnapshot)) == 0;
}

//==============================================================================
HistoryGraph::ColumnGrid HistoryGraph::ColumnGrid::forScale (float scale) noexcept
{
    if (! (scale >= 1.0f && scale <= largestPictureScale))
        return { 0, 0 };

    // Copying in physical pixels undoes the scale with its inverse, which has to
    // come back to exactly 1.
    if (! PhysicalPixels::isExactly ((1.0f / scale) * scale, 1.0f))
        return { 0, 0 };

    for (int period = 1; period <= longestPeriod; period *= 2)
    {
        const auto pixelsPerPeriod = scale * static_cast<float> (period);

        if (PhysicalPixels::isExactly (pixelsPerPeriod, std::floor (pixelsPerPeriod)))
            return { static_cast<int> (pixelsPerPeriod), period };
    }

    return { 0, 0 };
}

int HistoryGraph::ColumnGrid::pixelOfEdge (int column) const noexcept
{
    return floorDivision (numerator * column, period);
}

int HistoryGraph::ColumnGrid::pixelAfterEdge (int column) const noexcept
{
    return -floorDivision (-numerator * column, period);
}

//==============================================================================
void HistoryGraph::draw (juce::Graphics& g, int left, const Look& look, const MeterHistory& history)
{
    if (numColumnsFor (look.width) < 1 || look.height < 1)
    {
        drawDirectly (g, left, look, history);
        return;
    }

    if (PhysicalPixels::isExactly (g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f))
    {
        drawFromPicture (g, left, look, history, {}, false);
        return;
    }

    const auto grid = ColumnGrid::forScale (PhysicalPixels::exactScaleOf (g));

    if (grid.isUsable())
        drawFromPicture (g, left, look, history, grid, true);
    else
        drawDirectly (g, left, look, history);
}

void HistoryGraph::drawDirectly (juce::Graphics& g, int left, const Look& look, const MeterHistory& history)
{
    const auto& palette = paletteFor (look.darkTheme);
    g.setColour (juce::Colour (palette.graphBackground));
    g.fillRect (juce::Rectangle<float> (static_cast<float> (left), 0.0f,
                                        static_cast<float> (look.width), static_cast<float> (look.height)));

    const auto numColumns = numColumnsFor (look.width);

    for (int i = 0; i < numColumns; ++i)
    {
        const auto& snapshot = history.getNewest ((numColumns - 1 - i) & (MeterHistory::size - 1));
        drawColumn (g, snapshot, static_cast<float> (i) + static_cast<float> (left),
                    look.height, look.displayMode, palette);
    }
}

//==============================================================================
void HistoryGraph::drawFromPicture (juce::Graphics& g, int left, const Look& look, const MeterHistory& history,
                                    ColumnGrid grid, bool isScaled)
{
    const auto numColumns = numColumnsFor (look.width);
    const auto writeIndex = history.getWriteIndex();

    // The picture whose columns lie within their pixels as the screen's do: slot s
    // is shown at column (s + numColumns - writeIndex) of the graph.
    const auto phase = positiveModulo (left + numColumns - writeIndex, grid.period);
    auto& picture = pictures[static_cast<size_t> (phase)];

    if (picture.grid != grid)
    {
        // Pictures of an earlier scale are of no more use; let them go.
        for (auto& other : pictures)
            if (other.grid != grid)
                other = { {}, grid, {}, 0, false };
    }

    updatePicture (picture, phase, look, history);

    {
        std::optional<PhysicalPixels::ScopedUnscaled> unscaled;

        if (isScaled)
        {
            unscaled.emplace (g, grid.getScale());

            if (! unscaled->isExact())
            {
                unscaled.reset();
                drawDirectly (g, left, look, history);
                return;
            }
        }

        // The columns show consecutive slots, wrapping at the end of the history, so
        // the picture goes to the screen in runs that each end at its right edge. A
        // pixel shared by the last column of a run and the first of the next is
        // taken from the first run, where the picture has both columns side by side.
        const auto rows = grid.wholeRowsFor (look.height);
        const auto firstSlot = (writeIndex - numColumns) & (MeterHistory::size - 1);
        g.setOpacity (1.0f);

        for (int column = 0; column < numColumns;)
        {
            const auto slot = (firstSlot + column) & (MeterHistory::size - 1);
            const auto runLength = juce::jmin (MeterHistory::size - slot, numColumns - column);
            const auto runLeft = grid.pixelAfterEdge (left + column);
            const auto runRight = grid.pixelAfterEdge (left + column + runLength);

            const juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (runLeft, 0, runRight - runLeft, rows);
            g.drawImageAt (picture.image, grid.pixelOfEdge (left + column - slot - phase), 0);

            column += runLength;
        }
    }

    if (isScaled && grid.hasPartialRow (look.height))
        drawPartialRow (g, left, look, history, grid);
}

void HistoryGraph::drawPartialRow (juce::Graphics& g, int left, const Look& look, const MeterHistory& history, ColumnGrid grid) const
{
    // The graph's last physical row is only partly covered, so its pixels blend with
    // whatever the context held before: no picture can know that, so the row is
    // drawn afresh, by the fills that reach it.
    const auto numColumns = numColumnsFor (look.width);
    const auto row = grid.wholeRowsFor (look.height);
    const auto rowLeft = grid.pixelAfterEdge (left);
    const juce::Rectangle<int> rowArea (rowLeft, row, grid.pixelAfterEdge (left + numColumns) - rowLeft, 1);

    const juce::Graphics::ScopedSaveState state (g);

    if (! PhysicalPixels::reduceClipToPhysicalArea (g, grid.getScale(), rowArea))
    {
        // The whole graph afresh then: its background covers every pixel the copy
        // wrote, so the result is as if the copy had never been made.
        g.restoreState();
        g.saveState();
        drawDirectly (g, left, look, history);
        return;
    }

    const auto& palette = paletteFor (look.darkTheme);
    g.setColour (juce::Colour (palette.graphBackground));
    g.fillRect (juce::Rectangle<float> (static_cast<float> (left), 0.0f,
                                        static_cast<float> (look.width), static_cast<float> (look.height)));

    // A pixel's margin on the safe side: a column drawn that misses the row changes
    // nothing, one left out that reaches it would.
    const auto highestReachingEdge = static_cast<float> (row - 1) / grid.getScale();

    for (int i = 0; i < numColumns; ++i)
    {
        const auto& snapshot = history.getNewest ((numColumns - 1 - i) & (MeterHistory::size - 1));

        if (! (lowestEdgeOf (snapshot, look.height, look.displayMode) < highestReachingEdge))
            drawColumn (g, snapshot, static_cast<float> (i) + static_cast<float> (left),
                        look.height, look.displayMode, palette);
    }
}

//==============================================================================
void HistoryGraph::updatePicture (Picture& picture, int phase, const Look& look, const MeterHistory& history)
{
    // Every pixel of the picture is opaque, so it is kept without an alpha channel:
    // the same blends give the same colours, and copying it to the screen needs no
    // blending at all.
    const auto& grid = picture.grid;
    const auto width = grid.pixelAfterEdge (MeterHistory::size + (grid.sharesPixels() ? grid.period : 0));
    const auto rows = grid.wholeRowsFor (look.height);

    if (! picture.image.isValid() || picture.image.getWidth() != width || picture.image.getHeight() != rows)
    {
        picture.image = juce::Image (juce::Image::RGB, width, rows, false);
        picture.isValid = false;
    }

    const auto numShownSlots = juce::jmin (numColumnsFor (look.width), MeterHistory::size);
    const auto writeIndex = history.getWriteIndex();
    const auto ticksSinceLastPicture = history.getCount() - picture.tickCount;

    if (! picture.isValid || look != picture.look || ticksSinceLastPicture >= static_cast<std::uint64_t> (numShownSlots))
        redrawSlots (picture, phase, look, history, writeIndex - numShownSlots, numShownSlots);
    else if (ticksSinceLastPicture > 0)
        redrawSlots (picture, phase, look, history, writeIndex - static_cast<int> (ticksSinceLastPicture),
                     static_cast<int> (ticksSinceLastPicture));

    picture.look = look;
    picture.tickCount = history.getCount();
    picture.isValid = true;
}

void HistoryGraph::redrawSlots (Picture& picture, int phase, const Look& look, const MeterHistory& history,
                                int firstSlot, int numSlots)
{
    // At most two runs: up to the end of the history, then on from its start.
    for (int done = 0; done < numSlots;)
    {
        const auto runStart = (firstSlot + done) & (MeterHistory::size - 1);
        const auto runLength = juce::jmin (MeterHistory::size - runStart, numSlots - done);

        redrawColumns (picture, phase, look, history, runStart + phase, runStart + phase + runLength);

        if (runStart == 0 && picture.grid.sharesPixels())
            redrawColumns (picture, phase, look, history, MeterHistory::size + phase, MeterHistory::size + phase + 1);

        done += runLength;
    }
}

void HistoryGraph::redrawColumns (Picture& picture, int phase, const Look& look, const MeterHistory& history,
                                  int firstColumn, int endColumn)
{
    // The pixels from the left edge of the first column to the right edge of the
    // last, shared ones included, get what the screen's would: the background,
    // then every column touching them, left to right, through the same scale.
    const auto& grid = picture.grid;
    const auto pixelLeft = grid.pixelOfEdge (firstColumn);
    const auto pixelRight = grid.pixelAfterEdge (endColumn);

    juce::Graphics g (picture.image);
    const auto& palette = paletteFor (look.darkTheme);
    g.reduceClipRegion (pixelLeft, 0, pixelRight - pixelLeft, picture.image.getHeight());
    g.setColour (juce::Colour (palette.graphBackground));
    g.fillRect (pixelLeft, 0, pixelRight - pixelLeft, picture.image.getHeight());

    if (grid.numerator != grid.period)
        g.addTransform (juce::AffineTransform::scale (grid.getScale()));

    const auto neighbours = grid.sharesPixels() ? 1 : 0;

    for (int column = firstColumn - neighbours; column < endColumn + neighbours; ++column)
    {
        const auto slot = slotAtColumn (picture, phase, column);

        if (slot >= 0)
            drawColumn (g, history.getSlots()[static_cast<size_t> (slot)], static_cast<float> (column),
                        look.height, look.displayMode, palette);
    }
}

int HistoryGraph::slotAtColumn (const Picture& picture, int phase, int column) noexcept
{
    if (column >= phase && column < MeterHistory::size + phase)
        return column - phase;

    if (column == MeterHistory::size + phase && picture.grid.sharesPixels())
        return 0;

    return -1;
}

//==============================================================================
void HistoryGraph::drawColumn (juce::Graphics& g, const MeterSnapshot& snapshot, float x,
                               int height, ColourMode displayMode, const Palette& palette)
{
    if (snapshot.peak < minimumDrawnPeak)
        return;

    const auto columnHeight = snapshot.peak * static_cast<float> (height);
    const auto top = (static_cast<float> (height) - columnHeight) * 0.5f;

    if (displayMode == ColourMode::levelAlone)
    {
        g.setColour (juce::Colour (palette.levelColumn));
        g.fillRect (juce::Rectangle<float> (x, top, 1.0f, columnHeight));
        return;
    }

    const auto& bands = bandColoursFor (displayMode);
    const auto lowHeight = columnHeight * snapshot.low;
    const auto midHeight = columnHeight * snapshot.mid;
    const auto highHeight = columnHeight * snapshot.high;
    const auto lowTop = (columnHeight + top) - lowHeight;

    // Low sits on the column's foot, middle on top of low, and high hangs from the
    // column's top, so shares that do not add up to one leave a gap or overlap
    // between middle and high rather than moving the column's ends.
    g.setColour (juce::Colour (bands.low));
    g.fillRect (juce::Rectangle<float> (x, lowTop, 1.0f, lowHeight));
    g.setColour (juce::Colour (bands.mid));
    g.fillRect (juce::Rectangle<float> (x, lowTop - midHeight, 1.0f, midHeight));
    g.setColour (juce::Colour (bands.high));
    g.fillRect (juce::Rectangle<float> (x, top, 1.0f, highHeight));
}

float HistoryGraph::lowestEdgeOf (const MeterSnapshot& snapshot, int height, ColourMode displayMode) noexcept
{
    if (snapshot.peak < minimumDrawnPeak)
        return 0.0f;

    const auto columnHeight = snapshot.peak * static_cast<float> (height);
    const auto top = (static_cast<float> (height) - columnHeight) * 0.5f;

    if (displayMode == ColourMode::levelAlone)
        return top + columnHeight;

    // The low segment ends at the column's foot and the middle one on the low one;
    // the high one reaches below them when the shares add up to more than one.
    const auto lowTop = (columnHeight + top) - columnHeight * snapshot.low;
    return juce::jmax (columnHeight + top, lowTop, top + columnHeight * snapshot.high);
}
