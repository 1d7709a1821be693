#include "ExpectedSizes.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "RepaintRecorder.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

extern char** environ;

/*
    What the editor paints in a real X window while audio plays, and when it
    paints nothing: the processor and editor in this program, fed blocks at the
    pace of a sound card by a thread of the test's own, the editor in a window of
    the framework's on a screen of the test's own. The framework's message loop
    runs once in a program, so each test's steps run on a thread of their own and
    act on the window through the message thread.
*/

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    constexpr int longestWaitMs = 5000;
    constexpr int pollMs = 5;

    // A column drawn at all: below this the graph leaves it empty.
    constexpr float drawnPeak = 0.0001f;

    // Ticks an editor takes without painting before it counts as painting
    // nothing: in view with news it paints at each frame, every 1.5 ticks.
    constexpr int quietTicks = 10;

    bool isDrawn (const MeterSnapshot& snapshot)
    {
        return snapshot.peak >= drawnPeak;
    }

    //==============================================================================
    /** Runs a function on the message thread and waits for it. */
    void onMessageThread (std::function<void()> function)
    {
        juce::MessageManager::getInstance()->callFunctionOnMessageThread (
            [] (void* f) -> void* {
                (*static_cast<std::function<void()>*> (f))();
                return nullptr;
            },
            &function);
    }

    /** Only for proving that nothing happens in a span. */
    void sleepFor (int milliseconds)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
    }

    /** Asks again, on the message thread, until the answer is yes or the deadline passes. */
    bool waitUntil (std::function<bool()> condition, int deadlineMs = longestWaitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (deadlineMs);

        for (;;)
        {
            auto answer = false;
            onMessageThread ([&] { answer = condition(); });

            if (answer)
                return true;

            if (std::chrono::steady_clock::now() >= deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (pollMs));
        }
    }

    /** The test's steps on a thread of their own while this thread runs the message loop. */
    void runWithMessageLoop (std::function<void()> steps)
    {
        std::thread stepper ([&] {
            steps();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });

        juce::MessageManager::getInstance()->runDispatchLoop();
        stepper.join();
    }

    //==============================================================================
    /** Plays the part of an audio thread: silence, or a 200 Hz tone whose level
        changes with each block, so that neighbouring columns differ. */
    class BlockFeeder final : private juce::Thread
    {
    public:
        explicit BlockFeeder (TolvaringProcessor& processorToFeed)
            : juce::Thread ("Tolvaring audio"),
              processor (processorToFeed)
        {
            processor.prepareToPlay (sampleRate, blockSize);
            startThread (juce::Thread::Priority::high);
        }

        ~BlockFeeder() override
        {
            stopThread (2000);
        }

        void playSound (bool shouldSound) { sounding = shouldSound; }

    private:
        void run() override
        {
            constexpr auto phaseStep = juce::MathConstants<double>::twoPi * 200.0 / sampleRate;
            const auto blockMs = 1000.0 * blockSize / sampleRate;

            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer noMidi;
            double phase = 0.0;
            int blockNumber = 0;
            auto nextBlockDueMs = juce::Time::getMillisecondCounterHiRes();

            while (! threadShouldExit())
            {
                const auto level = sounding ? 0.2f + 0.05f * static_cast<float> ((blockNumber * 7) % 13) : 0.0f;

                for (int n = 0; n < blockSize; ++n)
                {
                    const auto sample = level * static_cast<float> (std::sin (phase));
                    phase = std::fmod (phase + phaseStep, juce::MathConstants<double>::twoPi);
                    block.setSample (0, n, sample);
                    block.setSample (1, n, sample);
                }

                processor.processBlock (block, noMidi);
                ++blockNumber;

                nextBlockDueMs += blockMs;
                const auto waitMs = nextBlockDueMs - juce::Time::getMillisecondCounterHiRes();

                if (waitMs > 0.0)
                    wait (static_cast<int> (waitMs));
            }
        }

        TolvaringProcessor& processor;
        std::atomic<bool> sounding { false };
    };

    //==============================================================================
    /** An editor in a top-level window of the framework's, with its paints
        counted and the display's frames counted beside it. */
    struct EditorWindow
    {
        EditorWindow (TolvaringProcessor& processor, juce::Rectangle<int> bounds)
            : editor (processor, nullptr),
              paints (RepaintRecorder::installOn (editor))
        {
            editor.setSize (bounds.getWidth(), bounds.getHeight());
            window.setUsingNativeTitleBar (false);
            window.setTitleBarHeight (0);
            window.setContentNonOwned (&editor, true);
            window.setTopLeftPosition (bounds.getPosition());
            window.setVisible (true);
            window.toFront (false);

#if JUCE_MAJOR_VERSION < 8
            // The counter came in as a frame listener before the editor, as the
            // window went on the screen after both were made. JUCE 8 tells its
            // listeners in the order they came in, JUCE 7 in the reverse: here it
            // comes in again, after the editor, so it is told of each frame first.
            frames = juce::VBlankAttachment (&window, [this] { frameBegins(); });
#endif
        }

        ~EditorWindow()
        {
            window.clearContentComponent();
        }

        /** The snapshot a tick of the clock left in the history. */
        MeterSnapshot snapshotOfTick (std::int64_t tick) const
        {
            return editor.getHistory().getNewest (static_cast<int> (editor.getNewestTick() - tick));
        }

        TolvaringEditor editor;
        RepaintRecorder& paints;
        juce::DocumentWindow window { "Tolvaring", juce::Colours::black, 0 };
        /** Called as each frame begins, before the editor hears of it. */
        std::function<void()> onFrame;
        int numFrames = 0;
        juce::VBlankAttachment frames { &window, [this] { frameBegins(); } };

        void frameBegins()
        {
            ++numFrames;

            if (onFrame != nullptr)
                onFrame();
        }

        JUCE_DECLARE_NON_COPYABLE (EditorWindow)
    };

    bool holdsSameSnapshot (const MeterSnapshot& a, const MeterSnapshot& b)
    {
        return std::memcmp (&a, &b, sizeof (MeterSnapshot)) == 0;
    }

    /** A condition, asked again and again on the message thread, that holds
        once the editor has taken quietTicks ticks since it last painted. */
    std::function<bool()> takesTicksUnpainted (const EditorWindow& shown)
    {
        return [&shown, paints = -1, tickWhenPainted = std::int64_t {}]() mutable {
            const auto tick = shown.editor.getNewestTick();

            if (shown.paints.getNumPaints() != paints)
            {
                paints = shown.paints.getNumPaints();
                tickWhenPainted = tick;
            }

            return tick - tickWhenPainted >= quietTicks;
        };
    }

    bool newestIsDrawn (const EditorWindow& shown)
    {
        return isDrawn (shown.snapshotOfTick (shown.editor.getNewestTick()));
    }

    //==============================================================================
    /** A window manager, for windows to be minimised by: twm, with a configuration
        that places new windows where they ask to be, started on the test's screen
        and stopped by its process id. */
    class WindowManager
    {
    public:
        WindowManager()
        {
            // The server's built-in font, as a bare screen has no other.
            configuration.getFile().replaceWithText ("RandomPlacement\nUsePPosition \"on\"\nNoTitle\n"
                                                     "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\n"
                                                     "IconFont \"fixed\"\nIconManagerFont \"fixed\"\n");
            const auto path = configuration.getFile().getFullPathName().toStdString();
            const char* arguments[] { "twm", "-f", path.c_str(), nullptr };

            // Its warnings about fonts for other alphabets are no concern of the test's.
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

            if (posix_spawnp (&pid, "twm", &actions, nullptr, const_cast<char**> (arguments), environ) != 0)
                pid = -1;

            posix_spawn_file_actions_destroy (&actions);

            // It has taken over the screen once it is the one client that
            // redirects what is shown on the root window: asked through one
            // connection, as a connection opened at each look was seen to
            // keep twm from opening its own.
            auto* display = XOpenDisplay (nullptr);
            managesTheScreen = pid > 0 && display != nullptr && waitUntil ([display] { return rootIsRedirected (display); });

            if (display != nullptr)
                XCloseDisplay (display);
        }

        ~WindowManager()
        {
            if (pid > 0)
            {
                kill (pid, SIGTERM);
                waitpid (pid, nullptr, 0);
            }
        }

        bool isRunning() const noexcept { return managesTheScreen; }

    private:
        static bool rootIsRedirected (Display* display)
        {
            XWindowAttributes attributes {};
            return XGetWindowAttributes (display, DefaultRootWindow (display), &attributes) != 0
                && (attributes.all_event_masks & SubstructureRedirectMask) != 0;
        }

        juce::TemporaryFile configuration { ".twmrc" };
        pid_t pid = -1;
        bool managesTheScreen = false;
    };
}

