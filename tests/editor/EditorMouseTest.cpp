/*
 * Checks which control a click reaches and what the click then changes and repaints. Cases name a
 * window size, a position and the expected Hit; afterHit turns that Hit into the expected
 * DisplayState, which is compared with what stateOf reads from the editor. The recorder must be
 * reset after the setup and before the action under test, because the setters repaint as well. One
 * test pins down the centres of the controls, one the order in which overlapping controls win, and
 * the last two cover the setters and the credit panel.
 */
#include "EditorHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
    // Stands for the control a click should reach, not for a state. The buttons are listed in the
    // order in which they win where their hit circles overlap.
    enum class Hit
    {
        nothing,
        modeButton0,
        modeButton1,
        modeButton2,
        themeButton,
        infoButton
    };

    // The three settings a click can change, gathered into one value so that a single comparison
    // also catches a click that changes a setting it should leave alone.
    struct DisplayState
    {
        int displayMode;
        bool darkTheme, showCredits;

        bool operator== (const DisplayState& other) const
        {
            return displayMode == other.displayMode && darkTheme == other.darkTheme && showCredits == other.showCredits;
        }
    };

    // GoogleTest finds this operator through the type's namespace and uses it in failure messages,
    // for example "{ mode 2, light, credits }". Without it a failure would show only the raw bytes
    // of the struct.
    std::ostream& operator<< (std::ostream& os, const DisplayState& s)
    {
        return os << "{ mode " << s.displayMode << (s.darkTheme ? ", dark" : ", light")
                  << (s.showCredits ? ", credits }" : ", no credits }");
    }

    // The cast relies on the numbers of ColourMode: warmBands is 0, coolBands 1 and levelAlone 2,
    // as the steps of the setter test pair them.
    DisplayState stateOf (const TolvaringEditor& editor)
    {
        return { static_cast<int> (editor.getDisplayMode()), editor.isDarkTheme(), editor.isShowingCredits() };
    }

    // What a hit on each control does: a mode button selects its mode, the other
    // two buttons flip their setting, and a miss changes nothing.
    DisplayState afterHit (DisplayState s, Hit hit)
    {
        // The state came in by value, so the caller's start is untouched and can be used for both
        // the setup and the expectation. Every Hit has its own case and there is no default, so a
        // compiler that checks enum switches can point out a new one left out here.
        switch (hit)
        {
            case Hit::modeButton0: s.displayMode = 0; break;
            case Hit::modeButton1: s.displayMode = 1; break;
            case Hit::modeButton2: s.displayMode = 2; break;
            case Hit::themeButton: s.darkTheme = ! s.darkTheme; break;
            case Hit::infoButton: s.showCredits = ! s.showCredits; break;
            case Hit::nothing: break;
        }

        return s;
    }

    // One click in a window of the given size, with x and y in the editor's own coordinates. The
    // reason ends up in the trace of a failure, which is the quickest way back to the row in the
    // table.
    struct ClickCase
    {
        int width, height, x, y;
        Hit expected;
        std::string why;
    };

    // clang-format off: the columns line up so a case reads across.
    // Centres at 1280 x 200: x = 1255; y = 25, 57, 89 (mode buttons), 130 (theme), 182 (info).
    // At a height of 100 (x = 325): 12, 28, 44, 65, 82. At 120: 15, 34, 53, 78, 102.
    // At 123: 15, 35, 55, 79, 105. At 153: 19, 43, 67, 99, 135.
    const ClickCase clickCases[] {
        { 1280, 200, 1255, 25, Hit::modeButton0, "centre of mode button 0" },
        { 1280, 200, 1255, 37, Hit::modeButton0, "12 below mode button 0" },
        { 1280, 200, 1255, 38, Hit::nothing, "13 below mode button 0" },
        { 1280, 200, 1255, 13, Hit::modeButton0, "12 above mode button 0" },
        { 1280, 200, 1255, 12, Hit::nothing, "13 above mode button 0" },
        { 1280, 200, 1267, 25, Hit::modeButton0, "12 right of mode button 0" },
        { 1280, 200, 1268, 25, Hit::nothing, "13 right of mode button 0" },
        { 1280, 200, 1243, 25, Hit::modeButton0, "12 left of mode button 0" },
        { 1280, 200, 1242, 25, Hit::nothing, "13 left of mode button 0" },
        { 1280, 200, 1264, 34, Hit::modeButton0, "9, 9 away: 12.7 truncates to 12" },
        { 1280, 200, 1264, 35, Hit::nothing, "9, 10 away: 13.4" },
        { 1280, 200, 1260, 37, Hit::nothing, "5, 12 away: exactly 13" },
        { 1280, 200, 1255, 57, Hit::modeButton1, "centre of mode button 1" },
        { 1280, 200, 1255, 69, Hit::modeButton1, "12 below mode button 1" },
        { 1280, 200, 1255, 70, Hit::nothing, "13 below mode button 1" },
        { 1280, 200, 1255, 45, Hit::modeButton1, "12 above mode button 1" },
        { 1280, 200, 1255, 44, Hit::nothing, "13 above mode button 1" },
        { 1280, 200, 1255, 89, Hit::modeButton2, "centre of mode button 2" },
        { 1280, 200, 1255, 101, Hit::modeButton2, "12 below mode button 2" },
        { 1280, 200, 1255, 102, Hit::nothing, "13 below mode button 2" },
        { 1280, 200, 1255, 130, Hit::themeButton, "centre of the theme button" },
        { 1280, 200, 1255, 142, Hit::themeButton, "12 below the theme button" },
        { 1280, 200, 1255, 143, Hit::nothing, "13 below the theme button" },
        { 1280, 200, 1255, 118, Hit::themeButton, "12 above the theme button" },
        { 1280, 200, 1255, 117, Hit::nothing, "13 above the theme button" },
        { 1280, 200, 1255, 182, Hit::infoButton, "centre of the info button" },
        { 1280, 200, 1255, 194, Hit::infoButton, "12 below the info button" },
        { 1280, 200, 1255, 195, Hit::nothing, "13 below the info button" },
        { 1280, 200, 1255, 170, Hit::infoButton, "12 above the info button" },
        { 1280, 200, 1255, 169, Hit::nothing, "13 above the info button" },
        { 1280, 200, 1267, 182, Hit::infoButton, "12 right of the info button" },
        { 1280, 200, 1243, 182, Hit::infoButton, "12 left of the info button" },
        { 1280, 200, 1242, 182, Hit::nothing, "13 left of the info button" },
        { 1280, 200, 1240, 104, Hit::nothing, "on the divider" },
        { 1280, 200, 640, 100, Hit::nothing, "in the graph" },
        { 1280, 200, 1229, 25, Hit::nothing, "the graph's last column, level with mode button 0" },
        { 1280, 200, 50, 100, Hit::nothing, "on the logo" },
        { 1280, 200, 3, 3, Hit::nothing, "in the left panel's corner" },
        { 1280, 200, 1000, 175, Hit::nothing, "where the credit panel is shown" },

        { 350, 100, 325, 0, Hit::modeButton0, "12 above mode button 0, on the top edge" },
        { 350, 100, 325, 24, Hit::modeButton0, "mode button 0 wins though mode button 1 is closer" },
        { 350, 100, 325, 25, Hit::modeButton1, "13 from mode button 0, 3 from mode button 1" },
        { 350, 100, 325, 40, Hit::modeButton1, "mode button 1 wins though mode button 2 is closer" },
        { 350, 100, 325, 41, Hit::modeButton2, "13 from mode button 1" },
        { 350, 100, 325, 56, Hit::modeButton2, "mode button 2 wins though the theme button is closer" },
        { 350, 100, 325, 57, Hit::themeButton, "13 from mode button 2" },
        { 350, 100, 325, 77, Hit::themeButton, "the theme button wins though the info button is closer" },
        { 350, 100, 325, 78, Hit::infoButton, "13 from the theme button" },
        { 350, 100, 325, 94, Hit::infoButton, "12 below the info button" },
        { 350, 100, 325, 95, Hit::nothing, "13 below the info button" },
        { 350, 100, 200, 50, Hit::nothing, "in the graph" },

        { 1280, 120, 1255, 65, Hit::modeButton2, "12 below mode button 2, 13 above the theme button" },
        { 1280, 120, 1255, 66, Hit::themeButton, "13 below mode button 2" },
        { 1280, 120, 1255, 90, Hit::themeButton, "12 from the theme and the info button: the theme button wins" },
        { 1280, 120, 1255, 91, Hit::infoButton, "13 below the theme button" },

        { 1280, 123, 1255, 67, Hit::modeButton2, "12 from mode button 2 and the theme button: mode button 2 wins" },
        { 1280, 123, 1255, 68, Hit::themeButton, "13 below mode button 2" },
        { 1280, 123, 1255, 91, Hit::themeButton, "12 below the theme button" },
        { 1280, 123, 1255, 92, Hit::nothing, "13 from both the theme and the info button" },
        { 1280, 123, 1255, 93, Hit::infoButton, "12 above the info button" },

        { 1280, 153, 1255, 31, Hit::modeButton0, "12 from mode buttons 0 and 1: mode button 0 wins" },
        { 1280, 153, 1255, 32, Hit::modeButton1, "13 below mode button 0" },
        { 1280, 153, 1255, 55, Hit::modeButton1, "12 from mode buttons 1 and 2: mode button 1 wins" },
        { 1280, 153, 1255, 56, Hit::modeButton2, "13 below mode button 1" },
        { 1280, 153, 1260, 31, Hit::nothing, "5 to the side: 13 from both mode buttons" },
    };
    // clang-format on

    /** Clicks once from the opening state and once from one where every setting
        differs from it, so each hit has a setting it visibly changes. */
    void expectClick (const ClickCase& c)
    {
        // One start alone would miss hits that change nothing. Mode button 0 leaves the opening
        // state as it is but takes the other from mode 2 to 0; for mode button 2 it is the
        // reverse.
        const DisplayState opening { 0, true, false };
        const DisplayState changed { 2, false, true };

        for (const auto& start : { opening, changed })
        {
            SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height) + ", click at "
                          + juce::String (c.x) + ", " + juce::String (c.y) + ": " + c.why);

            // A new harness for each start, so neither a setting nor a repaint count carries over
            // from the click before.
            EditorHarness harness (c.width, c.height);
            harness.editor->setDisplayMode (static_cast<ColourMode> (start.displayMode));
            harness.editor->setDarkTheme (start.darkTheme);
            harness.editor->setShowingCredits (start.showCredits);
            // A failed assertion leaves only this function, so the calling test still goes on to
            // its next case. Were the setup wrong, the comparison after the click would say
            // nothing about the click.
            ASSERT_EQ (stateOf (*harness.editor), start);
            // Drops the repaints caused by sizing the editor and by the three setters above, so
            // that the counts below belong to the click alone.
            harness.repaints.reset();

            harness.click (c.x, c.y);

            EXPECT_EQ (stateOf (*harness.editor), afterHit (start, c.expected));
            // The repaint follows the hit, not the change: mode button 0 clicked in mode 0 still
            // repaints the whole editor once, while a miss must not repaint at all.
            EXPECT_EQ (harness.repaints.getNumWholeRepaints(), c.expected == Hit::nothing ? 0 : 1);
            EXPECT_EQ (harness.repaints.getNumPartialRepaints(), 0);
        }
    }
}

