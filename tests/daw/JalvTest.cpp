// jalv, the reference LV2 host, runs the built Tolvaring.lv2 as a JACK client on
// a JACK server of the test's own, with the plug-in's own window on the test's
// X display. A JACK client of the test's plays a known signal into it and
// another records what comes out, which must be the signal, sample for sample;
// the window must show the signal's columns.

#include "ExpectedColours.h"
#include "JackTestServer.h"
#include "ScreenCapture.h"
#include "TiedChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

extern char** environ;

namespace
{
    constexpr int sampleRate = 48000;

    // Long enough to loop without repeating within the recording, so that the
    // recording's place in the signal is found from its first samples.
    constexpr int signalLength = 3 * sampleRate;
    constexpr int recordedLength = 2 * sampleRate;
    constexpr size_t samplesToPlaceTheRecording = 32;

    // Runs of the signal, parted by cycles skipped under load: one in a
    // hundred of the recording's 375 periods is more than a working host skips.
    constexpr int mostRuns = 4;

    // 50 Hz lies deep in the low band, so the meter colours its columns yellow;
    // the noise makes every sample tell where in the signal it is.
    constexpr double toneHz = 50.0;
    constexpr float toneAmplitude = 0.5f, noiseAmplitude = 0.05f;

    constexpr auto startTimeout = std::chrono::seconds (30);
    constexpr auto recordingTimeout = std::chrono::seconds (30);
    constexpr auto windowTimeout = std::chrono::seconds (15);
    constexpr auto exitTimeout = std::chrono::seconds (10);
    constexpr auto pollPeriod = std::chrono::milliseconds (100);

    // Two seconds of the 11 ms ticks make nearly 180 columns; a loaded machine
    // paints fewer, but far more than these.
    constexpr int fewestSignalColumns = 30;

    const juce::String jackName ("tolvaring-jalv");

    /** Interleaved stereo: the tone on the left, the tone at a fifth above on the
        right, each with noise of its own from a fixed sequence. */
    std::vector<float> makeSignal()
    {
        std::vector<float> signal (2 * signalLength);
        juce::Random noise (0x6a616c76);

        for (int n = 0; n < signalLength; ++n)
        {
            const auto phase = 2.0 * M_PI * toneHz * n / sampleRate;
            signal[2 * (size_t) n] = toneAmplitude * (float) std::sin (phase) + noiseAmplitude * (noise.nextFloat() - 0.5f);
            signal[2 * (size_t) n + 1] = toneAmplitude * (float) std::sin (1.5 * phase) + noiseAmplitude * (noise.nextFloat() - 0.5f);
        }

        return signal;
    }

