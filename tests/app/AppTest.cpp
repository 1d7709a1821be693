#include "AppTestSupport.h"
#include "AppUnderTest.h"
#include "ControlPlaces.h"
#include "JackTestServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

using namespace appTestSupport;

namespace
{
    using expectedSizes::defaultHeight, expectedSizes::defaultWidth;

    // Rows at a column's ends may be blended with the background.
    constexpr int edgeTolerance = 2;

    // Enough snapshots that some hold a crest of a 50 Hz sine even at 384 kHz,
    // where a window lasts 0.7 ms; all of them taken while the signal played.
    constexpr int numColumnsLookedAt = 80;

    // Columns older than those looked at that show the signal too, so that
    // none looked at holds its start, or the crossover's settling after it.
    constexpr int numColumnsBefore = 40;

    std::string privateServerName()
    {
        static int count = 0;
        return "tolvaring-test-" + std::to_string (getpid()) + "-" + std::to_string (++count);
    }

    /** No JACK server answers under this name, and ALSA is given a
        configuration with no device in it. */
    struct NoAudioAtAll
    {
        NoAudioAtAll()
        {
            emptyAlsaConfiguration.replaceWithText ("");
            setenv ("JACK_DEFAULT_SERVER", privateServerName().c_str(), 1);
            setenv ("ALSA_CONFIG_PATH", emptyAlsaConfiguration.getFullPathName().toRawUTF8(), 1);
        }

        ~NoAudioAtAll()
        {
            unsetenv ("ALSA_CONFIG_PATH");
            emptyAlsaConfiguration.deleteFile();
        }

        juce::File emptyAlsaConfiguration = juce::File::createTempFile ("asound.conf");
    };

    /** Tolvaring's input ports once it has registered the ones expected, or
        whatever it has at the deadline: it registers them one at a time. */
    std::vector<std::string> waitForInputsOfTolvaring (const JackTestClient& client, const std::vector<std::string>& expected)
    {
        std::vector<std::string> ports;
        becomesTrueWithin (5000, [&] { return (ports = client.findPorts ("^Tolvaring:", JackPortIsInput)) == expected; });
        return ports;
    }

    std::vector<std::string> connectTo (const JackTestClient& feeder)
    {
        return { "--connect", feeder.getOutputName (0), feeder.getOutputName (1) };
    }

    //==============================================================================
    /** True when most of the newest columns that reach near a crest of a sine
        of the given amplitude show the given band's colour where the metering
        test looks for it: the low band at a column's foot, the high band at
        its top. */
    bool newestColumnsShowBand (const EditorPicture& picture, int band, float amplitude)
    {
        const auto expectedHalfHeight = juce::roundToInt (amplitude * picture.height / 2);
        auto numNearACrest = 0, numInBandColour = 0;

        for (auto x = picture.newestColumn() - numColumnsLookedAt + 1; x <= picture.newestColumn(); ++x)
        {
            const auto extent = picture.columnExtent (x);

            if (extent.getLength() < expectedHalfHeight)
                continue;

            ++numNearACrest;
            const auto bandRow = band == 0 ? extent.getEnd() - 1 - extent.getLength() / 4 : extent.getStart() + extent.getLength() / 4;

            if (picture.at (x, bandRow) == expectedColours::bands[0][band])
                ++numInBandColour;
        }

        return numNearACrest >= numColumnsLookedAt / 2 && numInBandColour >= numNearACrest * 9 / 10;
    }

    /** The line above the meter, as the window shows it. */
    juce::Image statusLineOf (const juce::Image& windowPicture)
    {
        return windowPicture.getClippedImage ({ 0, 0, windowPicture.getWidth(), statusBarHeight }).createCopy();
    }

