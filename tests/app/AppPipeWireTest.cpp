// The application on a PipeWire desktop of the test's own: pipewire,
// wireplumber and pipewire-pulse under a private runtime folder, with two
// outputs (Speakers, the default, and Headphones), a silent default input
// (Microphone), and tones played by pw-play as an application plays.

#include "AppTestSupport.h"
#include "AppUnderTest.h"
#include "JackTestServer.h"
#include "PipeWireTestServer.h"
#include "WavWriting.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace appTestSupport;

namespace
{
    // Columns drawn while the tone plays; nearly all of them show its band.
    constexpr int numColumnsLookedAt = 60;
    constexpr int numInBandNeeded = numColumnsLookedAt * 9 / 10;

    // Rows at a column's ends may be blended with the background.
    constexpr int edgeTolerance = 2;

    constexpr int sampleRate = 48000;
    constexpr double toneSeconds = 120.0;

    constexpr auto lowTone = "tone-low", highTone = "tone-high";
    constexpr float lowAmplitude = 0.5f, highAmplitude = 0.9f;

    std::string privateName (const char* what)
    {
        return std::string ("tolvaring-test-") + what + "-" + std::to_string (getpid());
    }

    juce::File writeTone (const juce::File& folder, const char* name, double frequencyHz, float amplitude, double seconds)
    {
        const auto file = folder.getChildFile (juce::String (name) + ".wav");
        auto writer = createWavWriter (file, sampleRate, 2, 24);
        const auto numSamples = static_cast<int> (seconds * sampleRate);
        juce::AudioBuffer<float> buffer (2, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto sample = amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * frequencyHz * i / sampleRate));
            buffer.setSample (0, i, sample);
            buffer.setSample (1, i, sample);
        }

        writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
        return file;
    }

    //==============================================================================
    /** A PipeWire desktop with no JACK server and no ALSA device beside it, and
        two tones at hand: a low one and a high one. */
    struct PipeWireDesktop
    {
        PipeWireDesktop()
        {
            folder.createDirectory();
            emptyAlsaConfiguration.replaceWithText ("");
            setenv ("JACK_DEFAULT_SERVER", privateName ("no-jack").c_str(), 1);
            setenv ("ALSA_CONFIG_PATH", emptyAlsaConfiguration.getFullPathName().toRawUTF8(), 1);
            low = writeTone (folder, lowTone, 50.0, lowAmplitude, toneSeconds);
            high = writeTone (folder, highTone, 10000.0, highAmplitude, toneSeconds);
            blip = writeTone (folder, "blip", 1000.0, 0.5f, 2.0);
        }

        ~PipeWireDesktop()
        {
            unsetenv ("ALSA_CONFIG_PATH");
            folder.deleteRecursively();
        }

        std::unique_ptr<PipeWireTestPlayer> play (const juce::File& tone, const char* name, const std::string& output = {})
        {
            return std::make_unique<PipeWireTestPlayer> (server, tone, name, output);
        }

        PipeWireTestServer server;
        juce::File folder = juce::File::createTempFile ("tolvaring-pipewire-test");
        juce::File emptyAlsaConfiguration = juce::File::createTempFile ("asound.conf");
        juce::File low, high, blip;
    };

    /** Whether the newest columns show a band, with the height of its tone. */
    bool showsTone (AppUnderTest& app, int band, float amplitude)
    {
        const EditorPicture picture (app.capture());

        if (picture.countNewestInBand (numColumnsLookedAt, band) < numInBandNeeded)
            return false;

        auto highestTop = picture.height;

        for (auto x = picture.newestColumn() - numColumnsLookedAt + 1; x <= picture.newestColumn(); ++x)
            highestTop = juce::jmin (highestTop, picture.columnExtent (x).getStart());

        return std::abs (highestTop - (picture.height / 2 - juce::roundToInt (amplitude * static_cast<float> (picture.height) / 2))) <= edgeTolerance;
    }

    /** What the newest columns show, for a failure's message. */
    std::string describeNewest (AppUnderTest& app)
    {
        const EditorPicture picture (app.capture());
        auto highestTop = picture.height;

        for (auto x = picture.newestColumn() - numColumnsLookedAt + 1; x <= picture.newestColumn(); ++x)
            highestTop = juce::jmin (highestTop, picture.columnExtent (x).getStart());

        return "of the newest " + std::to_string (numColumnsLookedAt) + " columns, " + std::to_string (picture.countNewestInBand (numColumnsLookedAt, 0))
            + " show the low band and " + std::to_string (picture.countNewestInBand (numColumnsLookedAt, 2))
            + " the high band; the highest reaches row " + std::to_string (highestTop) + "\n";
    }

    bool showsSilence (AppUnderTest& app)
    {
        const EditorPicture picture (app.capture());

        for (auto x = picture.newestColumn() - numColumnsLookedAt + 1; x <= picture.newestColumn(); ++x)
            if (! picture.columnExtent (x).isEmpty())
                return false;

        return true;
    }

    bool says (const AppUnderTest& app, const std::string& line)
    {
        return app.getStandardError().contains ("tolvaring: " + line + "\n");
    }

    constexpr auto meteringWhatIsPlaying = "Metering PipeWire at 48000 Hz: What is playing";

    /** In a sanitized run, the application started while this lives records
        whole stacks for its allocations: what PipeWire's JACK library keeps
        after closing is reported beneath libpipewire's frames, which the
        quick unwinder cannot see past, and the leak suppressions know that
        library by name. */
    struct WholeStacksForPipeWiresJack
    {
        WholeStacksForPipeWiresJack()
        {
            if (const auto* options = std::getenv ("ASAN_OPTIONS"))
            {
                previousOptions = options;
                setenv ("ASAN_OPTIONS", (previousOptions + ":fast_unwind_on_malloc=0").c_str(), 1);
            }
        }

        ~WholeStacksForPipeWiresJack()
        {
            if (! previousOptions.empty())
                setenv ("ASAN_OPTIONS", previousOptions.c_str(), 1);
        }

        std::string previousOptions;
    };
}

