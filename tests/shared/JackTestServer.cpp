/*
 * Starts a `jackd` with the dummy driver for a test and supplies a client that plays into it and
 * measures what comes back. The server's constructor puts its name into this process's
 * environment, so it has to run before a client is opened that is meant to reach that server.
 * `start()` then launches the daemon and polls it with short-lived clients until one can connect.
 * Once a `JackTestClient` is activated, JACK calls `process` on its own thread, and the test's
 * thread exchanges settings and measurements with it through atomics.
 */
#include "JackTestServer.h"
#include "TiedChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace
{
    constexpr auto answerTimeout = std::chrono::seconds (10);
    constexpr auto pollPeriod = std::chrono::milliseconds (50);

    // Periods short enough for the meter's 256-sample windows at every rate.
    int periodFor (int sampleRate) { return sampleRate > 96000 ? 1024 : 256; }

    bool serverAnswers()
    {
        // JackNoStartServer makes the open fail when no server is running. Without it libjack
        // could start a server itself, and the probe would succeed without the one under test.
        if (auto* client = jack_client_open ("tolvaring-test-probe", JackNoStartServer, nullptr))
        {
            jack_client_close (client);
            return true;
        }

        return false;
    }
}

//==============================================================================
JackTestServer::JackTestServer (std::string serverName, int rate)
    : name (std::move (serverName)), sampleRate (rate)
{
    setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
    // The dummy driver has no card to reserve through D-Bus.
    setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);

    // libjack tells of every attempt to reach a server that is not up yet.
    jack_set_error_function ([] (const char*) {});
    jack_set_info_function ([] (const char*) {});
}

JackTestServer::~JackTestServer()
{
    stop();
}

bool JackTestServer::start()
{
    const auto rate = std::to_string (sampleRate);
    const auto period = std::to_string (periodFor (sampleRate));
    // -r before the driver: no real-time scheduling, which a test machine may not grant.
    const char* arguments[] { "jackd", "-n", name.c_str(), "-r", "-d", "dummy", "-r", rate.c_str(), "-p", period.c_str(),
                              "-C", "2", "-P", "2", nullptr };

    // The child's output is discarded. The pid is kept even if the server never answers, so stop()
    // or the destructor still ends a daemon that timed out.
    pid = startTiedToThisProcess (arguments, environ, "/dev/null");

    if (pid < 0)
        return false;

    const auto deadline = std::chrono::steady_clock::now() + answerTimeout;

    while (std::chrono::steady_clock::now() < deadline)
    {
        if (serverAnswers())
            return true;

        std::this_thread::sleep_for (pollPeriod);
    }

    return false;
}

void JackTestServer::stop()
{
    // kill() with 0 or -1 would signal a whole group of processes rather than one child, so a
    // server that never started is left alone. Resetting pid below makes a second call, such as
    // the destructor's after an explicit stop(), do nothing.
    if (pid <= 0)
        return;

    kill (pid, SIGTERM);
    // Waiting reaps the child and ensures that it has gone before the caller continues.
    waitpid (pid, nullptr, 0);
    pid = -1;
}

