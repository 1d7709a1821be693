/*
    tolvaring-render as a user runs it, next to what the user would otherwise
    reach for and to the least it could cost, all measured in the same run on
    the same song of 48 kHz stereo audio, as WAV and as FLAC: five minutes
    long, or as many seconds as --song-seconds=N says (ctest runs it with a
    short one, to keep the suite brief):

      DecodeOnly     decoding the file to floats in this process, the floor;
      Tool           the tool, as a process, writing the picture;
      Showwavespic   ffmpeg -filter_complex showwavespic=s=1280x200, writing its picture;
      Batch/1, /2    eight five-minute WAV files rendered with -j 1 and -j 2;
      Video          the tool writing song.mp4 of the WAV at 1280x200, 30 fps
                     (H.264 veryfast, AAC);
      Showwaves      ffmpeg's showwaves making the same video: its own plain
                     wave drawn at 1280x200, 30 fps, encoded the same way;
      EncodingAlone  the tool's encoders and muxer alone, in this process, on
                     9000 frames of the meter (90 painted beforehand, over
                     and over) and the song's audio: the least a video
                     of this size can cost;
      VideoOfAnHour  the tool's video of an hour (the WAV twelve times), for
                     its peak memory against that of the song. It takes
                     minutes, so ctest leaves it out: run the program alone.
      Data/1, /2     the tool writing the meter's data of the WAV, as .json
                     and .dat, beside Tool/0 (its PNG) and Showwavespic/0;
      OfAnHour/N     an hour (the WAV twelve times): N = 0 the PNG, 1 the
                     .json, 2 the .dat, 3 showwavespic's picture. Left out
                     by ctest as the video of an hour is.

    Data and pictures written report their size in bytes as Bytes.

    Processes are timed from start to exit. Their peak memory (the largest of
    the process and the ones it waited for) is reported as PeakKiB, as GNU time
    measures it: a process started from this one would inherit this one's peak
    in the kernel's accounting. After the runs a table gives the ratios; run it
    directly for real measurements.
*/

#include "DecodedAudioFile.h"
#include "MeterRenderer.h"
#include "VideoEncoder.h"
#include "WavWriting.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <tuple>

extern char** environ;

namespace
{
    constexpr double sampleRate = 48000.0;
    int songSeconds = 300;
    constexpr int numBatchFiles = 8;
    const char* const extensions[] { "wav", "flac" };

    struct ProcessCost
    {
        double seconds = 0.0;
        long peakKiB = 0;
    };

    /** Runs a program to its end under GNU time, its output thrown away. */
    ProcessCost runProcess (const std::vector<std::string>& command, const std::string& memoryReport)
    {
        std::vector<std::string> args { "/usr/bin/time", "-f", "%M", "-o", memoryReport };
        args.insert (args.end(), command.begin(), command.end());
        std::vector<char*> pointers;

        for (auto& arg : args)
            pointers.push_back (arg.data());

        pointers.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        const auto start = std::chrono::steady_clock::now();
        pid_t process = 0;
        ProcessCost cost;

        if (posix_spawn (&process, pointers[0], &actions, nullptr, pointers.data(), environ) == 0)
        {
            int status = 0;
            ::waitpid (process, &status, 0);
        }

        cost.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        cost.peakKiB = juce::File (memoryReport).loadFileAsString().getLargeIntValue();
        posix_spawn_file_actions_destroy (&actions);
        return cost;
    }

    /** The audio every benchmark reads, written once per run into a folder of its own. */
    class BenchmarkAudio
    {
    public:
        BenchmarkAudio()
        {
            folder = juce::File::createTempFile ("tolvaring-render-benchmark");
            folder.createDirectory();

            const auto songWav = write ("song.wav", songSeconds);
            runProcess ({ "ffmpeg", "-v", "error", "-y", "-i", songWav, path ("song.flac") }, path ("memory"));

            // Links to one file: the same audio eight times, without eight copies on disk.
            folder.getChildFile ("batch").createDirectory();

            for (const auto& file : batchFiles())
                if (::link (songWav.c_str(), file.c_str()) != 0)
                    std::perror (file.c_str());
        }

        ~BenchmarkAudio()
        {
            folder.deleteRecursively();
        }

        std::string path (const juce::String& name) const
        {
            return folder.getChildFile (name).getFullPathName().toStdString();
        }

