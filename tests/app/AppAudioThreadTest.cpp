// The application's audio thread as it runs: its live input on a JACK server of
// the test's own fed by a client of the test's, or on a PipeWire graph of the
// test's own fed by pw-play, with every cycle of the audio thread watched from
// one callback to the next. The allocation probe this
// program links replaces the allocation functions, so it shares its binary
// with no other test.

#include "AudioThreadProbe.h"
#include "JackTestServer.h"
#include "LiveInput.h"
#include "PipeWireTestServer.h"
#include "PluginProcessor.h"
#include "WavWriting.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <iostream>

namespace
{
    constexpr int numCyclesWatched = 500;
    constexpr int deadlineMs = 20000;

    /** The project's functions: the plug-in's code and the application's own. */
    const AudioThreadProbe::Plugin& thisProgram()
    {
        static const auto program = [] {
            auto prefixes = AudioThreadProbe::tolvaringNamePrefixes;
            prefixes.insert (prefixes.end(), { "LiveInput::", "MeterFeed::", "MainWindow::", "AppSettings::", "PipeWireSession::", "ServerWatch::" });

            // The devices hand audio on to the framework: the device manager's
            // lock around its callbacks is the framework's.
            return AudioThreadProbe::findThisProgram (prefixes, { "PipeWireInputDevice", "JackInputDevice" });
        }();

        return program;
    }

    void add (AudioThreadProbe::Tally& sum, const AudioThreadProbe::Tally& more) noexcept
    {
        sum.inProjectCode += more.inProjectCode;
        sum.inFramework += more.inFramework;
        sum.inHost += more.inHost;
    }

    //==============================================================================
    /** Added after the application's own callback, so it is called last in each
        cycle: it closes the probe it opened in the cycle before, which has
        seen everything the audio thread did in between, JACK's wait and the
        device, the framework's device manager, the feed and the processor included, and opens
        the next. Cycles are added up once counting is asked for. */
    class CycleProbe : public juce::AudioIODeviceCallback
    {
    public:
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            if (isProbing)
            {
                const auto counts = AudioThreadProbe::end();

                if (isCounting.load())
                {
                    add (sum.allocations, counts.allocations);
                    add (sum.releases, counts.releases);
                    add (sum.locks, counts.locks);
                    ++numCycles;
                }
            }

            AudioThreadProbe::begin (thisProgram());
            isProbing = true;
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}

        // Called when the callback is removed, on the thread removing it: the
        // next cycle watched begins afresh.
        void audioDeviceStopped() override { isProbing = false; }

        std::atomic<bool> isCounting { false };
        std::atomic<int> numCycles { 0 };

        // Read only once the callback is removed, which waits for the cycle
        // under way to end.
        AudioThreadProbe::Counts sum;

    private:
        bool isProbing = false;
    };

    /** Stops the message loop once a condition, checked now and then, holds. */
    class WatchUntil : private juce::Timer
    {
    public:
        explicit WatchUntil (std::function<bool()> conditionToMeet) : condition (std::move (conditionToMeet))
        {
            startTimer (checkPeriodMs);
        }

        ~WatchUntil() override { stopTimer(); }

    private:
        void timerCallback() override
        {
            if (condition())
            {
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        }

        static constexpr int checkPeriodMs = 50;
        std::function<bool()> condition;
    };

    std::string privateServerName()
    {
        return "tolvaring-audio-thread-test-" + std::to_string (getpid());
    }

    /** A second of a 1 kHz sine at half of full scale, played over and over. */
    juce::File writeSine (const juce::File& file)
    {
        constexpr int rate = 48000;
        auto writer = createWavWriter (file, rate, 2, 24);
        juce::AudioBuffer<float> buffer (2, rate);

        for (int i = 0; i < rate; ++i)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * static_cast<float> (i) / rate));

        for (int second = 0; second < 60; ++second)
            writer->writeFromAudioSampleBuffer (buffer, 0, rate);

        return file;
    }

    //==============================================================================
    /** The live input's server, with a 1 kHz sine at half of full scale playing
        into it, and what the live input is told to take. */
    struct Backend
    {
        virtual ~Backend() = default;
        virtual bool start() = 0;
        virtual std::vector<std::string> sourcePorts() const { return {}; }
    };

    struct JackBackend : Backend
    {
        bool start() override
        {
            if (! server.start())
                return false;

            feeder = std::make_unique<JackTestClient> ("feeder");
            feeder->play (1000.0, 0.5f);
            return feeder->isConnected();
        }

        std::vector<std::string> sourcePorts() const override { return { feeder->getOutputName (0), feeder->getOutputName (1) }; }

        JackTestServer server { privateServerName(), 48000 };
        std::unique_ptr<JackTestClient> feeder;
    };

    struct PipeWireBackend : Backend
    {
        PipeWireBackend() { setenv ("JACK_DEFAULT_SERVER", privateServerName().c_str(), 1); }
        ~PipeWireBackend() override { sine.getFile().deleteFile(); }

        bool start() override
        {
            // JACK's periods in the JACK test, so both watch as many cycles.
            if (! server.start() || ! server.forceBlockSize (256))
                return false;

            player = std::make_unique<PipeWireTestPlayer> (server, writeSine (sine.getFile()), "sine", PipeWireTestServer::speakers);
            return player->isPlaying();
        }

        PipeWireTestServer server;
        juce::TemporaryFile sine { ".wav" };
        std::unique_ptr<PipeWireTestPlayer> player;
    };

    struct BackendCase
    {
        const char* name;
        std::function<std::unique_ptr<Backend>()> make;
    };

    void PrintTo (const BackendCase& backend, std::ostream* stream) { *stream << backend.name; }
}

