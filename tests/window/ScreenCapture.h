#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/**
    A screenshot of the whole X screen, taken with xwd as a user's own tool
    would take it, so the picture shows what the X server really displays.
*/
class ScreenCapture
{
public:
    /** Runs `xwd -root` on the current display; a null image when that fails. */
    static juce::Image takeOfRootWindow();

    /** Reads an X window dump in the ZPixmap format of a true-colour screen;
        a null image for anything else. */
    static juce::Image fromXwd (const juce::MemoryBlock&);

private:
    ScreenCapture() = delete;
};
