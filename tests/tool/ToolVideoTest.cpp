// Videos of the meter as the audio plays: every frame the picture of its
// moment, read back by FFmpeg's own programs, and written as safely as the
// pictures are.

#include "ToolFixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <thread>

namespace
{
    bool contains (const std::string& text, const std::string& part)
    {
        return text.find (part) != std::string::npos;
    }

    /** The moment of a frame as the shortest decimal that reads back to the same double. */
    std::string momentOf (int frame, int framesPerSecond)
    {
        char text[40];
        // Seventeen significant digits are enough to bring any double back unchanged, so the
        // moment given to --at is the very value computed here. The cast comes before the
        // division, or frame 15 at 30 frames per second would give 0 instead of 0.5.
        std::snprintf (text, sizeof (text), "%.17g", static_cast<double> (frame) / framesPerSecond);
        return text;
    }

    /** What ffprobe reports of a file: each stream's fields, and the container's duration. */
    struct Probe
    {
        // In the order ffprobe reports them, which callers must not take to be video first. Stays
        // empty when ffprobe fails, so a check of the number of streams also catches an unreadable
        // file.
        std::vector<std::map<std::string, std::string>> streams;
        double seconds = 0.0;
    };

    Probe probe (const juce::File& video, const juce::File& scratch)
    {
        const auto report = scratch.getNonexistentChildFile ("probe", ".txt");
        Probe result;

        // The shell is there for the redirection. The two paths go in as $0 and $1 rather than as
        // part of the command text, so spaces or quotes in them are not interpreted. With
        // -count_frames, ffprobe decodes the streams and counts what it gets, instead of repeating
        // a number from a header.
        if (! runProgram ({ "sh", "-c", "ffprobe -v error -count_frames -show_entries "
                                        "stream=codec_type,codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames,sample_rate:format=duration "
                                        "-of default=noprint_wrappers=1 \"$0\" > \"$1\"",
                            video.getFullPathName().toStdString(), report.getFullPathName().toStdString() }))
            return result;

        std::istringstream lines (report.loadFileAsString().toStdString());
        report.deleteFile();

        for (std::string line; std::getline (lines, line);)
        {
            // Splits at the first equals sign, so a value may hold others. On a line without one,
            // npos + 1 wraps to 0 and the whole line becomes both key and value.
            const auto equals = line.find ('=');
            const auto key = line.substr (0, equals), value = line.substr (equals + 1);

            // Without wrappers nothing marks where a stream begins, so codec_name does: ffprobe
            // prints it ahead of the other fields asked for, and those then belong to the last
            // stream begun. Duration is requested of the container alone, so it cannot be mistaken
            // for a stream's.
            if (key == "duration")
                result.seconds = std::atof (value.c_str());
            else if (key == "codec_name")
                result.streams.push_back ({ { key, value } });
            else if (! result.streams.empty())
                result.streams.back()[key] = value;
        }

        return result;
    }

    /** The video's frames as the ffmpeg program decodes them, exactly as stored: how many, and the wanted ones. */
    struct DecodedFrames
    {
        size_t count = 0;
        // Keyed by frame number from 0. A wanted frame past the end is left out, and looking it up
        // with [] would then add a null image, so check the count first.
        std::map<int, juce::Image> wanted;
    };

