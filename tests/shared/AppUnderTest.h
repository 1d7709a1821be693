#pragma once

#include <juce_graphics/juce_graphics.h>

#include <sys/types.h>

#include <string>
#include <vector>

//==============================================================================
/**
    The built tolvaring application, started by the test with its settings in
    a folder of the test's own and its standard error kept in a file, and its
    window reached through the X server as a user's tools reach it: the one
    its own process shows, when several run.
*/
class AppUnderTest
{
public:
    /** Starts it with the given arguments; through the given program and its
        arguments when there are any (setpriv, pw-jack), which then becomes it. */
    AppUnderTest (const juce::File& configFolder, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& launcher = {});
    ~AppUnderTest();

    bool isRunning() const noexcept { return pid > 0; }
    pid_t getProcessId() const noexcept { return pid; }

    /** Waits for the window to be shown and its first paint to reach the
        server; false when it is not within seconds. */
    bool waitForWindow();

    /** The window's picture as the X server holds it. */
    juce::Image capture();

    /** Where the window is on the screen, and its size. */
    juce::Rectangle<int> getWindowBounds();

    /** The whole screen the window is shown on. */
    juce::Rectangle<int> getScreenBounds();

    /** Moves the window as a window manager would. */
    void move (int x, int y);

    /** Resizes the window as a window manager would. */
    void resize (int width, int height);

    /** Presses and releases the left button at a point of the window. */
    void click (juce::Point<int>);

    /** Asks it to quit as a desktop's session does (SIGTERM) and waits: its
        exit status, or -1 when it did not end by itself within seconds. */
    int quit();

    /** Whether the process is still there (not ended or crashed). */
    bool isAlive();

    juce::String getStandardError() const { return errorFile.loadFileAsString(); }

    /** The program started: the tolvaring built with the tests, unless a
        benchmark measures another build of it. */
    static std::string programPath;

private:
    void findWindowAgain();
    bool middleIsPainted();

    pid_t pid = -1;
    juce::File errorFile;
    void* display = nullptr;
    unsigned long window = 0;
};
