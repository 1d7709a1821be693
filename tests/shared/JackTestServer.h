#pragma once

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

//==============================================================================
/**
    A JACK server of the test's own: `jackd` with the dummy driver under a
    private name, which this process and the programs it starts reach through
    JACK_DEFAULT_SERVER. Stopped by its process id.
*/
class JackTestServer
{
public:
    JackTestServer (std::string name, int sampleRate);
    ~JackTestServer();

    /** Starts jackd and waits until it answers; false when it does not. */
    bool start();

    /** Stops jackd and waits for it to end. */
    void stop();

    int getSampleRate() const noexcept { return sampleRate; }

private:
    std::string name;
    int sampleRate;
    pid_t pid = -1;
};

//==============================================================================
/**
    A JACK client of the test's own: plays a sine, noise or a recording in a loop
    into its two output ports,
    and measures the loudest sample reaching its input port from whatever is
    connected to it.
*/
class JackTestClient
{
public:
    explicit JackTestClient (const char* clientName);
    ~JackTestClient();

    bool isConnected() const noexcept { return client != nullptr; }
    jack_client_t* getClient() const noexcept { return client; }

    /** The sine played from now on; an amplitude of 0 plays silence, a
        frequency of 0 white noise. */
    void play (double frequencyHz, float amplitude);

    /** Plays a recording from now on, in a loop: interleaved stereo samples at the
        server's rate, which must stay as they are while the client lives. play()
        takes over again. */
    void playRecording (const std::vector<float>& interleavedStereo);

    /** The full names of the ports a pattern matches, such as "^Tolvaring:". */
    std::vector<std::string> findPorts (const char* pattern, unsigned long flags) const;

    /** The full names of the ports connected to the given one. */
    std::vector<std::string> findConnections (const std::string& port) const;

    /** Connects a port of another client to this client's input. */
    bool monitor (const std::string& sourcePort);

    /** The loudest sample the input has received. */
    float getLoudestMonitoredSample() const noexcept { return loudestMonitored.load(); }

    std::string getOutputName (int index) const;

    /** Samples played on each port so far: the server's clock. */
    long long getFramesPlayed() const noexcept { return framesPlayed.load(); }

private:
    static int process (jack_nframes_t, void*);

    jack_client_t* client = nullptr;
    jack_port_t* outputs[2] {};
    jack_port_t* input = nullptr;
    double sampleRate = 48000.0;

    std::atomic<double> frequency { 0.0 };
    std::atomic<float> amplitude { 0.0f };
    std::atomic<const std::vector<float>*> recording { nullptr };
    size_t recordingPosition = 0;
    double phase = 0.0;
    juce::uint32 noiseState = 1;
    std::atomic<float> loudestMonitored { 0.0f };
    std::atomic<long long> framesPlayed { 0 };
};