//==============================================================================
TEST (EditorPaintingTest, FlatSilentHistoryPaintsNothing)
{
    runWithMessageLoop ([] {
        // The narrowest graph: 200 columns, which silence scrolls out of view in 2.2 s.
        constexpr int numColumns = 200;
        constexpr int flatAfterMs = numColumns * TolvaringEditor::snapshotPeriodMs;

        std::unique_ptr<TolvaringProcessor> processor;
        std::unique_ptr<BlockFeeder> feeder;
        std::unique_ptr<EditorWindow> shown;

        onMessageThread ([&] {
            processor = std::make_unique<TolvaringProcessor>();
            feeder = std::make_unique<BlockFeeder> (*processor);
            shown = std::make_unique<EditorWindow> (*processor, juce::Rectangle<int> (20, 20, expectedSizes::minimumWidth, expectedSizes::minimumHeight));
            feeder->playSound (true);
        });

        ASSERT_TRUE (waitUntil ([&] { return shown->paints.getNumPaints() > 0; })) << "the window was never painted";
        waitUntil ([&] { return newestIsDrawn (*shown); });

        // While sound scrolls out of view, every frame has something new to show.
        int paintsWhileScrolling = 0;
        feeder->playSound (false);
        onMessageThread ([&] { shown->paints.reset(); });
        waitUntil ([&] { return (paintsWhileScrolling = shown->paints.getNumPaints()) > 0; }, flatAfterMs / 2);
        EXPECT_GT (paintsWhileScrolling, 0) << "the window stopped painting while sound still showed";

        // Until the sound has scrolled out of view, and the editor has gone
        // on taking ticks without painting them.
        waitUntil ([&, quiet = takesTicksUnpainted (*shown)] {
            for (int age = 0; age < numColumns; ++age)
                if (isDrawn (shown->editor.getHistory().getNewest (age)))
                    return false;

            return quiet();
        });

        std::int64_t firstTick = 0, lastTick = 0;
        int paints = 0, repaints = 0;
        MeterSnapshot newest {};

        onMessageThread ([&] {
            shown->paints.reset();
            firstTick = shown->editor.getNewestTick();
        });

        // Proves that nothing is painted while the flat history goes on.
        sleepFor (1500);

        onMessageThread ([&] {
            paints = shown->paints.getNumPaints();
            repaints = shown->paints.getNumWholeRepaints() + shown->paints.getNumPartialRepaints();
            lastTick = shown->editor.getNewestTick();
            newest = shown->snapshotOfTick (lastTick);
        });

        EXPECT_EQ (paints, 0);
        EXPECT_EQ (repaints, 0);

        // The ticks went on all the same, each with the silence the audio published.
        EXPECT_GE (lastTick - firstTick, 1500 / TolvaringEditor::snapshotPeriodMs / 2);
        EXPECT_FALSE (isDrawn (newest));

        onMessageThread ([&] {
            shown.reset();
            feeder.reset();
            processor.reset();
        });
    });
}