        std::string songOf (int format) const
        {
            return path (juce::String ("song.") + extensions[format]);
        }

        /** The song repeated to make an hour, made the first time it is asked for. */
        std::string anHour()
        {
            const auto hour = path ("an-hour.wav");

            if (! juce::File (hour).exists())
                runProcess ({ "ffmpeg", "-v", "error", "-y", "-stream_loop", std::to_string (3600 / songSeconds - 1), "-i", songOf (0), "-c", "copy", hour }, path ("memory"));

            return hour;
        }

        std::vector<std::string> batchFiles() const
        {
            std::vector<std::string> files;

            for (int i = 0; i < numBatchFiles; ++i)
                files.push_back (path ("batch/song-" + juce::String (i) + ".wav"));

            return files;
        }

    private:
        /** Noise and tones in all three bands, 16-bit. */
        std::string write (const juce::String& name, int seconds)
        {
            const auto file = folder.getChildFile (name);
            const auto numFrames = static_cast<int> (sampleRate) * seconds;
            constexpr int chunk = 48000;
            juce::AudioBuffer<float> audio (2, chunk);
            juce::Random random (1);

            const auto writer = createWavWriter (file, sampleRate, 2, 16);

            for (int start = 0; start < numFrames; start += chunk)
            {
                for (int i = 0; i < chunk; ++i)
                {
                    const auto t = static_cast<float> (start + i);
                    const auto tone = 0.3f * std::sin (t * 0.01f) + 0.1f * std::sin (t * 0.9f);
                    audio.setSample (0, i, tone + random.nextFloat() * 0.2f - 0.1f);
                    audio.setSample (1, i, tone + random.nextFloat() * 0.2f - 0.1f);
                }

                writer->writeFromAudioSampleBuffer (audio, 0, chunk);
            }

            return file.getFullPathName().toStdString();
        }

        juce::File folder;
    };

    BenchmarkAudio& audio()
    {
        static BenchmarkAudio files;
        return files;
    }

    std::string pictureFile()
    {
        return audio().path ("picture.png");
    }

    void runAndReport (benchmark::State& state, const std::vector<std::string>& command)
    {
        const auto cost = runProcess (command, audio().path ("memory"));
        state.SetIterationTime (cost.seconds);
        state.counters["PeakKiB"] = static_cast<double> (cost.peakKiB);
    }

    /** What an output of the tool or ffmpeg is written as: a picture, the data as JSON or binary. */
    const char* const outputExtensions[] { "png", "json", "dat" };

    std::vector<std::string> commandWriting (int output, const std::string& audioFile, const std::string& outputFile)
    {
        if (output == 3)
            return { "ffmpeg", "-v", "error", "-y", "-i", audioFile, "-filter_complex", "showwavespic=s=1280x200", "-frames:v", "1", outputFile };

        return { TOLVARING_RENDER_PATH, audioFile, "-o", outputFile };
    }

    void runAndReportSize (benchmark::State& state, int output, const std::string& audioFile)
    {
        const auto file = audio().path (juce::String ("output.") + outputExtensions[output % 3]);

        for (auto _ : state)
            runAndReport (state, commandWriting (output, audioFile, file));

        state.counters["Bytes"] = static_cast<double> (juce::File (file).getSize());
    }

    //==============================================================================
    void DecodeOnly (benchmark::State& state)
    {
        const auto file = audio().songOf (static_cast<int> (state.range (0)));
        std::vector<float> left (512), right (512);

        for (auto _ : state)
        {
            DecodedAudioFile decoded (file);

            while (decoded.read (left.data(), right.data(), 512) > 0)
                benchmark::DoNotOptimize (left.data());
        }
    }

    void Tool (benchmark::State& state)
    {
        const auto file = audio().songOf (static_cast<int> (state.range (0)));

        for (auto _ : state)
            runAndReport (state, { TOLVARING_RENDER_PATH, file, "-o", pictureFile() });

        state.counters["Bytes"] = static_cast<double> (juce::File (pictureFile()).getSize());
    }

    void Showwavespic (benchmark::State& state)
    {
        const auto file = audio().songOf (static_cast<int> (state.range (0)));

        for (auto _ : state)
            runAndReport (state, { "ffmpeg", "-v", "error", "-y", "-i", file, "-filter_complex", "showwavespic=s=1280x200", "-frames:v", "1", pictureFile() });
    }