//==============================================================================
TEST (AppOnPipeWireTest, FromTheMenuItMetersWhatIsPlayingAndFollowsTheDefaultOutput)
{
    PipeWireDesktop desktop;
    ASSERT_TRUE (desktop.server.start()) << desktop.server.getLog();
    const auto low = desktop.play (desktop.low, lowTone, PipeWireTestServer::speakers);
    const auto high = desktop.play (desktop.high, highTone, PipeWireTestServer::headphones);

    // No arguments, as the desktop's menu starts it; the default input is a
    // silent microphone, which must not be what is metered.
    ConfigFolder config;
    AppUnderTest app (config.folder, {});
    ASSERT_TRUE (app.waitForWindow()) << app.getStandardError();

    EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return showsTone (app, 0, lowAmplitude); })) << describeNewest (app) << app.getStandardError();
    EXPECT_TRUE (says (app, meteringWhatIsPlaying)) << app.getStandardError();

    // The user switches from speakers to headphones.
    ASSERT_TRUE (desktop.server.setDefaultOutput (PipeWireTestServer::headphones));
    EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return showsTone (app, 2, highAmplitude); })) << describeNewest (app) << app.getStandardError();

    EXPECT_EQ (app.quit(), 0);
}

//==============================================================================
struct SourceCase
{
    const char* name;
    const char* sourceArgument;
    const char* meteredName;
    int band; // 0 low, 2 high, -1 silence
};

void PrintTo (const SourceCase& source, std::ostream* stream) { *stream << source.name; }

class AppPipeWireSourceTest : public testing::TestWithParam<SourceCase>
{
};

