/*
 * Runs a private PipeWire desktop audio stack for tests, with its own message bus, session manager
 * and PulseAudio server, all kept in a temporary folder. The constructor writes the configuration
 * and redirects this process's environment, so it must run before anything that should join the
 * graph. `start()` brings the servers up in order of dependence and waits until a default output
 * is chosen. The other operations run PipeWire's command-line tools as child processes and judge
 * them by exit status or captured text. `stop()` leaves the bus running so that `start()` can be
 * called again; the destructor ends it as well. `PipeWireTestPlayer` uses the same helpers to keep
 * one `pw-play` process alive.
 */
#include "PipeWireTestServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace
{
    constexpr auto readyTimeout = std::chrono::seconds (15);
    constexpr auto stopTimeout = std::chrono::seconds (5);
    constexpr auto pollPeriod = std::chrono::milliseconds (100);

    // The outputs and the silent input, made by PipeWire itself from its
    // configuration, so that they are there again after a restart as a
    // desktop's sound cards are. Speakers rank first, so they are the default.
    constexpr auto graphConfiguration = R"(context.objects = [
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = "tolvaring_test_speakers"
               node.description = "Speakers" media.class = "Audio/Sink" priority.session = 2000
               audio.position = [ FL FR ] object.linger = true } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = "tolvaring_test_headphones"
               node.description = "Headphones" media.class = "Audio/Sink" priority.session = 1000
               audio.position = [ FL FR ] object.linger = true } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = "tolvaring_test_microphone"
               node.description = "Microphone" media.class = "Audio/Source/Virtual" priority.session = 2000
               audio.position = [ FL FR ] object.linger = true } }
]
)";

    // Starts a program found through PATH with its standard output and errors sent to one file.
    // Returns its pid, or -1 when it could not be started; the caller must wait for the child,
    // through stopProcess() or waitForExit().
    pid_t spawn (const std::vector<std::string>& arguments, const std::vector<std::string>& environment, const char* output = "/dev/null")
    {
        std::vector<char*> argv, envp;

        // The arrays only point into the callers' strings, which outlive the spawn call. Both need
        // a closing null pointer.
        for (const auto& argument : arguments)
            argv.push_back (const_cast<char*> (argument.c_str()));

        for (const auto& variable : environment)
            envp.push_back (const_cast<char*> (variable.c_str()));

        argv.push_back (nullptr);
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Appending lets several servers share one log without overwriting each other. Since
        // nothing is truncated, callers that read a tool's answer must delete the old file first.
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, output, O_WRONLY | O_CREAT | O_APPEND, 0644);

        pid_t pid = -1;
        const auto result = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy (&actions);

        return result == 0 ? pid : -1;
    }

    /** Asks a program to end and waits; kills it when it does not. */
    void stopProcess (pid_t pid)
    {
        // Failed spawns are stored as -1, and kill() would take that as every process it may
        // signal.
        if (pid <= 0)
            return;

        kill (pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + stopTimeout;

        // With WNOHANG, 0 means the child is still running. Its pid means it has ended and been
        // reaped, and -1 that there is nothing to wait for; both end the loop.
        while (waitpid (pid, nullptr, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill (pid, SIGKILL);
                waitpid (pid, nullptr, 0);
                return;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    // Waits without a time limit and returns the exit status. A failed spawn or a death by signal
    // gives -1, so a comparison with 0 is true only for a normal, successful exit.
    int waitForExit (pid_t pid)
    {
        int status = 0;
        return pid > 0 && waitpid (pid, &status, 0) == pid && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }
}

//==============================================================================
PipeWireTestServer::PipeWireTestServer()
{
    const auto folder = runtimeFolder.getFile();
    folder.getChildFile ("config/pipewire/pipewire.conf.d").createDirectory();
    folder.getChildFile ("config/pipewire/pipewire.conf.d/tolvaring-test.conf").replaceWithText (graphConfiguration);
    folder.getChildFile ("state").createDirectory();
    folder.getChildFile ("run").createDirectory();
    // The XDG rules require the runtime directory to be accessible to its owner alone.
    chmod (folder.getChildFile ("run").getFullPathName().toRawUTF8(), 0700);

    // This process and everything it starts (the application under test
    // among them) reach this graph, and no other.
    setenv ("XDG_RUNTIME_DIR", folder.getChildFile ("run").getFullPathName().toRawUTF8(), 1);
    setenv ("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder.getChildFile ("run/bus").getFullPathName()).toRawUTF8(), 1);
    // Either variable would take precedence over the runtime directory and lead clients to another
    // server.
    unsetenv ("PIPEWIRE_REMOTE");
    unsetenv ("PULSE_SERVER");
}

PipeWireTestServer::~PipeWireTestServer()
{
    // The audio servers use the bus, so they end first. The folder goes last because the servers
    // keep their sockets, state and log in it.
    stop();
    stopProcess (busPid);
    runtimeFolder.getFile().deleteRecursively();
}

std::vector<std::string> PipeWireTestServer::environment() const
{
    const auto folder = runtimeFolder.getFile();
    std::vector<std::string> variables;

    // Reads the environment at each call, so the bus address set in the constructor and later
    // changes by a test are passed on.
    for (auto** variable = environ; *variable != nullptr; ++variable)
    {
        const std::string text (*variable);

        // rfind() from position 0 tests for a prefix only. All inherited XDG_ variables are
        // dropped, and the four that the servers need are added back below with private paths.
        if (text.rfind ("XDG_", 0) != 0 && text.rfind ("LD_LIBRARY_PATH=", 0) != 0)
            variables.push_back (text);
    }

    // The servers' own configuration and state, apart from the user's and
    // from the application's settings, which the tests move.
    variables.push_back ("XDG_RUNTIME_DIR=" + folder.getChildFile ("run").getFullPathName().toStdString());
    variables.push_back ("XDG_CONFIG_HOME=" + folder.getChildFile ("config").getFullPathName().toStdString());
    variables.push_back ("XDG_STATE_HOME=" + folder.getChildFile ("state").getFullPathName().toStdString());
    variables.push_back ("XDG_DATA_HOME=" + folder.getChildFile ("state").getFullPathName().toStdString());
    return variables;
}

bool PipeWireTestServer::start()
{
    const auto folder = runtimeFolder.getFile();
    const auto log = folder.getChildFile ("servers.log").getFullPathName().toStdString();

    // One deadline covers all the waits below: if the bus takes 3 seconds and the socket 2, about
    // 10 of the 15 remain for the graph.
    const auto deadline = std::chrono::steady_clock::now() + readyTimeout;
    const auto bus = folder.getChildFile ("run/bus");

    // The bus survives stop(), so a restart finds it running and reuses it.
    if (busPid <= 0)
        busPid = spawn ({ "dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus.getFullPathName().toStdString() },
                        environment(), log.c_str());

    // The session manager looks for the bus as it starts, and gives up on
    // what it needs of it when the bus is not there yet.
    while (! bus.exists() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (pollPeriod);

    // The session manager and the PulseAudio server give up at once when
    // PipeWire does not answer yet: they start once it listens.
    const auto socket = folder.getChildFile ("run/pipewire-0");
    // A socket file left by an earlier run would end the wait below before the new PipeWire
    // listens.
    socket.deleteFile();
    pids.push_back (spawn ({ "pipewire" }, environment(), log.c_str()));

    while (! socket.exists() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (pollPeriod);

    for (const auto* program : { "wireplumber", "pipewire-pulse" })
        pids.push_back (spawn ({ program }, environment(), log.c_str()));

    while (std::chrono::steady_clock::now() < deadline)
    {
        if (graphIsReady())
            return true;

        std::this_thread::sleep_for (pollPeriod);
    }

    return false;
}

juce::String PipeWireTestServer::getLog() const
{
    return runtimeFolder.getFile().getChildFile ("servers.log").loadFileAsString();
}

void PipeWireTestServer::stop()
{
    // In reverse order of starting, so the PulseAudio server and the session manager end before
    // the PipeWire they are connected to.
    for (auto pid = pids.rbegin(); pid != pids.rend(); ++pid)
        stopProcess (*pid);

    pids.clear();
}

bool PipeWireTestServer::graphIsReady()
{
    // The session manager has chosen the default output once the default
    // metadata names it.
    const auto output = runtimeFolder.getFile().getChildFile ("metadata.txt");
    // The spawned tool appends, so an answer from before a restart would otherwise still be found
    // and make the graph look ready.
    output.deleteFile();

    const auto pid = spawn ({ "pw-metadata", "0", "default.audio.sink" }, environment(), output.getFullPathName().toRawUTF8());

    return waitForExit (pid) == 0 && output.loadFileAsString().contains (speakers);
}

bool PipeWireTestServer::setDefaultOutput (const std::string& nodeName)
{
    // Sets the configured default, which is a request to the session manager; graphIsReady() reads
    // the default actually in effect. True therefore means that the request was written, not that
    // the switch has already happened.
    return run ({ "pw-metadata", "0", "default.configured.audio.sink", "{ \"name\": \"" + nodeName + "\" }", "Spa:String:JSON" });
}

bool PipeWireTestServer::forceBlockSize (int samples)
{
    // The block size lives in the metadata object named settings, hence -n. A value of 0 lifts the
    // forced size again.
    return run ({ "pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string (samples) });
}

bool PipeWireTestServer::run (const std::vector<std::string>& arguments)
{
    return waitForExit (launch (arguments)) == 0;
}

// Returns without waiting and discards the program's output. The caller owns the pid: run() waits
// for it at once, while a player keeps it until its destructor.
pid_t PipeWireTestServer::launch (const std::vector<std::string>& arguments)
{
    return spawn (arguments, environment());
}

bool PipeWireTestServer::waitForOutputs (const std::string& nodeName)
{
    const auto listing = runtimeFolder.getFile().getChildFile ("outputs.txt");
    const auto deadline = std::chrono::steady_clock::now() + readyTimeout;

    while (std::chrono::steady_clock::now() < deadline)
    {
        // Each round needs a fresh listing, as the tool's output is appended. Ports are listed as
        // node and port name, so a node called player is found by "player:output_", for example in
        // player:output_FL.
        listing.deleteFile();

        if (waitForExit (spawn ({ "pw-link", "--output" }, environment(), listing.getFullPathName().toRawUTF8())) == 0
            && listing.loadFileAsString().contains (nodeName + ":output_"))
            return true;

        std::this_thread::sleep_for (pollPeriod);
    }

    return false;
}

//==============================================================================
PipeWireTestPlayer::PipeWireTestPlayer (PipeWireTestServer& server, const juce::File& wav, const std::string& applicationName,
                                        const std::string& targetOutput)
{
    // A player given an output keeps to it, as one the user moved in the
    // desktop's sound settings does, rather than following the default.
    std::vector<std::string> arguments { "pw-play", "--properties",
                                         "{ application.name = \"" + applicationName + "\" node.name = \"" + applicationName + "\""
                                             + (targetOutput.empty() ? " }" : " node.dont-reconnect = true }") };

    // Without a target the player is left to follow the default output.
    if (! targetOutput.empty())
        arguments.insert (arguments.end(), { "--target", targetOutput });

    arguments.push_back (wav.getFullPathName().toStdString());
    pid = server.launch (arguments);

    // The node name given above equals the application name, which is what this wait searches for.
    // Once it succeeds, the player's ports exist in the graph and can be examined.
    if (pid > 0 && ! server.waitForOutputs (applicationName))
    {
        stopProcess (pid);
        // Marks the player as not running, so the destructor does not signal a pid that has
        // already been reaped.
        pid = -1;
    }
}

PipeWireTestPlayer::~PipeWireTestPlayer()
{
    // Also right for a player that has reached the end of its file: until it is waited for, its
    // pid stays reserved, and this call reaps it.
    stopProcess (pid);
}