    void Batch (benchmark::State& state)
    {
        std::vector<std::string> args { TOLVARING_RENDER_PATH, "-j", std::to_string (state.range (0)),
                                        "--output-dir", audio().path ("batch") };
        const auto files = audio().batchFiles();
        args.insert (args.end(), files.begin(), files.end());

        for (auto _ : state)
            runAndReport (state, args);
    }

    void Data (benchmark::State& state)
    {
        runAndReportSize (state, static_cast<int> (state.range (0)), audio().songOf (0));
    }

    void OfAnHour (benchmark::State& state)
    {
        runAndReportSize (state, static_cast<int> (state.range (0)), audio().anHour());
    }

    void Video (benchmark::State& state)
    {
        for (auto _ : state)
            runAndReport (state, { TOLVARING_RENDER_PATH, audio().songOf (0), "-o", audio().path ("video.mp4") });
    }

    void Showwaves (benchmark::State& state)
    {
        for (auto _ : state)
            runAndReport (state, { "ffmpeg", "-v", "error", "-y", "-i", audio().songOf (0), "-filter_complex", "[0:a]showwaves=s=1280x200:mode=cline:rate=30,format=yuv420p[v]", "-map", "[v]", "-map", "0:a", "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac", audio().path ("showwaves.mp4") });
    }

    void VideoOfAnHour (benchmark::State& state)
    {
        const auto hour = audio().anHour();

        for (auto _ : state)
            runAndReport (state, { TOLVARING_RENDER_PATH, hour, "-o", audio().path ("hour.mp4") });
    }

    /** The first seconds of a stream. */
    class Beginning final : public AudioStream
    {
    public:
        Beginning (AudioStream& s, std::int64_t length) : source (s), numLeft (length) {}

        double getSampleRate() const override { return source.getSampleRate(); }
        std::optional<std::int64_t> getAnnouncedLength() const override { return {}; }

        int read (float* left, float* right, int numFrames) override
        {
            const auto numRead = source.read (left, right, static_cast<int> (std::min<std::int64_t> (numFrames, numLeft)));
            numLeft -= numRead;
            return numRead;
        }

    private:
        AudioStream& source;
        std::int64_t numLeft;
    };

    /** Keeps the last frames it is given, and drops the audio. */
    struct FrameKeeper final : public VideoSink
    {
        void addAudio (const float*, const float*, int) override {}
        void addFrame (const juce::Image& frame) override { frames[numFrames++ % frames.size()] = frame; }

        std::array<juce::Image, 90> frames;
        size_t numFrames = 0;
    };

    void EncodingAlone (benchmark::State& state)
    {
        constexpr int framesPerSecond = 30, blockSize = 512;
        const juce::ScopedJuceInitialiser_GUI juceGui;

        // Frames of a graph filled with the song, painted before the clock starts.
        FrameKeeper painted;
        DecodedAudioFile song (audio().songOf (0));
        Beginning beginning (song, static_cast<std::int64_t> (30 * sampleRate));
        MeterRenderer (RenderSettings {}).renderVideo (beginning, framesPerSecond, painted);

        std::vector<float> left (blockSize), right (blockSize);
        juce::Random random (1);

        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = random.nextFloat() * 0.4f - 0.2f;
            right[i] = random.nextFloat() * 0.4f - 0.2f;
        }

        const OutputDestination destination (audio().path ("alone.mp4"));