//==============================================================================
class AppAudioThreadTest : public testing::TestWithParam<BackendCase>
{
};

TEST_P (AppAudioThreadTest, WhileMeteringTheProjectsCodeNeitherAllocatesNorLocks)
{
    ASSERT_TRUE (thisProgram().isLoaded());
    ASSERT_FALSE (thisProgram().projectCode.empty()) << "this program names none of the project's functions";

    const auto backend = GetParam().make();
    ASSERT_TRUE (backend->start()) << "the server did not start";

    const juce::ScopedJuceInitialiser_GUI framework;
    TolvaringProcessor processor;
    LiveInput input (processor, backend->sourcePorts(), {});
    CycleProbe probe;

    input.start (nullptr);
    input.getDeviceManager().addAudioCallback (&probe);

    // The message loop runs meanwhile, as in the application: it connects the
    // feeder's ports and keeps an eye on the server. Cycles are counted once
    // the feeder's signal arrives.
    const auto deadline = juce::Time::getMillisecondCounter() + deadlineMs;
    WatchUntil watch ([&] {
        if (! probe.isCounting.load())
            probe.isCounting = input.isMetering() && processor.peakLevel.load() > 0.25f;

        return probe.numCycles.load() >= numCyclesWatched || juce::Time::getMillisecondCounter() > deadline;
    });
    juce::MessageManager::getInstance()->runDispatchLoop();

    input.getDeviceManager().removeAudioCallback (&probe);
    const auto& counts = probe.sum;

    EXPECT_TRUE (input.isMetering()) << input.getStatus();
    EXPECT_NEAR (processor.peakLevel.load(), 0.5f, 0.01f) << "the sine did not reach the processor";
    ASSERT_GE (probe.numCycles.load(), numCyclesWatched);

    EXPECT_EQ (counts.allocations.inProjectCode, 0);
    EXPECT_EQ (counts.releases.inProjectCode, 0);
    EXPECT_EQ (counts.locks.inProjectCode, 0);

    // The framework's device manager locks its callbacks in every cycle:
    // seeing that shows the probe sees the whole cycle. The rest is reported,
    // not judged: it is the framework's and the server library's.
    EXPECT_GE (counts.locks.inFramework, probe.numCycles.load());
    std::cout << probe.numCycles << " cycles: the framework took " << counts.locks.inFramework << " locks and made "
              << counts.allocations.inFramework << " allocations; " << GetParam().name << "'s library took " << counts.locks.inHost
              << " locks and made " << counts.allocations.inHost << " allocations" << std::endl;
}

INSTANTIATE_TEST_SUITE_P (Servers,
                          AppAudioThreadTest,
                          testing::Values (BackendCase { "JACK", [] { return std::unique_ptr<Backend> (std::make_unique<JackBackend>()); } },
                                           BackendCase { "PipeWire", [] { return std::unique_ptr<Backend> (std::make_unique<PipeWireBackend>()); } }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
