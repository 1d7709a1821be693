// The built Tolvaring.vst3 under a rough host: its editor opened and closed
// while audio runs, resized past its limits, clicked anywhere; the sample rate
// and block size changing between blocks, resources released again and again,
// for Tolvaring.lv2 too.
// The audio must come out bit for bit as it went in throughout. Leaks are caught
// where the build can see them: JUCE's leak detector in Debug builds and
// LeakSanitizer in the sanitized run.

#include "ControlPlaces.h"
#include "ExpectedColours.h"
#include "ExpectedSizes.h"
#include "HostedTolvaring.h"
#include "PluginXWindow.h"
#include "TestAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace
{
    constexpr int numEditorOpenings = 200;
    constexpr int openEditorPumpMs = 2;

    constexpr int numRandomSizesEachKind = 20;

    constexpr int numRandomClicks = 500;
    constexpr int clicksBetweenPumps = 10;
    constexpr int afterClicksPumpMs = 50;

    constexpr int numPreparations = 60;
    constexpr int blocksPerPreparation = 8;
    constexpr int largestPreparedSize = 4096;
    constexpr int mostReleasesInARow = 3;

    constexpr int largestRequestedWidth = 6000, largestRequestedHeight = 1600;

    // Long enough for a loaded machine to deliver an X event and repaint; the
    // wait ends as soon as the picture shows what is expected.
    constexpr int longestRepaintWaitMs = 5000;
    constexpr int repaintPollMs = 20;

    const juce::Point<int> windowPosition { 30, 30 };
    constexpr int closingDrainMs = 20;

    void runMessageLoopFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    void fillWithNoise (juce::AudioBuffer<float>& buffer, std::mt19937& random)
    {
        std::uniform_real_distribution<float> samples (-1.0f, 1.0f);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int n = 0; n < buffer.getNumSamples(); ++n)
                buffer.setSample (channel, n, samples (random));
    }

    /** Plays one block of noise through the host and says whether it came back unchanged. */
    bool playsUnchanged (HostedTolvaring& host, int numSamples, std::mt19937& random)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        fillWithNoise (buffer, random);
        const juce::AudioBuffer<float> original (buffer);

        host.process (buffer);
        return static_cast<bool> (TestAudio::haveSameBits (original, buffer));
    }

    //==============================================================================
    /** A host's audio thread: plays blocks of noise through the plug-in until
        destroyed, and counts the blocks that did not come back unchanged. */
    class AudioThread
    {
    public:
        AudioThread (HostedTolvaring& hostToDrive, int largestBlockSize)
            : host (hostToDrive),
              largestBlock (largestBlockSize),
              thread ([this] { run(); })
        {
        }

        ~AudioThread()
        {
            keepRunning = false;
            thread.join();
        }

        int getBlocksPlayed() const noexcept { return blocksPlayed; }
        int getBlocksChanged() const noexcept { return blocksChanged; }

    private:
        void run()
        {
            std::mt19937 random (11);
            std::uniform_int_distribution<int> blockSizes (1, largestBlock);

            while (keepRunning)
            {
                if (! playsUnchanged (host, blockSizes (random), random))
                    ++blocksChanged;

                ++blocksPlayed;
            }
        }

        HostedTolvaring& host;
        const int largestBlock;
        std::atomic<bool> keepRunning { true };
        std::atomic<int> blocksPlayed { 0 }, blocksChanged { 0 };
        std::thread thread;
    };

    //==============================================================================
    /** The host's editor in a window of its own on the screen, as a DAW shows it. */
    struct ShownEditor
    {
        explicit ShownEditor (HostedTolvaring& host)
            : editor (host.createEditor()),
              window ("Tolvaring", juce::Colours::black, 0)
        {
            if (editor == nullptr)
                return;

            window.setContentNonOwned (editor.get(), true);
            window.setTopLeftPosition (windowPosition);
            window.setVisible (true);
        }

        ~ShownEditor()
        {
            // JUCE 7.0.5's XEmbedComponent, which holds the plug-in's window,
            // answers the plug-in's resizing with a callback that keeps a raw
            // pointer to itself; deleting it before that callback runs makes the
            // host crash. Like a careful host, this one hides the window and lets
            // pending callbacks run before closing it.
            window.setVisible (false);
            runMessageLoopFor (closingDrainMs);
            window.clearContentComponent();
        }

        /** The plug-in's own window inside the host's. */
        std::unique_ptr<PluginXWindow> findPluginWindow()
        {
            auto* peer = window.getPeer();
            return std::make_unique<PluginXWindow> (peer != nullptr ? reinterpret_cast<std::uintptr_t> (peer->getNativeHandle()) : 0);
        }

        std::unique_ptr<juce::AudioProcessorEditor> editor;
        juce::DocumentWindow window;
    };

    template <typename Condition>
    bool waitUntil (Condition&& condition)
    {
        for (int waited = 0; waited < longestRepaintWaitMs; waited += repaintPollMs)
        {
            if (condition())
                return true;

            runMessageLoopFor (repaintPollMs);
        }

        return condition();
    }
}

