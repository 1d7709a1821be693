/*
    The tolvaring application metering live, next to the meter JACK users
    already run, both measured in the same run on the same signal from the
    same JACK server (jackd's dummy driver at 48 kHz, 256-sample periods):

      Tolvaring    tolvaring --connect, its window at 1280x200;
      X42Meter     x42-meter 0, x42-plugins' EBU R128 meter with its history
                   view, its inputs connected to the same ports.

    Each program meters stereo noise at -6 dBFS; its CPU time (user and
    system, every thread, from /proc) is divided by the seconds of audio the
    server played meanwhile, and reported as the share of one core it takes
    (CoreShare, and as the iteration's time: CPU seconds per second of
    audio). After the runs a table gives both and their ratio. Run it on a
    display, as ctest does under xvfb-run; run it directly for real
    measurements.
*/

#include "AppUnderTest.h"
#include "JackTestServer.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace
{
    constexpr int sampleRate = 48000;
    constexpr float noiseAmplitude = 0.5f;
    constexpr auto settling = std::chrono::seconds (2);
    constexpr auto measuredStretch = std::chrono::seconds (2);

    std::map<std::string, double> coreShares;

    /** User and system CPU seconds of a process, all its threads. */
    double cpuSecondsOf (pid_t process)
    {
        std::ifstream stat ("/proc/" + std::to_string (process) + "/stat");
        std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());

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

    /** x42-meter, started as a user starts it. */
    struct X42MeterProcess
    {
        X42MeterProcess()
        {
            const char* arguments[] { "x42-meter", "0", nullptr };
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

            if (posix_spawnp (&pid, "x42-meter", &actions, nullptr, const_cast<char**> (arguments), environ) != 0)
                pid = -1;

            posix_spawn_file_actions_destroy (&actions);
        }

        ~X42MeterProcess()
        {
            if (pid > 0)
            {
                kill (pid, SIGTERM);
                waitpid (pid, nullptr, 0);
            }
        }

        pid_t pid = -1;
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

    /** Measures one program's share of a core while it meters the feeder. */
    void measure (benchmark::State& state, const std::string& name, const JackTestClient& feeder, pid_t process)
    {
        std::this_thread::sleep_for (settling);

        double totalCpu = 0.0, totalAudio = 0.0;

        for (auto _ : state)
        {
            const auto cpuBefore = cpuSecondsOf (process);
            const auto framesBefore = feeder.getFramesPlayed();
            std::this_thread::sleep_for (measuredStretch);
            const auto cpu = cpuSecondsOf (process) - cpuBefore;
            const auto audio = static_cast<double> (feeder.getFramesPlayed() - framesBefore) / sampleRate;

            state.SetIterationTime (audio > 0.0 ? cpu / audio : 0.0);
            totalCpu += cpu;
            totalAudio += audio;
        }

        const auto share = totalAudio > 0.0 ? totalCpu / totalAudio : 0.0;
        state.counters["CoreShare"] = share;
        coreShares[name] = share;
    }
}

//==============================================================================
static void Tolvaring (benchmark::State& state)
{
    JackTestServer server ("tolvaring-benchmark-" + std::to_string (getpid()), sampleRate);

    if (! server.start())
        return state.SkipWithError ("jackd -d dummy did not start");

    JackTestClient feeder ("feeder");
    feeder.play (0.0, noiseAmplitude);

    const auto config = juce::File::createTempFile ("tolvaring-benchmark");
    AppUnderTest app (config, { "--connect", feeder.getOutputName (0), feeder.getOutputName (1) });

    if (! app.waitForWindow())
        return state.SkipWithError ("tolvaring showed no window");

    measure (state, "tolvaring", feeder, app.getProcessId());
    app.quit();
    config.deleteRecursively();
}

static void X42Meter (benchmark::State& state)
{
    JackTestServer server ("tolvaring-benchmark-" + std::to_string (getpid()), sampleRate);

    if (! server.start())
        return state.SkipWithError ("jackd -d dummy did not start");

    JackTestClient feeder ("feeder");
    feeder.play (0.0, noiseAmplitude);
    X42MeterProcess meter;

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

    measure (state, "x42-meter", feeder, meter.pid);
}

BENCHMARK (X42Meter)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (Tolvaring)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (coreShares.count ("tolvaring") != 0 && coreShares.count ("x42-meter") != 0)
    {
        const auto tolvaring = coreShares["tolvaring"], x42 = coreShares["x42-meter"];
        std::printf ("\nShare of one core while metering 48 kHz stereo, window shown:\n"
                     "  tolvaring            %6.2f %%\n"
                     "  x42-meter 0          %6.2f %%\n"
                     "  tolvaring/x42-meter  %6.2f\n",
                     100.0 * tolvaring, 100.0 * x42, x42 > 0.0 ? tolvaring / x42 : 0.0);
    }

    return 0;
}
