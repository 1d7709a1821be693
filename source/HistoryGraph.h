#pragma once

#include "MeterSnapshot.h"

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
*/
class HistoryGraph
{
public:
    static constexpr int historySize = 2048;
    using History = std::array<MeterSnapshot, historySize>;

    /** What the picture depends on besides the history itself. */
    struct Look
    {
        int width = 0, height = 0;
        int displayMode = 0;
        bool darkTheme = true;

        bool operator== (const Look& other) const noexcept;
        bool operator!= (const Look& other) const noexcept { return ! operator== (other); }
    };

    HistoryGraph();

    /** Draws the graph with its top-left corner at (left, 0).

        writeIndex is the slot the next snapshot goes to, so the newest snapshot
        is the one before it; tickCount counts every snapshot ever written and
        tells the graph how many slots were written since the last call.
    */
    void draw (juce::Graphics& g, int left, const Look& look,
               const History& history, int writeIndex, std::uint64_t tickCount);

    /** Draws every column afresh, one fill per segment, without the kept picture. */
    static void drawDirectly (juce::Graphics& g, int left, const Look& look,
                              const History& history, int writeIndex);

private:
    //==============================================================================
    void updatePicture (const Look& look, const History& history, int writeIndex, std::uint64_t tickCount);
    void redrawSlots (const Look& look, const History& history, int firstSlot, int numSlots);

    static int numColumnsFor (int width) noexcept;
    static void drawColumn (juce::Graphics& g, const MeterSnapshot& snapshot, float x,
                            int height, int displayMode, bool darkTheme);

    //==============================================================================
    // Slot s of the history is column s of the picture. Only the slots the graph
    // shows are kept up to date: the last min (columns, historySize) written.
    juce::Image picture;
    Look pictureLook;
    std::uint64_t pictureTickCount = 0;
    bool pictureIsValid = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HistoryGraph)
};