//==============================================================================
// What holds in every format takes the format as its parameter. The editor's
// tests are the VST 3's alone: JUCE's LV2 hosting embeds an LV2 UI through
// XEmbedComponents whose resize callbacks outlive them (AddressSanitizer
// reports the use after free when an editor closes soon after it opened, and
// the ordinary build crashes about one opening in ten), so in this host the
// LV2's editor would test JUCE's hosting. jalv and Qtractor open the LV2's
// editor instead (tests/daw).
class StressTest : public testing::TestWithParam<PluginFormat>
{
};

TEST_F (StressTest, EditorOpensAndClosesTwoHundredTimesWhileAudioRuns)
{
    HostedTolvaring host;
    host.prepare (HostedTolvaring::defaultSampleRate, HostedTolvaring::defaultBlockSize);

    AudioThread audio (host, HostedTolvaring::defaultBlockSize);

    for (int opening = 0; opening < numEditorOpenings; ++opening)
    {
        ShownEditor shown (host);
        ASSERT_NE (shown.editor, nullptr) << "opening " << opening;

        // Lets the plug-in's window appear, its timer tick and the editor paint.
        runMessageLoopFor (openEditorPumpMs);
        ASSERT_EQ (shown.editor->getWidth(), expectedSizes::defaultWidth) << "opening " << opening;
        ASSERT_EQ (shown.editor->getHeight(), expectedSizes::defaultHeight) << "opening " << opening;
    }

    EXPECT_GT (audio.getBlocksPlayed(), 0);
    EXPECT_EQ (audio.getBlocksChanged(), 0);
}

// A VST 3 host asks the plug-in whether a size will do before it sets it. LV2
// has no such question: the host sizes the UI's window as it likes, and JUCE's
// wrapper fits the editor within its limits inside it.
TEST_F (StressTest, EditorSizeStaysWithinItsLimits)
{
    HostedTolvaring host;
    host.prepare();
    AudioThread audio (host, HostedTolvaring::defaultBlockSize);

    ShownEditor shown (host);
    ASSERT_NE (shown.editor, nullptr);

    struct Request
    {
        int width, height;
    };

    // Sizes past the limits stay within what the test host's own window can
    // draw: its software renderer gives up on windows of billions of pixels.
    std::vector<Request> requests {
        { 350, 100 },
        { 4096, 800 },
        { 349, 99 },
        { 4097, 801 },
        { 0, 0 },
        { 1, 1 },
        { 6000, 1600 },
        { 200, 500 },
        { 5000, 50 },
        { 1280, 1000 },
        { 10, 300 },
        { 2000, 99 }
    };

    std::mt19937 random (5);
    std::uniform_int_distribution<int> widths (expectedSizes::minimumWidth, expectedSizes::maximumWidth), heights (expectedSizes::minimumHeight, expectedSizes::maximumHeight);
    std::uniform_int_distribution<int> anyWidths (0, largestRequestedWidth), anyHeights (0, largestRequestedHeight);

    for (int i = 0; i < numRandomSizesEachKind; ++i)
    {
        requests.push_back ({ widths (random), heights (random) });
        requests.push_back ({ anyWidths (random), anyHeights (random) });
    }

    for (const auto& request : requests)
    {
        shown.editor->setSize (request.width, request.height);
        runMessageLoopFor (1);

        const auto expectedWidth = juce::jlimit (expectedSizes::minimumWidth, expectedSizes::maximumWidth, request.width);
        const auto expectedHeight = juce::jlimit (expectedSizes::minimumHeight, expectedSizes::maximumHeight, request.height);
        const auto asked = juce::String (request.width) + " x " + juce::String (request.height);

        EXPECT_EQ (shown.editor->getWidth(), expectedWidth) << "asked for " << asked;
        EXPECT_EQ (shown.editor->getHeight(), expectedHeight) << "asked for " << asked;

        // The plug-in's own window follows what it agreed to.
        const auto pluginWindow = shown.findPluginWindow();
        ASSERT_TRUE (pluginWindow->isFound());
        EXPECT_TRUE (waitUntil ([&] { return pluginWindow->getWidth() == expectedWidth && pluginWindow->getHeight() == expectedHeight; }))
            << "asked for " << asked << ", the plug-in's window is " << pluginWindow->getWidth() << " x " << pluginWindow->getHeight();
    }

    EXPECT_EQ (audio.getBlocksChanged(), 0);
}

