#include "PluginEditor.h"

#include "BinaryData.h"
#include "PhysicalPixels.h"

#include <cmath>

namespace
{
    constexpr int initialWidth = 1280, initialHeight = 200;

    constexpr int logoPercentOfHeight = 70;
    constexpr int largestLogoSize = 80;

    constexpr int controlInsetFromRight = 25;
    constexpr float modeButtonDiameter = 14.0f;
    constexpr juce::uint8 inactiveModeButtonAlpha = 0x47;
    constexpr float activeRingThickness = 1.5f;

    constexpr int dividerPercentOfHeight = 52;
    constexpr int dividerInsetFromRight = 42;
    constexpr float dividerLength = 34.0f;

    constexpr float roundButtonDiameter = 18.0f;
    constexpr float themeOutlineThickness = 1.5f;

    constexpr float infoOutlineThickness = 1.2f;
    constexpr float labelFontHeight = 11.0f;

    // Named, where the framework's default sans-serif is the first of several
    // fonts a machine has (Liberation Sans as soon as a browser or an office
    // suite brings it), so that the labels look the same on every machine.
    // The package recommends it; without it the framework's default stands in.
    constexpr auto labelTypeface = "DejaVu Sans";

    constexpr float creditPanelWidth = 265.0f, creditPanelHeight = 36.0f;
    constexpr float creditPanelMargin = 6.0f, creditPanelBottomMargin = 8.0f;
    constexpr float creditPanelCornerSize = 6.0f;
    constexpr float creditTextIndent = 10.0f;
    const char* const creditLine = "Este plugin fue realizado por quarnsdale";

    // Generous next to the drawn radii of 7 and 9, so small controls are easy to hit.
    constexpr int hitRadius = 12;

    juce::Font labelFont (int styleFlags)
    {
#if JUCE_MAJOR_VERSION >= 8
        return juce::Font (juce::FontOptions (labelTypeface, labelFontHeight, styleFlags));
#else
        return juce::Font (labelTypeface, labelFontHeight, styleFlags);
#endif
    }

    // A mode that shows the bands has its low band's colour.
    juce::Colour modeButtonColour (ColourMode mode)
    {
        return juce::Colour (mode == ColourMode::levelAlone ? FixedColours::levelAloneButton : bandColoursFor (mode).low);
    }

    juce::Rectangle<float> squareAround (int centreX, int centreY, float diameter)
    {
        const auto radius = static_cast<int> (diameter) / 2;
        return { static_cast<float> (centreX - radius), static_cast<float> (centreY - radius), diameter, diameter };
    }

    std::unique_ptr<juce::Drawable> loadBuiltInLogo()
    {
        return juce::Drawable::createFromImageData (BinaryData::logo_svg, static_cast<size_t> (BinaryData::logo_svgSize));
    }

    /** Centres of the painted controls for a window of the given size; both
        painting and hit-testing work from these. */
    struct ControlCentres
    {
        int x, modeButtons[numColourModes], themeButton, infoButton;

        int modeButtonFor (ColourMode mode) const noexcept { return modeButtons[static_cast<int> (mode)]; }
    };

    ControlCentres controlCentresFor (int width, int height) noexcept
    {
        const auto firstModeButton = height / 8;
        const auto modeButtonStep = (height * 45 / 100 - height / 8) / 2;

        return { width - controlInsetFromRight,
                 { firstModeButton, firstModeButton + modeButtonStep, firstModeButton + 2 * modeButtonStep },
                 height * 65 / 100,
                 height - 18 };
    }
}

//==============================================================================
TolvaringEditor::TolvaringEditor (TolvaringProcessor& p)
    : TolvaringEditor (p, loadBuiltInLogo())
{
}

TolvaringEditor::TolvaringEditor (TolvaringProcessor& p, std::unique_ptr<juce::Drawable> logoToShow)
    : AudioProcessorEditor (p),
      meterSource (p),
      logo (std::move (logoToShow))
{
    // Every pixel is painted here, so nothing behind the editor needs drawing.
    setOpaque (true);
    setResizable (true, true);
    setSize (initialWidth, initialHeight);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    startTimer (snapshotPeriodMs);
}

TolvaringEditor::~TolvaringEditor()
{
    stopTimer();
}

//==============================================================================
void TolvaringEditor::timerCallback()
{
    takeSnapshot();
}

void TolvaringEditor::takeSnapshot()
{
    append (meterSource.readPublished());
    repaint();
}

