#pragma once

#include "HistoryGraph.h"
#include "PluginProcessor.h"
#include "WindowVisibility.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>

//==============================================================================
/**
    Tolvaring's window: a scrolling history of the processor's meter values,
    framed by a panel with the logo on the left and a strip of painted controls
    on the right (three colour modes, the theme, the credit line).

    The controls are centred 25 pixels in from the right edge. Their heights are
    whole pixels, every division rounded down: the first mode button at an
    eighth of the height and the next two each a step further down, the step
    being half the distance from the first to 45% of the height; the theme
    button at 65% of the height; the info button 18 pixels above the bottom. A
    click hits a control when its distance from the control's centre, truncated
    to whole pixels, is 12 or less; where two controls' circles overlap, the
    upper one takes it.

    Every 11 ms tick of the clock adds a snapshot of the processor's published
    values to a ring of them. In a window the editor takes the ticks when the
    display is about to show a new frame: the audio thread recorded each one as
    it fell (see SnapshotLog), so a frame shows every tick since the last, and
    the editor wakes no more often than the display refreshes. It repaints the
    graph alone, and only when a tick changed the picture and the window can be
    seen: a flat history (silence) scrolls nothing into view, and a hidden,
    minimised or covered window is painted once it shows again, from a history
    that missed no tick.
    Without a window, a timer takes a snapshot every 11 ms and repaints.

    Nothing here is saved: every new editor starts with an empty history, colour
    mode 0, the dark theme and no credit line.
*/
class TolvaringEditor final : public juce::AudioProcessorEditor,
                              private juce::Timer
{
public:
    explicit TolvaringEditor (TolvaringProcessor&);

    /** An editor showing the given logo instead of the built-in one; null shows none. */
    TolvaringEditor (TolvaringProcessor&, std::unique_ptr<juce::Drawable> logoToShow);
    ~TolvaringEditor() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;

    /** Paints what paint() does with every rectangle, path and text drawn afresh,
        without the pictures paint() keeps: the slow way, and what paint() must
        match pixel for pixel at any scale. */
    void paintAfresh (juce::Graphics&);
    void mouseDown (const juce::MouseEvent&) override;

    /** What a click at this position in the editor does: the control under it,
        if any, takes effect through the display-state setters below. mouseDown
        passes every click here, so tests can click without a window. */
    void clickAt (juce::Point<int> position);

    //==============================================================================
    // What the window shows besides the meter. The controls' clicks go through
    // these setters, and each repaints the window even when nothing changes.

    /** The colour mode the graph is drawn in; the mode buttons choose it. */
    void setDisplayMode (ColourMode);
    ColourMode getDisplayMode() const noexcept { return displayMode; }

    /** The dark or the light theme; the theme button switches between them. */
    void setDarkTheme (bool shouldBeDark);
    bool isDarkTheme() const noexcept { return darkTheme; }

    /** The credit line over the graph; the info button shows and hides it. */
    void setShowingCredits (bool shouldShowCredits);
    bool isShowingCredits() const noexcept { return showCredits; }

    //==============================================================================
    static constexpr int minimumWidth = 350, maximumWidth = 4096;
    static constexpr int minimumHeight = 100, maximumHeight = 800;

    /** The panels either side of the graph: the logo's on the left, the controls' on the right. */
    static constexpr int leftPanelWidth = 100, controlStripWidth = 50;

    /** The ticks' period: about 90 snapshots a second, smooth scrolling
        without sampling every analysis window. */
    static constexpr int snapshotPeriodMs = SnapshotLog::periodMs;

    /** How long the audio thread may leave ticks unrecorded before they are taken
        from the published values as they stand, as when no audio comes at all:
        longer than the blocks hosts play. */
    static constexpr int stalledAudioTicks = 23;

    //==============================================================================
    /** Copies the processor's published values into the next history slot and
        repaints; the timer does this every 11 ms while there is no window. */
    void takeSnapshot();

    /** The snapshots taken so far. */
    const MeterHistory& getHistory() const noexcept { return history; }

    /** Goes back to an earlier copy of the history, as if the ticks since had
        not come yet: a renderer that shows a moment within a block of audio
        takes the ticks up to that moment, paints, and restores the copy to go on
        with the whole block. The slots are drawn again when they are filled again. */
    void restoreHistory (const MeterHistory& earlier);

    /** The clock's tick of the newest snapshot, in a window. */
    std::int64_t getNewestTick() const noexcept { return newestTick; }
    bool hasLogo() const noexcept { return logo != nullptr; }

private:
    //==============================================================================
    void timerCallback() override;

    /** In a window, as a frame is due: the ticks since the last frame, and a
        repaint if they changed the picture. */
    void takeDueSnapshots();

    /** Adds a snapshot as the newest; true when the picture then differs. */
    bool append (const MeterSnapshot&);

    void repaintIfChanged (bool pictureChanged);
    void repaintGraph();
    void windowVisibilityChanged();

    void paintWith (juce::Graphics&, bool usePictures);
    void paintLeftPanel (juce::Graphics&, int height, const Palette&);
    bool paintLeftPanelScaled (juce::Graphics&, int height, const Palette&);
    void drawLeftPanel (juce::Graphics&, int height, const Palette&);
    void paintControlStrip (juce::Graphics&, int width, int height, const Palette&) const;
    void paintCreditPanel (juce::Graphics&, int width, int height) const;

    //==============================================================================
    TolvaringProcessor& meterSource;

    MeterHistory history;
    HistoryGraph graph;

    // How many of the newest snapshots draw alike; once they fill the graph and
    // one more, the next alike one changes no pixel. A fresh history is all alike.
    int alikeRun = MeterHistory::size + 1;

    std::int64_t newestTick = SnapshotLog::currentTick();
    void* windowShownIn = nullptr;
    bool repaintWhenSeen = false;
    WindowVisibility visibility { [this] { windowVisibilityChanged(); } };
    juce::VBlankAttachment frames { this, [this] { takeDueSnapshots(); } };

    ColourMode displayMode = ColourMode::warmBands;
    bool darkTheme = true;
    bool showCredits = false;

    std::unique_ptr<juce::Drawable> logo;

    // The left panel with its logo as last drawn, for the height, theme and scale it
    // was drawn for, in physical pixels.
    juce::Image leftPanelPicture;
    bool leftPanelPictureIsDark = true;
    float leftPanelPictureScale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvaringEditor)
};