    DecodedFrames decodeFrames (const juce::File& video, int width, int height, const std::vector<int>& wanted,
                                const juce::File& scratch)
    {
        const auto raw = scratch.getNonexistentChildFile ("frames", ".raw");
        DecodedFrames decoded;

        // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, which
        // would hide a wrong number of frames in the file. On failure the count stays 0, which the
        // caller's comparison catches.
        if (! runProgram ({ "ffmpeg", "-v", "error", "-i", video.getFullPathName().toStdString(), "-fps_mode", "passthrough",
                            "-f", "rawvideo", "-pix_fmt", "bgra", raw.getFullPathName().toStdString() }))
            return decoded;

        juce::MemoryBlock bytes;
        raw.loadFileAsData (bytes);
        raw.deleteFile();
        // Raw video has no headers or row padding: a frame is four bytes a pixel, 420000 bytes for
        // 700x150, and frame n starts at n times that. The whole video is held in memory, so test
        // videos have to stay short or small.
        const auto frameSize = static_cast<size_t> (width * height * 4);
        decoded.count = bytes.getSize() / frameSize;

        for (const auto index : wanted)
        {
            if (static_cast<size_t> (index) >= decoded.count)
                continue;

            // Not cleared first, since the loops below set every pixel.
            juce::Image frame (juce::Image::ARGB, width, height, false);
            const auto* pixels = static_cast<const std::uint8_t*> (bytes.getData()) + static_cast<size_t> (index) * frameSize;

            // The bytes come as blue, green, red, alpha, while the colour takes red first, hence
            // the indices 2, 1, 0, 3. The pointer simply runs on from row to row.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x, pixels += 4)
                    frame.setPixelAt (x, y, juce::Colour (pixels[2], pixels[1], pixels[0], pixels[3]));

            decoded.wanted[index] = frame;
        }

        return decoded;
    }

    /** The audio stream as the ffmpeg program decodes it, at the given rate, both channels. */
    std::vector<float> decodeAudio (const juce::File& file, int sampleRate, const juce::File& scratch)
    {
        const auto wav = scratch.getNonexistentChildFile ("audio", ".wav");
        std::vector<float> samples;

        // Only the audio is mapped, so this reads videos and plain audio files alike. Float
        // samples avoid rounding to integers again, which an exact comparison could not bear.
        if (! runProgram ({ "ffmpeg", "-v", "error", "-i", file.getFullPathName().toStdString(), "-map", "0:a",
                            "-ar", std::to_string (sampleRate), "-c:a", "pcm_f32le", wav.getFullPathName().toStdString() }))
            return samples;

        const auto stream = readWithJuce (wav);
        std::vector<float> left (4096), right (4096);

        // Ends when a read returns no frames. Left and right are interleaved, so the result holds
        // two values a frame: 2 seconds at 44100 Hz give 176400.
        while (const auto numRead = stream->read (left.data(), right.data(), 4096))
            for (int i = 0; i < numRead; ++i)
                samples.insert (samples.end(), { left[static_cast<size_t> (i)], right[static_cast<size_t> (i)] });

        wav.deleteFile();
        return samples;
    }

    /** How far below the signal the difference lies, in decibels, over their common length. */
    double signalToNoise (const std::vector<float>& signal, const std::vector<float>& received)
    {
        double power = 0.0, noise = 0.0;

        // Samples are compared at equal positions with no search for an offset, so audio that is
        // shifted against the picture counts as noise and fails as well. A difference in length is
        // not seen here; callers check that themselves.
        for (size_t i = 0; i < std::min (signal.size(), received.size()); ++i)
        {
            power += signal[i] * signal[i];
            noise += (signal[i] - received[i]) * (signal[i] - received[i]);
        }

        // A difference with a hundredth of the signal's power gives 20 dB. The floor keeps
        // identical audio from dividing by zero.
        return 10.0 * std::log10 (power / std::max (noise, 1e-30));
    }
}