bool TolvaringEditor::append (const MeterSnapshot& snapshot)
{
    alikeRun = HistoryGraph::drawAlike (snapshot, history.getNewest()) ? juce::jmin (alikeRun + 1, MeterHistory::size + 1) : 1;
    history.append (snapshot);

    // The graph shows the newest slots, as many as it has columns: the picture
    // stays the same when each of them draws as its neighbour to the left did.
    const auto numShownSlots = juce::jmin (getWidth() - leftPanelWidth - controlStripWidth, MeterHistory::size);
    return alikeRun <= numShownSlots;
}

void TolvaringEditor::restoreHistory (const MeterHistory& earlier)
{
    history.restore (earlier);

    // Whether the newest slots draw alike is not known from here.
    alikeRun = 0;
    repaint();
}

//==============================================================================
void TolvaringEditor::parentHierarchyChanged()
{
    // In a window the display's frames take the ticks; without one, nothing
    // calls for frames, and the timer goes on taking them.
    auto* peer = getPeer();
    auto* window = peer != nullptr ? peer->getNativeHandle() : nullptr;

    if (window == windowShownIn)
        return;

    windowShownIn = window;
    visibility.watch (window);
    repaintWhenSeen = false;

    if (window != nullptr)
    {
        stopTimer();
        newestTick = SnapshotLog::currentTick();
    }
    else
    {
        startTimer (snapshotPeriodMs);
    }
}

void TolvaringEditor::takeDueSnapshots()
{
    // A frame of a window the editor has left.
    if (windowShownIn == nullptr)
        return;

    const auto& log = meterSource.snapshotLog;
    const auto now = SnapshotLog::currentTick();
    const auto recorded = juce::jmin (log.getNewestTick(), now);
    const auto due = juce::jmax (recorded, now - stalledAudioTicks);

    if (due <= newestTick)
        return;

    auto first = newestTick + 1;
    newestTick = due;

    // Ticks older than the history's length would be overwritten unseen: only
    // their count matters.
    if (due - first >= MeterHistory::size)
    {
        const auto skipped = due - first + 1 - MeterHistory::size;
        history.skip (static_cast<std::uint64_t> (skipped));
        alikeRun = 0;
        first += skipped;
    }

    auto pictureChanged = false;

    for (auto tick = first; tick <= due; ++tick)
        pictureChanged = append (tick <= recorded ? log.read (tick) : meterSource.readPublished()) || pictureChanged;

    repaintIfChanged (pictureChanged);
}

void TolvaringEditor::repaintIfChanged (bool pictureChanged)
{
    if (! pictureChanged)
        return;

    if (visibility.canBeSeen())
        repaintGraph();
    else
        repaintWhenSeen = true;
}

void TolvaringEditor::repaintGraph()
{
    // Ticks change the graph alone: the panels either side stay on the screen as
    // they are, and painting them again would cost as much as the graph.
    repaint (leftPanelWidth, 0, getWidth() - leftPanelWidth - controlStripWidth, getHeight());
}

void TolvaringEditor::windowVisibilityChanged()
{
    // The server exposes a window shown again, and the framework repaints what it
    // exposes; this covers a window the server kept the old pixels of.
    if (repaintWhenSeen && visibility.canBeSeen())
    {
        repaintWhenSeen = false;
        repaintGraph();
    }
}

//==============================================================================
void TolvaringEditor::paint (juce::Graphics& g)
{
    paintWith (g, true);
}

void TolvaringEditor::paintAfresh (juce::Graphics& g)
{
    paintWith (g, false);
}

void TolvaringEditor::paintWith (juce::Graphics& g, bool usePictures)
{
    const auto width = getWidth();
    const auto height = getHeight();
    const auto& palette = paletteFor (darkTheme);
    const HistoryGraph::Look look { width - leftPanelWidth - controlStripWidth, height, displayMode, darkTheme };

    if (usePictures)
    {
        graph.draw (g, leftPanelWidth, look, history);
        paintLeftPanel (g, height, palette);
    }
    else
    {
        HistoryGraph::drawDirectly (g, leftPanelWidth, look, history);
        drawLeftPanel (g, height, palette);
    }

    paintControlStrip (g, width, height, palette);

    if (showCredits)
        paintCreditPanel (g, width, height);
}

