/*
 * Starts the application as a child process and works its window from outside, through a separate
 * connection to the X server. The constructor spawns the process, waitForWindow polls until a
 * painted window is there, and the calls that use the window look it up afresh first, since its X
 * id can change. The process id is shared state: it is positive while there is a child to signal
 * or collect, and becomes -1 when spawning fails or quit has collected the child. The destructor
 * kills whatever is still running and removes the error file.
 */
#include "AppUnderTest.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace
{
    constexpr auto windowTimeout = std::chrono::seconds (15);
    constexpr auto quitTimeout = std::chrono::seconds (15);
    // At this pace a wait of 15 seconds makes at most about 300 attempts.
    constexpr auto pollPeriod = std::chrono::milliseconds (50);

    // The class keeps its connection as a void pointer, so Xlib's types and macros do not reach
    // the code that includes its header.
    Display* asDisplay (void* display) { return static_cast<Display*> (display); }

    /** The process a window says it belongs to, as freedesktop's window
        managers read it; 0 when it does not say. */
    pid_t processOfWindow (Display* display, Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long numItems = 0, bytesLeft = 0;
        unsigned char* data = nullptr;
        pid_t result = 0;
        // True asks for the atom only if it already exists. When it does not, no window can carry
        // the property.
        const auto property = XInternAtom (display, "_NET_WM_PID", True);

        if (property == None)
            return result;

        if (XGetWindowProperty (display, window, property, 0, 1, False, XA_CARDINAL,
                                &type, &format, &numItems, &bytesLeft, &data)
                == Success
            && data != nullptr)
        {
            // Xlib hands over 32-bit items as unsigned longs, 8 bytes each on 64-bit Linux, so the
            // value has to be read as one and then narrowed.
            if (type == XA_CARDINAL && format == 32 && numItems == 1)
                result = static_cast<pid_t> (*reinterpret_cast<const unsigned long*> (data));

            // Xlib allocated the data, which has to be freed even when its type was not the
            // expected one.
            XFree (data);
        }

        return result;
    }

    /** A mapped top-level window named Tolvaring, of the given process when
        the window names its process. */
    Window findTolvaringWindow (Display* display, pid_t pid)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int numChildren = 0;
        Window found = 0;

        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &numChildren) == 0)
            return 0;

        // The server lists windows from the bottom of the stack to the top, so among several
        // matches the lowest one wins.
        for (unsigned int i = 0; i < numChildren && found == 0; ++i)
        {
            XTextProperty name {};
            XWindowAttributes attributes {};

            // JUCE names its windows in UTF-8, which XFetchName does not read.
            if (XGetWMName (display, children[i], &name) != 0 && name.value != nullptr)
            {
                // The length is taken from the property, not from a terminator.
                const std::string text (reinterpret_cast<const char*> (name.value), name.nitems);

                const auto process = processOfWindow (display, children[i]);

                // A window that names another process is passed over, which keeps parallel runs
                // apart. IsViewable also demands that the window's ancestors are mapped.
                if (text == "Tolvaring" && (process == 0 || process == pid)
                    && XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                    found = children[i];

                XFree (name.value);
            }
        }

        if (children != nullptr)
            XFree (children);

        return found;
    }
}

//==============================================================================
std::string AppUnderTest::programPath = TOLVARING_APP_PATH;

// The argument list is the launcher with its arguments, then the program, then the program's
// arguments. With the launcher { "pw-jack" } the process spawned is pw-jack, and pid stays right
// only because the launcher turns into the program instead of starting it as a child.
AppUnderTest::AppUnderTest (const juce::File& configFolder, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& launcher)
    : errorFile (configFolder.getSiblingFile (configFolder.getFileName() + "-stderr.txt"))
{
    // Has to come before the spawn, which passes on this process's environment. It stays set here
    // until the next instance replaces it.
    setenv ("XDG_CONFIG_HOME", configFolder.getFullPathName().toRawUTF8(), 1);

    // Holds pointers into the strings of the parameters and programPath, which have to stay
    // unchanged until the spawn.
    std::vector<const char*> argv;

    for (const auto& argument : launcher)
        argv.push_back (argument.c_str());

    argv.push_back (programPath.c_str());

    for (const auto& argument : arguments)
        argv.push_back (argument.c_str());

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    // The p variant searches PATH, so a launcher can be given by its bare name. Failure is
    // reported by a nonzero result and leaves pid unspecified, hence the reset.
    if (posix_spawnp (&pid, argv.front(), &actions, nullptr, const_cast<char**> (argv.data()), environ) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);

    // A window listed by the server may be gone by the time it is looked at
    // (another run's, closing): that is no error of the test's.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    // Null means the display named by DISPLAY. If it cannot be opened, waitForWindow gives up at
    // once.
    display = XOpenDisplay (nullptr);
}

AppUnderTest::~AppUnderTest()
{
    if (pid > 0)
    {
        // SIGKILL cannot be ignored, so the wait that follows ends, and collecting the child
        // leaves no zombie behind.
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }

    if (display != nullptr)
        XCloseDisplay (asDisplay (display));

    errorFile.deleteFile();
}

bool AppUnderTest::waitForWindow()
{
    const auto deadline = std::chrono::steady_clock::now() + windowTimeout;

    while (display != nullptr && std::chrono::steady_clock::now() < deadline)
    {
        // Looked up in each round, because the window may not exist yet or may have been replaced
        // since the last one.
        window = findTolvaringWindow (asDisplay (display), pid);

        if (window != 0 && middleIsPainted())
            return true;

        std::this_thread::sleep_for (pollPeriod);
    }

    return false;
}