TEST_P (AppPipeWireSourceTest, MetersTheSourceChosenOnTheCommandLine)
{
    const auto& source = GetParam();
    PipeWireDesktop desktop;
    ASSERT_TRUE (desktop.server.start()) << desktop.server.getLog();
    const auto low = desktop.play (desktop.low, lowTone, PipeWireTestServer::speakers);
    const auto high = desktop.play (desktop.high, highTone, PipeWireTestServer::headphones);

    ConfigFolder config;
    AppUnderTest app (config.folder, { "--source", source.sourceArgument });
    ASSERT_TRUE (app.waitForWindow()) << app.getStandardError();

    const auto metering = std::string ("Metering PipeWire at 48000 Hz: ") + source.meteredName;
    EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return says (app, metering); })) << app.getStandardError();

    if (source.band < 0)
    {
        // Proves that nothing is shown: the columns looked at are all drawn
        // after metering began (60 of 11 ms), and the silent input fills none.
        waitMs (1000);
        EXPECT_TRUE (showsSilence (app));
    }
    else
    {
        const auto amplitude = source.band == 0 ? lowAmplitude : highAmplitude;
        EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return showsTone (app, source.band, amplitude); })) << describeNewest (app) << app.getStandardError();
    }

    EXPECT_EQ (app.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P (Sources,
                          AppPipeWireSourceTest,
                          testing::Values (SourceCase { "AnOutputsMonitor", "Monitor of Headphones", "Monitor of Headphones", 2 },
                                           SourceCase { "AnOutputByItsNodeName", PipeWireTestServer::headphones, "Monitor of Headphones", 2 },
                                           SourceCase { "AnApplication", lowTone, lowTone, 0 },
                                           SourceCase { "TheMicrophoneInAnyCase", "microphone", "Microphone", -1 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST (AppOnPipeWireTest, MeteringResumesWhenPipeWireOrTheSourceComesBack)
{
    PipeWireDesktop desktop;
    ASSERT_TRUE (desktop.server.start()) << desktop.server.getLog();
    auto low = desktop.play (desktop.low, lowTone, PipeWireTestServer::speakers);

    ConfigFolder config;
    AppUnderTest app (config.folder, { "--source", lowTone });
    ASSERT_TRUE (app.waitForWindow()) << app.getStandardError();
    ASSERT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return showsTone (app, 0, lowAmplitude); })) << describeNewest (app) << app.getStandardError();

    // The application stops playing, then plays again.
    low.reset();
    EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return showsSilence (app); }));
    low = desktop.play (desktop.low, lowTone, PipeWireTestServer::speakers);
    EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return showsTone (app, 0, lowAmplitude); })) << describeNewest (app) << app.getStandardError();

    // PipeWire stops, then starts again.
    low.reset();
    desktop.server.stop();
    EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return showsSilence (app); }));
    ASSERT_TRUE (app.isAlive()) << app.getStandardError();
    ASSERT_TRUE (desktop.server.start()) << desktop.server.getLog();
    low = desktop.play (desktop.low, lowTone, PipeWireTestServer::speakers);
    EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return showsTone (app, 0, lowAmplitude); })) << describeNewest (app) << app.getStandardError();

    EXPECT_EQ (app.quit(), 0);
}

TEST (AppOnPipeWireTest, TheChosenSourceIsRememberedByName)
{
    PipeWireDesktop desktop;
    ASSERT_TRUE (desktop.server.start()) << desktop.server.getLog();
    const auto low = desktop.play (desktop.low, lowTone, PipeWireTestServer::speakers);
    const auto high = desktop.play (desktop.high, highTone, PipeWireTestServer::headphones);
    ConfigFolder config;

    {
        AppUnderTest app (config.folder, { "--source", "Monitor of Headphones" });
        ASSERT_TRUE (app.waitForWindow()) << app.getStandardError();
        ASSERT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return says (app, "Metering PipeWire at 48000 Hz: Monitor of Headphones"); }))
            << app.getStandardError();
        ASSERT_EQ (app.quit(), 0);
    }

    // Started again as the menu starts it: the headphones, not what is playing.
    AppUnderTest app (config.folder, {});
    ASSERT_TRUE (app.waitForWindow()) << app.getStandardError();
    EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return showsTone (app, 2, highAmplitude); })) << describeNewest (app) << app.getStandardError();
    EXPECT_EQ (app.quit(), 0);
}

