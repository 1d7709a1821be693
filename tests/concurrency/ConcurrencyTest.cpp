// The processor on an audio thread and its editor on the message thread at the
// same moment, as in a host. Built with ThreadSanitizer (build/tests-tsan) this
// shows that the two threads share nothing but the published meter values, and
// those safely; in every build it checks what the editor reads while audio runs.

#include "ControlPlaces.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace
{
    constexpr double sampleRate = 48000.0;

    // Real-time block sizes, as hosts use them.
    constexpr int smallestBlock = 64, largestBlock = 1024;

    // About three seconds of a host's editor: the editor is opened and closed
    // again a few times, and each one ticks, paints and takes clicks as often as
    // its 11 ms timer would tick in a second.
    constexpr int numEditorsOpened = 3;
    constexpr int roundsPerEditor = 90;

    //==============================================================================
    /** Feeds the processor random blocks of random noise on its own thread, as a
        host's audio callback does, until it is destroyed. */
    class AudioThread
    {
    public:
        explicit AudioThread (TolvaringProcessor& processorToDrive)
            : processor (processorToDrive),
              thread ([this] { run(); })
        {
        }

        ~AudioThread()
        {
            keepRunning = false;
            thread.join();
        }

        /** Returns once the thread has finished one more block, so that the
            caller's next step overlaps with audio being processed. */
        void waitForNextBlock() const
        {
            const auto seen = blocksProcessed.load();

            while (blocksProcessed.load() == seen)
                std::this_thread::yield();
        }

    private:
        void run()
        {
            std::mt19937 random (20240611);
            std::uniform_int_distribution<int> blockSizes (smallestBlock, largestBlock);
            std::uniform_real_distribution<float> samples (-1.0f, 1.0f);
            std::uniform_real_distribution<float> gains (0.0f, 1.5f);

            juce::AudioBuffer<float> buffer (2, largestBlock);
            juce::MidiBuffer midi;

            while (keepRunning)
            {
                const auto numSamples = blockSizes (random);
                const auto gain = gains (random);
                buffer.setSize (2, numSamples, false, false, true);

                for (int channel = 0; channel < 2; ++channel)
                    for (int n = 0; n < numSamples; ++n)
                        buffer.setSample (channel, n, gain * samples (random));

                processor.processBlock (buffer, midi);
                ++blocksProcessed;
            }
        }

        TolvaringProcessor& processor;
        std::atomic<bool> keepRunning { true };
        std::atomic<int> blocksProcessed { 0 };
        std::thread thread;
    };

    //==============================================================================
    bool isUnitValue (float value)
    {
        return std::isfinite (value) && value >= 0.0f && value <= 1.0f;
    }

    const MeterSnapshot& newestSnapshot (const TolvaringEditor& editor)
    {
        return editor.getHistory().getNewest();
    }
}

//==============================================================================
TEST (ConcurrencyTest, EditorTicksPaintsAndTakesClicksWhileAudioRuns)
{
    TolvaringProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, largestBlock);
    processor.prepareToPlay (sampleRate, largestBlock);

    AudioThread audio (processor);
    std::mt19937 random (7);

    // A host's wrapper tells the processor before it deletes the editor, and so does
    // this test: JUCE 8 keeps the processor's editor recorded until then and creates
    // no other, where JUCE 7 forgot it by itself.
    const auto closeEditor = [&processor] (juce::AudioProcessorEditor* editorToClose) {
        processor.editorBeingDeleted (editorToClose);
        delete editorToClose;
    };

    for (int opened = 0; opened < numEditorsOpened; ++opened)
    {
        audio.waitForNextBlock();
        std::unique_ptr<juce::AudioProcessorEditor, decltype (closeEditor)> created (processor.createEditorIfNeeded(), closeEditor);
        auto* editor = dynamic_cast<TolvaringEditor*> (created.get());
        ASSERT_NE (editor, nullptr);

        juce::Image canvas (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        std::uniform_int_distribution<int> xs (0, editor->getWidth() - 1), ys (0, editor->getHeight() - 1);

        for (int round = 0; round < roundsPerEditor; ++round)
        {
            audio.waitForNextBlock();
            editor->takeSnapshot();

            const auto& seen = newestSnapshot (*editor);
            ASSERT_TRUE (isUnitValue (seen.peak) && isUnitValue (seen.low) && isUnitValue (seen.mid) && isUnitValue (seen.high))
                << "editor read peak " << seen.peak << ", shares " << seen.low << ", " << seen.mid << ", " << seen.high;

            {
                juce::Graphics g (canvas);
                editor->paintEntireComponent (g, true);
            }

            // Every control in turn, then somewhere at random.
            const auto control = round % ControlPlaces::numControls;
            editor->clickAt (ControlPlaces (editor->getWidth(), editor->getHeight()).centreOf (control));

            if (control < numColourModes)
            {
                ASSERT_EQ (editor->getDisplayMode(), static_cast<ColourMode> (control)) << "the click on mode button " << control << " was lost";
            }

            editor->clickAt ({ xs (random), ys (random) });
        }
    }
}
