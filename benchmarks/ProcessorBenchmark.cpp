// What processBlock costs per sample at 48 kHz, beside the floor of the bare
// pair of biquad recursions with the same coefficients over the same samples.
// Silence right after signal is measured too, in the default floating-point
// mode, because that is where decaying filter states can turn subnormal.

#include "BiquadSection.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace
{
    constexpr double sampleRate = 48000.0;

    // A third of a second of programme, cut into blocks of every measured size.
    constexpr int programmeLength = 16384;
    // Each size must divide programmeLength exactly: 16384 / 4096 gives 4 blocks, 16384 / 32 gives
    // 512. blocksOf and the wrap-around in Floor rely on this, since a remainder would carry the
    // last block past the end of the samples.
    constexpr int blockSizes[] { 32, 256, 512, 4096 };

    // The two aims decide just the words "met" and "missed" in the printed table. A missed aim
    // leaves the exit code at 0.
    constexpr double signalAim = 1.3;
    constexpr double silenceAim = 1.2;

    /** Stereo programme of three sines and noise, and its mono sum. */
    struct Programme
    {
        Programme()
            : stereo (2, programmeLength),
              mono ((size_t) programmeLength)
        {
            constexpr double twoPi = 6.283185307179586476925;
            // The fixed seed makes the noise identical from run to run, so timings of different
            // runs rest on the same input.
            std::mt19937 generator (1);
            std::uniform_real_distribution<float> noise (-0.05f, 0.05f);

            for (int n = 0; n < programmeLength; ++n)
            {
                const auto t = static_cast<double> (n) / sampleRate;
                const auto tonal = 0.3 * std::sin (twoPi * 110.0 * t) + 0.2 * std::sin (twoPi * 1700.0 * t)
                    + 0.1 * std::sin (twoPi * 7000.0 * t);
                stereo.setSample (0, n, static_cast<float> (tonal) + noise (generator));
                stereo.setSample (1, n, static_cast<float> (tonal * 0.8) + noise (generator));
                // The mix is made here, ahead of any timing, so the floor reads finished mono
                // samples and pays nothing for it. It includes the noise of both channels.
                mono[(size_t) n] = (stereo.getSample (0, n) + stereo.getSample (1, n)) * 0.5f;
            }
        }

        /** Buffers referring to consecutive blocks of the programme. */
        std::vector<juce::AudioBuffer<float>> blocksOf (int blockSize)
        {
            std::vector<juce::AudioBuffer<float>> blocks;

            // The buffers point into stereo and copy nothing, so they are valid only while this
            // Programme lives, and whatever is written to them changes the programme itself. With
            // blocks of 4096 the starts are 0, 4096, 8192 and 12288.
            for (int start = 0; start < programmeLength; start += blockSize)
                blocks.emplace_back (stereo.getArrayOfWritePointers(), 2, start, blockSize);

            return blocks;
        }

        juce::AudioBuffer<float> stereo;
        std::vector<float> mono;
    };

    Programme& programme()
    {
        // Built on the first call. The benchmarks call this before their timed loops, so
        // generating the samples is not measured.
        static Programme shared;
        return shared;
    }

    /** The floor: the two transposed direct form II recursions and nothing else. */
    struct BareSection
    {
        explicit BareSection (const BiquadSection& design)
            : b0 (design.b0), b1 (design.b1), b2 (design.b2), a1 (design.a1), a2 (design.a2)
        {
        }

        double b0, b1, b2, a1, a2;
        double z1 = 0.0, z2 = 0.0;
    };

    void runBarePair (BareSection& low, BareSection& high, const float* samples, int numSamples)
    {
        // Both sections take the same input x, side by side and not one after the other. Their
        // states stay in the arguments, so consecutive calls continue one signal whatever the
        // block size.
        for (int n = 0; n < numSamples; ++n)
        {
            const double x = samples[n];

            const auto yLow = low.b0 * x + low.z1;
            // The order matters: z1 needs the z2 of the previous sample, so z2 is replaced last.
            // From zero states, x = 1 gives yLow = b0, z1 = b1 - a1 * b0 and z2 = b2 - a2 * b0; a
            // following x = 0 then outputs that z1.
            low.z1 = low.b1 * x - low.a1 * yLow + low.z2;
            low.z2 = low.b2 * x - low.a2 * yLow;

            const auto yHigh = high.b0 * x + high.z1;
            high.z1 = high.b1 * x - high.a1 * yHigh + high.z2;
            high.z2 = high.b2 * x - high.a2 * yHigh;
        }

        // The outputs are discarded, so the final states are the sole result. Without these calls
        // the compiler could remove the whole loop.
        benchmark::DoNotOptimize (low.z1);
        benchmark::DoNotOptimize (low.z2);
        benchmark::DoNotOptimize (high.z1);
        benchmark::DoNotOptimize (high.z2);
    }

    void countSamples (benchmark::State& state, int blockSize)
    {
        state.SetItemsProcessed (state.iterations() * blockSize);
    }

    //==============================================================================
    void Floor (benchmark::State& state)
    {
        const auto blockSize = static_cast<int> (state.range (0));
        BareSection low (designLowPass (TolvaringProcessor::lowBandCornerHz, sampleRate)),
            high (designHighPass (TolvaringProcessor::highBandCornerHz, sampleRate));
        const auto* mono = programme().mono.data();
        int start = 0;

        for (auto _ : state)
        {
            runBarePair (low, high, mono + start, blockSize);
            // Returns to exactly 0 at the end of the programme. The filter states are not reset
            // there and run on into the next lap.
            start = (start + blockSize) % programmeLength;
        }

        countSamples (state, blockSize);
    }

    void Signal (benchmark::State& state)
    {
        const auto blockSize = static_cast<int> (state.range (0));
        auto blocks = programme().blocksOf (blockSize);
        TolvaringProcessor processor;
        // The processor is prepared outside the timed loop, with the same block size that
        // processBlock then receives.
        processor.prepareToPlay (sampleRate, blockSize);
        juce::MidiBuffer midi;
        size_t next = 0;

        for (auto _ : state)
        {
            processor.processBlock (blocks[next], midi);
            next = (next + 1) % blocks.size();
        }

        benchmark::DoNotOptimize (processor.peakLevel.load());
        countSamples (state, blockSize);
    }

    /** Zeros, block after block, following a second of programme. */
    void Silence (benchmark::State& state)
    {
        const auto blockSize = static_cast<int> (state.range (0));
        auto blocks = programme().blocksOf (blockSize);
        TolvaringProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);
        juce::MidiBuffer midi;

        // Rounds up to whole blocks: at 4096 it plays 12 blocks, 49152 samples, going round the 4
        // programme blocks three times. It stays outside the timed loop, so only the silence is
        // measured.
        for (int played = 0; played < static_cast<int> (sampleRate); played += blockSize)
            processor.processBlock (blocks[(size_t) played / (size_t) blockSize % blocks.size()], midi);

        juce::AudioBuffer<float> zeros (2, blockSize);
        // A newly allocated AudioBuffer has undefined contents, so it must be cleared to be
        // silence.
        zeros.clear();

        for (auto _ : state)
            processor.processBlock (zeros, midi);

        benchmark::DoNotOptimize (processor.peakLevel.load());
        countSamples (state, blockSize);
    }

    /** For comparison: the bare recursions over the same silence, with nothing
        to stop their states decaying into the subnormal range. */
    void FloorOnSilence (benchmark::State& state)
    {
        const auto blockSize = static_cast<int> (state.range (0));
        BareSection low (designLowPass (TolvaringProcessor::lowBandCornerHz, sampleRate)),
            high (designHighPass (TolvaringProcessor::highBandCornerHz, sampleRate));
        const auto& mono = programme().mono;

        // Three full passes, 49152 samples, since 48000 is not a multiple of 16384. The block size
        // is irrelevant here because only the states left behind matter.
        for (int played = 0; played < static_cast<int> (sampleRate); played += programmeLength)
            runBarePair (low, high, mono.data(), programmeLength);

        const std::vector<float> zeros ((size_t) blockSize, 0.0f);

        for (auto _ : state)
            runBarePair (low, high, zeros.data(), blockSize);

        countSamples (state, blockSize);
    }

    //==============================================================================
    /** Prints the usual console report and keeps each run's time per sample. */
    class RatioCollector final : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);

            for (const auto& run : runs)
            {
                // Aggregates must be skipped: a name such as "Floor/32_stddev" would parse to the
                // same key, and its small value would win the minimum below.
                if (run.run_type != Run::RT_Iteration || run.error_occurred)
                    continue;

                const auto name = run.benchmark_name();
                const auto slash = name.find ('/');
                const auto blockSize = std::stoi (name.substr (slash + 1));
                // The adjusted time is per iteration in the run's own unit; dividing by the
                // multiplier turns it into seconds. One iteration is one block, so 512 ns at block
                // size 256 becomes 2 ns per sample.
                const auto seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier (run.time_unit);
                auto& kept = nanosecondsPerSample[name.substr (0, slash)][blockSize];

                // With --benchmark_repetitions the fastest repetition counts: on a
                // busy machine the others mostly measure what else was running.
                const auto measured = seconds * 1.0e9 / blockSize;
                // A new map entry starts at 0.0, which stands for nothing measured yet.
                kept = kept > 0.0 ? std::min (kept, measured) : measured;
            }
        }

        void printRatios()
        {
            std::printf ("\nCost per sample at 48 kHz (ns); ratios against the bare biquad pair measured in this run\n");
            std::printf ("%6s %8s %8s %8s %13s %15s %16s\n", "block", "floor", "signal", "silence",
                         "signal/floor", "silence/signal", "unflushed/floor");

            for (const auto blockSize : blockSizes)
            {
                // These keys must match the names registered in main. A case left out by a filter
                // reads as 0.0, so a ratio has meaning only when both its cases ran.
                const auto floor = nanosecondsPerSample["Floor"][blockSize];
                const auto signal = nanosecondsPerSample["Signal"][blockSize];
                const auto silence = nanosecondsPerSample["Silence"][blockSize];
                const auto unflushed = nanosecondsPerSample["FloorOnSilence"][blockSize];

                // The aims are tested on unrounded ratios: 1.304 prints as 1.30 and still counts
                // as missed. Each ratio and its word together fill the width of one heading, 6 + 1
                // + 6 = 13 for the first.
                std::printf ("%6d %8.3f %8.3f %8.3f %6.2f %-6s %8.2f %-6s %16.2f\n", blockSize, floor, signal, silence,
                             signal / floor, signal / floor <= signalAim ? "met" : "missed",
                             silence / signal, silence / signal <= silenceAim ? "met" : "missed",
                             unflushed / floor);
            }

            std::printf ("aims: signal within %.1fx the floor, silence within %.1fx signal\n", signalAim, silenceAim);
        }

    private:
        std::map<std::string, std::map<int, double>> nanosecondsPerSample;
    };
}

//==============================================================================
int main (int argc, char** argv)
{
    // Each floor runs right beside the cases it is compared with, so that a
    // change in the machine's load between them moves both alike.
    for (const auto blockSize : blockSizes)
    {
        benchmark::RegisterBenchmark ("Floor", Floor)->Arg (blockSize);
        benchmark::RegisterBenchmark ("Signal", Signal)->Arg (blockSize);
        benchmark::RegisterBenchmark ("Silence", Silence)->Arg (blockSize);
        benchmark::RegisterBenchmark ("FloorOnSilence", FloorOnSilence)->Arg (blockSize);
    }

    // Removes the options the library recognises from argv, so whatever remains is unknown and
    // ends the program before anything is measured.
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioCollector reporter;
    // The reporter passed here replaces the default console one, which is why ReportRuns calls its
    // base class. The ratios can be printed only after this returns.
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