TEST (AppOnPipeWireTest, TwoWindowsEachMeterTheirOwnSourceAndLeaveTheOtherAlone)
{
    PipeWireDesktop desktop;
    ASSERT_TRUE (desktop.server.start()) << desktop.server.getLog();
    const auto low = desktop.play (desktop.low, lowTone, PipeWireTestServer::speakers);
    const auto high = desktop.play (desktop.high, highTone, PipeWireTestServer::headphones);
    ConfigFolder firstConfig, secondConfig;

    for (const auto* config : { &firstConfig, &secondConfig })
        config->saveSize (sideBySide::width, sideBySide::height);

    const auto metersItsTone = [] (AppUnderTest& app, int band, float amplitude) {
        return becomesTrueWithin (meteringDeadlineMs, [&] { return showsTone (app, band, amplitude); });
    };

    // Each says what it meters once, and nothing more as the other comes and goes.
    const auto saysOnlyThat = [] (const AppUnderTest& app, const std::string& source) {
        auto numOwnLines = 0;

        for (const auto& line : juce::StringArray::fromLines (app.getStandardError()))
            numOwnLines += line.startsWith ("tolvaring: ") ? 1 : 0;

        return numOwnLines == 1 && says (app, "Metering PipeWire at 48000 Hz: " + source);
    };

    auto first = std::make_unique<AppUnderTest> (firstConfig.folder, std::vector<std::string> { "--source", "Monitor of Speakers" });
    ASSERT_TRUE (first->waitForWindow()) << first->getStandardError();
    first->move (0, 0);
    ASSERT_TRUE (metersItsTone (*first, 0, lowAmplitude)) << describeNewest (*first) << first->getStandardError();

    auto second = std::make_unique<AppUnderTest> (secondConfig.folder, std::vector<std::string> { "--source", "Monitor of Headphones" });
    ASSERT_TRUE (second->waitForWindow()) << second->getStandardError();
    second->move (sideBySide::secondX, 0);
    EXPECT_TRUE (metersItsTone (*second, 2, highAmplitude)) << describeNewest (*second) << second->getStandardError();
    EXPECT_TRUE (metersItsTone (*first, 0, lowAmplitude)) << describeNewest (*first) << first->getStandardError();

    EXPECT_EQ (second->quit(), 0);
    second.reset();

    // Proves that nothing happens to the first window when the second goes.
    waitMs (quietSpanMs);
    EXPECT_TRUE (metersItsTone (*first, 0, lowAmplitude)) << describeNewest (*first) << first->getStandardError();
    EXPECT_TRUE (saysOnlyThat (*first, "Monitor of Speakers")) << first->getStandardError();
    EXPECT_EQ (first->quit(), 0);
}

TEST (AppOnPipeWireTest, UnderPipeWiresJackEachWindowsInputsJoinTheDefaultOutputsMonitor)
{
    PipeWireDesktop desktop;
    unsetenv ("JACK_DEFAULT_SERVER");
    ASSERT_TRUE (desktop.server.start()) << desktop.server.getLog();

    // The high tone's player comes first, so taking the first client would
    // show it rather than what the speakers play.
    const auto high = desktop.play (desktop.high, highTone, PipeWireTestServer::headphones);
    const auto low = desktop.play (desktop.low, lowTone, PipeWireTestServer::speakers);

    ConfigFolder firstConfig, secondConfig;

    for (const auto* config : { &firstConfig, &secondConfig })
        config->saveSize (sideBySide::width, sideBySide::height);

    WholeStacksForPipeWiresJack wholeStacks;
    AppUnderTest first (firstConfig.folder, {}, { "pw-jack" });
    ASSERT_TRUE (first.waitForWindow()) << first.getStandardError();
    first.move (0, 0);

    EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return showsTone (first, 0, lowAmplitude); })) << describeNewest (first) << first.getStandardError();
    EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return says (first, "Metering JACK at 48000 Hz: whatever is connected to Tolvaring:in_1 and in_2"); }))
        << first.getStandardError();

    // PipeWire's JACK gives a second client the first one's name, which would
    // make its ports' names the first one's: the second takes a name of its own.
    AppUnderTest second (secondConfig.folder, {}, { "pw-jack" });
    ASSERT_TRUE (second.waitForWindow()) << second.getStandardError();
    second.move (sideBySide::secondX, 0);

    EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return showsTone (second, 0, lowAmplitude); })) << describeNewest (second) << second.getStandardError();
    EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return says (second, "Metering JACK at 48000 Hz: whatever is connected to Tolvaring-01:in_1 and in_2"); }))
        << second.getStandardError();
    EXPECT_EQ (second.quit(), 0);
    EXPECT_EQ (first.quit(), 0);
}