TEST (EditorPaintingTest, SoundAfterSilencePaintsOnTheNextFrame)
{
    runWithMessageLoop ([] {
        std::unique_ptr<TolvaringProcessor> processor;
        std::unique_ptr<BlockFeeder> feeder;
        std::unique_ptr<EditorWindow> shown;

        // The display's frames, counted as each begins: the first at whose start
        // the audio thread had recorded a tick with sound, and the one whose paint
        // first showed it.
        int frameWhenRecorded = -1, frameWhenPainted = -1;

        onMessageThread ([&] {
            processor = std::make_unique<TolvaringProcessor>();
            feeder = std::make_unique<BlockFeeder> (*processor);
            shown = std::make_unique<EditorWindow> (*processor, juce::Rectangle<int> (20, 20, expectedSizes::minimumWidth, expectedSizes::minimumHeight));
        });

        ASSERT_TRUE (waitUntil ([&] { return shown->paints.getNumPaints() > 0; })) << "the window was never painted";

        // Until the window's first paints are over: it takes silent ticks and paints none.
        waitUntil (takesTicksUnpainted (*shown));

        onMessageThread ([&] {
            shown->paints.reset();

            shown->onFrame = [&] {
                const auto& log = processor->snapshotLog;

                if (frameWhenRecorded < 0 && log.getNewestTick() >= 0 && isDrawn (log.read (log.getNewestTick())))
                    frameWhenRecorded = shown->numFrames;
            };

            shown->paints.onPaint = [&] {
                if (frameWhenPainted < 0 && isDrawn (shown->snapshotOfTick (shown->editor.getNewestTick())))
                    frameWhenPainted = shown->numFrames;
            };
        });

        int paintsBeforeSound = 0;
        onMessageThread ([&] { paintsBeforeSound = shown->paints.getNumPaints(); });
        EXPECT_EQ (paintsBeforeSound, 0) << "silence was painted";

        feeder->playSound (true);
        EXPECT_TRUE (waitUntil ([&] { return frameWhenPainted >= 0; })) << "the sound was never painted";

        onMessageThread ([&] {
            // The editor looks after the counter and takes all that is recorded by
            // then, so the frame that began with the sound recorded paints it.
            EXPECT_GE (frameWhenRecorded, 0);
            EXPECT_LE (frameWhenPainted, frameWhenRecorded)
                << "recorded at the start of frame " << frameWhenRecorded << ", painted in frame " << frameWhenPainted;

            shown->onFrame = nullptr;
            shown->paints.onPaint = nullptr;
            shown.reset();
            feeder.reset();
            processor.reset();
        });
    });
}

