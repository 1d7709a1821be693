/*
    What the editor's paint costs, 90 times a second, next to the least any paint
    of the same window can cost: writing every pixel of it once.

    For each size:
      Floor    one fillAll of an image of the window's size;
      Blit     one drawImageAt of an opaque picture of the window's size, the
               least that showing any kept picture of the window costs;
      Paint    one timer tick, then the editor's whole paint, as while audio plays;
      Direct   every column drawn afresh (HistoryGraph::drawDirectly), then the panels;
      Panels   the panels and controls alone;
      Tick     one timer tick (takeSnapshot).
    The history is full and varied, the credit panel hidden. After the runs a
    table gives each time as a multiple of its size's floor; for steady figures
    run it with, say, --benchmark_min_time=0.3 --benchmark_repetitions=5.

    A host's content scale paints the same window into more physical pixels, so
    each size is also measured at the scales desktops offer, named for example
    2048x400@1.25: the floor is then a fillAll of the physical image, Paint a tick
    and the editor's paint through the scale into it, Direct the editor painted
    afresh (paintAfresh) through the scale.
*/

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace
{
    struct WindowSize
    {
        int width, height;
    };

    constexpr WindowSize windowSizes[] { { 1280, 200 }, { 2048, 400 }, { 4096, 800 } };
    constexpr float contentScales[] { 1.25f, 1.5f, 2.0f, 3.0f };
    constexpr int leftPanelWidth = TolvaringEditor::leftPanelWidth, controlStripWidth = TolvaringEditor::controlStripWidth;
    constexpr int sidePanelsWidth = leftPanelWidth + controlStripWidth;

    // Enough distinct readings that the ticks being timed never settle into a pattern.
    constexpr int numPreparedSnapshots = 4096;

    juce::String sizeName (WindowSize size)
    {
        return juce::String (size.width) + "x" + juce::String (size.height);
    }

    std::vector<MeterSnapshot> variedSnapshots()
    {
        juce::Random random (42);
        std::vector<MeterSnapshot> snapshots;

        for (int i = 0; i < numPreparedSnapshots; ++i)
        {
            // Now and then a gap, as before the first window closes; otherwise
            // a peak anywhere and shares of one total, as the analysis publishes.
            const auto peak = random.nextInt (10) == 0 ? 0.0f : random.nextFloat();
            const auto low = random.nextFloat(), mid = random.nextFloat(), high = random.nextFloat();
            const auto total = low + mid + high;
            snapshots.push_back ({ peak, low / total, mid / total, high / total });
        }

        return snapshots;
    }

    const std::vector<MeterSnapshot>& preparedSnapshots()
    {
        static const auto snapshots = variedSnapshots();
        return snapshots;
    }

    //==============================================================================
    /** A processor and its open editor at a given size, mode and theme, with a full history. */
    struct MeteredEditor
    {
        MeteredEditor (WindowSize size, ColourMode displayMode, bool darkTheme)
        {
            editor.setSize (size.width, size.height);
            // Visible, as in a host's window, so that repaint requests are not dropped early.
            editor.setVisible (true);

            editor.setDisplayMode (displayMode);
            editor.setDarkTheme (darkTheme);

            for (int i = 0; i < MeterHistory::size; ++i)
                tick();
        }

        void tick()
        {
            const auto& snapshot = preparedSnapshots()[static_cast<size_t> (nextSnapshot)];
            nextSnapshot = (nextSnapshot + 1) % numPreparedSnapshots;

            processor.peakLevel = snapshot.peak;
            processor.lowShare = snapshot.low;
            processor.midShare = snapshot.mid;
            processor.highShare = snapshot.high;
            editor.takeSnapshot();
        }

        /** The panels and controls alone: the editor's paint clipped to each panel in
            turn. Without a tick in between, the graph's kept picture needs no work,
            and what falls outside the clip is dropped before any pixel is touched. */
        void paintPanels (juce::Graphics& g)
        {
            const auto width = editor.getWidth(), height = editor.getHeight();

            for (const auto& panel : { juce::Rectangle<int> (0, 0, leftPanelWidth, height),
                                       juce::Rectangle<int> (width - controlStripWidth, 0, controlStripWidth, height) })
            {
                const juce::Graphics::ScopedSaveState state (g);
                g.reduceClipRegion (panel);
                editor.paint (g);
            }
        }

        TolvaringProcessor processor;
        TolvaringEditor editor { processor };
        int nextSnapshot = 0;
    };

    juce::Image windowImage (WindowSize size)
    {
        return { juce::Image::ARGB, size.width, size.height, true };
    }

    /** The physical pixels of a window of this size at this content scale. */
    juce::Image physicalImage (WindowSize size, float scale)
    {
        const auto bounds = juce::Rectangle<int> (size.width, size.height).transformedBy (juce::AffineTransform::scale (scale));
        return { juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true };
    }

    /** Times one timer tick and one whole paint of the editor into an image of
        the physical pixels at the given scale, after a first paint that sets up
        whatever the editor keeps. */
    template <typename Paint>
    void tickAndPaint (benchmark::State& state, WindowSize size, float scale, ColourMode mode, bool dark, Paint&& paint)
    {
        MeteredEditor metered (size, mode, dark);
        auto image = physicalImage (size, scale);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        paint (metered.editor, g);

        for (auto _ : state)
        {
            metered.tick();
            paint (metered.editor, g);
            benchmark::ClobberMemory();
        }
    }

    void registerScaledBenchmarks (WindowSize size, float scale)
    {
        const auto label = sizeName (size) + "@" + juce::String (scale);

        benchmark::RegisterBenchmark (("Floor/" + label).toRawUTF8(), [size, scale] (benchmark::State& state) {
            auto image = physicalImage (size, scale);
            juce::Graphics g (image);

            // A new image's memory is mapped at its first write, which in the
            // largest ones costs more than many fills: that is not the floor.
            g.fillAll (juce::Colour (darkPalette.graphBackground));

            for (auto _ : state)
            {
                g.fillAll (juce::Colour (darkPalette.graphBackground));
                benchmark::ClobberMemory();
            }
        });

        for (const auto& [mode, dark] : { std::pair { ColourMode::warmBands, true }, std::pair { ColourMode::levelAlone, false } })
        {
            const auto lookLabel = label + "/mode" + juce::String (static_cast<int> (mode)) + (dark ? "/dark" : "/light");

            benchmark::RegisterBenchmark (("Paint/" + lookLabel).toRawUTF8(), [size, scale, mode = mode, dark = dark] (benchmark::State& state) {
                tickAndPaint (state, size, scale, mode, dark, [] (TolvaringEditor& editor, juce::Graphics& g) { editor.paint (g); });
            });
        }

        benchmark::RegisterBenchmark (("Direct/" + label + "/mode0/dark").toRawUTF8(), [size, scale] (benchmark::State& state) {
            tickAndPaint (state, size, scale, ColourMode::warmBands, true, [] (TolvaringEditor& editor, juce::Graphics& g) { editor.paintAfresh (g); });
        });
    }

    //==============================================================================
    void registerBenchmarks()
    {
        for (const auto size : windowSizes)
        {
            const auto sizeLabel = sizeName (size);

            benchmark::RegisterBenchmark (("Floor/" + sizeLabel).toRawUTF8(), [size] (benchmark::State& state) {
                auto image = windowImage (size);
                juce::Graphics g (image);

                for (auto _ : state)
                {
                    g.fillAll (juce::Colour (darkPalette.graphBackground));
                    benchmark::ClobberMemory();
                }
            });

            benchmark::RegisterBenchmark (("Blit/" + sizeLabel).toRawUTF8(), [size] (benchmark::State& state) {
                auto image = windowImage (size);
                juce::Graphics g (image);
                juce::Image opaquePicture (juce::Image::RGB, size.width, size.height, true);

                for (auto _ : state)
                {
                    g.drawImageAt (opaquePicture, 0, 0);
                    benchmark::ClobberMemory();
                }
            });

            for (const auto mode : { ColourMode::warmBands, ColourMode::coolBands, ColourMode::levelAlone })
            {
                for (const auto dark : { true, false })
                {
                    const auto lookLabel = sizeLabel + "/mode" + juce::String (static_cast<int> (mode)) + (dark ? "/dark" : "/light");

                    benchmark::RegisterBenchmark (("Paint/" + lookLabel).toRawUTF8(), [size, mode, dark] (benchmark::State& state) {
                        MeteredEditor metered (size, mode, dark);
                        auto image = windowImage (size);
                        juce::Graphics g (image);
                        metered.editor.paint (g);

                        for (auto _ : state)
                        {
                            metered.tick();
                            metered.editor.paint (g);
                            benchmark::ClobberMemory();
                        }
                    });

                    benchmark::RegisterBenchmark (("Direct/" + lookLabel).toRawUTF8(), [size, mode, dark] (benchmark::State& state) {
                        MeteredEditor metered (size, mode, dark);
                        auto image = windowImage (size);
                        juce::Graphics g (image);
                        const HistoryGraph::Look look { size.width - sidePanelsWidth, size.height, mode, dark };
                        metered.editor.paint (g);

                        for (auto _ : state)
                        {
                            HistoryGraph::drawDirectly (g, leftPanelWidth, look, metered.editor.getHistory());
                            metered.paintPanels (g);
                            benchmark::ClobberMemory();
                        }
                    });
                }
            }

            benchmark::RegisterBenchmark (("Panels/" + sizeLabel).toRawUTF8(), [size] (benchmark::State& state) {
                MeteredEditor metered (size, ColourMode::warmBands, true);
                auto image = windowImage (size);
                juce::Graphics g (image);
                metered.editor.paint (g);

                for (auto _ : state)
                {
                    metered.paintPanels (g);
                    benchmark::ClobberMemory();
                }
            });

            benchmark::RegisterBenchmark (("Tick/" + sizeLabel).toRawUTF8(), [size] (benchmark::State& state) {
                MeteredEditor metered (size, ColourMode::warmBands, true);

                for (auto _ : state)
                    metered.tick();
            });
        }

        for (const auto size : windowSizes)
            for (const auto scale : contentScales)
                registerScaledBenchmarks (size, scale);
    }

    //==============================================================================
    /** The usual console output, then every time as a multiple of its size's floor. */
    class RatioReporter final : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);

            // With --benchmark_repetitions the fastest repetition counts: on a busy
            // machine the others mostly measure the neighbours.
            for (const auto& run : runs)
            {
                if (run.error_occurred || run.run_type != Run::RT_Iteration)
                    continue;

                const auto [entry, isNew] = cpuTimes.try_emplace (run.run_name.function_name, run.GetAdjustedCPUTime());

                if (! isNew)
                    entry->second = std::min (entry->second, run.GetAdjustedCPUTime());
            }
        }

        void printRatios() const
        {
            std::printf ("\n%-40s %14s %10s\n", "cost against the floor", "CPU time (ns)", "x floor");

            for (const auto& [name, time] : cpuTimes)
            {
                const auto parts = juce::StringArray::fromTokens (juce::String (name), "/", {});
                const auto floor = cpuTimes.find ("Floor/" + parts[1].toStdString());

                if (floor != cpuTimes.end() && floor->second > 0.0)
                    std::printf ("%-40s %14.0f %10.2f\n", name.c_str(), time, time / floor->second);
            }
        }

    private:
        std::map<std::string, double> cpuTimes;
    };
}

//==============================================================================
// The editor is a JUCE component: it needs the message manager and the desktop
// (for mouse sources) alive around every benchmark, on this thread.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceGui;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    registerBenchmarks();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