TEST (EditorMouseTest, ControlsFollowWindowSize)
{
    // A window size, the x that all five controls share, and the y of each control's centre.
    struct Case
    {
        int width, height, x, mode0, mode1, mode2, theme, info;
    };

    // In each row x is the width less 25 and the info button's y is the height less 18: 1280 - 25
    // = 1255 and 200 - 18 = 182. The three mode buttons are evenly spaced, 32 rows apart at a
    // height of 200 and 16 at 100. The heights 120, 123 and 153 return in the click table, where
    // their centres make neighbouring circles meet.
    const Case cases[] {
        { 1280, 200, 1255, 25, 57, 89, 130, 182 },
        { 350, 100, 325, 12, 28, 44, 65, 82 },
        { 1280, 120, 1255, 15, 34, 53, 78, 102 },
        { 1280, 123, 1255, 15, 35, 55, 79, 105 },
        { 1280, 153, 1255, 19, 43, 67, 99, 135 },
        { 4096, 800, 4071, 100, 230, 360, 520, 782 },
    };

    // Twelve pixels to either side of a centre, a control's hit circle reaches four
    // rows up and down (12.6 truncates to 12) and not five (exactly 13): clicks at
    // those eight places pin the centre down to the pixel, and reach no neighbour,
    // which is 16 rows away or more.
    for (const auto& c : cases)
    {
        const std::pair<int, Hit> controls[] { { c.mode0, Hit::modeButton0 }, { c.mode1, Hit::modeButton1 }, { c.mode2, Hit::modeButton2 }, { c.theme, Hit::themeButton }, { c.info, Hit::infoButton } };

        for (const auto& [y, control] : controls)
        {
            // Both sides are needed to fix x. Were the centre one pixel further right, the click
            // on the left would be 13 columns away and miss, while the one on the right would
            // still hit.
            for (const auto side : { -12, 12 })
            {
                // These four fix y in the same way. Were the centre one row lower, the click 4
                // above would be 5 rows and 12 columns away, exactly 13, and would miss. With six
                // sizes, five controls, eight places and two starts, the test makes 480 clicks.
                expectClick ({ c.width, c.height, c.x + side, y - 4, control, "4 above, 12 to the side" });
                expectClick ({ c.width, c.height, c.x + side, y + 4, control, "4 below, 12 to the side" });
                expectClick ({ c.width, c.height, c.x + side, y - 5, Hit::nothing, "5 above, 12 to the side" });
                expectClick ({ c.width, c.height, c.x + side, y + 5, Hit::nothing, "5 below, 12 to the side" });
            }
        }
    }
}

