#include "ServerWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>

namespace
{
    // Where JACK 2 makes each server's socket, "jack_<server>_<uid>_0", and
    // where the kernel makes a sound card's devices.
    constexpr auto jackSocketFolder = "/dev/shm";
    constexpr auto alsaDeviceFolder = "/dev/snd", alsaDevicePrefix = "pcmC";

    // PipeWire's socket in the runtime folder, unless PIPEWIRE_REMOTE names another.
    constexpr auto defaultPipeWireSocket = "pipewire-0";

    // The server JACK's clients reach unless JACK_DEFAULT_SERVER names another.
    constexpr auto defaultJackServer = "default";

    const char* environmentOr (const char* name, const char* fallback)
    {
        const auto* value = std::getenv (name);
        return value != nullptr && *value != 0 ? value : fallback;
    }
}

ServerWatch::ServerWatch (std::function<void (Server)> onAppeared)
    : appeared (std::move (onAppeared)),
      jackSocket (juce::String ("jack_") + environmentOr ("JACK_DEFAULT_SERVER", defaultJackServer) + "_" + juce::String (getuid()) + "_0"),
      pipeWireSocket (environmentOr ("PIPEWIRE_REMOTE", defaultPipeWireSocket))
{
    notifier = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);

    if (notifier < 0)
        return;

    // A folder that is not there (no runtime folder, no sound cards yet) is
    // not watched; the rest still are.
    jackFolder = inotify_add_watch (notifier, jackSocketFolder, IN_CREATE);
    alsaFolder = inotify_add_watch (notifier, alsaDeviceFolder, IN_CREATE);

    if (const auto* runtimeFolder = std::getenv ("XDG_RUNTIME_DIR"); runtimeFolder != nullptr && *runtimeFolder != 0)
        pipeWireFolder = inotify_add_watch (notifier, runtimeFolder, IN_CREATE);

    juce::LinuxEventLoop::registerFdCallback (notifier, [this] (int) { readEvents(); });
}

ServerWatch::~ServerWatch()
{
    if (notifier < 0)
        return;

    juce::LinuxEventLoop::unregisterFdCallback (notifier);
    ::close (notifier);
}

bool ServerWatch::jackSocketIsThere() const
{
    return juce::File (jackSocketFolder).getChildFile (jackSocket).exists();
}

void ServerWatch::readEvents()
{
    alignas (inotify_event) char events[4096];
    bool jack = false, pipeWire = false, alsa = false;

    for (ssize_t length; (length = read (notifier, events, sizeof (events))) > 0;)
    {
        for (auto* place = events; place < events + length;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (place);
            const juce::String name (event->len > 0 ? event->name : "");

            jack = jack || (event->wd == jackFolder && name == jackSocket);
            pipeWire = pipeWire || (event->wd == pipeWireFolder && name == pipeWireSocket);
            alsa = alsa || (event->wd == alsaFolder && name.startsWith (alsaDevicePrefix));

            place += sizeof (inotify_event) + event->len;
        }
    }

    // Each at most once for a batch of events.
    if (pipeWire)
        appeared (Server::pipeWire);

    if (jack)
        appeared (Server::jack);

    if (alsa)
        appeared (Server::alsa);
}
