#include "HistoryGraph.h"

namespace
{
    // Columns whose peak is below this are left empty rather than drawn as a sliver.
    constexpr float minimumDrawnPeak = 0.0001f;

    constexpr juce::uint32 darkBackground = 0xFF12082A;
    constexpr juce::uint32 lightBackground = 0xFFFFFFFF;
    constexpr juce::uint32 darkSingleColour = 0xFFFFFFFF;
    constexpr juce::uint32 lightSingleColour = 0xFF111111;

    struct BandColours
    {
        juce::uint32 low, mid, high;
    };

    constexpr BandColours warmBands { 0xFFFFD600, 0xFFFF8C00, 0xFFC0392B };
    constexpr BandColours coolBands { 0xFF00FF88, 0xFF0088FF, 0xFFFF00AA };

    constexpr int singleColourMode = 2;

    juce::Colour backgroundFor (bool darkTheme)
    {
        return juce::Colour (darkTheme ? darkBackground : lightBackground);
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
    return static_cast<int> (static_cast<float> (width));
}

//==============================================================================
void HistoryGraph::draw (juce::Graphics& g, int left, const Look& look,
                         const History& history, int writeIndex, std::uint64_t tickCount)
{
    // The picture is kept in device pixels; under any scaling the columns'
    // edges would fall elsewhere, so such contexts get every column drawn afresh.
    if (numColumnsFor (look.width) < 1 || look.height < 1
        || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        drawDirectly (g, left, look, history, writeIndex);
        return;
    }

    updatePicture (look, history, writeIndex, tickCount);

    // The columns show consecutive slots, wrapping at the end of the history, so
    // the picture goes to the screen in runs that each end at its right edge.
    const auto numColumns = numColumnsFor (look.width);
    const auto firstSlot = (writeIndex - numColumns) & (historySize - 1);
    g.setOpacity (1.0f);

    for (int column = 0; column < numColumns;)
    {
        const auto slot = (firstSlot + column) & (historySize - 1);
        const auto runLength = juce::jmin (historySize - slot, numColumns - column);

        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (left + column, 0, runLength, look.height);
        g.drawImageAt (picture, left + column - slot, 0);

        column += runLength;
    }
}

void HistoryGraph::drawDirectly (juce::Graphics& g, int left, const Look& look,
                                 const History& history, int writeIndex)
{
    g.setColour (backgroundFor (look.darkTheme));
    g.fillRect (juce::Rectangle<float> (static_cast<float> (left), 0.0f,
                                        static_cast<float> (look.width), static_cast<float> (look.height)));

    const auto numColumns = numColumnsFor (look.width);

    for (int i = 0; i < numColumns; ++i)
    {
        const auto& snapshot = history[static_cast<size_t> ((writeIndex - numColumns + i) & (historySize - 1))];
        drawColumn (g, snapshot, static_cast<float> (i) + static_cast<float> (left),
                    look.height, look.displayMode, look.darkTheme);
    }
}

//==============================================================================
void HistoryGraph::updatePicture (const Look& look, const History& history, int writeIndex, std::uint64_t tickCount)
{
    // Every pixel of the picture is opaque, so it is kept without an alpha channel:
    // the same blends give the same colours, and copying it to the screen needs no
    // blending at all.
    if (! picture.isValid() || picture.getHeight() != look.height)
    {
        picture = juce::Image (juce::Image::RGB, historySize, look.height, false);
        pictureIsValid = false;
    }

    const auto numShownSlots = juce::jmin (numColumnsFor (look.width), historySize);
    const auto ticksSinceLastPicture = tickCount - pictureTickCount;

    if (! pictureIsValid || look != pictureLook || ticksSinceLastPicture >= static_cast<std::uint64_t> (numShownSlots))
        redrawSlots (look, history, writeIndex - numShownSlots, numShownSlots);
    else if (ticksSinceLastPicture > 0)
        redrawSlots (look, history, writeIndex - static_cast<int> (ticksSinceLastPicture), static_cast<int> (ticksSinceLastPicture));

    pictureLook = look;
    pictureTickCount = tickCount;
    pictureIsValid = true;
}

void HistoryGraph::redrawSlots (const Look& look, const History& history, int firstSlot, int numSlots)
{
    juce::Graphics g (picture);
    const auto height = static_cast<float> (look.height);

    // At most two runs: up to the end of the history, then on from its start.
    for (int done = 0; done < numSlots;)
    {
        const auto runStart = (firstSlot + done) & (historySize - 1);
        const auto runLength = juce::jmin (historySize - runStart, numSlots - done);

        g.setColour (backgroundFor (look.darkTheme));
        g.fillRect (juce::Rectangle<float> (static_cast<float> (runStart), 0.0f, static_cast<float> (runLength), height));

        for (int slot = runStart; slot < runStart + runLength; ++slot)
            drawColumn (g, history[static_cast<size_t> (slot)], static_cast<float> (slot),
                        look.height, look.displayMode, look.darkTheme);

        done += runLength;
    }
}

void HistoryGraph::drawColumn (juce::Graphics& g, const MeterSnapshot& snapshot, float x,
                               int height, int displayMode, bool darkTheme)
{
    if (snapshot.peak < minimumDrawnPeak)
        return;

    const auto columnHeight = snapshot.peak * static_cast<float> (height);
    const auto top = (static_cast<float> (height) - columnHeight) * 0.5f;

    if (displayMode == singleColourMode)
    {
        g.setColour (juce::Colour (darkTheme ? darkSingleColour : lightSingleColour));
        g.fillRect (juce::Rectangle<float> (x, top, 1.0f, columnHeight));
        return;
    }

    const auto& bands = displayMode == 1 ? coolBands : warmBands;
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