TEST (EditorMouseTest, ClickWithinTwelvePixelsOfControlHitsFirstSuchControl)
{
    // The rows at small heights settle the order of the hit test. At 350 x 100 a click at y = 24
    // is 12 from mode button 0 and only 4 from mode button 1, yet button 0 must win; a search for
    // the nearest control would fail there.
    for (const auto& c : clickCases)
        expectClick (c);
}

TEST (EditorMouseTest, DisplayStateSettersRepaintEvenWithoutChange)
{
    // The setters that the controls' clicks go through: each takes effect and
    // repaints the whole window, as a click on the chosen mode's own button does.
    struct Step
    {
        const char* what;
        std::function<void (TolvaringEditor&)> apply;
        DisplayState after;
    };

    // The steps build on each other, starting from mode 0, dark, without credits. Each expected
    // state therefore holds the results of all steps before it: "mode 1" still expects the light
    // theme and the credits. A step added or moved changes what the later ones must expect.
    const Step steps[] {
        { "mode 2", [] (TolvaringEditor& e) { e.setDisplayMode (ColourMode::levelAlone); }, { 2, true, false } },
        { "mode 2 again", [] (TolvaringEditor& e) { e.setDisplayMode (ColourMode::levelAlone); }, { 2, true, false } },
        { "light theme", [] (TolvaringEditor& e) { e.setDarkTheme (false); }, { 2, false, false } },
        { "light theme again", [] (TolvaringEditor& e) { e.setDarkTheme (false); }, { 2, false, false } },
        { "credits", [] (TolvaringEditor& e) { e.setShowingCredits (true); }, { 2, false, true } },
        { "mode 1", [] (TolvaringEditor& e) { e.setDisplayMode (ColourMode::coolBands); }, { 1, false, true } },
        { "dark theme", [] (TolvaringEditor& e) { e.setDarkTheme (true); }, { 1, true, true } },
        { "no credits", [] (TolvaringEditor& e) { e.setShowingCredits (false); }, { 1, true, false } },
        { "no credits again", [] (TolvaringEditor& e) { e.setShowingCredits (false); }, { 1, true, false } },
        { "mode 0", [] (TolvaringEditor& e) { e.setDisplayMode (ColourMode::warmBands); }, { 0, true, false } },
    };

    // One editor serves all steps, so that "again" really repeats a setting already made.
    EditorHarness harness;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        // Reset for each step, since a total over all ten could hide a setter that repaints twice
        // behind one that does not repaint.
        harness.repaints.reset();
        step.apply (*harness.editor);
        EXPECT_EQ (stateOf (*harness.editor), step.after);
        EXPECT_EQ (harness.repaints.getNumWholeRepaints(), 1);
        EXPECT_EQ (harness.repaints.getNumPartialRepaints(), 0);
    }
}

