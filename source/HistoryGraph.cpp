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
    g.setOpacity (1.0f);
    g.drawImageAt (picture, left, 0);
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
    const auto numColumns = numColumnsFor (look.width);

    if (! picture.isValid() || picture.getWidth() != numColumns || picture.getHeight() != look.height)
    {
        picture = juce::Image (juce::Image::ARGB, numColumns, look.height, false);
        pictureIsValid = false;
    }

    const auto ticksSinceLastPicture = tickCount - pictureTickCount;
    const auto numDistinctColumns = static_cast<std::uint64_t> (juce::jmin (numColumns, historySize));

    if (ticksSinceLastPicture > 0 || ! pictureIsValid || look != pictureLook)
    {
        juce::Graphics g (picture);

        if (! pictureIsValid || look != pictureLook || ticksSinceLastPicture >= numDistinctColumns)
        {
            drawDirectly (g, 0, look, history, writeIndex);
        }
        else
        {
            const auto shift = static_cast<int> (ticksSinceLastPicture);
            picture.moveImageSection (0, 0, shift, 0, numColumns - shift, look.height);
            redrawColumns (g, numColumns - shift, shift, history, writeIndex);
            repeatWrappedColumns (shift);
        }
    }

    pictureLook = look;
    pictureTickCount = tickCount;
    pictureIsValid = true;
}

void HistoryGraph::redrawColumns (juce::Graphics& g, int firstColumn, int numColumnsToDraw,
                                  const History& history, int writeIndex) const
{
    const auto numColumns = picture.getWidth();
    const auto height = static_cast<float> (pictureLook.height);

    g.setColour (backgroundFor (pictureLook.darkTheme));
    g.fillRect (juce::Rectangle<float> (static_cast<float> (firstColumn), 0.0f,
                                        static_cast<float> (numColumnsToDraw), height));

    for (int i = firstColumn; i < firstColumn + numColumnsToDraw; ++i)
    {
        const auto& snapshot = history[static_cast<size_t> ((writeIndex - numColumns + i) & (historySize - 1))];
        drawColumn (g, snapshot, static_cast<float> (i), pictureLook.height,
                    pictureLook.displayMode, pictureLook.darkTheme);
    }
}

void HistoryGraph::repeatWrappedColumns (int numChangedColumns)
{
    // A graph wider than the history shows it more than once: column c and column
    // c + historySize hold the same snapshot, so the columns that changed at the
    // right end are copied to each of their repeats further left.
    const auto numColumns = picture.getWidth();

    for (auto end = numColumns - historySize; end > 0; end -= historySize)
    {
        const auto start = juce::jmax (0, end - numChangedColumns);
        picture.moveImageSection (start, 0, start + historySize, 0, end - start, picture.getHeight());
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
