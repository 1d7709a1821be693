/*
    The tolvaring application metering live, next to the meter JACK users
    already run, both measured in the same run on the same signal from the
    same JACK server (jackd's dummy driver at 48 kHz, 256-sample periods):

      Tolvaring    tolvaring --connect, its window at 1280x200;
      X42Meter     x42-meter 0, x42-plugins' EBU R128 meter with its history
                   view, its inputs connected to the same ports.

    On a desktop's PipeWire graph of its own (pipewire, wireplumber and
    pipewire-pulse in a private runtime folder, a null output as the default),
    the song alone, played by pw-play:

      PipeWire/Tolvaring  tolvaring with no arguments, metering what is playing
                          through its own PipeWire input;
      PipeWire/X42Meter   pw-jack x42-meter 0, its inputs linked to the
                          default output's monitor ports.

    There the audio's seconds are the clock's, and wake-ups are not split from
    the audio's: PipeWire's cycles are the graph's, not the program's.

    On JACK each meters three inputs:

      Song         a real song, played from a file in a loop: a minute of
                   Frozen Bubble's music from Debian's fb-music-high
                   (GPL 2), decoded by ffmpeg (--song=FILE plays another);
      Noise        steady stereo noise at -6 dBFS;
      Silence      the song's first seconds, then silence for the settling
                   time, so a meter's history is flat by the time it is
                   measured when settling lasts 15 s (Tolvaring's widest
                   graph scrolls out of view in 12.4 s).

    After settling (--settle-seconds, default 15) each stretch (one iteration,
    --stretch-seconds, default 15) gives the program's CPU time (user and
    system, every thread, from /proc) divided by the seconds of audio the
    server played meanwhile, as the share of one core it takes (CoreShare,
    and as the iteration's time), and its voluntary context switches, every
    thread's, per second of audio (WakeUps): each is a thread going to sleep
    until something wakes it. Audio: JACK's cycles per second, one wake-up of
    the program's audio thread each; BeyondAudio the wake-ups less those.

    The application waiting, its window shown, with nothing to meter:

      waiting, source gone  tolvaring --source "No Such Source" on the
                            PipeWire desktop above (nothing playing, no JACK
                            server): it waits for a source the graph lacks;
      waiting, no server    tolvaring with no arguments, with no JACK server,
                            no PipeWire (an empty runtime folder) and ALSA
                            given an empty configuration: nothing answers.

    Those have no counterpart in x42-meter: they compare builds of tolvaring
    with each other (--app=PATH measures another build; --benchmark_filter=
    waiting runs these rows alone). Per second of wall-clock time after
    settling: CoreShare and WakeUps as above, and BeyondWindow, the wake-ups
    of every thread but the two a shown window costs whatever the application
    does (its message thread and JUCE's timer thread). The threads are looked
    at every tenth of a second, so one that ends within the stretch counts
    what it did until the last look; ThreadsStarted counts those seen to begin
    within it, at least: one that lives between two looks is missed with its
    wake-ups (not its CPU time, which the process counts for every thread,
    ended or not). On PipeWire, NewClients counts the connections the application
    opened to the graph within it (pw-mon, listening all along, sees each
    client as the graph adds it, with its process id). Load1 is the machine's
    load average at the stretch's end.

    --by-thread prints each thread's wake-ups and CPU after each stretch.
    --rounds=N measures everything N times, each round alternating which
    program goes first, since the machine's load drifts from one minute to the
    next; the table after the runs gives each figure's range over the rounds.
    ctest runs one brief round; run it directly, on a display (xvfb-run), for
    real measurements.
*/