void TolvaringEditor::paintLeftPanel (juce::Graphics& g, int height, const Palette& palette)
{
    // Filling the logo's paths costs as much as all the rest of the panels, so the
    // panel is kept as a picture and drawn again only for a new height or theme.
    // Every pixel of it is opaque, which lets the picture do without an alpha
    // channel and go to the screen as a plain copy. The picture is in physical
    // pixels; a scaled context gets it only where it can be copied exactly, and
    // the panel drawn afresh otherwise.
    if (height < 1)
    {
        drawLeftPanel (g, height, palette);
        return;
    }

    if (! PhysicalPixels::isExactly (g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f))
    {
        if (! paintLeftPanelScaled (g, height, palette))
            drawLeftPanel (g, height, palette);

        return;
    }

    if (! leftPanelPicture.isValid() || ! PhysicalPixels::isExactly (leftPanelPictureScale, 1.0f)
        || leftPanelPicture.getHeight() != height || leftPanelPictureIsDark != darkTheme)
    {
        leftPanelPicture = juce::Image (juce::Image::RGB, leftPanelWidth, height, false);
        juce::Graphics pictureGraphics (leftPanelPicture);
        drawLeftPanel (pictureGraphics, height, palette);
        leftPanelPictureIsDark = darkTheme;
        leftPanelPictureScale = 1.0f;
    }

    g.setOpacity (1.0f);
    g.drawImageAt (leftPanelPicture, 0, 0);
}

bool TolvaringEditor::paintLeftPanelScaled (juce::Graphics& g, int height, const Palette& palette)
{
    const auto scale = PhysicalPixels::exactScaleOf (g);

    if (scale <= 0.0f)
        return false;

    // The panel's fill covers these physical pixels, every one opaquely, just as the
    // renderer rounds it when drawn afresh through the scale.
    const auto area = juce::Rectangle<int> (leftPanelWidth, height).transformedBy (juce::AffineTransform::scale (scale));

    if (! leftPanelPicture.isValid() || ! PhysicalPixels::isExactly (leftPanelPictureScale, scale)
        || leftPanelPicture.getBounds() != area || leftPanelPictureIsDark != darkTheme)
    {
        leftPanelPicture = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        juce::Graphics pictureGraphics (leftPanelPicture);
        pictureGraphics.addTransform (juce::AffineTransform::scale (scale));
        drawLeftPanel (pictureGraphics, height, palette);
        leftPanelPictureIsDark = darkTheme;
        leftPanelPictureScale = scale;
    }

    const PhysicalPixels::ScopedUnscaled unscaled (g, scale);

    if (! unscaled.isExact())
        return false;

    g.setOpacity (1.0f);
    g.drawImageAt (leftPanelPicture, 0, 0);
    return true;
}

void TolvaringEditor::drawLeftPanel (juce::Graphics& g, int height, const Palette& palette)
{
    g.setColour (juce::Colour (palette.panelFill));
    PhysicalPixels::fillWholePixels (g, { 0, 0, leftPanelWidth, height });

    g.setColour (juce::Colour (palette.panelEdge));

    if (height > 0)
        g.fillRect (juce::Rectangle<float> (static_cast<float> (leftPanelWidth - 1), 0.0f, 1.0f, static_cast<float> (height)));

    if (logo == nullptr)
        return;

    const auto size = juce::jmin (height * logoPercentOfHeight / 100, largestLogoSize);
    const juce::Rectangle<float> target (static_cast<float> ((leftPanelWidth - size) / 2), static_cast<float> ((height - size) / 2),
                                         static_cast<float> (size), static_cast<float> (size));

    if (! target.isEmpty())
    {
        logo->setTransformToFit (target, juce::RectanglePlacement (juce::RectanglePlacement::centred));
        logo->draw (g, 1.0f);
    }
}

