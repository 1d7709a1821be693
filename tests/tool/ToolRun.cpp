/*
 * Runs command-line programs as child processes for tests and paints reference pictures to hold
 * their results against. A run forks a child in its own process group, sends its output to files,
 * feeds its input from a thread when a pipe is asked for, and polls until it ends or its time is
 * up. The reference side decodes a file into an audio stream, plays it block by block through a
 * processor and editor, and takes the editor's picture for a pixel comparison.
 */
#include "ToolRun.h"

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{
    std::string readWholeFile (const std::string& path)
    {
        std::ifstream stream (path, std::ios::binary);
        std::stringstream text;
        text << stream.rdbuf();
        return text.str();
    }

    // The pointers lead into the strings of args, so args must outlive them and stay unchanged
    // until the exec. The closing null is how execvp finds the end of the list.
    std::vector<char*> argumentPointers (std::vector<std::string>& args)
    {
        std::vector<char*> pointers;

        for (auto& arg : args)
            pointers.push_back (arg.data());

        pointers.push_back (nullptr);
        return pointers;
    }

    /** Waits for the process, stopping it and its process group after the
        timeout; its exit code, or -1. */
    int waitFor (pid_t process, int timeoutSeconds, rusage* usage = nullptr)
    {
        // The steady clock is used because a change of the system time can't move the deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (timeoutSeconds);
        int status = 0;

        // With WNOHANG the call returns 0 while the process still runs. The call that collects the
        // process also fills in its usage.
        while (::wait4 (process, &status, WNOHANG, usage) == 0)
        {
            // The negative id kills the whole group, which works because the children forked here
            // call setpgid before they exec. The second, blocking wait collects the killed
            // process, so no zombie remains and usage is still filled in.
            if (std::chrono::steady_clock::now() > deadline)
            {
                ::kill (-process, SIGKILL);
                ::wait4 (process, &status, 0, usage);
                return -1;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        // Death by a signal gives -1 as well, the same as a timeout.
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    /** Writes all of the bytes, or as many as the reader takes before it goes. */
    bool writeAll (int descriptor, const char* bytes, size_t size)
    {
        for (size_t done = 0; done < size;)
        {
            // A pipe may take fewer bytes than offered, so each round goes on from what was
            // accepted.
            const auto written = ::write (descriptor, bytes + done, size - done);

            if (written <= 0)
                return false;

            done += static_cast<size_t> (written);
        }

        return true;
    }

    /** Feeds the pipe as the input says, until it is done or the tool stops reading. */
    void feed (int descriptor, const StandardInput& input)
    {
        if (! input.path.empty())
        {
            const auto bytes = readWholeFile (input.path);

            if (! writeAll (descriptor, bytes.data(), bytes.size()))
                return;
        }

        std::string block (64 * 1024, 'x');

        if (input.then == StandardInput::Then::letters)
        {
            // The last block is cut to what is left: 100000 bytes go out as 65536 and then 34464,
            // after which left is negative and the loop ends.
            for (std::int64_t left = input.numBytesAfter; left > 0; left -= static_cast<std::int64_t> (block.size()))
                if (! writeAll (descriptor, block.data(), static_cast<size_t> (std::min<std::int64_t> (left, static_cast<std::int64_t> (block.size())))))
                    return;
        }
        else if (input.then == StandardInput::Then::endlessNoise)
        {
            // The same seed gives the same bytes, so a run on noise can be repeated.
            juce::Random random (input.seed);

            // Each round makes new noise. Only a failed write ends it, so the reader decides how
            // much is sent.
            do
                for (auto& byte : block)
                    byte = static_cast<char> (random.nextInt (256));
            while (writeAll (descriptor, block.data(), block.size()));
        }
    }
}

//==============================================================================
std::vector<std::string> ToolRun::errorLines() const
{
    std::vector<std::string> lines;
    std::istringstream stream (errors);

    // A final newline adds no empty line: "a\nb\n" gives two lines. Blank lines in between are
    // kept.
    for (std::string line; std::getline (stream, line);)
        lines.push_back (line);

    return lines;
}

ToolRun runTool (const std::vector<std::string>& args, const juce::File& workingFolder, const StandardInput& input,
                 const std::map<std::string, std::string>& environment, const std::vector<std::string>& launcher,
                 int timeoutSeconds)
{
    // The launcher comes first, so execvp starts it and it gets the tool's path and arguments as
    // its own. Without a launcher the tool itself is first.
    auto command = launcher;
    command.push_back (TOLVARING_RENDER_PATH);
    command.insert (command.end(), args.begin(), args.end());
    auto pointers = argumentPointers (command);

    // Both names are chosen before the fork, so parent and child agree on them. They are full
    // paths, so the child's later chdir doesn't matter.
    const auto outputPath = workingFolder.getNonexistentChildFile ("stdout", ".txt").getFullPathName().toStdString();
    const auto errorPath = workingFolder.getNonexistentChildFile ("stderr", ".txt").getFullPathName().toStdString();

    int pipeEnds[2] { -1, -1 };

    if (input.kind == StandardInput::Kind::pipe && ::pipe (pipeEnds) != 0)
        return {};

    const auto process = ::fork();

    if (process == 0)
    {
        // A group of its own, so that a tool that must be stopped is stopped
        // with its render processes, which would otherwise read on.
        ::setpgid (0, 0);
        int in = -1;

        // A file is opened before the chdir, so a relative input path counts from the caller's
        // folder, not from workingFolder.
        if (input.kind == StandardInput::Kind::pipe)
            in = pipeEnds[0];
        else
            in = ::open (input.kind == StandardInput::Kind::file ? input.path.c_str() : "/dev/null", O_RDONLY);

        ::dup2 (in, STDIN_FILENO);
        ::dup2 (::open (outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
        ::dup2 (::open (errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);

        // If the child kept its copy of the writing end, its input would never end, even after the
        // feeder closed its own.
        if (input.kind == StandardInput::Kind::pipe)
            ::close (pipeEnds[1]);

        for (const auto& [name, value] : environment)
            ::setenv (name.c_str(), value.c_str(), 1);

        // A failed chdir or exec both end in exit code 127. _exit leaves out the exit handlers and
        // buffered streams copied from the parent.
        if (::chdir (workingFolder.getFullPathName().toRawUTF8()) == 0)
            ::execvp (pointers[0], pointers.data());

        ::_exit (127);
    }

    std::thread feeder;

    // Feeding on a thread keeps the timeout running while a write blocks on a full pipe. The
    // parent closes its reading end first, since otherwise a write would never fail after the tool
    // has gone.
    if (input.kind == StandardInput::Kind::pipe)
    {
        ::close (pipeEnds[0]);

        feeder = std::thread ([&input, end = pipeEnds[1]] {
            // The tool may stop reading early; a closed pipe ends the feed.
            const auto ignorePipe = ::signal (SIGPIPE, SIG_IGN);
            feed (end, input);
            ::close (end);
            ::signal (SIGPIPE, ignorePipe);
        });
    }

    ToolRun run;
    rusage usage = {};
    run.exitCode = waitFor (process, timeoutSeconds, &usage);
    run.peakMemoryKiB = usage.ru_maxrss;

    // The thread holds a reference to input, so it must end before this function returns.
    if (feeder.joinable())
        feeder.join();

    run.output = readWholeFile (outputPath);
    run.errors = readWholeFile (errorPath);
    std::remove (outputPath.c_str());
    std::remove (errorPath.c_str());
    return run;
}

bool runProgram (const std::vector<std::string>& args)
{
    auto command = args;
    auto pointers = argumentPointers (command);
    const auto process = ::fork();

    if (process == 0)
    {
        ::setpgid (0, 0);
        const auto quiet = ::open ("/dev/null", O_WRONLY);
        ::dup2 (quiet, STDOUT_FILENO);
        ::dup2 (quiet, STDERR_FILENO);
        ::execvp (pointers[0], pointers.data());
        ::_exit (127);
    }

    // A timeout after 120 seconds, a signal and a program that can't be started (127) all count as
    // failure.
    return waitFor (process, 120) == 0;
}

//==============================================================================
ReaderStream::ReaderStream (std::unique_ptr<juce::AudioFormatReader> r, std::int64_t lengthToPlay)
    : reader (std::move (r)),
      length (lengthToPlay >= 0 ? lengthToPlay : reader->lengthInSamples)
{
}

double ReaderStream::getSampleRate() const
{
    return reader->sampleRate;
}

std::optional<std::int64_t> ReaderStream::getAnnouncedLength() const
{
    return length;
}

int ReaderStream::read (float* left, float* right, int numFrames)
{
    // At most what is left is read: a length of 1000 read in blocks of 512 gives 512, 488 and then
    // 0, which tells the caller to stop.
    const auto numToRead = static_cast<int> (std::min<std::int64_t> (numFrames, length - position));
    block.setSize (2, numToRead, false, false, true);
    // The two flags ask for both channels; a mono file fills both with the same samples.
    reader->read (&block, 0, numToRead, position, true, true);
    std::copy_n (block.getReadPointer (0), numToRead, left);
    std::copy_n (block.getReadPointer (1), numToRead, right);
    position += numToRead;
    return numToRead;
}

std::unique_ptr<AudioStream> readWithJuce (const juce::File& file, std::int64_t lengthToPlay)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return {};

    return std::make_unique<ReaderStream> (std::move (reader), lengthToPlay);
}

std::unique_ptr<AudioStream> readWithFfmpegProgram (const juce::File& file, const juce::File& scratchFolder)
{
    // The name is unused, so ffmpeg has no existing file to ask about overwriting. Float samples
    // avoid a rounding to integers.
    const auto decoded = scratchFolder.getNonexistentChildFile ("decoded", ".wav");

    if (! runProgram ({ "ffmpeg", "-v", "error", "-i", file.getFullPathName().toStdString(),
                        "-f", "wav", "-c:a", "pcm_f32le", decoded.getFullPathName().toStdString() }))
        return {};

    return readWithJuce (decoded);
}

juce::Image paintAfterPlaying (AudioStream& audio, const RenderSettings& settings)
{
    TolvaringProcessor processor;
    processor.prepareToPlay (audio.getSampleRate(), settings.blockSize);
    TolvaringEditor editor (processor);
    editor.setSize (settings.width, settings.height);

    editor.setDisplayMode (settings.displayMode);
    editor.setDarkTheme (settings.darkTheme);
    editor.setShowingCredits (settings.showCredits);

    juce::AudioBuffer<float> block (2, settings.blockSize);
    juce::MidiBuffer midi;
    std::int64_t played = 0;
    int ticks = 0;

    for (;;)
    {
        const auto length = audio.read (block.getWritePointer (0), block.getWritePointer (1), settings.blockSize);

        if (length == 0)
            break;

        // This is a view of the block's own memory, so a short last read hands the processor just
        // the frames that were read.
        juce::AudioBuffer<float> filled (block.getArrayOfWritePointers(), 2, length);
        processor.processBlock (filled, midi);
        played += length;

        // One tick for every 11 ms of audio, seeing what the blocks before it published.
        while ((ticks + 1) * 0.011 <= static_cast<double> (played) / audio.getSampleRate())
        {
            // At 48 kHz a block of 512 lasts 10.67 ms, so the first brings no tick and the second,
            // at 21.33 ms, brings one. A block of 4096 brings seven at once.
            editor.takeSnapshot();
            ++ticks;
        }
    }

    return editor.createComponentSnapshot (editor.getLocalBounds());
}

//==============================================================================
std::string firstDifference (const juce::Image& a, const juce::Image& b)
{
    // A picture that failed to load is invalid and counts as a difference, so it can't pass as a
    // match.
    if (! a.isValid() || a.getBounds() != b.getBounds())
        return "the pictures differ in size";

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                return "first difference at " + std::to_string (x) + ", " + std::to_string (y);

    return {};
}

juce::Image loadPicture (const juce::File& file)
{
    return juce::ImageFileFormat::loadFrom (file);
}

std::string contentsOf (const juce::File& file)
{
    return readWholeFile (file.getFullPathName().toStdString());
}
