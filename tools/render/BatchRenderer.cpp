/*
 * Renders each job in a forked child process, several at once, and gathers what they say through
 * pipes. run() prepares the jobs, starts renders as places come free and polls their pipes.
 * readFrom() cuts the bytes into lines for handleMessage(), and the end of a pipe leads to
 * finish(), which collects the exit status. The job list must not change once a render runs, as
 * each RunningJob refers to its entry.
 */
#include "BatchRenderer.h"

#include "EndingSignals.h"
#include "FileRender.h"
#include "Posix.h"
#include "RenderError.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace
{
    constexpr int pollMilliseconds = 100;
    constexpr double progressDelaySeconds = 0.25, progressIntervalSeconds = 0.1, estimateDelaySeconds = 1.0;

    const char* const toolName = "tolvaring-render";

    double secondsSinceStart()
    {
        // The first call sets the start, which is why run() calls this once and ignores the
        // result.
        static const auto start = std::chrono::steady_clock::now();
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    /** Where --output-dir puts the picture or video of an input: in the folder, named
        after the input's file name without its extension (a leading dot, as
        in ".hidden", starts none). */
    std::string outputInFolder (const std::string& folder, const std::string& input, OutputFormat format)
    {
        // The folder is kept as the user typed it, slash and all, rather than
        // joined by path's operator/, which would drop a slash the user ended
        // it with: every report names the output's path as it always has.
        return folder + "/" + std::filesystem::path (input).stem().string() + "." + nameOf (format);
    }

    /** A time left as minutes and seconds, "3:07". */
    std::string durationText (double seconds)
    {
        // Rounded before it is split, so 59.6 seconds become 1:00 and not 0:60.
        const auto whole = static_cast<long> (seconds + 0.5);
        char text[32];
        std::snprintf (text, sizeof (text), "%ld:%02ld", whole / 60, whole % 60);
        return text;
    }

    //==============================================================================
    // A signal that ends the tool is passed to the renders, which remove what
    // they left unfinished; the tool ends by it once they have.
    volatile std::sig_atomic_t endingSignal = 0;

    void noteEndingSignal (int signal)
    {
        // Only a flag is set, as little else is allowed in a signal handler; run() acts on it in
        // its loop.
        endingSignal = signal;
    }
}

//==============================================================================
struct BatchRenderer::RunningJob
{
    const Job& job;
    pid_t process;
    int messages;
    // The beginning of a line whose newline has not arrived yet.
    std::string unreadText;
    // Stays -1 until the first progress message, and no percentage is shown until then.
    int progress = -1;
    bool reportedError = false;
};

BatchRenderer::BatchRenderer (const CommandLine& c)
    : commandLine (c),
      showsProgress (::isatty (STDERR_FILENO) != 0)
{
}

// Defined here because destroying the running jobs needs the complete RunningJob.
BatchRenderer::~BatchRenderer() = default;

//==============================================================================
int BatchRenderer::run()
{
    const auto& folder = commandLine.outputFolder;
    // A folder that cannot be looked into is no place for pictures either.
    std::error_code cannotLook;

    if (! folder.empty() && ! std::filesystem::is_directory (folder, cannotLook))
    {
        report (folder, "no such folder, for --output-dir");
        return 1;
    }

    secondsSinceStart();
    prepareJobs();
    EndingSignals::handleWith (noteEndingSignal);

    const auto numAtOnce = static_cast<size_t> (commandLine.numJobs);
    size_t next = 0;

    for (;;)
    {
        while (running.size() < numAtOnce && next < jobs.size())
        {
            // A job that failed in prepareJobs() has no destination and is already counted as
            // finished.
            if (jobs[next].destination != nullptr)
                start (jobs[next]);

            ++next;
        }

        // Looked at after the renders are started, so that one forked just now is ended too.
        if (endingSignal != 0)
            endBy (endingSignal);

        // The loop above stops only when all places are taken or no job is left, so with at least
        // one place an empty map means the work is done.
        if (running.empty())
            break;

        std::vector<pollfd> waiting;

        for (const auto& entry : running)
            waiting.push_back ({ entry.second->messages, POLLIN, 0 });

        if (::poll (waiting.data(), waiting.size(), pollMilliseconds) > 0)
        {
            for (const auto& ready : waiting)
            {
                // poll() also reports a closed pipe, though only POLLIN was asked for, so the end
                // of a render is noticed here.
                if (ready.revents == 0)
                    continue;

                // Found anew by descriptor, since finish() erases entries from the map. The break
                // below is needed for the same reason: the loop could not step on from an erased
                // entry.
                for (auto& entry : running)
                {
                    if (entry.second->messages == ready.fd)
                    {
                        readFrom (*entry.second);
                        break;
                    }
                }
            }
        }

        showProgress (false);
    }

    clearProgress();
    return numFailed > 0 ? 1 : 0;
}

void BatchRenderer::endBy (int signal)
{
    clearProgress();

    // All renders get the signal before any is waited for, so they clean up side by side.
    for (const auto& entry : running)
        ::kill (entry.first, signal);

    for (const auto& entry : running)
        Posix::waitFor (entry.first, nullptr);

    // With the default handling back, raise() ends the tool by the signal itself, which its caller
    // can see. The exit code is for a signal that does not end it: SIGTERM, 15, gives 143.
    EndingSignals::handleWith (SIG_DFL);
    ::raise (signal);
    std::_Exit (128 + signal);
}

void BatchRenderer::prepareJobs()
{
    const auto& inputs = commandLine.inputs;
    std::map<std::string, std::string> inputsByOutput;

    // An empty input name stands for the demo.
    if (inputs.empty())
        jobs.push_back ({ {}, "the demo", {} });

    for (const auto& input : inputs)
        jobs.push_back ({ input, input == "-" ? "standard input" : input, {} });

    // Every destination is checked before any audio is decoded, so a mistyped
    // folder costs nothing.
    for (auto& job : jobs)
    {
        const auto path = commandLine.outputFolder.empty() ? commandLine.output : outputInFolder (commandLine.outputFolder, job.input, commandLine.format);

        try
        {
            auto destination = std::make_unique<OutputDestination> (path);

            if (! job.input.empty() && job.input != "-" && destination->isSameFileAs (job.input))
                throw RenderError ("its picture would overwrite the audio file itself (" + path + ")");

            // Inputs from different folders can share a name: a/take.wav and b/take.flac lead to
            // the same output, and the second is refused.
            if (const auto earlier = inputsByOutput.find (path); earlier != inputsByOutput.end())
                throw RenderError ("its picture would overwrite that of " + earlier->second + " (" + path + ")");

            inputsByOutput[path] = job.displayName;
            // Handed over only after both checks, so a refused job keeps its null destination and
            // run() passes over it.
            job.destination = std::move (destination);
        }
        catch (const RenderError& error)
        {
            report (job.displayName, error.what());
            ++numFailed;
            ++numFinished;
        }
    }
}

//==============================================================================
void BatchRenderer::start (Job& job)
{
    // The render writes to ends[1] and this process reads from ends[0]. This process must close
    // its own copy of ends[1] after the fork, or the pipe would never come to its end and finish()
    // would not be called.
    int ends[2];

    if (::pipe2 (ends, O_CLOEXEC) != 0)
    {
        report (job.displayName, std::string ("cannot start: ") + std::strerror (errno));
        ++numFailed;
        ++numFinished;
        return;
    }

    // Text still in the buffers would be copied by the fork and could be printed twice.
    std::cout.flush();
    std::cerr.flush();

    // The ending signals wait while the render is started, so that none can
    // reach it before it has its own handling of them.
    pid_t process;

    {
        const EndingSignals::Hold hold;
        process = ::fork();

        if (process == 0)
            EndingSignals::removeUnfinishedFileOnEnding();
    }

    if (process == 0)
    {
        ::close (ends[0]);

        // Progress is worth a message only where this process shows it.
        const FileRender render (job.input, *job.destination, commandLine.settings, { commandLine.format, commandLine.video }, showsProgress);
        // The child ends here and never gets back to the loop in run(). Its result becomes the
        // exit status that finish() looks at.
        std::exit (render.run (ends[1]));
    }

    ::close (ends[1]);

    if (process < 0)
    {
        ::close (ends[0]);
        report (job.displayName, std::string ("cannot start: ") + std::strerror (errno));
        ++numFailed;
        ++numFinished;
        return;
    }

    running[process] = std::make_unique<RunningJob> (RunningJob { job, process, ends[0], {}, -1, false });
}

void BatchRenderer::readFrom (RunningJob& runningJob)
{
    char buffer[4096];
    const auto numRead = Posix::read (runningJob.messages, buffer, sizeof (buffer));

    // Zero means that the render has closed its end; a failed read ends the job in the same way.
    // finish() destroys runningJob, so nothing may touch it afterwards.
    if (numRead <= 0)
    {
        finish (runningJob);
        return;
    }

    runningJob.unreadText.append (buffer, static_cast<size_t> (numRead));

    // One read may bring several lines or part of one: "progress 4" waits in unreadText until "2"
    // and a newline make it 42.
    for (auto end = runningJob.unreadText.find ('\n'); end != std::string::npos; end = runningJob.unreadText.find ('\n'))
    {
        const auto line = runningJob.unreadText.substr (0, end);
        runningJob.unreadText.erase (0, end + 1);
        handleMessage (runningJob, line);
    }
}

void BatchRenderer::handleMessage (RunningJob& runningJob, const std::string& line)
{
    const auto space = line.find (' ');
    const auto kind = line.substr (0, space);
    const auto text = space == std::string::npos ? std::string() : line.substr (space + 1);

    if (kind == "progress")
    {
        // Stays 0 when the text does not start with a number.
        auto progress = 0;
        std::from_chars (text.data(), text.data() + text.size(), progress);
        runningJob.progress = progress;
    }
    else
    {
        report (runningJob.job.displayName, text);
        // Remembered so that finish() does not add its general message to an error already
        // explained.
        runningJob.reportedError = runningJob.reportedError || kind == "error";
    }
}

void BatchRenderer::finish (RunningJob& runningJob)
{
    int status = 0;
    Posix::waitFor (runningJob.process, &status);

    const auto succeeded = WIFEXITED (status) && WEXITSTATUS (status) == 0;

    if (! succeeded)
    {
        ++numFailed;

        if (WIFSIGNALED (status))
            report (runningJob.job.displayName, std::string ("the render stopped: ") + strsignal (WTERMSIG (status)));
        else if (! runningJob.reportedError)
            report (runningJob.job.displayName, "the render failed");
    }

    ++numFinished;
    ::close (runningJob.messages);
    // Comes last because it destroys runningJob.
    running.erase (runningJob.process);
}

//==============================================================================
void BatchRenderer::report (const std::string& name, const std::string& message)
{
    // Without this the message would be written onto the end of the progress line.
    clearProgress();
    std::cerr << toolName << ": " << name << ": " << message << std::endl;
}

void BatchRenderer::showProgress (bool force)
{
    const auto now = secondsSinceStart();

    if (! showsProgress || running.empty() || now < progressDelaySeconds
        || (! force && now - lastProgressTime < progressIntervalSeconds))
        return;

    std::string line = toolName + std::string (":");

    if (jobs.size() > 1)
        line += " " + std::to_string (numFinished) + " of " + std::to_string (jobs.size()) + " done;";

    // A failed job counts as all its steps too, as nothing of it is left to wait for.
    auto stepsDone = static_cast<double> (numFinished) * FileRender::progressSteps;

    for (const auto& entry : running)
    {
        line += " " + std::filesystem::path (entry.second->job.displayName).filename().string();

        if (entry.second->progress >= 0)
        {
            line += " " + std::to_string (entry.second->progress * 100 / FileRender::progressSteps) + "%";
            stepsDone += entry.second->progress;
        }
    }

    // The time left, once there is enough behind to tell it from: at the pace so far.
    const auto shareDone = stepsDone / (static_cast<double> (jobs.size()) * FileRender::progressSteps);

    // With one of four jobs finished and another half done, the share is 0.375; after 6 seconds
    // that leaves 6 * 0.625 / 0.375 = 10, shown as 0:10.
    if (now >= estimateDelaySeconds && shareDone > 0.0 && shareDone < 1.0)
        line += ", " + durationText (now * (1.0 - shareDone) / shareDone) + " left";

    // Back to the start of the line, and the rest of the old one cleared.
    std::cerr << "\r" << line << "\x1b[K" << std::flush;
    progressShown = true;
    lastProgressTime = now;
}

void BatchRenderer::clearProgress()
{
    if (! progressShown)
        return;

    // Leaves the cursor at the start of an empty line, ready for a report.
    std::cerr << "\r\x1b[K" << std::flush;
    progressShown = false;
}