        for (auto _ : state)
        {
            const auto output = destination.openStreamed();
            VideoEncoder encoder (*output, { OutputFormat::mp4, { framesPerSecond, false } }, 1280, 200, sampleRate);
            const auto numFrames = static_cast<std::int64_t> (songSeconds) * static_cast<std::int64_t> (sampleRate);

            for (std::int64_t position = 0, frame = 0; position < numFrames; position += blockSize)
            {
                encoder.addAudio (left.data(), right.data(), blockSize);

                for (; frame * static_cast<std::int64_t> (sampleRate) < (position + blockSize) * framesPerSecond; ++frame)
                    encoder.addFrame (painted.frames[static_cast<size_t> (frame) % painted.frames.size()]);
            }

            encoder.finish();
            output->finish();
        }
    }

    BENCHMARK (DecodeOnly)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
    BENCHMARK (Tool)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseManualTime();
    BENCHMARK (Showwavespic)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseManualTime();
    BENCHMARK (Batch)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->UseManualTime();
    BENCHMARK (Video)->Unit (benchmark::kMillisecond)->UseManualTime();
    BENCHMARK (Showwaves)->Unit (benchmark::kMillisecond)->UseManualTime();
    BENCHMARK (EncodingAlone)->Unit (benchmark::kMillisecond);
    BENCHMARK (VideoOfAnHour)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (1);
    BENCHMARK (Data)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->UseManualTime();
    BENCHMARK (OfAnHour)->DenseRange (0, 3)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (1);

    /** Collects the runs so that each can be divided by its own reference: the
        median where the runs were repeated. */
    class RatioReporter final : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);

            for (const auto& run : runs)
            {
                const auto isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";

                if (run.run_type != Run::RT_Iteration && ! isMedian)
                    continue;

                const auto name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
                times[name] = run.GetAdjustedRealTime();

                if (const auto peak = run.counters.find ("PeakKiB"); peak != run.counters.end())
                    peaks[name] = peak->second.value;

                if (const auto size = run.counters.find ("Bytes"); size != run.counters.end())
                    sizes[name] = size->second.value;
            }
        }

        void Finalize() override
        {
            ConsoleReporter::Finalize();

            const auto ratio = [] (std::map<std::string, double>& values, const std::string& a, const std::string& b) {
                return values[a] > 0.0 && values[b] > 0.0 ? values[a] / values[b] : 0.0;
            };

            for (int i = 0; i < 2; ++i)
            {
                const auto arg = "/" + std::to_string (i);
                const auto tool = "Tool" + arg, other = "Showwavespic" + arg;
                std::cout << extensions[i] << ": tool / showwavespic " << ratio (times, tool, other)
                          << ", tool / decoding alone " << ratio (times, tool, "DecodeOnly" + arg)
                          << ", peak memory tool / showwavespic " << ratio (peaks, tool, other)
                          << " (" << peaks[tool] / 1024.0 << " MiB)\n";
            }

            std::cout << "eight files, -j 1 / -j 2: " << ratio (times, "Batch/1", "Batch/2") << "\n";

            if (times["Video"] > 0.0)
            {
                std::map<std::string, double> song { { "length", songSeconds * 1000.0 } };
                song["video"] = times["Video"];

                std::cout << "video: tool / showwaves " << ratio (times, "Video", "Showwaves")
                          << ", tool / encoding alone " << ratio (times, "Video", "EncodingAlone")
                          << ", faster than real time " << ratio (song, "length", "video")
                          << "x, peak memory tool / showwaves " << ratio (peaks, "Video", "Showwaves")
                          << " (" << peaks["Video"] / 1024.0 << " MiB)\n";
            }

            for (const auto& [name, reference, otherReference] : { std::tuple { "Data/", "Tool/0", "Showwavespic/0" },
                                                                   std::tuple { "OfAnHour/", "OfAnHour/0", "OfAnHour/3" } })
            {
                for (int output = 1; output <= 2; ++output)
                {
                    const auto run = name + std::to_string (output);

                    if (times[run] > 0.0)
                        std::cout << run << " (" << outputExtensions[output] << ", " << sizes[run] / 1.0e6 << " MB): / the PNG "
                                  << ratio (times, run, reference) << ", / showwavespic " << ratio (times, run, otherReference)
                                  << ", size / the PNG's " << ratio (sizes, run, reference) << "\n";
                }
            }

            if (peaks["VideoOfAnHour"] > 0.0)
                std::cout << "video peak memory, an hour / the song: " << ratio (peaks, "VideoOfAnHour", "Video")
                          << " (" << peaks["VideoOfAnHour"] / 1024.0 << " MiB)\n";
        }

    private:
        std::map<std::string, double> times, peaks, sizes;
    };
}

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    // What Google Benchmark leaves of the arguments is this program's own.
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument (argv[i]), option ("--song-seconds=");

        if (argument.rfind (option, 0) != 0 || (songSeconds = std::atoi (argument.c_str() + option.size())) <= 0 || songSeconds > 3600)
        {
            std::cerr << argv[0] << ": unknown argument " << argument << " (--song-seconds=N takes 1 to 3600)\n";
            return 2;
        }
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
