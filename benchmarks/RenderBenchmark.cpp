// The render tool over one minute of 48 kHz stereo audio, against the floor of
// decoding that minute alone: what the tool adds on top of reading the file is
// the plug-in's analysis, 5455 timer ticks and one picture.

#include "MeterRenderer.h"

#include <benchmark/benchmark.h>

#include <iostream>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int numSeconds = 60;
    constexpr int blockSize = 512;

    /** One minute of stereo noise and tones, written once per run in each format. */
    class MinuteOfAudio
    {
    public:
        explicit MinuteOfAudio (const juce::String& extension)
        {
            formats.registerBasicFormats();
            auto* format = formats.findFormatForFileExtension (extension);
            file = juce::File::createTempFile (extension);

            constexpr int numSamples = static_cast<int> (sampleRate) * numSeconds;
            juce::AudioBuffer<float> audio (2, numSamples);
            juce::Random random (1);

            for (int i = 0; i < numSamples; ++i)
            {
                const auto tone = 0.3f * std::sin (static_cast<float> (i) * 0.01f);
                audio.setSample (0, i, tone + random.nextFloat() * 0.2f - 0.1f);
                audio.setSample (1, i, tone + random.nextFloat() * 0.2f - 0.1f);
            }

            std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
            std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.release(), sampleRate, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, numSamples);
        }

        ~MinuteOfAudio()
        {
            file.deleteFile();
        }

        std::unique_ptr<juce::AudioFormatReader> open()
        {
            return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
        }

    private:
        juce::AudioFormatManager formats;
        juce::File file;
    };

    MinuteOfAudio& minuteOf (const juce::String& extension)
    {
        static std::map<juce::String, std::unique_ptr<MinuteOfAudio>> files;
        auto& entry = files[extension];

        if (entry == nullptr)
            entry = std::make_unique<MinuteOfAudio> (extension);

        return *entry;
    }

    const char* const extensions[] { "wav", "flac" };

    //==============================================================================
    void decodeOnly (benchmark::State& state)
    {
        auto& audio = minuteOf (extensions[state.range (0)]);
        juce::AudioBuffer<float> block (2, blockSize);

        for (auto _ : state)
        {
            auto reader = audio.open();

            for (juce::int64 position = 0; position < reader->lengthInSamples; position += blockSize)
            {
                const auto length = static_cast<int> (juce::jmin<juce::int64> (blockSize, reader->lengthInSamples - position));
                reader->read (&block, 0, length, position, true, true);
                benchmark::DoNotOptimize (block.getReadPointer (0));
            }
        }
    }

    void render (benchmark::State& state)
    {
        auto& audio = minuteOf (extensions[state.range (0)]);
        RenderSettings settings;
        settings.blockSize = blockSize;

        for (auto _ : state)
        {
            auto reader = audio.open();
            juce::Image picture;
            benchmark::DoNotOptimize (MeterRenderer (settings).render (*reader, picture).wasOk());
        }
    }

    BENCHMARK (decodeOnly)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
    BENCHMARK (render)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

    /** Collects the runs so that each render can be divided by its own floor. */
    class RatioReporter final : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);

            for (const auto& run : runs)
                if (run.run_type == Run::RT_Iteration)
                    times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }

        void Finalize() override
        {
            ConsoleReporter::Finalize();

            for (int i = 0; i < 2; ++i)
            {
                const auto arg = "/" + std::to_string (i);
                const auto floor = times["decodeOnly" + arg];
                const auto rendered = times["render" + arg];

                if (floor > 0.0 && rendered > 0.0)
                    std::cout << "render / decode, " << extensions[i] << ": " << rendered / floor << "\n";
            }
        }

    private:
        std::map<std::string, double> times;
    };
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    benchmark::Initialize (&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
