// The X server's own types, through the framework's loaded X library, as its
// other modules reach them: the plug-in links no X library of its own. The
// framework reads this only where there is X.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <juce_gui_basics/juce_gui_basics.h>

#include "WindowVisibility.h"

#if JUCE_LINUX || JUCE_BSD

//==============================================================================
class WindowVisibility::XConnection
{
public:
    XConnection (::Window windowToWatch, std::function<void()> onStateChange)
        : window (windowToWatch),
          onChange (std::move (onStateChange))
    {
        auto* x = juce::X11Symbols::getInstance();
        display = x->xOpenDisplay (nullptr);

        if (display == nullptr)
            return;

        selectEvents();
        viewable = isViewableNow();

        fd = x->xConnectionNumber (display);
        juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { readEvents(); });

        // What the set-up's round trips queued, the descriptor no longer signals.
        readEvents();
    }

    ~XConnection()
    {
        if (display == nullptr)
            return;

        juce::LinuxEventLoop::unregisterFdCallback (fd);
        juce::X11Symbols::getInstance()->xCloseDisplay (display);
    }

    bool canBeSeen() const noexcept { return display == nullptr || (viewable && ! covered); }

private:
    /** The window's own changes and its visibility, and whether any window around
        it is unmapped: another client's selection on the same windows, which the
        server allows for these events. */
    void selectEvents()
    {
        auto* x = juce::X11Symbols::getInstance();
        x->xSelectInput (display, window, StructureNotifyMask | VisibilityChangeMask);

        for (auto current = window;;)
        {
            ::Window root = 0, parent = 0;
            ::Window* children = nullptr;
            unsigned int numChildren = 0;

            if (x->xQueryTree (display, current, &root, &parent, &children, &numChildren) == 0)
                break;

            if (children != nullptr)
                x->xFree (children);

            if (parent == 0 || parent == root)
                break;

            x->xSelectInput (display, parent, StructureNotifyMask);
            current = parent;
        }

        x->xSync (display, False);
    }

    bool isViewableNow() const
    {
        XWindowAttributes attributes {};

        if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
            return true;

        return attributes.map_state == IsViewable;
    }

    void readEvents()
    {
        auto* x = juce::X11Symbols::getInstance();
        const auto wasSeen = canBeSeen();
        auto mapsChanged = false;

        for (;;)
        {
            while (x->xPending (display) > 0)
            {
                XEvent event {};
                x->xNextEvent (display, &event);

                switch (event.type)
                {
                    case VisibilityNotify:
                        // Sent only while the window is viewable.
                        viewable = true;
                        covered = event.xvisibility.state == VisibilityFullyObscured;
                        break;

                    case UnmapNotify:
                        viewable = false;
                        break;

                    case MapNotify:
                        mapsChanged = true;
                        break;

                    case ReparentNotify:
                        // A window manager framing the window: the windows around it are new.
                        if (event.xreparent.window == window)
                            selectEvents();

                        mapsChanged = true;
                        break;

                    default:
                        break;
                }
            }

            if (! mapsChanged)
                break;

            // One window mapped again says nothing of the others around it: ask.
            // The question's round trip can queue events that came meanwhile, which
            // the connection's descriptor no longer signals: the next pass reads them.
            mapsChanged = false;
            viewable = isViewableNow();
        }

        if (canBeSeen() != wasSeen && onChange != nullptr)
            onChange();
    }

    ::Display* display = nullptr;
    const ::Window window;
    std::function<void()> onChange;
    int fd = -1;
    bool viewable = true, covered = false;

    JUCE_DECLARE_NON_COPYABLE (XConnection)
};

#else

class WindowVisibility::XConnection
{
public:
    XConnection (std::uintptr_t, std::function<void()>) {}
    bool canBeSeen() const noexcept { return true; }
};

#endif

//==============================================================================
WindowVisibility::WindowVisibility (std::function<void()> onStateChange)
    : onChange (std::move (onStateChange))
{
}

WindowVisibility::~WindowVisibility() = default;

void WindowVisibility::watch (void* nativeWindow)
{
    connection.reset();

    if (nativeWindow != nullptr)
        connection = std::make_unique<XConnection> (reinterpret_cast<std::uintptr_t> (nativeWindow), onChange);
}

bool WindowVisibility::canBeSeen() const noexcept
{
    return connection == nullptr || connection->canBeSeen();
}
