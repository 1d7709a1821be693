/*
 * Finds the deepest window inside a host's window over an X connection of its own, then measures
 * it, clicks it and reads its pixels. The constructor sets the connection and the window id that
 * the other methods share, so callers check isFound() before using them. A click returns before
 * the plug-in has handled it, so its effect has to be polled for, for example with pixelAt().
 */
#include "PluginXWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
    constexpr std::uint32_t opaque = 0xFF000000;

    Display* asDisplay (void* display) { return static_cast<Display*> (display); }

    /** The deepest window below the given one, following the first child at each level. */
    Window deepestChildOf (Display* display, Window parent)
    {
        Window root = 0, parentOfParent = 0;
        Window* children = nullptr;
        unsigned int numChildren = 0;

        if (XQueryTree (display, parent, &root, &parentOfParent, &children, &numChildren) == 0)
            return parent;

        // Copied out before XFree releases the list. X lists children from the bottom of the stack
        // up, so this is the lowest one.
        const auto first = numChildren > 0 ? children[0] : Window { 0 };

        if (children != nullptr)
            XFree (children);

        return first != 0 ? deepestChildOf (display, first) : parent;
    }

    XWindowAttributes attributesOf (Display* display, Window window)
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, window, &attributes);
        return attributes;
    }
}

//==============================================================================
PluginXWindow::PluginXWindow (std::uintptr_t hostWindow)
    : display (XOpenDisplay (nullptr))
{
    if (display == nullptr || hostWindow == 0)
        return;

    const auto found = deepestChildOf (asDisplay (display), static_cast<Window> (hostWindow));

    // Getting the host's own window back means it has no child or the query failed; window then
    // stays 0 and isFound() is false.
    if (found != static_cast<Window> (hostWindow))
        window = found;
}

PluginXWindow::~PluginXWindow()
{
    if (display != nullptr)
        XCloseDisplay (asDisplay (display));
}

int PluginXWindow::getWidth() const { return attributesOf (asDisplay (display), window).width; }
int PluginXWindow::getHeight() const { return attributesOf (asDisplay (display), window).height; }

void PluginXWindow::click (int x, int y)
{
    auto* d = asDisplay (display);

    int rootX = 0, rootY = 0;
    Window child = 0;
    // XSendEvent does not fill in root coordinates: with the window's corner at (30, 30), a click
    // at (5, 5) needs (35, 35).
    XTranslateCoordinates (d, window, DefaultRootWindow (d), x, y, &rootX, &rootY, &child);

    XEvent event {};
    event.xbutton.type = ButtonPress;
    event.xbutton.display = d;
    event.xbutton.window = window;
    event.xbutton.root = DefaultRootWindow (d);
    event.xbutton.time = CurrentTime;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.x_root = rootX;
    event.xbutton.y_root = rootY;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    XSendEvent (d, window, True, ButtonPressMask, &event);

    event.xbutton.type = ButtonRelease;
    // X reports the buttons held just before an event, so the release carries button 1 and the
    // press carries none.
    event.xbutton.state = Button1Mask;
    XSendEvent (d, window, True, ButtonReleaseMask, &event);

    XFlush (d);
}

std::uint32_t PluginXWindow::pixelAt (int x, int y) const
{
    auto* d = asDisplay (display);

    // Reading an unmapped window is an X error, which would end the program.
    if (attributesOf (d, window).map_state != IsViewable)
        return 0;

    auto* image = XGetImage (d, window, x, y, 1, 1, AllPlanes, ZPixmap);

    if (image == nullptr)
        return 0;

    const auto pixel = static_cast<std::uint32_t> (XGetPixel (image, 0, 0));
    XDestroyImage (image);
    // The top byte is replaced, so 0x00123456 gives 0xFF123456, and a result of 0 can only mean
    // that nothing was read.
    return opaque | (pixel & 0x00FFFFFF);
}
