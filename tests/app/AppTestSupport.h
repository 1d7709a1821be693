#pragma once

#include "AppUnderTest.h"
#include "ExpectedColours.h"
#include "ExpectedSizes.h"

#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <string>
#include <thread>

// What the application's tests share: waiting, the editor's part of the
// window's picture, and folders of their own.
namespace appTestSupport
{
    // The application's status line above the editor.
    constexpr int statusBarHeight = 28;

    constexpr int meteringDeadlineMs = 10000;

    /** A span well beyond the time the application takes to act on a
        server's news (a few milliseconds, and a few retries a quarter of a
        second apart while a new server starts): a change it makes of its own
        accord (saying more, showing something else) comes within it. For
        proving that nothing happens, never for waiting until something does. */
    constexpr int quietSpanMs = 2000;

    inline void waitMs (int milliseconds)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
    }

    /** Whether a condition, looked at every 250 ms, holds before the deadline:
        a loaded machine, or a sanitized build, takes longer to get there. */
    template <typename Condition>
    bool becomesTrueWithin (int milliseconds, Condition&& condition)
    {
        for (auto waited = 0; ! condition(); waited += 250)
        {
            if (waited >= milliseconds)
                return false;

            waitMs (250);
        }

        return true;
    }

    //==============================================================================
    /** The editor's part of the window's picture, in the editor's own coordinates. */
    struct EditorPicture
    {
        explicit EditorPicture (juce::Image windowPicture)
            : image (std::move (windowPicture)), width (image.getWidth()), height (image.getHeight() - statusBarHeight)
        {
        }

        juce::uint32 at (int x, int y) const { return image.getPixelAt (x, y + statusBarHeight).getARGB(); }

        int newestColumn() const { return width - expectedSizes::controlStripWidth - 1; }

        /** The rows a graph column covers, from its first to its last pixel
            that is not the dark theme's background. */
        juce::Range<int> columnExtent (int x) const
        {
            auto top = 0, bottom = height;

            while (top < height && at (x, top) == expectedColours::darkGraphBackground)
                ++top;

            while (bottom > top && at (x, bottom - 1) == expectedColours::darkGraphBackground)
                --bottom;

            return { top, bottom };
        }

        /** True when each of the newest columns shows something. */
        bool showsNewestColumns (int count) const
        {
            for (auto x = newestColumn() - count + 1; x <= newestColumn(); ++x)
                if (columnExtent (x).isEmpty())
                    return false;

            return true;
        }

        /** How many of the newest columns show a band's colour in mode 0 where
            that band sits: the low band at a column's foot, the high band at
            its top. */
        int countNewestInBand (int count, int band) const
        {
            auto found = 0;

            for (auto x = newestColumn() - count + 1; x <= newestColumn(); ++x)
            {
                const auto extent = columnExtent (x);

                if (extent.isEmpty())
                    continue;

                const auto row = band == 0 ? extent.getEnd() - 1 - extent.getLength() / 4 : extent.getStart() + extent.getLength() / 4;

                if (at (x, row) == expectedColours::bands[0][band])
                    ++found;
            }

            return found;
        }

        juce::Image image;
        int width, height;
    };

    /** The editor's picture once the condition holds of it, or the last one
        taken at the deadline, for the checks after it to say what is wrong. */
    template <typename Condition>
    EditorPicture pictureOnceItShows (AppUnderTest& app, Condition&& condition)
    {
        EditorPicture picture (app.capture());
        becomesTrueWithin (meteringDeadlineMs, [&] { return condition (picture = EditorPicture (app.capture())); });
        return picture;
    }

    //==============================================================================
    /** A folder of the test's own for the application's settings. */
    struct ConfigFolder
    {
        ConfigFolder() { folder.createDirectory(); }
        ~ConfigFolder() { folder.deleteRecursively(); }

        juce::File settingsFile() const { return folder.getChildFile ("tolvaring").getChildFile ("tolvaring.settings"); }

        juce::File folder = juce::File::createTempFile ("tolvaring-app-test");

        /** Settings that open the window at the given size. */
        void saveSize (int width, int height) const
        {
            settingsFile().getParentDirectory().createDirectory();
            settingsFile().replaceWithText (R"(<TOLVARING_SETTINGS version="1"><VALUE name="width" val=")" + juce::String (width)
                                            + R"("/><VALUE name="height" val=")" + juce::String (height) + R"("/></TOLVARING_SETTINGS>)");
        }
    };

    //==============================================================================
    /** Two windows side by side on the tests' 1600x400 screen, as the X server
        shows only the part of a window that no other covers. A window opens
        centred, and a taller one would cover a corner of the first, moved to the
        top left, until the test moves it aside: at the editor's smallest height
        the two never meet. */
    namespace sideBySide
    {
        constexpr int width = 700, height = expectedSizes::minimumHeight;
        constexpr int secondX = 800;
    }
}
