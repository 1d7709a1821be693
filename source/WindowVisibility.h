#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

//==============================================================================
/**
    Whether the display shows any pixel of a window, as the X server knows it:
    not while the window, or a window it lies in, is unmapped (hidden, minimised,
    on another desktop), nor while other windows cover it whole.

    The framework paints a window whether or not it can be seen, and asks the
    X server nothing about it; this watches the window through a connection of
    its own, which the server tells of each change, so nothing is polled. A
    window shown again is exposed, and the framework then paints it afresh.

    Where there is no X server, or nothing is watched, a window counts as seen.
*/
class WindowVisibility
{
public:
    /** onChange is called on the message thread whenever canBeSeen() changes. */
    explicit WindowVisibility (std::function<void()> onChange);
    ~WindowVisibility();

    /** Watches the window with this native handle (a component peer's), or none. */
    void watch (void* nativeWindow);

    bool canBeSeen() const noexcept;

private:
    class XConnection;

    std::function<void()> onChange;
    std::unique_ptr<XConnection> connection;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowVisibility)
};