    //==============================================================================
    /** Records what reaches its two inputs, from the first frame that is not
        silent on either side (JACK connects one port at a time), into room
        made before it starts. */
    class JackRecorder
    {
    public:
        explicit JackRecorder (const char* clientName)
            : client (jack_client_open (clientName, JackNoStartServer, nullptr)),
              recorded (2 * recordedLength)
        {
            if (client == nullptr)
                return;

            inputs[0] = jack_port_register (client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            inputs[1] = jack_port_register (client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            jack_set_process_callback (client, process, this);
            jack_activate (client);
        }

        ~JackRecorder()
        {
            if (client != nullptr)
                jack_client_close (client);
        }

        bool isConnected() const noexcept { return client != nullptr; }
        std::string getInputName (int index) const { return jack_port_name (inputs[index]); }
        bool isFull() const noexcept { return numRecorded.load() == recordedLength; }

        /** Interleaved stereo; complete once isFull() says so. */
        const std::vector<float>& getRecording() const noexcept { return recorded; }

    private:
        static int process (jack_nframes_t numFrames, void* argument)
        {
            auto& self = *static_cast<JackRecorder*> (argument);
            const auto* left = static_cast<const float*> (jack_port_get_buffer (self.inputs[0], numFrames));
            const auto* right = static_cast<const float*> (jack_port_get_buffer (self.inputs[1], numFrames));
            auto count = self.numRecorded.load();

            for (jack_nframes_t i = 0; i < numFrames && count < recordedLength; ++i)
            {
                if (count == 0 && (left[i] == 0.0f || right[i] == 0.0f))
                    continue;

                self.recorded[2 * (size_t) count] = left[i];
                self.recorded[2 * (size_t) count + 1] = right[i];
                ++count;
            }

            self.numRecorded = count;
            return 0;
        }

        jack_client_t* client = nullptr;
        jack_port_t* inputs[2] {};
        std::vector<float> recorded;
        std::atomic<int> numRecorded { 0 };
    };

    //==============================================================================
    /** jalv.gtk3 hosting the plug-in under a JACK name of the test's, with an LV2
        path that holds nothing but a copy of the bundle, so that no installed
        Tolvaring.lv2 can stand in for it. Stopped by its process id. */
    class Jalv
    {
    public:
        explicit Jalv (const juce::File& lv2Path)
            : log (lv2Path.getSiblingFile ("jalv.log"))
        {
            const auto nameOption = "--jack-name=" + jackName.toStdString();
            const char* arguments[] { "jalv.gtk3", nameOption.c_str(), "--exact-jack-name", TOLVARING_LV2_URI, nullptr };
            const auto logPath = log.getFullPathName().toStdString();

            // Made before the fork: the child may only call what is safe there.
            const auto lv2PathSetting = "LV2_PATH=" + lv2Path.getFullPathName().toStdString();
            std::vector<char*> environment { const_cast<char*> (lv2PathSetting.c_str()) };

            for (auto** variable = environ; *variable != nullptr; ++variable)
                if (std::strncmp (*variable, "LV2_PATH=", 9) != 0)
                    environment.push_back (*variable);

            environment.push_back (nullptr);

            pid = startTiedToThisProcess (arguments, environment.data(), logPath.c_str());
        }

        ~Jalv()
        {
            stop();
        }

        bool isRunning() const
        {
            return pid > 0 && waitpid (pid, nullptr, WNOHANG) == 0;
        }

        /** Asks jalv to quit, as a desktop's session end does; returns whether it
            ended of itself in time and without a fault. */
        bool stop()
        {
            if (pid <= 0)
                return false;

            kill (pid, SIGTERM);
            int status = 0;
            const auto deadline = std::chrono::steady_clock::now() + exitTimeout;

            while (waitpid (pid, &status, WNOHANG) == 0)
            {
                if (std::chrono::steady_clock::now() > deadline)
                {
                    kill (pid, SIGKILL);
                    waitpid (pid, nullptr, 0);
                    pid = -1;
                    return false;
                }

                std::this_thread::sleep_for (pollPeriod);
            }

            pid = -1;
            return WIFEXITED (status) && WEXITSTATUS (status) == 0;
        }

        juce::String getLog() const { return log.loadFileAsString(); }

    private:
        juce::File log;
        pid_t pid = -1;
    };

    /** A folder of the test's own, removed with everything in it. */
    struct TemporaryFolder
    {
        TemporaryFolder()
            : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tolvaring-jalv", {}, false))
        {
            folder.createDirectory();
        }

        ~TemporaryFolder()
        {
            folder.deleteRecursively();
        }

        const juce::File folder;
    };

    template <typename Condition>
    bool waitUntil (Condition&& condition, std::chrono::seconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;

        while (! condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (pollPeriod);
        }

        return true;
    }

    /** Where the frames from the given one on come from in the looped signal,
        found from their first few; -1 when they are nowhere in it. */
    int findInSignal (const std::vector<float>& recording, size_t firstFrame, const std::vector<float>& signal)
    {
        const auto numSamples = std::min (2 * samplesToPlaceTheRecording, recording.size() - 2 * firstFrame);

        for (int start = 0; start < signalLength; ++start)
        {
            auto matches = true;

            for (size_t i = 0; i < numSamples && matches; ++i)
                matches = recording[2 * firstFrame + i] == signal[(2 * (size_t) start + i) % signal.size()];

            if (matches)
                return start;
        }

        return -1;
    }

    /** How the recording is made of the signal: in runs of frames exactly as
        played, which a JACK cycle that a client missed under load may part. */
    struct Comparison
    {
        int numRuns = 0;
        int numFramesNotFromTheSignal = 0;
    };

    Comparison compareWithSignal (const std::vector<float>& recording, const std::vector<float>& signal)
    {
        // Searching the signal for frames that are in it nowhere is slow; a
        // plug-in that changes the audio shows within a few tries.
        constexpr int mostSearchesInVain = 8;

        Comparison comparison;
        auto position = -1;
        auto searchesInVain = 0;

        for (size_t frame = 0; frame < recording.size() / 2; ++frame)
        {
            const auto expected = 2 * (size_t) std::max (position, 0) % signal.size();

            if (position >= 0 && recording[2 * frame] == signal[expected] && recording[2 * frame + 1] == signal[expected + 1])
            {
                ++position;
                continue;
            }

            if (searchesInVain < mostSearchesInVain && (position = findInSignal (recording, frame, signal)) >= 0)
            {
                ++comparison.numRuns;
                ++position;
                continue;
            }

            ++searchesInVain;
            ++comparison.numFramesNotFromTheSignal;
        }

        return comparison;
    }

    /** The screen's columns that show the low band's colour anywhere. */
    int countLowBandColumns (const juce::Image& screen)
    {
        const juce::Colour lowBand (expectedColours::bands[0][0]);
        auto count = 0;

        for (int x = 0; x < screen.getWidth(); ++x)
        {
            for (int y = 0; y < screen.getHeight(); ++y)
            {
                if (screen.getPixelAt (x, y) == lowBand)
                {
                    ++count;
                    break;
                }
            }
        }

        return count;
    }
}

//==============================================================================
TEST (JalvTest, PassesAudioUntouchedAndItsWindowShowsTheSignal)
{
    JackTestServer server ("tolvaring-jalv-" + std::to_string (getpid()), sampleRate);
    ASSERT_TRUE (server.start()) << "jackd did not start";

    const TemporaryFolder temporary;
    const auto lv2Path = temporary.folder.getChildFile ("lv2");
    const juce::File bundle (TOLVARING_LV2_BUNDLE_DIR);
    ASSERT_TRUE (lv2Path.createDirectory());
    ASSERT_TRUE (bundle.copyDirectoryTo (lv2Path.getChildFile (bundle.getFileName())));

    // Made before the player, which plays it until it goes.
    const auto signal = makeSignal();

    Jalv jalv (lv2Path);
    JackTestClient player ("tolvaring-jalv-player");
    JackRecorder recorder ("tolvaring-jalv-recorder");
    ASSERT_TRUE (player.isConnected() && recorder.isConnected());

    const auto jalvPort = [] (const char* name) { return (jackName + ":" + name).toStdString(); };

    ASSERT_TRUE (waitUntil ([&] { return ! player.findPorts (("^" + jalvPort ("audio_out_2") + "$").c_str(), 0).empty() || ! jalv.isRunning(); },
                            startTimeout)
                 && jalv.isRunning())
        << "jalv did not start the plug-in:\n"
        << jalv.getLog();

    player.playRecording (signal);

    auto* jack = player.getClient();
    ASSERT_EQ (jack_connect (jack, player.getOutputName (0).c_str(), jalvPort ("audio_in_1").c_str()), 0);
    ASSERT_EQ (jack_connect (jack, player.getOutputName (1).c_str(), jalvPort ("audio_in_2").c_str()), 0);
    ASSERT_EQ (jack_connect (jack, jalvPort ("audio_out_1").c_str(), recorder.getInputName (0).c_str()), 0);
    ASSERT_EQ (jack_connect (jack, jalvPort ("audio_out_2").c_str(), recorder.getInputName (1).c_str()), 0);

    ASSERT_TRUE (waitUntil ([&] { return recorder.isFull(); }, recordingTimeout)) << "nothing came out of jalv";

    // What comes out is the signal itself: no sample changed, added or swapped
    // between the channels. Under load the dummy server may go on without a
    // client for a cycle, which skips a period of the signal; the output is
    // still the signal, in a few runs.
    const auto comparison = compareWithSignal (recorder.getRecording(), signal);
    EXPECT_EQ (comparison.numFramesNotFromTheSignal, 0) << "of " << recordedLength << " frames out";
    EXPECT_GE (comparison.numRuns, 1);
    EXPECT_LE (comparison.numRuns, mostRuns) << "runs of the signal in " << recordedLength << " frames out";
    std::cout << "jalv's output was the signal, in " << comparison.numRuns << " run(s)" << std::endl;

    // The plug-in's own window, in jalv's, meters the tone.
    auto lowBandColumns = 0;
    const auto windowShowsTheSignal = waitUntil ([&] {
        const auto screen = ScreenCapture::takeOfRootWindow();
        lowBandColumns = screen.isValid() ? countLowBandColumns (screen) : 0;
        return lowBandColumns >= fewestSignalColumns;
    },
                                                 windowTimeout);
    EXPECT_TRUE (windowShowsTheSignal) << "the screen shows " << lowBandColumns << " columns of the low band's colour";

    EXPECT_TRUE (jalv.isRunning()) << jalv.getLog();
    EXPECT_TRUE (jalv.stop()) << "jalv did not end cleanly when asked:\n"
                              << jalv.getLog();
}