//==============================================================================
TEST_F (ToolTest, VideoFramesArePixelIdenticalToStillsOfTheirMoments)
{
    struct Case
    {
        const char* name;
        double seconds;
        int framesPerSecond;
        std::vector<std::string> options;
        int width, height;
        // Numbers from 0, each below seconds times framesPerSecond. The first and last frames of
        // small.mkv are 0 and 44 of 45; in wrapped.webm, frames 45 and 46 at 2 a second lie at
        // 22.5 and 23 s, where the history is full.
        std::vector<int> frames;
    };

    // Blocks shorter and longer than a frame, an odd size, every mode and
    // theme, and a history that has wrapped (its 2048 ticks are 22.5 s).
    const Case cases[] {
        { "small.mkv", 1.5, 30, { "--size", "700x150", "--block-size", "333" }, 700, 150, { 0, 1, 15, 44 } },
        { "odd.mp4", 1.5, 60, { "--size", "351x101", "--block-size", "4096", "--mode", "2", "--theme", "light", "--credits" }, 351, 101, { 7, 50, 89 } },
        { "wrapped.webm", 23.5, 2, { "--size", "2200x100", "--mode", "1" }, 2200, 100, { 45, 46 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto audio = makeMix (juce::String (c.name) + ".wav", c.seconds).getFileName().toStdString();
        auto args = c.options;
        // Lossless, because only then can decoded pixels equal those of a PNG. It also admits the
        // odd size of 351x101, while an odd width at normal quality is refused, as the test of the
        // options shows.
        args.insert (args.end(), { audio, "-o", c.name, "--video-quality", "lossless", "--fps", std::to_string (c.framesPerSecond) });

        const auto run = runTool (args, folder);
        ASSERT_EQ (run.exitCode, 0) << run.errors;
        EXPECT_EQ (run.errors, "");

        auto decoded = decodeFrames (file (c.name), c.width, c.height, c.frames, folder);
        // Has to stop the test: the lookups below rely on each wanted frame having been decoded.
        // 23.5 s at 2 frames a second must give 47.
        ASSERT_EQ (decoded.count, static_cast<size_t> (std::ceil (c.seconds * c.framesPerSecond)));

        for (const auto frame : c.frames)
        {
            SCOPED_TRACE (frame);
            // The still gets the same options as the video, so that the moment is all that --at
            // changes.
            auto stillArgs = c.options;
            stillArgs.insert (stillArgs.end(), { audio, "-o", "still.png", "--at", momentOf (frame, c.framesPerSecond) });
            // Each still overwrites the last, so going on after a failed run would compare against
            // the picture of an earlier frame.
            ASSERT_EQ (runTool (stillArgs, folder).exitCode, 0);
            EXPECT_EQ (firstDifference (decoded.wanted[frame], loadPicture (file ("still.png"))), "");
        }
    }
}

TEST_F (ToolTest, RealDecodersReadEveryVideoWithTheFilesAudio)
{
    // 44.1 kHz, which AAC and FLAC keep and Opus takes only at 48 kHz.
    ASSERT_TRUE (runProgram ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=220:duration=2:sample_rate=44100",
                               "-f", "lavfi", "-i", "sine=frequency=3000:duration=2:sample_rate=44100",
                               "-filter_complex", "[0][1]amerge=inputs=2", "-c:a", "pcm_s16le", path ("song.wav") }));
    // The original goes through the same decoding as the videos, so whatever that does to the
    // samples happens on both sides.
    const auto original = decodeAudio (file ("song.wav"), 44100, folder);
    ASSERT_EQ (original.size(), 2u * 88200u);

    struct Case
    {
        const char* name;
        const char* videoCodec;
        const char* audioCodec;
        const char* audioRate;
        double leastSignalToNoise; // infinite where the audio is exact
        int mostFramesAdded;       // FFmpeg keeps the padding of AAC's last frame
    };

    const Case cases[] {
        { "song.mp4", "h264", "aac", "44100", 25.0, 1024 },
        { "song.webm", "vp9", "opus", "48000", 20.0, 0 },
        { "song.mkv", "h264", "flac", "44100", INFINITY, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runTool ({ "song.wav", "-o", c.name, "--fps", "25", "--size", "640x120" }, folder);
        ASSERT_EQ (run.exitCode, 0) << run.errors;

        const auto info = probe (file (c.name), folder);
        ASSERT_EQ (info.streams.size(), 2u);
        // Copies that are not const, because [] on a map may insert. A field ffprobe did not
        // report reads as an empty string and fails its comparison.
        auto video = info.streams[0], audio = info.streams[1];

        if (video["codec_type"] != "video")
            std::swap (video, audio);

        EXPECT_EQ (video["codec_name"], c.videoCodec);
        EXPECT_EQ (video["pix_fmt"], "yuv420p");
        EXPECT_EQ (video["width"] + "x" + video["height"], "640x120");
        EXPECT_EQ (video["r_frame_rate"], "25/1");
        EXPECT_EQ (video["nb_read_frames"], "50");
        EXPECT_EQ (audio["codec_name"], c.audioCodec);
        EXPECT_EQ (audio["sample_rate"], c.audioRate);
        EXPECT_NEAR (info.seconds, 2.0, 1.0 / 25);

        // Brought back to 44100 Hz whatever the codec's own rate, so that the 48 kHz Opus can be
        // compared sample by sample with the original.
        const auto received = decodeAudio (file (c.name), 44100, folder);
        // Halved because each frame has two values. The sizes are made signed before subtracting,
        // or audio that came out shorter would wrap to a huge number.
        const auto numFramesAdded = (static_cast<int> (received.size()) - static_cast<int> (original.size())) / 2;
        EXPECT_GE (numFramesAdded, -1);
        // One frame either way is allowed to every codec, and 1024 extra to AAC.
        EXPECT_LE (numFramesAdded, std::max (1, c.mostFramesAdded));

        // Comparing the vectors also compares their lengths, so FLAC gets no benefit from the
        // frame of tolerance above.
        if (std::isinf (c.leastSignalToNoise))
            EXPECT_EQ (received, original);
        else
            EXPECT_GE (signalToNoise (original, received), c.leastSignalToNoise);
    }
}

TEST_F (ToolTest, VideoOptionsAndOutputsAsUsersGiveThem)
{
    makeMix ("a.wav", 0.5);
    makeMix ("b.wav", 0.5);
    ASSERT_TRUE (file ("videos").createDirectory());

    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        const char* saying; // on standard error, or at the start of standard output
    };

    // Each row needs at least three arguments, since the loop reads args[1] and args[2]. Exit code
    // 2 goes with refused options, and the text need only occur somewhere in the one error line.
    const Case cases[] {
        { { "a.wav", "-o", "-", "--format", "mp4" }, 0, "" },
        { { "a.wav", "-o", "-" }, 0, "\x89PNG" },
        { { "a.wav", "-o", "a.avi" }, 2, ".avi is not a known extension: .png, .mp4, .webm, .mkv, .json or .dat" },
        { { "a.wav", "-o", "a.mp4", "--format", "webm" }, 2, "--format webm does not match" },
        { { "a.wav", "-o", "a.mp4", "--size", "701x150" }, 2, "even width and height" },
        { { "a.wav", "-o", "a.webm", "--at", "0.2" }, 2, "--at" },
        { { "a.wav", "-o", "a.mp4", "--fps", "121" }, 2, "from 1 to 120" },
        { { "a.wav", "-o", "a.mkv", "--video-quality", "best" }, 2, "normal or lossless" },
        { { "a.wav", "--format", "gif" }, 2, "png, mp4, webm, mkv, json or dat" },
        { { "-j", "2", "--format", "webm", "--output-dir", "videos", "a.wav", "b.wav" }, 0, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args[1] + " " + c.args[2]);
        const auto run = runTool (c.args, folder);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.errors;

        if (c.exitCode != 0)
        {
            ASSERT_EQ (run.errorLines().size(), 1u) << run.errors;
            EXPECT_TRUE (contains (run.errors, c.saying)) << run.errors;
        }
        else
        {
            EXPECT_EQ (run.errors, "");
            // Searching backwards from position 0 can match only at the very start. An empty text
            // matches any output, so the MP4 row is examined separately below.
            EXPECT_EQ (run.output.rfind (c.saying, 0), 0u);
        }

        // Picks out the MP4 sent to standard output: the PNG row has a text to match, and the
        // refused rows have another exit code.
        if (c.args[2] == "-" && c.exitCode == 0 && std::string (c.saying).empty())
        {
            // Standard output cannot seek: the index comes with every fragment.
            file ("piped.mp4").replaceWithData (run.output.data(), run.output.size());
            EXPECT_EQ (probe (file ("piped.mp4"), folder).streams.size(), 2u);
        }
    }

    for (const auto* name : { "a.webm", "b.webm" })
        EXPECT_EQ (probe (file ("videos").getChildFile (name), folder).streams.size(), 2u) << name;

    EXPECT_FALSE (file ("a.mp4").exists());
    EXPECT_FALSE (file ("a.avi").exists());
}