bool AppUnderTest::middleIsPainted()
{
    // A window is mapped before its first paint reaches the server, which
    // shows it black until then; the editor's middle is never black.
    auto* d = asDisplay (display);
    XWindowAttributes attributes {};

    if (XGetWindowAttributes (d, window, &attributes) == 0)
        return false;

    // Fetches a single pixel: for a window of 800 by 600, the one at (400, 300).
    auto* xImage = XGetImage (d, window, attributes.width / 2, attributes.height / 2, 1, 1, AllPlanes, ZPixmap);

    if (xImage == nullptr)
        return false;

    const auto painted = XGetPixel (xImage, 0, 0) != 0;
    XDestroyImage (xImage);
    return painted;
}

// Gives a null image when there is no window or the server refuses the picture.
juce::Image AppUnderTest::capture()
{
    findWindowAgain();
    XWindowAttributes attributes {};

    if (window == 0 || XGetWindowAttributes (asDisplay (display), window, &attributes) == 0)
        return {};

    auto* xImage = XGetImage (asDisplay (display), window, 0, 0, static_cast<unsigned int> (attributes.width),
                              static_cast<unsigned int> (attributes.height), AllPlanes, ZPixmap);

    if (xImage == nullptr)
        return {};

    juce::Image image (juce::Image::ARGB, attributes.width, attributes.height, false);

    // The pixel is taken as 0x00RRGGBB and made opaque, so 0x00336699 becomes the colour
    // 0xFF336699.
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
            image.setPixelAt (x, y, juce::Colour (static_cast<juce::uint32> (0xFF000000 | XGetPixel (xImage, x, y))));

    XDestroyImage (xImage);
    return image;
}

juce::Rectangle<int> AppUnderTest::getWindowBounds()
{
    findWindowAgain();
    auto* d = asDisplay (display);
    XWindowAttributes attributes {};
    int x = 0, y = 0;
    Window child = 0;

    // A window's own attributes give its position relative to its parent, so its corner (0, 0) is
    // translated to the root window instead.
    if (window == 0 || XGetWindowAttributes (d, window, &attributes) == 0
        || XTranslateCoordinates (d, window, DefaultRootWindow (d), 0, 0, &x, &y, &child) == 0)
        return {};

    return { x, y, attributes.width, attributes.height };
}

juce::Rectangle<int> AppUnderTest::getScreenBounds()
{
    auto* d = asDisplay (display);
    XWindowAttributes attributes {};

    if (d == nullptr || XGetWindowAttributes (d, DefaultRootWindow (d), &attributes) == 0)
        return {};

    return { 0, 0, attributes.width, attributes.height };
}

void AppUnderTest::move (int x, int y)
{
    findWindowAgain();
    XMoveWindow (asDisplay (display), window, x, y);
    // Returns once the server has handled the request. The application may still have to react to
    // it, so callers that need the new layout have to wait for it.
    XSync (asDisplay (display), False);
}

void AppUnderTest::resize (int width, int height)
{
    findWindowAgain();
    XResizeWindow (asDisplay (display), window, static_cast<unsigned int> (width), static_cast<unsigned int> (height));
    XSync (asDisplay (display), False);
}

// Sends the events straight to the window without moving the real pointer. The point is relative
// to the window's top left corner.
void AppUnderTest::click (juce::Point<int> point)
{
    findWindowAgain();
    auto* d = asDisplay (display);
    XEvent event {};
    event.xbutton.display = d;
    event.xbutton.window = window;
    event.xbutton.root = DefaultRootWindow (d);
    event.xbutton.x = point.x;
    event.xbutton.y = point.y;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;

    event.type = ButtonPress;
    XSendEvent (d, window, True, ButtonPressMask, &event);
    event.type = ButtonRelease;
    // An event's state describes the buttons just before it: none for the press, the left one held
    // for the release.
    event.xbutton.state = Button1Mask;
    XSendEvent (d, window, True, ButtonReleaseMask, &event);
    XSync (d, False);
}

// Keeps the previous id when the search finds nothing. It needs an open display.
void AppUnderTest::findWindowAgain()
{
    // The framework may replace the X window behind a component (JUCE 8 was
    // seen to, soon after showing it), so the one found first may be gone.
    if (const auto current = findTolvaringWindow (asDisplay (display), pid); current != 0)
        window = current;
}

int AppUnderTest::quit()
{
    if (pid <= 0)
        return -1;

    kill (pid, SIGTERM);
    // Measured on the steady clock, so a change of the system time neither shortens nor stretches
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + quitTimeout;

    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;

        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            // The child has been collected and its id may be reused, so clearing it keeps the
            // destructor from signalling a stranger.
            pid = -1;
            // A death by signal is reported as shells do: SIGTERM, number 15, gives 143.
            return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        }

        std::this_thread::sleep_for (pollPeriod);
    }

    // The id is kept after a timeout, so the destructor still kills the process.
    return -1;
}

bool AppUnderTest::isAlive()
{
    // With WNOHANG, waitpid returns 0 as long as the child has not ended.
    return pid > 0 && waitpid (pid, nullptr, WNOHANG) == 0;
}