//==============================================================================
namespace
{
    enum class Unseen
    {
        hidden,
        covered,
        minimised
    };

    class UnseenWindowTest : public testing::TestWithParam<Unseen>
    {
    };

    std::string unseenName (const testing::TestParamInfo<Unseen>& info)
    {
        switch (info.param)
        {
            case Unseen::hidden:
                return "Hidden";
            case Unseen::covered:
                return "Covered";
            case Unseen::minimised:
                return "Minimised";
        }

        return {};
    }
}

TEST_P (UnseenWindowTest, PaintsNothingAndShowsWhatAWindowInViewAllAlongShows)
{
    const auto way = GetParam();
    std::unique_ptr<WindowManager> windowManager;

    if (way == Unseen::minimised)
    {
        windowManager = std::make_unique<WindowManager>();
        ASSERT_TRUE (windowManager->isRunning()) << "twm could not be started";
    }

    runWithMessageLoop ([way] {
        constexpr int unseenMs = 1500;

        // Enough for the X server's notice of an unmapping or covering to reach
        // the editor on a loaded machine or in a sanitized build.
        constexpr int unseenNoticeMs = 300;

        const juce::Rectangle<int> inViewBounds (20, 20, expectedSizes::defaultWidth, expectedSizes::defaultHeight);
        const juce::Rectangle<int> unseenBounds (20, 300, expectedSizes::defaultWidth, expectedSizes::defaultHeight);

        std::unique_ptr<TolvaringProcessor> processor;
        std::unique_ptr<BlockFeeder> feeder;
        std::unique_ptr<EditorWindow> inView, unseen;

        // One processor feeds both editors, so each reads the same recorded ticks.
        onMessageThread ([&] {
            processor = std::make_unique<TolvaringProcessor>();
            feeder = std::make_unique<BlockFeeder> (*processor);
            unseen = std::make_unique<EditorWindow> (*processor, unseenBounds);
            inView = std::make_unique<EditorWindow> (*processor, inViewBounds);
            feeder->playSound (true);
        });

        ASSERT_TRUE (waitUntil ([&] { return inView->paints.getNumPaints() > 0 && unseen->paints.getNumPaints() > 0; }))
            << "the windows were never painted";
        waitUntil ([&] { return newestIsDrawn (*inView) && newestIsDrawn (*unseen); });

        onMessageThread ([&] {
            switch (way)
            {
                case Unseen::hidden:
                    unseen->window.setVisible (false);
                    break;
                case Unseen::covered:
                    inView->window.setTopLeftPosition (unseenBounds.getPosition());
                    inView->window.toFront (false);
                    break;
                case Unseen::minimised:
                    unseen->window.setMinimised (true);
                    break;
            }
        });

        // The server tells of the change within moments; from then on, nothing.
        // The editor keeps what the server told to itself, so the test gives
        // the notice time to arrive: ticks taken without a paint are not
        // proof enough, since a sanitized build may take ten at once before
        // the notice has come (it then painted once more, unseen).
        sleepFor (unseenNoticeMs);
        waitUntil (takesTicksUnpainted (*unseen));
        std::int64_t firstUnseenTick = 0, lastUnseenTick = 0;
        int paintsUnseen = 0, repaintsUnseen = 0, paintsInView = 0;

        onMessageThread ([&] {
            // A loaded machine may not have painted yet what was asked for while
            // the window could still be seen: that is painted first, not counted.
            for (auto* window : { unseen.get(), inView.get() })
                if (auto* peer = window->window.getPeer())
                    peer->performAnyPendingRepaintsNow();

            unseen->paints.reset();
            inView->paints.reset();
            firstUnseenTick = unseen->editor.getNewestTick();
        });

        // Proves that the unseen window paints nothing while the sound goes on.
        sleepFor (unseenMs);

        onMessageThread ([&] {
            paintsUnseen = unseen->paints.getNumPaints();
            repaintsUnseen = unseen->paints.getNumWholeRepaints() + unseen->paints.getNumPartialRepaints();
            paintsInView = inView->paints.getNumPaints();
            lastUnseenTick = unseen->editor.getNewestTick();

            switch (way)
            {
                case Unseen::hidden:
                    unseen->window.setVisible (true);
                    break;
                case Unseen::covered:
                    inView->window.setTopLeftPosition (inViewBounds.getPosition());
                    break;
                case Unseen::minimised:
                    // Through the window's peer: JUCE 8 asks _NET_WM_STATE whether a
                    // window is minimised, which twm does not set, and would do nothing.
                    unseen->window.getPeer()->setMinimised (false);
                    break;
            }
        });

        EXPECT_GT (paintsInView, 0) << "the sound changed nothing in view";
        EXPECT_EQ (paintsUnseen, 0);
        EXPECT_EQ (repaintsUnseen, 0);
        EXPECT_GE (lastUnseenTick - firstUnseenTick, unseenMs / TolvaringEditor::snapshotPeriodMs / 2)
            << "the unseen editor took no ticks";

        EXPECT_TRUE (waitUntil ([&] { return unseen->paints.getNumPaints() > 0; })) << "the window was not painted when seen again";

        // Both editors' pictures, painted in one message at a moment when each has
        // taken the same ticks.
        juce::Image inViewPicture, unseenPicture;
        std::int64_t comparedTick = 0;
        int differentTicks = 0;

        EXPECT_TRUE (waitUntil ([&] {
            if (inView->editor.getNewestTick() != unseen->editor.getNewestTick())
                return false;

            comparedTick = unseen->editor.getNewestTick();

            for (auto tick = firstUnseenTick; tick <= comparedTick; ++tick)
                if (! holdsSameSnapshot (inView->snapshotOfTick (tick), unseen->snapshotOfTick (tick)))
                    ++differentTicks;

            inViewPicture = inView->editor.createComponentSnapshot (inView->editor.getLocalBounds());
            unseenPicture = unseen->editor.createComponentSnapshot (unseen->editor.getLocalBounds());
            return true;
        }));

        EXPECT_EQ (differentTicks, 0) << "of the ticks from " << firstUnseenTick << " to " << comparedTick;
        ASSERT_TRUE (inViewPicture.isValid() && unseenPicture.isValid());

        auto differentPixels = 0;

        for (int y = 0; y < inViewPicture.getHeight(); ++y)
            for (int x = 0; x < inViewPicture.getWidth(); ++x)
                if (inViewPicture.getPixelAt (x, y) != unseenPicture.getPixelAt (x, y))
                    ++differentPixels;

        EXPECT_EQ (differentPixels, 0);

        onMessageThread ([&] {
            inView.reset();
            unseen.reset();
            feeder.reset();
            processor.reset();
        });
    });
}

INSTANTIATE_TEST_SUITE_P (WaysNotToBeSeen, UnseenWindowTest, testing::Values (Unseen::hidden, Unseen::covered, Unseen::minimised), unseenName);