TEST_F (ToolTest, VideoOfShortOrEmptyAudioEndsWhereTheAudioEnds)
{
    // Half a second cut off the end of a 2-second WAV, and a WAV with no audio at all.
    makeWav ("whole.wav", 96000);
    const auto whole = contentsOf (file ("whole.wav"));
    // Takes 24000 frames of 4 bytes off the end and leaves the header as it was, so the file still
    // announces 2 seconds and holds 1.5.
    file ("cut.wav").replaceWithData (whole.data(), whole.size() - 4 * 24000);
    makeWav ("empty.wav", 0);

    const auto still = runTool ({ "cut.wav", "-o", "cut.png" }, folder);
    file ("cut.png").deleteFile();
    const auto video = runTool ({ "cut.wav", "-o", "cut.mp4" }, folder);
    EXPECT_EQ (video.exitCode, 0);
    // The still was rendered first to supply this: a video has to report the cut in the same words
    // as a picture.
    EXPECT_EQ (video.errors, still.errors);
    EXPECT_TRUE (contains (video.errors, "the audio ends at 1.500 s")) << video.errors;
    EXPECT_NEAR (probe (file ("cut.mp4"), folder).seconds, 1.5, 1.0 / 30);

    const auto empty = runTool ({ "empty.wav", "-o", "empty.mkv" }, folder);
    EXPECT_EQ (empty.exitCode, 1);
    EXPECT_EQ (empty.errors, "tolvaring-render: empty.wav: contains no audio\n");
    EXPECT_FALSE (file ("empty.mkv").exists());
    EXPECT_TRUE (picturesLeft().isEmpty()) << picturesLeft().joinIntoString (" ");
}