//==============================================================================
JackTestClient::JackTestClient (const char* clientName)
    : client (jack_client_open (clientName, JackNoStartServer, nullptr))
{
    if (client == nullptr)
        return;

    // The rate, the ports and the callback are all set before activation, because process() may
    // run as soon as jack_activate() is called and uses them without checks.
    sampleRate = jack_get_sample_rate (client);
    outputs[0] = jack_port_register (client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    outputs[1] = jack_port_register (client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    input = jack_port_register (client, "monitor", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (client, process, this);
    jack_activate (client);
}

JackTestClient::~JackTestClient()
{
    // Closing the client ends the callbacks, which hold a pointer to this object, before its
    // members are destroyed.
    if (client != nullptr)
        jack_client_close (client);
}

void JackTestClient::play (double frequencyHz, float newAmplitude)
{
    frequency = frequencyHz;
    amplitude = newAmplitude;
    recording = nullptr;
}

void JackTestClient::playRecording (const std::vector<float>& interleavedStereo)
{
    // Fewer than two samples do not make one stereo frame, so such a recording is dropped and the
    // callback goes on with the last frequency and amplitude.
    recording = interleavedStereo.size() >= 2 ? &interleavedStereo : nullptr;
}

std::vector<std::string> JackTestClient::findPorts (const char* pattern, unsigned long flags) const
{
    std::vector<std::string> names;

    // JACK returns a null-terminated array, or null when nothing matches, which leaves the list
    // empty. The names are copied before the array is freed.
    if (const auto** ports = jack_get_ports (client, pattern, JACK_DEFAULT_AUDIO_TYPE, flags))
    {
        for (auto** port = ports; *port != nullptr; ++port)
            names.emplace_back (*port);

        jack_free (ports);
    }

    return names;
}

std::vector<std::string> JackTestClient::findConnections (const std::string& portName) const
{
    std::vector<std::string> names;
    auto* port = jack_port_by_name (client, portName.c_str());

    if (port == nullptr)
        return names;

    // This call works for ports of other clients too, whereas jack_port_get_connections() is
    // limited to the caller's own.
    if (const auto** connections = jack_port_get_all_connections (client, port))
    {
        for (auto** connection = connections; *connection != nullptr; ++connection)
            names.emplace_back (*connection);

        jack_free (connections);
    }

    return names;
}

bool JackTestClient::monitor (const std::string& sourcePort)
{
    // An existing connection gives EEXIST rather than 0, so connecting the same port twice returns
    // false the second time.
    return jack_connect (client, sourcePort.c_str(), jack_port_name (input)) == 0;
}

std::string JackTestClient::getOutputName (int index) const
{
    return jack_port_name (outputs[index]);
}

int JackTestClient::process (jack_nframes_t numFrames, void* argument)
{
    auto& self = *static_cast<JackTestClient*> (argument);
    // Phase advance per sample in radians: 1000 Hz at 48000 Hz gives about 0.131, or 48 samples
    // per cycle. Zero selects the noise branch below.
    const auto step = 2.0 * M_PI * self.frequency.load() / self.sampleRate;
    const auto gain = self.amplitude.load();

    auto* left = static_cast<float*> (jack_port_get_buffer (self.outputs[0], numFrames));
    auto* right = static_cast<float*> (jack_port_get_buffer (self.outputs[1], numFrames));

    const auto* playing = self.recording.load();

    for (jack_nframes_t i = 0; i < numFrames; ++i)
    {
        if (playing != nullptr)
        {
            // Starts again when no whole left and right pair remains. With 6 samples the position
            // runs 0, 2, 4 and then back to 0; an odd last sample is never played.
            if (self.recordingPosition + 1 >= playing->size())
                self.recordingPosition = 0;

            left[i] = (*playing)[self.recordingPosition];
            right[i] = (*playing)[self.recordingPosition + 1];
            self.recordingPosition += 2;
        }
        else if (step > 0.0)
        {
            left[i] = right[i] = gain * static_cast<float> (std::sin (self.phase));
            // Wrapping keeps the phase small, so the sine stays precise in long runs and continues
            // smoothly across blocks.
            self.phase = std::fmod (self.phase + step, 2.0 * M_PI);
        }
        else
        {
            // A linear congruential generator: noise without a lock or a call.
            self.noiseState = self.noiseState * 1664525u + 1013904223u;
            // The upper 24 bits fit a float exactly. They range from 0 to 16777215, so dividing by
            // 8388608 and subtracting 1 gives values from -1 to just below 1.
            left[i] = right[i] = gain * (static_cast<float> (self.noiseState >> 8) / 8388608.0f - 1.0f);
        }
    }

    self.framesPlayed += numFrames;

    const auto* monitored = static_cast<const float*> (jack_port_get_buffer (self.input, numFrames));
    auto loudest = self.loudestMonitored.load();

    for (jack_nframes_t i = 0; i < numFrames; ++i)
        loudest = std::max (loudest, std::abs (monitored[i]));

    // Only this callback writes the peak, so a plain load and store suffice. It is never reset and
    // covers the client's whole life.
    self.loudestMonitored = loudest;
    return 0;
}
