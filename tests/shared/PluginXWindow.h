#pragma once

#include <cstdint>

//==============================================================================
/**
    The plug-in's own X window, found inside the host's window, reached through
    the X server exactly as the plug-in's event loop and the screen see it:
    clicks are sent to it as X button events and its pixels are read back from
    the server.

    It opens a connection of its own, so it needs no help from either side's
    JUCE; X11's names stay inside its source file.
*/
class PluginXWindow
{
public:
    /** Looks for the plug-in's window, the deepest one inside the given
        top-level window of the host. */
    explicit PluginXWindow (std::uintptr_t hostWindow);
    ~PluginXWindow();

    bool isFound() const noexcept { return window != 0; }

    int getWidth() const;
    int getHeight() const;

    /** Presses and releases the left button at a point of the window. */
    void click (int x, int y);

    /** The colour the server shows at a point of the window, as 0xAARRGGBB. */
    std::uint32_t pixelAt (int x, int y) const;

private:
    void* display = nullptr;
    unsigned long window = 0;
};