TEST_F (ToolTest, UnfinishedVideoLeavesTheOldFileAndNoTemporary)
{
    // A minute of audio, to keep the render busy long enough to be interrupted below.
    makeMix ("long.wav", 60.0);
    file ("old.mp4").replaceWithText ("an older video");

    // On Linux, character device 1, 7 is the one that /dev/full names: every write to it fails for
    // lack of space. Making a device needs privileges, so without them this part is passed over.
    if (::mknod (path ("full").c_str(), S_IFCHR | 0666, makedev (1, 7)) == 0)
    {
        // A device that cannot take the video: one line, and the device kept.
        const auto run = runTool ({ "long.wav", "-o", "full", "--format", "mkv" }, folder);
        EXPECT_EQ (run.exitCode, 1);
        ASSERT_EQ (run.errorLines().size(), 1u) << run.errors;
        EXPECT_EQ (run.errors, "tolvaring-render: long.wav: cannot write full: No space left on device\n");

        struct stat status = {};
        // Looks at the name itself without following a link, so a regular file or link put in the
        // device's place would show.
        ASSERT_EQ (::lstat (path ("full").c_str(), &status), 0);
        EXPECT_TRUE (S_ISCHR (status.st_mode));
    }

    // Interrupted from the terminal half-way, as Ctrl-C does: the whole process group.
    const auto tool = ::fork();

    // The child leads a process group of its own, so the signal below reaches the tool and any
    // process it starts but not the test. If the tool cannot be started, _exit ends the child
    // without running the test program's own cleanup.
    if (tool == 0)
    {
        ::setpgid (0, 0);
        if (::chdir (folder.getFullPathName().toRawUTF8()) == 0)
            ::execl (TOLVARING_RENDER_PATH, TOLVARING_RENDER_PATH, "long.wav", "-o", "old.mp4", static_cast<char*> (nullptr));
        ::_exit (127);
    }

    // Once the video is under way, its temporary file is there.
    const auto temporaryFiles = [this] { return folder.findChildFiles (juce::File::findFiles, false, ".old.mp4.*").size(); };

    // Waits up to 10 seconds, 2000 times 5 ms, and goes on as soon as the file appears.
    // Interrupting earlier could hit the tool before it has anything to clean up.
    for (int i = 0; i < 2000 && temporaryFiles() == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    // An expectation rather than an assertion, so that even on failure the child is still
    // interrupted and waited for.
    EXPECT_EQ (temporaryFiles(), 1);
    ::kill (-tool, SIGINT);
    int status = 0;
    ::waitpid (tool, &status, 0);

    // The tool has to die of the signal itself, not exit with a code of its own, so that whoever
    // started it can tell it was interrupted.
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGINT) << status;
    EXPECT_EQ (contentsOf (file ("old.mp4")), "an older video");
    EXPECT_EQ (temporaryFiles(), 0);
}