    bool haveSamePixels (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;

        for (auto y = 0; y < a.getHeight(); ++y)
            for (auto x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }

    /** Each connection to the inputs of a JACK client, as "input <- source". */
    std::vector<std::string> feedsOf (const JackTestClient& observer, const std::string& clientName)
    {
        std::vector<std::string> feeds;

        for (const auto& input : observer.findPorts (("^" + clientName + ":").c_str(), JackPortIsInput))
            for (const auto& source : observer.findConnections (input))
                feeds.push_back (input + " <- " + source);

        return feeds;
    }

    std::string describe (const std::vector<std::string>& feeds)
    {
        std::string text;

        for (const auto& feed : feeds)
            text += (text.empty() ? "" : ", ") + feed;

        return text.empty() ? "nothing" : text;
    }

    /** The lines the application itself wrote to standard error, without
        what the framework's debug builds log there (X errors among them). */
    juce::String ownLinesOf (const juce::String& standardError)
    {
        juce::StringArray own;

        for (const auto& line : juce::StringArray::fromLines (standardError))
            if (line.startsWith ("tolvaring: "))
                own.add (line);

        return own.joinIntoString ("\n");
    }

    /** A window on JACK, metering the source a test feeds it. */
    struct JackWindow
    {
        JackWindow (std::string client, const JackTestClient& source, int sourceBand, float sourceAmplitude)
            : clientName (std::move (client)), feeder (source), band (sourceBand), amplitude (sourceAmplitude)
        {
        }

        std::string clientName;
        const JackTestClient& feeder;
        int band;
        float amplitude;

        std::vector<std::string> expectedFeeds() const
        {
            return { clientName + ":in_1 <- " + feeder.getOutputName (0), clientName + ":in_2 <- " + feeder.getOutputName (1) };
        }

        /** Waits until its JACK client is fed by its source alone, and its
            picture shows the source. */
        testing::AssertionResult metersItsSource (AppUnderTest& app) const
        {
            if (! becomesTrueWithin (meteringDeadlineMs, [&] { return feedsOf (feeder, clientName) == expectedFeeds(); }))
                return testing::AssertionFailure() << clientName << " is fed by " << describe (feedsOf (feeder, clientName)) << "\n"
                                                   << app.getStandardError();

            if (! becomesTrueWithin (meteringDeadlineMs, [&] { return newestColumnsShowBand (EditorPicture (app.capture()), band, amplitude); }))
            {
                const EditorPicture picture (app.capture());
                return testing::AssertionFailure() << clientName << "'s window does not show its source: of its newest " << numColumnsLookedAt
                                                   << " columns, " << picture.countNewestInBand (numColumnsLookedAt, band) << " show its band\n"
                                                   << app.getStandardError();
            }

            return testing::AssertionSuccess();
        }

        /** Remembers what its status line shows, once it has settled (a
            sanitized build paints it later), and what it has said. */
        void takeNote (AppUnderTest& app)
        {
            statusLine = statusLineOf (app.capture());

            becomesTrueWithin (meteringDeadlineMs, [&] {
                const auto previous = statusLine;
                statusLine = statusLineOf (app.capture());
                return haveSamePixels (previous, statusLine);
            });

            standardError = ownLinesOf (app.getStandardError());
        }

        /** Checks that it still meters its source, with the same connections,
            the same status line, and nothing more said. */
        testing::AssertionResult goesOnAsItWas (AppUnderTest& app) const
        {
            if (const auto feeds = feedsOf (feeder, clientName); feeds != expectedFeeds())
                return testing::AssertionFailure() << clientName << " is fed by " << describe (feeds);

            // Looked at again for a moment, as a loaded machine may repaint
            // it late; a line that changed for good stays changed.
            if (! becomesTrueWithin (statusRepaintMs, [&] { return haveSamePixels (statusLineOf (app.capture()), statusLine); }))
                return testing::AssertionFailure() << clientName << "'s status line changed\n"
                                                   << app.getStandardError();

            if (ownLinesOf (app.getStandardError()) != standardError)
                return testing::AssertionFailure() << clientName << " said more: " << ownLinesOf (app.getStandardError()).substring (standardError.length());

            return metersItsSource (app);
        }

        static constexpr int statusRepaintMs = 3000;

        juce::Image statusLine;
        juce::String standardError;
    };
}

//==============================================================================
struct MeteringCase
{
    const char* name;
    int sampleRate;
    double frequencyHz;
    float amplitude;
    int band; // 0 low, 1 middle, 2 high
};

void PrintTo (const MeteringCase& signal, std::ostream* stream) { *stream << signal.name; }

class AppMeteringTest : public testing::TestWithParam<MeteringCase>
{
};

TEST_P (AppMeteringTest, NewestColumnsShowTheJackInputAndNothingIsPlayed)
{
    const auto& signal = GetParam();
    JackTestServer server (privateServerName(), signal.sampleRate);
    ASSERT_TRUE (server.start()) << "jackd -d dummy did not start";

    JackTestClient feeder ("feeder");
    ASSERT_TRUE (feeder.isConnected());

    ConfigFolder config;
    AppUnderTest app (config.folder, connectTo (feeder));
    ASSERT_TRUE (app.waitForWindow()) << app.getStandardError();

    // Tolvaring's client has its two inputs and no output; an output it may
    // have must stay silent.
    const std::vector<std::string> twoInputs { "Tolvaring:in_1", "Tolvaring:in_2" };
    EXPECT_EQ (waitForInputsOfTolvaring (feeder, twoInputs), twoInputs);
    const auto outputs = feeder.findPorts ("^Tolvaring:", JackPortIsOutput);
    EXPECT_TRUE (outputs.empty());

    for (const auto& output : outputs)
        EXPECT_TRUE (feeder.monitor (output));

    feeder.play (signal.frequencyHz, signal.amplitude);

    // Looked at until the signal has filled the newest columns and those
    // before them, or until the deadline, after which the checks below say
    // what is missing. Whatever Tolvaring may play is monitored meanwhile.
    const auto picture = pictureOnceItShows (app, [] (const EditorPicture& shown) { return shown.showsNewestColumns (numColumnsLookedAt + numColumnsBefore); });
    ASSERT_TRUE (app.isAlive()) << app.getStandardError();
    EXPECT_EQ (feeder.getLoudestMonitoredSample(), 0.0f);
    EXPECT_EQ (app.quit(), 0);

    ASSERT_EQ (picture.width, defaultWidth);
    ASSERT_EQ (picture.height, defaultHeight);

    // The peak sets the column's height, centred: a window holding a crest
    // reaches the amplitude, and none goes past it. The signal's band fills
    // most of each column whose window held at least half the crest: the low
    // band at its foot, the high band at its top. A shorter window near a zero
    // crossing of a slow wave (a 50 Hz sine at 384 kHz) rightly shows much of
    // the middle band, as the crossover's output lags its input there.
    const auto expectedHalfHeight = juce::roundToInt (signal.amplitude * defaultHeight / 2);
    auto highestTop = defaultHeight, lowestBottom = 0, numNearACrest = 0, numInBandColour = 0;

    for (auto x = picture.newestColumn() - numColumnsLookedAt + 1; x <= picture.newestColumn(); ++x)
    {
        const auto extent = picture.columnExtent (x);
        ASSERT_FALSE (extent.isEmpty()) << "nothing drawn at x = " << x;
        highestTop = juce::jmin (highestTop, extent.getStart());
        lowestBottom = juce::jmax (lowestBottom, extent.getEnd());

        if (extent.getLength() < expectedHalfHeight)
            continue;

        ++numNearACrest;
        const auto bandRow = signal.band == 0 ? extent.getEnd() - 1 - extent.getLength() / 4 : extent.getStart() + extent.getLength() / 4;

        if (picture.at (x, bandRow) == expectedColours::bands[0][signal.band])
            ++numInBandColour;
    }

    EXPECT_NEAR (highestTop, defaultHeight / 2 - expectedHalfHeight, edgeTolerance);
    EXPECT_NEAR (lowestBottom, defaultHeight / 2 + expectedHalfHeight, edgeTolerance);
    EXPECT_GE (numNearACrest, numColumnsLookedAt / 2);
    EXPECT_GE (numInBandColour, numNearACrest * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P (Signals,
                          AppMeteringTest,
                          testing::Values (MeteringCase { "Low48kHz", 48000, 50.0, 0.5f, 0 },
                                           MeteringCase { "High48kHz", 48000, 10000.0, 0.9f, 2 },
                                           MeteringCase { "Low8kHz", 8000, 50.0, 0.5f, 0 },
                                           MeteringCase { "Low384kHz", 384000, 50.0, 0.5f, 0 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST (AppTest, MeterResumesWhenTheJackServerComesBack)
{
    const auto serverName = privateServerName();
    auto server = std::make_unique<JackTestServer> (serverName, 48000);
    ASSERT_TRUE (server->start());
    auto feeder = std::make_unique<JackTestClient> ("feeder");

    ConfigFolder config;
    AppUnderTest app (config.folder, connectTo (*feeder));
    ASSERT_TRUE (app.waitForWindow());

    const auto newestIsLowBand = [&app] {
        const EditorPicture picture (app.capture());
        const auto extent = picture.columnExtent (picture.newestColumn());
        return ! extent.isEmpty() && picture.at (picture.newestColumn(), extent.getEnd() - 5) == expectedColours::bands[0][0];
    };

    const auto newestIsEmpty = [&app] {
        const EditorPicture picture (app.capture());
        return picture.columnExtent (picture.newestColumn()).isEmpty();
    };

    feeder->play (50.0, 0.5f);
    ASSERT_TRUE (becomesTrueWithin (meteringDeadlineMs, newestIsLowBand)) << app.getStandardError();

    // Stopped while the signal still plays, so the last audio Tolvaring got was loud.
    server.reset();
    feeder.reset();

    // The window stays, tells why it shows nothing, and shows nothing.
    const auto saysTheInputIsGone = [&app] { return app.getStandardError().contains ("The input is gone"); };
    EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, saysTheInputIsGone)) << app.getStandardError();
    ASSERT_TRUE (app.isAlive()) << app.getStandardError();
    EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, newestIsEmpty));

    server = std::make_unique<JackTestServer> (serverName, 48000);
    ASSERT_TRUE (server->start());
    feeder = std::make_unique<JackTestClient> ("feeder");
    feeder->play (50.0, 0.5f);

    EXPECT_TRUE (becomesTrueWithin (meteringDeadlineMs, newestIsLowBand)) << app.getStandardError();
    EXPECT_EQ (app.quit(), 0);
}

TEST (AppTest, TwoWindowsOnOneServerEachMeterTheirOwnSourceAndLeaveTheOtherAlone)
{
    JackTestServer server (privateServerName(), 48000);
    ASSERT_TRUE (server.start()) << "jackd -d dummy did not start";

    // Two sources the meter tells apart by colour.
    JackTestClient low ("low"), high ("high");
    ASSERT_TRUE (low.isConnected() && high.isConnected());
    low.play (50.0, 0.5f);
    high.play (10000.0, 0.9f);

    // JACK gives the second client the first one's name with a number.
    JackWindow first { "Tolvaring", low, 0, 0.5f }, second { "Tolvaring-01", high, 2, 0.9f };
    ConfigFolder firstConfig, secondConfig;

    for (const auto* config : { &firstConfig, &secondConfig })
        config->saveSize (sideBySide::width, sideBySide::height);

    // Each wait of settleMs proves that nothing happens to the other window:
    // longer than the application takes to hear of a change of its input
    // and say so.
    constexpr int settleMs = quietSpanMs;

    auto firstApp = std::make_unique<AppUnderTest> (firstConfig.folder, connectTo (low));
    ASSERT_TRUE (firstApp->waitForWindow()) << firstApp->getStandardError();
    firstApp->move (0, 0);
    ASSERT_TRUE (first.metersItsSource (*firstApp));
    first.takeNote (*firstApp);

    auto secondApp = std::make_unique<AppUnderTest> (secondConfig.folder, connectTo (high));
    ASSERT_TRUE (secondApp->waitForWindow()) << secondApp->getStandardError();
    secondApp->move (sideBySide::secondX, 0);
    ASSERT_TRUE (second.metersItsSource (*secondApp));
    second.takeNote (*secondApp);
    waitMs (settleMs);
    EXPECT_TRUE (first.goesOnAsItWas (*firstApp)) << "when the second window started";

    EXPECT_EQ (firstApp->quit(), 0);
    waitMs (settleMs);
    EXPECT_TRUE (second.goesOnAsItWas (*secondApp)) << "when the first window stopped";

    // Started again while the second runs, it is Tolvaring again.
    firstApp = std::make_unique<AppUnderTest> (firstConfig.folder, connectTo (low));
    ASSERT_TRUE (firstApp->waitForWindow()) << firstApp->getStandardError();
    firstApp->move (0, 0);
    ASSERT_TRUE (first.metersItsSource (*firstApp));
    first.takeNote (*firstApp);
    waitMs (settleMs);
    EXPECT_TRUE (second.goesOnAsItWas (*secondApp)) << "when the first window started";

    EXPECT_EQ (secondApp->quit(), 0);
    waitMs (settleMs);
    EXPECT_TRUE (first.goesOnAsItWas (*firstApp)) << "when the second window stopped";
    EXPECT_EQ (firstApp->quit(), 0);
}

//==============================================================================
TEST (AppTest, WithoutAnyAudioDeviceTheWindowSaysSoAndClosesCleanly)
{
    NoAudioAtAll noAudio;
    ConfigFolder config;
    AppUnderTest app (config.folder, {});

    ASSERT_TRUE (app.waitForWindow()) << app.getStandardError();
    becomesTrueWithin (meteringDeadlineMs, [&] { return app.getStandardError().contains ("No audio input"); });
    EXPECT_TRUE (app.isAlive());
    EXPECT_TRUE (app.getStandardError().contains ("No audio input")) << app.getStandardError();

    const EditorPicture picture (app.capture());
    EXPECT_EQ (picture.width, defaultWidth);
    EXPECT_TRUE (picture.columnExtent (picture.newestColumn()).isEmpty());

    EXPECT_EQ (app.quit(), 0);
    EXPECT_TRUE (config.settingsFile().existsAsFile());
}

TEST (AppTest, ResizeAndThemeClickWorkAsInThePlugin)
{
    NoAudioAtAll noAudio;
    ConfigFolder config;
    AppUnderTest app (config.folder, {});
    ASSERT_TRUE (app.waitForWindow());

    constexpr int width = 700, height = 150;
    app.resize (width, height + statusBarHeight);

    const auto dark = pictureOnceItShows (app, [] (const EditorPicture& shown) {
        return shown.width == width && shown.height == height && shown.at (width - 45, 5) == expectedColours::darkPanelFill;
    });
    ASSERT_EQ (dark.width, width);
    ASSERT_EQ (dark.height, height);
    EXPECT_EQ (dark.at (5, 5), expectedColours::darkPanelFill);
    EXPECT_EQ (dark.at (width - 45, 5), expectedColours::darkPanelFill);
    EXPECT_EQ (dark.at (width / 2, height / 2), expectedColours::darkGraphBackground);

    app.click (ControlPlaces (width, height).centreOf (3) + juce::Point<int> (0, statusBarHeight));

    const auto light = pictureOnceItShows (app, [] (const EditorPicture& shown) {
        return shown.at (5, 5) == expectedColours::lightPanelFill && shown.at (width / 2, height / 2) == expectedColours::lightGraphBackground;
    });
    EXPECT_EQ (light.at (5, 5), expectedColours::lightPanelFill);
    EXPECT_EQ (light.at (width / 2, height / 2), expectedColours::lightGraphBackground);

    // Both are remembered for the next start.
    EXPECT_EQ (app.quit(), 0);
    AppUnderTest again (config.folder, {});
    ASSERT_TRUE (again.waitForWindow());

    // A loaded machine, or a sanitized build, paints the first frame later.
    becomesTrueWithin (meteringDeadlineMs, [&] {
        const EditorPicture painted (again.capture());
        return painted.at (painted.width / 2, painted.height / 2) != 0xFF000000;
    });
    const EditorPicture remembered (again.capture());
    EXPECT_EQ (remembered.width, width);
    EXPECT_EQ (remembered.height, height);
    EXPECT_EQ (remembered.at (width / 2, height / 2), expectedColours::lightGraphBackground);
    EXPECT_EQ (again.quit(), 0);
}

//==============================================================================
/** What a test puts where the settings are kept. */
enum class SettingsPlace
{
    file,                // a file holding the content
    linkToAnotherFolder, // a symbolic link to a file holding it in a folder elsewhere, as dotfile managers make
    linkToDevice,        // a symbolic link to /dev/zero, which never ends
    fifo,                // a FIFO nobody writes to
    folder,              // a folder
    unreadableFile,      // a file holding it that the application is not allowed to read
    fileForFolder,       // the folder the settings go in is a file
};

struct SettingsCase
{
    const char* name;
    const char* content;
    bool isThisVersions;
    SettingsPlace place = SettingsPlace::file;
    size_t paddedToSize = 0; // with spaces after the content, up to this many bytes
};

void PrintTo (const SettingsCase& settings, std::ostream* stream) { *stream << settings.name; }

namespace
{
    constexpr size_t largestSettingsFile = 1 << 20;

    constexpr auto thisVersionsSettings = R"(<TOLVARING_SETTINGS version="1"><VALUE name="width" val="700"/></TOLVARING_SETTINGS>)";

    /** What a path is, without following a link, and what a file holds. */
    std::string describePlace (const juce::File& place)
    {
        struct stat status = {};
        const auto path = place.getFullPathName();

        if (lstat (path.toRawUTF8(), &status) != 0)
            return "nothing";

        if (S_ISLNK (status.st_mode))
        {
            char target[4096] = {};
            const auto length = readlink (path.toRawUTF8(), target, sizeof (target) - 1);
            return "a link to " + std::string (target, static_cast<size_t> (juce::jmax ((ssize_t) 0, length)));
        }

        if (S_ISFIFO (status.st_mode))
            return "a FIFO";

        if (S_ISDIR (status.st_mode))
            return "a folder";

        return "a file of mode " + std::to_string (status.st_mode & 07777) + " holding " + place.loadFileAsString().toStdString();
    }

    /** Everything in a folder and below, each as describePlace says. */
    std::vector<std::string> describeFolder (const juce::File& folder)
    {
        std::vector<std::string> contents;

        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
            contents.push_back (entry.getRelativePathFrom (folder).toStdString() + ": " + describePlace (entry));

        std::sort (contents.begin(), contents.end());
        return contents;
    }

    /** The lines of the application's standard error that name the settings. */
    int countLinesAbout (const juce::String& standardError, const juce::File& settingsFile)
    {
        const auto lines = juce::StringArray::fromLines (standardError.trim());
        return static_cast<int> (std::count_if (lines.begin(), lines.end(), [&] (const juce::String& line) { return line.contains (settingsFile.getFullPathName()); }));
    }

    /** How to start the application so that it may not read the given file,
        which only its owner may. A root user reads any file: the application
        is then started without the capabilities that allow it. Nothing when
        even then the file can be read. */
    std::optional<std::vector<std::string>> launcherThatCannotRead (const juce::File& unreadable)
    {
        const std::vector<std::string> withoutReadingAll { "setpriv", "--bounding-set=-dac_override,-dac_read_search" };
        const auto launcher = geteuid() == 0 ? withoutReadingAll : std::vector<std::string>();

        juce::StringArray cat;

        for (const auto& argument : launcher)
            cat.add (argument);

        cat.addArray ({ "cat", unreadable.getFullPathName() });

        juce::ChildProcess process;

        if (! process.start (cat, 0) || ! process.waitForProcessToFinish (10000) || process.getExitCode() == 0)
            return std::nullopt;

        return launcher;
    }
}

class AppSettingsTest : public testing::TestWithParam<SettingsCase>
{
};

TEST_P (AppSettingsTest, SettingsOfAnotherKindMeanDefaultsAndOneLine)
{
    const auto& settings = GetParam();
    NoAudioAtAll noAudio;
    ConfigFolder config, elsewhere;
    const auto settingsFile = config.settingsFile();
    const auto linkedFile = elsewhere.folder.getChildFile ("tolvaring.settings");

    auto content = std::string (settings.content);
    content.resize (std::max (content.size(), settings.paddedToSize), ' ');

    if (settings.place == SettingsPlace::fileForFolder)
        settingsFile.getParentDirectory().replaceWithText ("not a folder");
    else
        settingsFile.getParentDirectory().createDirectory();

    switch (settings.place)
    {
        case SettingsPlace::file:
        case SettingsPlace::unreadableFile:
            ASSERT_TRUE (settingsFile.replaceWithText (content));
            break;

        case SettingsPlace::linkToAnotherFolder:
            ASSERT_TRUE (linkedFile.replaceWithText (content));
            ASSERT_EQ (symlink (linkedFile.getFullPathName().toRawUTF8(), settingsFile.getFullPathName().toRawUTF8()), 0);
            break;

        case SettingsPlace::linkToDevice:
            ASSERT_EQ (symlink ("/dev/zero", settingsFile.getFullPathName().toRawUTF8()), 0);
            break;

        case SettingsPlace::fifo:
            ASSERT_EQ (mkfifo (settingsFile.getFullPathName().toRawUTF8(), 0644), 0);
            break;

        case SettingsPlace::folder:
            ASSERT_TRUE (settingsFile.createDirectory());
            break;

        case SettingsPlace::fileForFolder:
            break;
    }

    std::vector<std::string> launcher;

    if (settings.place == SettingsPlace::unreadableFile)
    {
        ASSERT_EQ (chmod (settingsFile.getFullPathName().toRawUTF8(), 0), 0);
        const auto cannotRead = launcherThatCannotRead (settingsFile);

        if (! cannotRead.has_value())
            GTEST_SKIP() << "the file stays readable: run as root where setpriv cannot drop CAP_DAC_OVERRIDE";

        launcher = *cannotRead;
    }

    // Anything that is not a file the application may read and replace is
    // left as it is, and so is the link to one.
    const auto isLeftAlone = settings.place != SettingsPlace::file && settings.place != SettingsPlace::linkToAnotherFolder;
    const auto configBefore = describeFolder (config.folder);

    AppUnderTest app (config.folder, {}, launcher);
    ASSERT_TRUE (app.waitForWindow()) << app.getStandardError();
    const EditorPicture picture (app.capture());
    const auto numAboutSettingsAtStart = countLinesAbout (app.getStandardError(), settingsFile);
    EXPECT_EQ (app.quit(), 0);

    const auto complaints = juce::StringArray::fromLines (app.getStandardError()).joinIntoString ("\n");
    const auto numAboutSettings = countLinesAbout (app.getStandardError(), settingsFile);

    if (settings.isThisVersions)
    {
        EXPECT_EQ (numAboutSettings, 0) << complaints;
        EXPECT_EQ (picture.width, 700);
    }
    else
    {
        // Said at the start, when the settings are read, and only then.
        EXPECT_EQ (numAboutSettingsAtStart, 1) << complaints;
        EXPECT_EQ (numAboutSettings, 1) << complaints;
        EXPECT_EQ (picture.width, defaultWidth);
        EXPECT_EQ (picture.height, defaultHeight);
    }

    if (isLeftAlone)
    {
        EXPECT_EQ (describeFolder (config.folder), configBefore);
        return;
    }

    // Written anew on quitting, as this version's settings, with all the
    // values the run had; a link stays the same link, to the file it points
    // to, which is replaced whole with nothing else left beside it.
    const auto written = juce::parseXML (settingsFile);
    ASSERT_NE (written, nullptr);
    EXPECT_EQ (written->getIntAttribute ("version"), 1);
    EXPECT_NE (written->getChildByAttribute ("name", "height"), nullptr) << written->toString();

    if (settings.place == SettingsPlace::linkToAnotherFolder)
    {
        EXPECT_EQ (describeFolder (config.folder), configBefore);
        EXPECT_EQ (describeFolder (elsewhere.folder).size(), 1u);
    }
    else
    {
        EXPECT_EQ (describeFolder (config.folder).size(), 2u) << "the settings' folder and the file alone";
    }
}

INSTANTIATE_TEST_SUITE_P (
    Files,
    AppSettingsTest,
    testing::Values (SettingsCase { "ThisVersions", thisVersionsSettings, true },
                     SettingsCase { "Garbage", "\x01\x02 not xml at all \xff", false },
                     SettingsCase { "CutShort", R"(<TOLVARING_SETTINGS version="1"><VALUE name="width" val="700")", false },
                     SettingsCase { "AnotherVersion", R"(<TOLVARING_SETTINGS version="2"><VALUE name="width" val="700"/></TOLVARING_SETTINGS>)", false },
                     SettingsCase { "AnotherProgram", R"(<PROPERTIES><VALUE name="width" val="700"/></PROPERTIES>)", false },
                     SettingsCase { "AsLargeAsAllowed", thisVersionsSettings, true, SettingsPlace::file, largestSettingsFile },
                     SettingsCase { "LargerThanAllowed", thisVersionsSettings, false, SettingsPlace::file, largestSettingsFile + 1 },
                     SettingsCase { "LinkToAFileInAnotherFolder", thisVersionsSettings, true, SettingsPlace::linkToAnotherFolder },
                     SettingsCase { "LinkToADevice", "", false, SettingsPlace::linkToDevice },
                     SettingsCase { "Fifo", "", false, SettingsPlace::fifo },
                     SettingsCase { "Folder", "", false, SettingsPlace::folder },
                     SettingsCase { "Unreadable", thisVersionsSettings, false, SettingsPlace::unreadableFile },
                     SettingsCase { "FolderOnThePathIsAFile", "", false, SettingsPlace::fileForFolder }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
struct SavedSizeCase
{
    const char* name;
    int width, height;
};

void PrintTo (const SavedSizeCase& size, std::ostream* stream) { *stream << size.name; }

class AppSavedSizeTest : public testing::TestWithParam<SavedSizeCase>
{
};

TEST_P (AppSavedSizeTest, WindowOpensWithinTheScreen)
{
    const auto& size = GetParam();
    NoAudioAtAll noAudio;
    ConfigFolder config;
    config.saveSize (size.width, size.height);

    AppUnderTest app (config.folder, {});
    ASSERT_TRUE (app.waitForWindow()) << app.getStandardError();
    const auto screen = app.getScreenBounds();
    const auto window = app.getWindowBounds();

    // A sanitized build takes longer to paint its first frame.
    becomesTrueWithin (meteringDeadlineMs, [&] {
        const EditorPicture painted (app.capture());
        return painted.at (painted.width / 2, painted.height / 2) == expectedColours::darkGraphBackground;
    });
    const EditorPicture picture (app.capture());
    EXPECT_EQ (app.quit(), 0);

    // As large as the editor's limits and the screen allow, all of it on the
    // screen, and the editor drawn to its edges.
    ASSERT_FALSE (screen.isEmpty());
    EXPECT_TRUE (screen.contains (window)) << window.toString() << " on a screen of " << screen.toString();
    EXPECT_EQ (window.getWidth(), juce::jmin (juce::jlimit (expectedSizes::minimumWidth, expectedSizes::maximumWidth, size.width), screen.getWidth()));
    EXPECT_EQ (window.getHeight(), juce::jmin (juce::jlimit (expectedSizes::minimumHeight, expectedSizes::maximumHeight, size.height) + statusBarHeight, screen.getHeight()));
    EXPECT_EQ (picture.width, window.getWidth());
    EXPECT_EQ (picture.at (picture.width / 2, picture.height / 2), expectedColours::darkGraphBackground);
}

INSTANTIATE_TEST_SUITE_P (Sizes,
                          AppSavedSizeTest,
                          testing::Values (SavedSizeCase { "LargerThanTheEditorAllows", 100000, 100000 },
                                           SavedSizeCase { "WiderThanTheScreen", 3000, 150 },
                                           SavedSizeCase { "TallerThanTheScreen", 700, 600 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
struct CommandLineCase
{
    const char* name;
    juce::StringArray arguments;
    int exitStatus;
    const char* outputContains;
};

void PrintTo (const CommandLineCase& commandLine, std::ostream* stream) { *stream << commandLine.name; }

class AppCommandLineTest : public testing::TestWithParam<CommandLineCase>
{
};

TEST_P (AppCommandLineTest, AnswersWithoutDisplayOrAudio)
{
    const auto& commandLine = GetParam();
    const juce::String display (getenv ("DISPLAY"));
    unsetenv ("DISPLAY");
    NoAudioAtAll noAudio;

    juce::StringArray arguments { TOLVARING_APP_PATH };
    arguments.addArray (commandLine.arguments);

    juce::ChildProcess process;
    const auto started = process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    const auto output = started ? process.readAllProcessOutput() : juce::String();
    const auto status = started && process.waitForProcessToFinish (10000) ? static_cast<int> (process.getExitCode()) : -1;

    if (display.isNotEmpty())
        setenv ("DISPLAY", display.toRawUTF8(), 1);

    EXPECT_EQ (status, commandLine.exitStatus) << output;
    EXPECT_TRUE (output.contains (commandLine.outputContains)) << output;

    if (commandLine.exitStatus != 0)
    {
        EXPECT_EQ (juce::StringArray::fromLines (output.trim()).size(), 1) << output;
    }
}

INSTANTIATE_TEST_SUITE_P (Arguments,
                          AppCommandLineTest,
                          testing::Values (CommandLineCase { "Version", { "--version" }, 0, "1.0.0" },
                                           CommandLineCase { "Help", { "--help" }, 0, "--connect" },
                                           CommandLineCase { "UnknownOption", { "--frobnicate" }, 2, "tolvaring: " },
                                           CommandLineCase { "ConnectWithoutPort", { "--connect" }, 2, "--connect" },
                                           CommandLineCase { "EmptyPort", { "--connect=" }, 2, "--connect" },
                                           CommandLineCase { "NoDisplayForTheWindow", {}, 1, "tolvaring: no display" }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