//==============================================================================
/** Every state of every input the window can be in, and the one line that
    says it, written once to standard error as the window shows it. */
struct StatusCase
{
    enum class Input
    {
        jack,
        pipeWire,
        none
    };

    enum class Event
    {
        none,
        serverStops,
        sourceStops
    };

    const char* name;
    Input input;
    std::vector<std::string> arguments;
    Event event;
    const char* line;
};

void PrintTo (const StatusCase& status, std::ostream* stream) { *stream << status.name; }

class AppStatusTest : public testing::TestWithParam<StatusCase>
{
};

TEST_P (AppStatusTest, TheStatusLineSaysWhatIsMeteredOrWhyNothingIs)
{
    const auto& status = GetParam();
    using Input = StatusCase::Input;

    std::unique_ptr<PipeWireDesktop> desktop;
    std::unique_ptr<PipeWireTestPlayer> player;
    std::unique_ptr<JackTestServer> jack;
    std::unique_ptr<JackTestClient> feeder;
    juce::File emptyAlsaConfiguration = juce::File::createTempFile ("asound.conf");
    emptyAlsaConfiguration.replaceWithText ("");
    setenv ("ALSA_CONFIG_PATH", emptyAlsaConfiguration.getFullPathName().toRawUTF8(), 1);
    // Named by the case rather than by the process: jackd leaves its entry in
    // JACK's shared registry of servers in each run of these cases, and the
    // registry, which has eight places, takes a dead server's place back only
    // for a server of the same name. Under a new name each run, eight runs
    // would fill it and keep every later server from starting.
    const auto jackServerName = std::string ("tolvaring-test-status-") + status.name;
    setenv ("PIPEWIRE_REMOTE", privateName ("no-pipewire").c_str(), 1);
    setenv ("JACK_DEFAULT_SERVER", jackServerName.c_str(), 1);

    if (status.input == Input::jack)
    {
        jack = std::make_unique<JackTestServer> (jackServerName, sampleRate);
        ASSERT_TRUE (jack->start());
        feeder = std::make_unique<JackTestClient> ("feeder");
        feeder->play (50.0, 0.5f);
    }
    else if (status.input == Input::pipeWire)
    {
        unsetenv ("PIPEWIRE_REMOTE");
        desktop = std::make_unique<PipeWireDesktop>();
        ASSERT_TRUE (desktop->server.start()) << desktop->server.getLog();
        player = desktop->play (desktop->low, lowTone, PipeWireTestServer::speakers);
    }

    ConfigFolder config;
    AppUnderTest app (config.folder, status.arguments);
    ASSERT_TRUE (app.waitForWindow()) << app.getStandardError();

    if (status.event != StatusCase::Event::none)
    {
        ASSERT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return app.getStandardError().contains ("tolvaring: Metering"); }))
            << app.getStandardError();

        if (status.event == StatusCase::Event::serverStops)
        {
            feeder.reset();
            jack.reset();
            player.reset();

            if (desktop != nullptr)
                desktop->server.stop();
        }
        else
        {
            player.reset();
        }
    }

    EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return says (app, status.line); })) << app.getStandardError();

    // Said once, not again each time the input is looked for: proved over
    // a span in which it is looked for twice.
    waitMs (quietSpanMs);
    EXPECT_EQ (app.getStandardError().indexOf (status.line), app.getStandardError().lastIndexOf (status.line)) << app.getStandardError();
    EXPECT_TRUE (app.isAlive());
    EXPECT_EQ (app.quit(), 0);

    unsetenv ("ALSA_CONFIG_PATH");
    unsetenv ("PIPEWIRE_REMOTE");
    emptyAlsaConfiguration.deleteFile();
}