#include "AppUnderTest.h"
#include "JackTestServer.h"
#include "PipeWireTestServer.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace
{
    constexpr int sampleRate = 48000;
    constexpr int periodFrames = 256;
    constexpr float noiseAmplitude = 0.5f;

    // The stretch of the song played: a minute from its first verse on.
    constexpr auto defaultSong = "/usr/share/games/frozen-bubble/snd/frozen-mainzik-2p.xm";
    constexpr double songStartSeconds = 30.0, songSeconds = 60.0;
    constexpr auto soundBeforeSilence = std::chrono::seconds (3);

    struct Options
    {
        bool byThread = false;
        int rounds = 1;
        double settleSeconds = 15.0;
        double stretchSeconds = 15.0;
        std::string song = defaultSong;
    };

    Options options;

    enum class Input
    {
        song,
        noise,
        silence,
        songOnPipeWire
    };

    constexpr Input allInputs[] { Input::song, Input::noise, Input::silence, Input::songOnPipeWire };

    const char* nameOf (Input input)
    {
        switch (input)
        {
            case Input::song:
                return "song";
            case Input::noise:
                return "noise";
            case Input::silence:
                return "silence";
            case Input::songOnPipeWire:
                return "song, PipeWire";
        }

        return "";
    }

    /** Per second of audio. Where the program's audio cycles are not known,
        audioCycles is NaN. */
    struct Measurement
    {
        double coreShare = 0.0, wakeUps = 0.0, audioCycles = 0.0;
    };

    // Every round's measurement of each input and program, in the order taken.
    std::map<std::pair<std::string, std::string>, std::vector<Measurement>> measurements;

    //==============================================================================
    std::string readFile (const std::string& path)
    {
        std::ifstream file (path);
        return { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
    }

    /** User and system CPU seconds of a process, all its threads, or of one thread. */
    double cpuSecondsOf (pid_t process, const std::string& thread = {})
    {
        const auto text = readFile ("/proc/" + std::to_string (process) + (thread.empty() ? "" : "/task/" + thread) + "/stat");

        if (text.empty())
            return 0.0;

        // The fields after the command's name, which ends with the last ')'.
        std::istringstream fields (text.substr (text.rfind (')') + 2));
        std::string field;
        unsigned long long userTicks = 0, systemTicks = 0;

        for (int index = 3; fields >> field; ++index)
        {
            if (index == 14)
                userTicks = std::stoull (field);

            if (index == 15)
            {
                systemTicks = std::stoull (field);
                break;
            }
        }

        return static_cast<double> (userTicks + systemTicks) / static_cast<double> (sysconf (_SC_CLK_TCK));
    }

    struct ThreadCounts
    {
        long long switches = 0;
        double cpuSeconds = 0.0;
    };

    /** Voluntary context switches of every thread of a process so far, by thread id.
        A thread that ended meanwhile takes its count with it, so stretches are
        compared thread by thread. */
    std::map<std::string, ThreadCounts> countsByThread (pid_t process)
    {
        std::map<std::string, ThreadCounts> counts;
        const auto tasks = "/proc/" + std::to_string (process) + "/task";

        if (auto* folder = opendir (tasks.c_str()))
        {
            while (auto* entry = readdir (folder))
            {
                if (entry->d_name[0] == '.')
                    continue;

                std::istringstream status (readFile (tasks + "/" + entry->d_name + "/status"));

                for (std::string line; std::getline (status, line);)
                    if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                        counts[entry->d_name] = { std::stoll (line.substr (line.find (':') + 1)), cpuSecondsOf (process, entry->d_name) };
            }

            closedir (folder);
        }

        return counts;
    }

    long long switchesSince (const std::map<std::string, ThreadCounts>& before, const std::map<std::string, ThreadCounts>& after)
    {
        long long total = 0;

        for (const auto& [thread, count] : after)
        {
            const auto earlier = before.find (thread);
            total += count.switches - (earlier != before.end() ? earlier->second.switches : 0);
        }

        return total;
    }

    /** Each thread's wake-ups and share of a core per second of audio, with the name it gave itself. */
    void printThreads (pid_t process, const std::map<std::string, ThreadCounts>& before,
                       const std::map<std::string, ThreadCounts>& after, double audioSeconds)
    {
        for (const auto& [thread, count] : after)
        {
            auto name = readFile ("/proc/" + std::to_string (process) + "/task/" + thread + "/comm");
            name.erase (name.find_last_not_of ('\n') + 1);
            const auto earlier = before.find (thread);
            const auto earlierCount = earlier != before.end() ? earlier->second : ThreadCounts {};
            std::printf ("    thread %-8s %-16s %8.1f wake-ups/s %6.2f %% of a core\n", thread.c_str(), name.c_str(),
                         static_cast<double> (count.switches - earlierCount.switches) / audioSeconds,
                         100.0 * (count.cpuSeconds - earlierCount.cpuSeconds) / audioSeconds);
        }
    }

    /** Starts a program with its output and errors discarded; its process id, or -1. */
    pid_t launchQuietly (const std::vector<std::string>& arguments)
    {
        std::vector<char*> argv;

        for (const auto& argument : arguments)
            argv.push_back (const_cast<char*> (argument.c_str()));

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        pid_t pid = -1;

        if (posix_spawnp (&pid, argv.front(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
        return pid;
    }

    /** The song's stretch, decoded once by ffmpeg at the server's rate: raw
        interleaved stereo floats for the JACK feeder and a WAV file for pw-play. */
    struct DecodedSong
    {
        DecodedSong()
        {
            folder.createDirectory();
            const auto seconds = [] (double value) { return std::to_string (value); };
            const auto rate = std::to_string (sampleRate);
            const auto raw = folder.getChildFile ("song.f32").getFullPathName().toStdString();

            const auto pid = launchQuietly ({ "ffmpeg", "-nostdin", "-v", "error", "-ss", seconds (songStartSeconds), "-t", seconds (songSeconds),
                                              "-i", options.song, "-ac", "2", "-ar", rate, "-f", "f32le", raw,
                                              "-ac", "2", "-ar", rate, wav.getFullPathName().toStdString() });
            int status = -1;

            if (pid <= 0 || waitpid (pid, &status, 0) != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
                return;

            std::ifstream file (raw, std::ios::binary);
            float buffer[4096];

            while (file.read (reinterpret_cast<char*> (buffer), sizeof (buffer)) || file.gcount() > 0)
                samples.insert (samples.end(), buffer, buffer + file.gcount() / static_cast<std::streamsize> (sizeof (float)));
        }

        ~DecodedSong() { folder.deleteRecursively(); }

        juce::File folder = juce::File::createTempFile ("tolvaring-benchmark-song");
        juce::File wav = folder.getChildFile ("song.wav");
        std::vector<float> samples;
    };

    const DecodedSong& song()
    {
        static const DecodedSong decoded;
        return decoded;
    }

    /** A program the benchmark started, stopped by its process id. */
    struct StartedProgram
    {
        explicit StartedProgram (pid_t processId) : pid (processId) {}

        ~StartedProgram()
        {
            if (pid > 0)
            {
                kill (pid, SIGTERM);
                waitpid (pid, nullptr, 0);
            }
        }

        const pid_t pid;
    };

    /** The input ports of clients other than the feeder's and the sound card's. */
    std::vector<std::string> meterInputs (const JackTestClient& feeder)
    {
        std::vector<std::string> inputs;

        for (const auto& port : feeder.findPorts (nullptr, JackPortIsInput))
            if (port.rfind ("feeder:", 0) != 0 && port.rfind ("system:", 0) != 0)
                inputs.push_back (port);

        return inputs;
    }

    std::chrono::milliseconds secondsToMs (double seconds)
    {
        return std::chrono::milliseconds (static_cast<long long> (seconds * 1000.0));
    }

    /** The frames of audio played so far, and the program's audio cycles in them
        (NaN where unknown). */
    struct AudioClock
    {
        std::function<long long()> framesPlayed;
        double cyclesPerFrame = std::nan ("");
    };

    AudioClock clockOf (const JackTestClient& feeder)
    {
        return { [&feeder] { return feeder.getFramesPlayed(); }, 1.0 / periodFrames };
    }

    /** The wall clock, for a graph that plays in real time. */
    AudioClock realTimeClock()
    {
        return { [] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            return static_cast<long long> (std::chrono::duration<double> (now).count() * sampleRate);
        } };
    }

    /** Lets the program settle, then measures it. */
    void measure (benchmark::State& state, const std::string& program, Input input, const AudioClock& clock, pid_t process)
    {
        std::this_thread::sleep_for (secondsToMs (options.settleSeconds));

        Measurement total;
        double totalAudio = 0.0;

        for (auto _ : state)
        {
            const auto cpuBefore = cpuSecondsOf (process);
            const auto switchesBefore = countsByThread (process);
            const auto framesBefore = clock.framesPlayed();
            std::this_thread::sleep_for (secondsToMs (options.stretchSeconds));
            const auto cpu = cpuSecondsOf (process) - cpuBefore;
            const auto switchesAfter = countsByThread (process);
            const auto switches = switchesSince (switchesBefore, switchesAfter);
            const auto frames = clock.framesPlayed() - framesBefore;
            const auto audio = static_cast<double> (frames) / sampleRate;

            if (options.byThread && audio > 0.0)
                printThreads (process, switchesBefore, switchesAfter, audio);

            state.SetIterationTime (audio > 0.0 ? cpu / audio : 0.0);
            total.coreShare += cpu;
            total.wakeUps += static_cast<double> (switches);
            total.audioCycles += static_cast<double> (frames) * clock.cyclesPerFrame;
            totalAudio += audio;
        }

        if (totalAudio <= 0.0)
            return state.SkipWithError ("the server played no audio");

        const Measurement perSecond { total.coreShare / totalAudio, total.wakeUps / totalAudio, total.audioCycles / totalAudio };
        state.counters["CoreShare"] = perSecond.coreShare;
        state.counters["WakeUps"] = perSecond.wakeUps;

        if (! std::isnan (perSecond.audioCycles))
        {
            state.counters["Audio"] = perSecond.audioCycles;
            state.counters["BeyondAudio"] = perSecond.wakeUps - perSecond.audioCycles;
        }

        measurements[{ nameOf (input), program }].push_back (perSecond);
    }

    /** The feeder playing the input from now on; false when it cannot. */
    bool startInput (benchmark::State& state, JackTestClient& feeder, Input input)
    {
        if (input == Input::noise)
        {
            feeder.play (0.0, noiseAmplitude);
            return true;
        }

        if (song().samples.empty())
        {
            state.SkipWithError ("the song could not be decoded: install fb-music-high and ffmpeg, or give --song=FILE");
            return false;
        }

        feeder.playRecording (song().samples);

        if (input == Input::silence)
        {
            std::this_thread::sleep_for (soundBeforeSilence);
            feeder.play (0.0, 0.0f);
        }

        return true;
    }

    /** A JACK server of the benchmark's own, with a client feeding it the input. */
    struct JackSetup
    {
        /** Starts both; false, with the reason given to the state, when it cannot. */
        bool start (benchmark::State& state, Input input)
        {
            if (! server.start())
                return state.SkipWithError ("jackd -d dummy did not start"), false;

            feeder = std::make_unique<JackTestClient> ("feeder");
            return startInput (state, *feeder, input);
        }

        JackTestServer server { "tolvaring-benchmark-" + std::to_string (getpid()), sampleRate };
        std::unique_ptr<JackTestClient> feeder;
    };

    //==============================================================================
    /** A PipeWire desktop of the benchmark's own, with no JACK server, playing the
        song to its default output. */
    struct PipeWireDesktop
    {
        PipeWireDesktop()
        {
            setenv ("JACK_DEFAULT_SERVER", ("tolvaring-benchmark-no-jack-" + std::to_string (getpid())).c_str(), 1);
        }

        /** Starts the graph and the song; false, with the reason given to the state, when it cannot. */
        bool start (benchmark::State& state)
        {
            if (song().samples.empty())
                return state.SkipWithError ("the song could not be decoded: install fb-music-high and ffmpeg, or give --song=FILE"), false;

            if (! server.start())
                return state.SkipWithError ("the PipeWire graph did not start"), false;

            player = std::make_unique<PipeWireTestPlayer> (server, song().wav, "song");

            if (! player->isPlaying())
                return state.SkipWithError ("pw-play did not play the song"), false;

            return true;
        }

        PipeWireTestServer server;
        std::unique_ptr<PipeWireTestPlayer> player;
    };

    void measureTolvaringOnPipeWire (benchmark::State& state)
    {
        PipeWireDesktop desktop;

        if (! desktop.start (state))
            return;

        // As the desktop's menu starts it: it meters what is playing.
        const auto config = juce::File::createTempFile ("tolvaring-benchmark");
        AppUnderTest app (config, {});

        if (! app.waitForWindow())
            return state.SkipWithError ("tolvaring showed no window");

        measure (state, "tolvaring", Input::songOnPipeWire, realTimeClock(), app.getProcessId());
        app.quit();
        config.deleteRecursively();
    }

    void measureX42MeterOnPipeWire (benchmark::State& state)
    {
        PipeWireDesktop desktop;

        if (! desktop.start (state))
            return;

        StartedProgram meter (desktop.server.launch ({ "pw-jack", "x42-meter", "0" }));
        const std::string speakers (PipeWireTestServer::speakers);
        auto linked = false;

        for (int attempt = 0; attempt < 100 && meter.pid > 0 && ! linked; ++attempt)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            linked = desktop.server.run ({ "pw-link", speakers + ":monitor_FL", "EBU R128 Meter:inL" })
                && desktop.server.run ({ "pw-link", speakers + ":monitor_FR", "EBU R128 Meter:inR" });
        }

        if (! linked)
            return state.SkipWithError ("x42-meter 0 under pw-jack did not take the default output's monitor");

        measure (state, "x42-meter", Input::songOnPipeWire, realTimeClock(), meter.pid);
    }

    //==============================================================================
    void measureTolvaring (benchmark::State& state, Input input)
    {
        if (input == Input::songOnPipeWire)
            return measureTolvaringOnPipeWire (state);

        JackSetup jack;

        if (! jack.start (state, input))
            return;

        auto& feeder = *jack.feeder;

        const auto config = juce::File::createTempFile ("tolvaring-benchmark");
        AppUnderTest app (config, { "--connect", feeder.getOutputName (0), feeder.getOutputName (1) });

        if (! app.waitForWindow())
            return state.SkipWithError ("tolvaring showed no window");

        measure (state, "tolvaring", input, clockOf (feeder), app.getProcessId());
        app.quit();
        config.deleteRecursively();
    }

    void measureX42Meter (benchmark::State& state, Input input)
    {
        if (input == Input::songOnPipeWire)
            return measureX42MeterOnPipeWire (state);

        JackSetup jack;

        if (! jack.start (state, input))
            return;

        auto& feeder = *jack.feeder;

        StartedProgram meter (launchQuietly ({ "x42-meter", "0" }));
        std::vector<std::string> inputs;

        for (int attempt = 0; attempt < 100 && inputs.size() < 2; ++attempt)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            inputs = meterInputs (feeder);
        }

        if (meter.pid <= 0 || inputs.size() < 2)
            return state.SkipWithError ("x42-meter 0 did not register its inputs");

        for (size_t i = 0; i < inputs.size(); ++i)
            jack_connect (feeder.getClient(), feeder.getOutputName (static_cast<int> (i % 2)).c_str(), inputs[i].c_str());

        measure (state, "x42-meter", input, clockOf (feeder), meter.pid);
    }

    //==============================================================================
    enum class Waiting
    {
        sourceGone,
        noServer
    };

    constexpr Waiting allWaits[] { Waiting::sourceGone, Waiting::noServer };

    const char* nameOf (Waiting waiting)
    {
        return waiting == Waiting::sourceGone ? "waiting, source gone" : "waiting, no server";
    }

    /** Per second of wall-clock time; newClients is NaN where there is no PipeWire. */
    struct WaitingMeasurement
    {
        double coreShare = 0.0, wakeUps = 0.0, beyondWindow = 0.0, newClients = 0.0, threadsStarted = 0.0, loadAverage = 0.0;
    };

    std::map<std::string, std::vector<WaitingMeasurement>> waitingMeasurements;

    // What JUCE calls its timer thread (juce_Timer.cpp).
    constexpr auto timerThreadName = "JUCE Timer";

    std::string threadName (pid_t process, const std::string& thread)
    {
        auto name = readFile ("/proc/" + std::to_string (process) + "/task/" + thread + "/comm");
        name.erase (name.find_last_not_of ('\n') + 1);
        return name;
    }

    /** A process's threads over a stretch, looked at again and again, so that
        a thread that ends within it still counts what it did until the last
        look, and those that start are seen. */
    struct ThreadWatch
    {
        explicit ThreadWatch (pid_t processId) : process (processId)
        {
            first = countsByThread (process);
            look();
        }

        void look()
        {
            for (const auto& [thread, count] : countsByThread (process))
            {
                last[thread] = count;

                // Named by the thread itself once it runs, so asked again.
                if (auto name = threadName (process, thread); ! name.empty())
                    names[thread] = name;
            }
        }

        bool isWindows (const std::string& thread) const
        {
            const auto name = names.find (thread);
            return thread == std::to_string (process) || (name != names.end() && name->second == timerThreadName);
        }

        ThreadCounts since (const std::string& thread) const
        {
            const auto earlier = first.find (thread);
            const auto earlierCount = earlier != first.end() ? earlier->second : ThreadCounts {};
            const auto& count = last.at (thread);
            return { count.switches - earlierCount.switches, count.cpuSeconds - earlierCount.cpuSeconds };
        }

        void print (double seconds) const
        {
            const auto now = countsByThread (process);

            for (const auto& [thread, count] : last)
            {
                const auto name = names.count (thread) != 0 ? names.at (thread) : std::string();
                std::printf ("    thread %-8s %-16s %8.1f wake-ups/s %6.2f %% of a core%s%s\n", thread.c_str(), name.c_str(),
                             static_cast<double> (since (thread).switches) / seconds, 100.0 * since (thread).cpuSeconds / seconds,
                             first.count (thread) == 0 ? ", started" : "", now.count (thread) == 0 ? ", ended" : "");
            }
        }

        const pid_t process;
        std::map<std::string, ThreadCounts> first, last;
        std::map<std::string, std::string> names;
    };

    double loadAverage()
    {
        std::istringstream text (readFile ("/proc/loadavg"));
        double oneMinute = 0.0;
        text >> oneMinute;
        return oneMinute;
    }

    /** pw-mon listening to a PipeWire graph, its report in a file: the clients
        that a process opens, from a moment on. */
    struct ClientWatch
    {
        explicit ClientWatch (PipeWireTestServer& server)
            : program (server.launch ({ "sh", "-c", "exec stdbuf -oL pw-mon --no-colors > \"$0\" 2>&1", report.getFullPathName().toStdString() }))
        {
            // Listening once it has listed what is there.
            for (int attempt = 0; attempt < 50 && report.getSize() == 0; ++attempt)
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }

        bool isListening() const { return program.pid > 0 && report.getSize() > 0; }

        /** Where its report is now, to count from. */
        size_t mark() const { return readFile (report.getFullPathName().toStdString()).size(); }

        /** The clients of a process the graph added since the mark. */
        int clientsAddedSince (size_t marked, pid_t process) const
        {
            const auto text = readFile (report.getFullPathName().toStdString());
            std::istringstream lines (text.substr (std::min (marked, text.size())));
            const auto ofProcess = "pipewire.sec.pid = \"" + std::to_string (process) + "\"";
            auto added = false, client = false;
            int count = 0;

            for (std::string line; std::getline (lines, line);)
            {
                if (! line.empty() && line.back() == ':' && line.find_first_of (" \t") == std::string::npos)
                {
                    added = line == "added:";
                    client = false;
                }
                else if (added && line.find ("type: PipeWire:Interface:Client ") != std::string::npos)
                {
                    client = true;
                }
                else if (added && client && line.find (ofProcess) != std::string::npos)
                {
                    ++count;
                    client = false;
                }
            }

            return count;
        }

        juce::TemporaryFile reportFile { ".txt" };
        const juce::File report = reportFile.getFile();
        StartedProgram program;
    };

    /** Lets the waiting program settle, then measures it over wall-clock seconds. */
    void measureWaiting (benchmark::State& state, Waiting waiting, AppUnderTest& app, const ClientWatch* clients)
    {
        const auto process = app.getProcessId();
        std::this_thread::sleep_for (secondsToMs (options.settleSeconds));

        WaitingMeasurement total;
        total.newClients = clients != nullptr ? 0.0 : std::nan ("");
        double totalSeconds = 0.0;

        for (auto _ : state)
        {
            const auto clientsMark = clients != nullptr ? clients->mark() : size_t {};
            const auto cpuBefore = cpuSecondsOf (process);
            const auto started = std::chrono::steady_clock::now();
            const auto end = started + secondsToMs (options.stretchSeconds);
            ThreadWatch threads (process);

            while (std::chrono::steady_clock::now() < end)
            {
                std::this_thread::sleep_for (std::min<std::chrono::steady_clock::duration> (std::chrono::milliseconds (100),
                                                                                            end - std::chrono::steady_clock::now()));
                threads.look();
            }

            const auto cpu = cpuSecondsOf (process) - cpuBefore;
            const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

            if (clients != nullptr)
                total.newClients += clients->clientsAddedSince (clientsMark, process);

            for (const auto& [thread, count] : threads.last)
            {
                const auto switches = static_cast<double> (threads.since (thread).switches);
                total.wakeUps += switches;
                total.beyondWindow += threads.isWindows (thread) ? 0.0 : switches;
                total.threadsStarted += threads.first.count (thread) == 0 ? 1.0 : 0.0;
            }

            if (options.byThread)
                threads.print (seconds);

            state.SetIterationTime (cpu / seconds);
            total.coreShare += cpu;
            totalSeconds += seconds;
        }

        if (! app.isAlive())
            return state.SkipWithError ("tolvaring ended while waiting");

        const WaitingMeasurement perSecond { total.coreShare / totalSeconds, total.wakeUps / totalSeconds, total.beyondWindow / totalSeconds,
                                             total.newClients, total.threadsStarted, loadAverage() };
        state.counters["CoreShare"] = perSecond.coreShare;
        state.counters["WakeUps"] = perSecond.wakeUps;
        state.counters["BeyondWindow"] = perSecond.beyondWindow;
        state.counters["ThreadsStarted"] = perSecond.threadsStarted;
        state.counters["Load1"] = perSecond.loadAverage;

        if (clients != nullptr)
            state.counters["NewClients"] = perSecond.newClients;

        // What it says it waits for, to show it did.
        auto said = app.getStandardError().trim();
        state.SetLabel (said.fromLastOccurrenceOf ("\n", false, false).substring (0, 100).toStdString());

        waitingMeasurements[nameOf (waiting)].push_back (perSecond);
    }

    /** Sets environment variables for a while, and puts back what they were. */
    struct EnvironmentChange
    {
        ~EnvironmentChange()
        {
            for (auto saved = earlier.rbegin(); saved != earlier.rend(); ++saved)
                if (saved->second.has_value())
                    setenv (saved->first.c_str(), saved->second->c_str(), 1);
                else
                    unsetenv (saved->first.c_str());
        }

        /** Puts it back as it is now, whatever changes it meanwhile. */
        void keep (const std::string& name)
        {
            const auto* current = std::getenv (name.c_str());
            earlier.emplace_back (name, current != nullptr ? std::optional<std::string> (current) : std::nullopt);
        }

        /** Sets it, or unsets it when the value is empty. */
        void set (const std::string& name, const std::string& value)
        {
            keep (name);

            if (value.empty())
                unsetenv (name.c_str());
            else
                setenv (name.c_str(), value.c_str(), 1);
        }

        std::vector<std::pair<std::string, std::optional<std::string>>> earlier;
    };

    /** No JACK server, no PipeWire (a runtime folder of its own with nothing in
        it) and no ALSA device (an empty configuration). */
    struct NoAudioAnywhere
    {
        NoAudioAnywhere()
        {
            runtimeFolder.createDirectory();
            chmod (runtimeFolder.getFullPathName().toRawUTF8(), 0700);
            alsaConfiguration.replaceWithText ("");

            environment.set ("JACK_DEFAULT_SERVER", "tolvaring-benchmark-no-jack-" + std::to_string (getpid()));
            environment.set ("XDG_RUNTIME_DIR", runtimeFolder.getFullPathName().toStdString());
            environment.set ("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtimeFolder.getChildFile ("bus").getFullPathName().toStdString());
            environment.set ("PIPEWIRE_REMOTE", {});
            environment.set ("PULSE_SERVER", {});
            environment.set ("ALSA_CONFIG_PATH", alsaConfiguration.getFullPathName().toStdString());
        }

        ~NoAudioAnywhere()
        {
            runtimeFolder.deleteRecursively();
            alsaConfiguration.deleteFile();
        }

        juce::File runtimeFolder = juce::File::createTempFile ("tolvaring-benchmark-runtime");
        juce::File alsaConfiguration = juce::File::createTempFile ("asound.conf");
        EnvironmentChange environment;
    };

    /** Starts the application with its own settings folder and measures it once its window shows. */
    void startAndMeasureWaiting (benchmark::State& state, Waiting waiting, const std::vector<std::string>& arguments,
                                 const ClientWatch* clients)
    {
        const auto config = juce::File::createTempFile ("tolvaring-benchmark");
        AppUnderTest app (config, arguments);

        if (app.waitForWindow())
            measureWaiting (state, waiting, app, clients);
        else
            state.SkipWithError ("tolvaring showed no window");

        app.quit();
        config.deleteRecursively();
    }

    void measureWaitingForSource (benchmark::State& state)
    {
        EnvironmentChange environment;

        for (const auto* name : { "JACK_DEFAULT_SERVER", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_REMOTE", "PULSE_SERVER" })
            environment.keep (name);

        // The desktop's graph, with nothing playing.
        PipeWireDesktop desktop;

        if (! desktop.server.start())
            return state.SkipWithError ("the PipeWire graph did not start");

        ClientWatch clients (desktop.server);

        if (! clients.isListening())
            return state.SkipWithError ("pw-mon did not listen to the graph");

        startAndMeasureWaiting (state, Waiting::sourceGone, { "--source", "No Such Source" }, &clients);
    }

    void measureWaitingForAnyServer (benchmark::State& state)
    {
        NoAudioAnywhere noAudio;
        startAndMeasureWaiting (state, Waiting::noServer, {}, nullptr);
    }

    void registerBenchmarks()
    {
        for (int round = 1; round <= options.rounds; ++round)
        {
            for (const auto input : allInputs)
            {
                const auto prefix = "Round" + std::to_string (round) + "/" + nameOf (input) + "/";
                const auto tolvaringFirst = round % 2 == 0;

                for (const auto tolvaring : { tolvaringFirst, ! tolvaringFirst })
                {
                    const auto name = prefix + (tolvaring ? "Tolvaring" : "X42Meter");
                    auto* registered = tolvaring
                        ? benchmark::RegisterBenchmark (name.c_str(), [input] (benchmark::State& s) { measureTolvaring (s, input); })
                        : benchmark::RegisterBenchmark (name.c_str(), [input] (benchmark::State& s) { measureX42Meter (s, input); });
                    registered->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
                }
            }

            for (const auto waiting : allWaits)
            {
                const auto name = "Round" + std::to_string (round) + "/" + nameOf (waiting) + "/Tolvaring";
                auto* registered = benchmark::RegisterBenchmark (name.c_str(), waiting == Waiting::sourceGone ? measureWaitingForSource : measureWaitingForAnyServer);
                registered->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
            }
        }
    }

    /** Takes this program's own options out of the arguments before the library reads them. */
    void readOptions (int& argc, char** argv)
    {
        int kept = 1;

        for (int i = 1; i < argc; ++i)
        {
            const std::string argument (argv[i]);
            const auto valueOf = [&] (const std::string& option) { return argument.substr (option.size()); };

            if (argument.rfind ("--rounds=", 0) == 0)
                options.rounds = std::max (1, std::stoi (valueOf ("--rounds=")));
            else if (argument.rfind ("--settle-seconds=", 0) == 0)
                options.settleSeconds = std::stod (valueOf ("--settle-seconds="));
            else if (argument.rfind ("--stretch-seconds=", 0) == 0)
                options.stretchSeconds = std::stod (valueOf ("--stretch-seconds="));
            else if (argument == "--by-thread")
                options.byThread = true;
            else if (argument.rfind ("--song=", 0) == 0)
                options.song = valueOf ("--song=");
            else if (argument.rfind ("--app=", 0) == 0)
                AppUnderTest::programPath = valueOf ("--app=");
            else
                argv[kept++] = argv[i];
        }

        argc = kept;
    }

    template <typename Measured, typename Value>
    std::string rangeOf (const std::vector<Measured>& rounds, Value value, double scale, int decimals)
    {
        if (rounds.empty() || std::isnan (value (rounds.front())))
            return "-";

        auto lowest = value (rounds.front()), highest = lowest;

        for (const auto& m : rounds)
        {
            lowest = std::min (lowest, value (m));
            highest = std::max (highest, value (m));
        }

        char text[64];
        std::snprintf (text, sizeof (text), "%.*f-%.*f", decimals, lowest * scale, decimals, highest * scale);
        return text;
    }

    void printTable()
    {
        if (measurements.empty())
            return;

        std::printf ("\nMetering 48 kHz stereo, window shown, %d round(s) of %.0f s after %.0f s of settling (lowest-highest):\n",
                     options.rounds, options.stretchSeconds, options.settleSeconds);
        std::printf ("%-15s %-10s %14s %16s %18s %16s\n", "input", "program", "core share %", "wake-ups/s", "beyond audio /s",
                     "tolvaring/x42");

        for (const auto input : allInputs)
        {
            const auto& x42 = measurements[{ nameOf (input), "x42-meter" }];
            const auto& tolvaring = measurements[{ nameOf (input), "tolvaring" }];

            // Each round's ratio of the two programs measured in it.
            std::vector<Measurement> ratios;

            for (size_t round = 0; round < std::min (x42.size(), tolvaring.size()); ++round)
                if (x42[round].coreShare > 0.0)
                    ratios.push_back ({ tolvaring[round].coreShare / x42[round].coreShare, 0.0, 0.0 });

            for (const auto& [program, rounds] : { std::pair { "tolvaring", &tolvaring }, std::pair { "x42-meter", &x42 } })
            {
                std::printf ("%-15s %-10s %14s %16s %18s %16s\n", nameOf (input), program,
                             rangeOf (
                                 *rounds, [] (const Measurement& m) { return m.coreShare; }, 100.0, 2)
                                 .c_str(),
                             rangeOf (
                                 *rounds, [] (const Measurement& m) { return m.wakeUps; }, 1.0, 0)
                                 .c_str(),
                             rangeOf (
                                 *rounds, [] (const Measurement& m) { return m.wakeUps - m.audioCycles; }, 1.0, 0)
                                 .c_str(),
                             rounds == &tolvaring ? rangeOf (
                                                        ratios, [] (const Measurement& m) { return m.coreShare; }, 1.0, 2)
                                                        .c_str()
                                                  : "");
            }
        }
    }

    void printWaitingTable()
    {
        if (waitingMeasurements.empty())
            return;

        std::printf ("\n%s waiting, window shown, %d round(s) of %.0f s after %.0f s of settling, per second (lowest-highest):\n",
                     AppUnderTest::programPath.c_str(), options.rounds, options.stretchSeconds, options.settleSeconds);
        std::printf ("%-21s %14s %12s %18s %12s %16s %10s\n", "row", "core share %", "wake-ups/s", "beyond window /s",
                     "new clients", "threads started", "load avg");

        for (const auto waiting : allWaits)
        {
            const auto& rounds = waitingMeasurements[nameOf (waiting)];

            if (rounds.empty())
                continue;

            using M = WaitingMeasurement;
            std::printf ("%-21s %14s %12s %18s %12s %16s %10s\n", nameOf (waiting),
                         rangeOf (
                             rounds, [] (const M& m) { return m.coreShare; }, 100.0, 2)
                             .c_str(),
                         rangeOf (
                             rounds, [] (const M& m) { return m.wakeUps; }, 1.0, 1)
                             .c_str(),
                         rangeOf (
                             rounds, [] (const M& m) { return m.beyondWindow; }, 1.0, 1)
                             .c_str(),
                         rangeOf (
                             rounds, [] (const M& m) { return m.newClients; }, 1.0, 0)
                             .c_str(),
                         rangeOf (
                             rounds, [] (const M& m) { return m.threadsStarted; }, 1.0, 0)
                             .c_str(),
                         rangeOf (
                             rounds, [] (const M& m) { return m.loadAverage; }, 1.0, 2)
                             .c_str());
        }
    }
}

int main (int argc, char** argv)
{
    readOptions (argc, argv);

    if (access (AppUnderTest::programPath.c_str(), X_OK) != 0)
    {
        std::fprintf (stderr, "%s is no program to run\n", AppUnderTest::programPath.c_str());
        return 1;
    }

    benchmark::Initialize (&argc, argv);
    benchmark::AddCustomContext ("tolvaring", AppUnderTest::programPath);
    registerBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    printWaitingTable();
    return 0;
}