TEST_F (StressTest, ClicksAnywhereLeaveTheEditorWorking)
{
    HostedTolvaring host;
    host.prepare();
    AudioThread audio (host, HostedTolvaring::defaultBlockSize);

    ShownEditor shown (host);
    ASSERT_NE (shown.editor, nullptr);

    const auto pluginWindow = shown.findPluginWindow();
    ASSERT_TRUE (pluginWindow->isFound());

    const auto width = shown.editor->getWidth();
    const auto height = shown.editor->getHeight();
    const juce::Point<int> panelPoint { 5, 5 };

    const auto panelFill = [&] { return pluginWindow->pixelAt (panelPoint.x, panelPoint.y); };
    ASSERT_TRUE (waitUntil ([&] { return panelFill() == expectedColours::darkPanelFill; })) << "the editor never showed its dark panel";

    std::mt19937 random (17);
    std::uniform_int_distribution<int> xs (0, width - 1), ys (0, height - 1);

    for (int i = 0; i < numRandomClicks; ++i)
    {
        pluginWindow->click (xs (random), ys (random));

        if (i % clicksBetweenPumps == 0)
            runMessageLoopFor (1);
    }

    runMessageLoopFor (afterClicksPumpMs);
    ASSERT_EQ (shown.editor->getWidth(), width);
    ASSERT_EQ (shown.editor->getHeight(), height);

    // Whatever the clicks left it showing, the theme button still flips the panels.
    ASSERT_TRUE (waitUntil ([&] { const auto fill = panelFill(); return fill == expectedColours::darkPanelFill || fill == expectedColours::lightPanelFill; }));
    const auto fillBefore = panelFill();
    const auto flipped = fillBefore == expectedColours::darkPanelFill ? expectedColours::lightPanelFill : expectedColours::darkPanelFill;

    const ControlPlaces controls (width, height);
    pluginWindow->click (controls.x, controls.themeButton);
    EXPECT_TRUE (waitUntil ([&] { return panelFill() == flipped; })) << "the theme button stopped working";

    EXPECT_EQ (audio.getBlocksChanged(), 0);
}

TEST_P (StressTest, ChangingRatesAndBlockSizesBetweenBlocksKeepsAudioExact)
{
    HostedTolvaring host (GetParam());

    const double sampleRates[] { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };
    std::mt19937 random (23);
    std::uniform_int_distribution<size_t> rateChoices (0, std::size (sampleRates) - 1);
    std::uniform_int_distribution<int> preparedSizes (1, largestPreparedSize), releases (0, mostReleasesInARow);

    for (int preparation = 0; preparation < numPreparations; ++preparation)
    {
        const auto sampleRate = sampleRates[rateChoices (random)];
        const auto preparedSize = preparedSizes (random);
        host.prepare (sampleRate, preparedSize);

        std::uniform_int_distribution<int> blockSizes (1, preparedSize);
        const auto context = "at " + juce::String (sampleRate) + " Hz, prepared for " + juce::String (preparedSize);

        // Up to the announced size only: JUCE 7.0.5's VST 3 client copies every
        // block into buffers sized for it, so a larger block overruns them before
        // the plug-in's code sees it. The fuzz target tries larger blocks on the
        // processor itself.
        for (int block = 0; block < blocksPerPreparation; ++block)
            EXPECT_TRUE (playsUnchanged (host, blockSizes (random), random)) << context;

        for (int release = releases (random); release > 0; --release)
            host.getInstance().releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P (, StressTest, allPluginFormats(), formatName);