INSTANTIATE_TEST_SUITE_P (
    States,
    AppStatusTest,
    testing::Values (
        StatusCase { "JackMetering", StatusCase::Input::jack, { "--connect", "feeder:out_1", "feeder:out_2" }, StatusCase::Event::none, "Metering JACK at 48000 Hz: whatever is connected to Tolvaring:in_1 and in_2" },
        StatusCase { "JackPortsNotThereYet", StatusCase::Input::jack, { "--connect", "later:out_1", "later:out_2" }, StatusCase::Event::none, "Waiting for later:out_1, later:out_2: not on the JACK server yet. Metering starts when they appear." },
        StatusCase { "JackServerStopped", StatusCase::Input::jack, { "--connect", "feeder:out_1", "feeder:out_2" }, StatusCase::Event::serverStops, "The input is gone: the JACK server stopped. Metering resumes when it is back." },
        StatusCase { "PipeWireMetering", StatusCase::Input::pipeWire, {}, StatusCase::Event::none, meteringWhatIsPlaying },
        StatusCase { "PipeWireStopped", StatusCase::Input::pipeWire, {}, StatusCase::Event::serverStops, "The input is gone: PipeWire stopped. Metering resumes when it is back." },
        StatusCase { "PipeWireSourceGone", StatusCase::Input::pipeWire, { "--source", lowTone }, StatusCase::Event::sourceStops, "The input is gone: tone-low is not there any more. Metering resumes when it is back, or choose another in Audio settings." },
        StatusCase { "PipeWireNoSuchSource", StatusCase::Input::pipeWire, { "--source", "Nowhere" }, StatusCase::Event::none, "Waiting for Nowhere: PipeWire has no such source. Metering starts when it appears, or choose a source in Audio settings." },
        StatusCase { "NothingAnswers", StatusCase::Input::none, {}, StatusCase::Event::none, "No audio input: neither a JACK server nor PipeWire answers, and no capture device was found." }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
/** How the application reaches PipeWire: its own input, or JUCE's JACK device
    on PipeWire's JACK (pw-jack). */
struct RouteCase
{
    const char* name;
    std::vector<std::string> launcher;
};

void PrintTo (const RouteCase& route, std::ostream* stream) { *stream << route.name; }

class AppBlockSizeTest : public testing::TestWithParam<RouteCase>
{
};

TEST_P (AppBlockSizeTest, RunsOnWhileClientsComeAndGoAndTheBlockSizeChanges)
{
    // As on a desktop where short sounds at low latency come and go: the
    // graph's block size changes under the running application, shorter and
    // longer than the size it started with. A sanitized build reports any
    // write past a buffer; an ordinary one may crash.
    constexpr int numLaunches = 2, numChanges = 20, changePeriodMs = 1000;
    constexpr int blockSizes[] { 2048, 256, 1024, 64, 2048, 512 };

    PipeWireDesktop desktop;
    unsetenv ("JACK_DEFAULT_SERVER");
    ASSERT_TRUE (desktop.server.start()) << desktop.server.getLog();
    const auto low = desktop.play (desktop.low, lowTone, PipeWireTestServer::speakers);

    for (int launch = 0; launch < numLaunches; ++launch)
    {
        ASSERT_TRUE (desktop.server.forceBlockSize (256));
        ConfigFolder config;
        std::optional<WholeStacksForPipeWiresJack> wholeStacks;

        if (! GetParam().launcher.empty())
            wholeStacks.emplace();

        AppUnderTest app (config.folder, {}, GetParam().launcher);
        ASSERT_TRUE (app.waitForWindow()) << app.getStandardError();
        ASSERT_TRUE (becomesTrueWithin (meteringDeadlineMs, [&] { return app.getStandardError().contains ("tolvaring: Metering"); }))
            << app.getStandardError();

        for (int change = 0; change < numChanges && app.isAlive(); ++change)
        {
            ASSERT_TRUE (desktop.server.forceBlockSize (blockSizes[static_cast<size_t> (change) % std::size (blockSizes)]));
            const auto blip = desktop.play (desktop.blip, "blip");

            // Each block size is held for a span, through which the
            // application must simply go on running: nothing to wait for.
            waitMs (changePeriodMs);
        }

        ASSERT_TRUE (app.isAlive()) << app.getStandardError();
        EXPECT_EQ (app.quit(), 0) << app.getStandardError();
    }

    ASSERT_TRUE (desktop.server.forceBlockSize (0));
}

INSTANTIATE_TEST_SUITE_P (Routes,
                          AppBlockSizeTest,
                          testing::Values (RouteCase { "PipeWire", {} }, RouteCase { "PipeWiresJack", { "pw-jack" } }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