TEST (EditorMouseTest, OnlyInfoButtonHidesCreditPanel)
{
    EditorHarness harness;
    harness.editor->setShowingCredits (true);
    // Showing the panel has already caused a repaint, which must not count against the clicks that
    // follow.
    harness.repaints.reset();

    // Inside the panel (x = 959 to 1224, y = 156 to 192), on its text and its edges.
    for (const auto& p : { juce::Point<int> (960, 157), juce::Point<int> (1000, 174), juce::Point<int> (1223, 191) })
    {
        // The first and last points lie one pixel inside opposite corners of the panel. The panel
        // is clear of the info button, whose hit circle starts at x = 1255 - 12 = 1243, so none of
        // these clicks may close it.
        harness.click (p.x, p.y);
        EXPECT_TRUE (harness.editor->isShowingCredits()) << "click at " << p.toString();
    }

    // Covers the three clicks together and has to come before the next one, which does repaint.
    EXPECT_EQ (harness.repaints.getNumWholeRepaints(), 0);

    // The centre of the info button at the harness's default size of 1280 x 200.
    harness.click (1255, 182);
    EXPECT_FALSE (harness.editor->isShowingCredits());
    // The count was still zero after the clicks on the panel, so this one repaint comes from the
    // info button.
    EXPECT_EQ (harness.repaints.getNumWholeRepaints(), 1);
}