void TolvaringEditor::paintControlStrip (juce::Graphics& g, int width, int height, const Palette& palette) const
{
    const auto stripLeft = width - controlStripWidth;

    g.setColour (juce::Colour (palette.panelFill));
    PhysicalPixels::fillWholePixels (g, { stripLeft, 0, controlStripWidth, height });

    g.setColour (juce::Colour (palette.panelEdge));

    if (height > 0)
        g.fillRect (juce::Rectangle<float> (static_cast<float> (stripLeft), 0.0f, 1.0f, static_cast<float> (height)));

    const auto centres = controlCentresFor (width, height);

    for (int button = 0; button < numColourModes; ++button)
    {
        const auto mode = static_cast<ColourMode> (button);
        const auto box = squareAround (centres.x, centres.modeButtonFor (mode), modeButtonDiameter);
        const auto colour = modeButtonColour (mode);

        if (displayMode == mode)
        {
            g.setColour (colour);
            g.fillEllipse (box);
            g.setColour (juce::Colour (FixedColours::activeModeRing));
            g.drawEllipse (box.getX() + 1.0f, box.getY() + 1.0f, modeButtonDiameter - 2.0f, modeButtonDiameter - 2.0f,
                           activeRingThickness);
        }
        else
        {
            g.setColour (colour.withAlpha (inactiveModeButtonAlpha));
            g.fillEllipse (box);
        }
    }

    g.setColour (juce::Colour (FixedColours::controlDivider));
    g.fillRect (juce::Rectangle<float> (static_cast<float> (width - dividerInsetFromRight),
                                        static_cast<float> (height * dividerPercentOfHeight / 100),
                                        dividerLength, 1.0f));

    const auto themeBox = squareAround (centres.x, centres.themeButton, roundButtonDiameter);
    juce::Path lowerHalf, upperHalf;
    lowerHalf.addPieSegment (themeBox, juce::MathConstants<float>::halfPi, juce::MathConstants<float>::pi * 1.5f, 0.0f);
    upperHalf.addPieSegment (themeBox, juce::MathConstants<float>::pi * 1.5f, juce::MathConstants<float>::pi * 2.5f, 0.0f);

    g.setColour (juce::Colour (FixedColours::themeButtonDarkHalf));
    g.fillPath (lowerHalf);
    g.setColour (juce::Colour (FixedColours::themeButtonLightHalf));
    g.fillPath (upperHalf);

    g.setColour (juce::Colour (palette.themeButtonOutline));
    g.drawEllipse (themeBox.getX() + 0.5f, themeBox.getY() + 0.5f, roundButtonDiameter - 1.0f, roundButtonDiameter - 1.0f,
                   themeOutlineThickness);

    const auto infoBox = squareAround (centres.x, centres.infoButton, roundButtonDiameter);
    g.setColour (juce::Colour (FixedColours::text));
    g.drawEllipse (infoBox, infoOutlineThickness);
    g.setFont (labelFont (juce::Font::bold));
    g.drawText ("i", infoBox, juce::Justification::centred, false);
}

void TolvaringEditor::paintCreditPanel (juce::Graphics& g, int width, int height) const
{
    const juce::Rectangle<float> panel (static_cast<float> (width - controlStripWidth) - creditPanelWidth - creditPanelMargin,
                                        static_cast<float> (height) - creditPanelHeight - creditPanelBottomMargin,
                                        creditPanelWidth, creditPanelHeight);

    g.setColour (juce::Colour (FixedColours::creditPanel));
    g.fillRoundedRectangle (panel, creditPanelCornerSize);

    g.setColour (juce::Colour (FixedColours::text));
    g.setFont (labelFont (juce::Font::plain));
    g.drawText (creditLine, panel.withTrimmedLeft (creditTextIndent).withWidth (creditPanelWidth - 2.0f * creditTextIndent),
                juce::Justification::centredLeft, false);
}

void TolvaringEditor::resized()
{
}

//==============================================================================
void TolvaringEditor::mouseDown (const juce::MouseEvent& e)
{
    clickAt (e.getEventRelativeTo (this).getPosition());
}

void TolvaringEditor::clickAt (juce::Point<int> position)
{
    const auto centres = controlCentresFor (getWidth(), getHeight());

    const auto isHit = [&] (int centreY) {
        const auto distance = std::hypot (static_cast<double> (centres.x - position.x),
                                          static_cast<double> (centreY - position.y));
        // Truncated to whole pixels on purpose: a click 12.9 pixels from the
        // centre still hits, so the disc reaches just short of hitRadius + 1.
        return static_cast<int> (distance) <= hitRadius;
    };

    // Tested from the top down, so where two controls' hit circles overlap the upper one wins.
    if (isHit (centres.modeButtonFor (ColourMode::warmBands)))
        setDisplayMode (ColourMode::warmBands);
    else if (isHit (centres.modeButtonFor (ColourMode::coolBands)))
        setDisplayMode (ColourMode::coolBands);
    else if (isHit (centres.modeButtonFor (ColourMode::levelAlone)))
        setDisplayMode (ColourMode::levelAlone);
    else if (isHit (centres.themeButton))
        setDarkTheme (! darkTheme);
    else if (isHit (centres.infoButton))
        setShowingCredits (! showCredits);
}

//==============================================================================
// Each setter repaints even when the value stays as it was, so that every click
// on a control repaints, one on the chosen mode's own button too.
void TolvaringEditor::setDisplayMode (ColourMode newMode)
{
    displayMode = newMode;
    repaint();
}

void TolvaringEditor::setDarkTheme (bool shouldBeDark)
{
    darkTheme = shouldBeDark;
    repaint();
}

void TolvaringEditor::setShowingCredits (bool shouldShowCredits)
{
    showCredits = shouldShowCredits;
    repaint();
}
