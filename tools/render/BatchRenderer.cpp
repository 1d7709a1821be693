#include "BatchRenderer.h"

#include "DecodedAudioFile.h"
#include "DemoSignal.h"
#include "RenderError.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>

namespace
{
    constexpr int pollMilliseconds = 100;
    constexpr double progressDelaySeconds = 0.25, progressIntervalSeconds = 0.1;
    constexpr int progressSteps = 1000;

    const char* const toolName = "tolvaring-render";

    double secondsSinceStart()
    {
        static const auto start = std::chrono::steady_clock::now();
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    /** The file's name without its extension; a leading dot does not start one. */
    std::string stemOf (const std::string& path)
    {
        const auto name = fileNameOf (path);
        const auto dot = name.find_last_of ('.');
        return dot == std::string::npos || dot == 0 ? name : name.substr (0, dot);
    }

    /** The picture is drawn in memory from one file: a render needs no display,
        no network and no other process. Left to itself the framework would
        connect to the user's X server, and start dconf and gsettings to learn
        the desktop's scale and theme, whatever their complaints about the
        user's set-up; and a file that got past the audio formats' checks could
        still lead FFmpeg's code to an address. A display name that cannot be
        parsed stops the connection before it is tried, and the kernel refuses
        this process any new process, program or socket: threads, which share
        its memory, are all it may start.

        The framework's message queue is a pair of sockets made as it starts, so
        the filter goes on after that. A filter that cannot be set up leaves the
        render unprotected, and the render is refused. */
    void keepToThisProcess()
    {
        ::setenv ("DISPLAY", "none", 1);

        // libseccomp's codes name its own steps rather than the cause (a
        // container's own filter that forbids filters gives "Bad address"), so
        // they are not passed on.
        const auto check = [] (bool succeeded) {
            if (! succeeded)
                throw RenderError ("cannot shut the render off from other programs and the network");
        };

        const std::unique_ptr<void, decltype (&seccomp_release)> filter (seccomp_init (SCMP_ACT_ALLOW), seccomp_release);

        check (filter != nullptr);

        for (const auto call : { SCMP_SYS (execve), SCMP_SYS (execveat), SCMP_SYS (fork), SCMP_SYS (vfork),
                                 SCMP_SYS (socket), SCMP_SYS (socketpair), SCMP_SYS (connect), SCMP_SYS (bind) })
            check (seccomp_rule_add (filter.get(), SCMP_ACT_ERRNO (EPERM), call, 0) == 0);

        check (seccomp_rule_add (filter.get(), SCMP_ACT_ERRNO (EPERM), SCMP_SYS (clone), 1, SCMP_A0 (SCMP_CMP_MASKED_EQ, CLONE_VM, 0)) == 0);

        // clone3 passes its flags in memory, out of the filter's sight; without
        // it the C library starts threads with clone.
        check (seccomp_rule_add (filter.get(), SCMP_ACT_ERRNO (ENOSYS), SCMP_SYS (clone3), 0) == 0);
        check (seccomp_load (filter.get()) == 0);
    }

    /** The child's side of its pipe: one line per message, each written whole. */
    class MessagePipe
    {
    public:
        explicit MessagePipe (int descriptorToUse) : descriptor (descriptorToUse) {}

        void send (const std::string& kind, const std::string& text) const
        {
            const auto line = kind + " " + oneLine (text) + "\n";
            const auto* bytes = line.data();
            auto size = line.size();

            while (size > 0)
            {
                const auto written = ::write (descriptor, bytes, size);

                if (written < 0 && errno == EINTR)
                    continue;

                if (written <= 0)
                    return;

                bytes += written;
                size -= static_cast<size_t> (written);
            }
        }

    private:
        int descriptor;
    };
}

//==============================================================================
struct BatchRenderer::RunningJob
{
    const Job& job;
    pid_t process;
    int messages;
    std::string unreadText;
    int progress = -1;
    bool reportedError = false;
};

BatchRenderer::BatchRenderer (const CommandLine& c)
    : commandLine (c),
      showsProgress (::isatty (STDERR_FILENO) != 0)
{
}

BatchRenderer::~BatchRenderer() = default;

//==============================================================================
int BatchRenderer::run()
{
    const auto& folder = commandLine.outputFolder;
    struct stat folderStatus = {};

    if (! folder.empty() && (::stat (folder.c_str(), &folderStatus) != 0 || ! S_ISDIR (folderStatus.st_mode)))
    {
        report (folder, "no such folder, for --output-dir");
        return 1;
    }

    secondsSinceStart();
    prepareJobs();

    const auto numAtOnce = static_cast<size_t> (commandLine.numJobs);
    size_t next = 0;

    for (;;)
    {
        while (running.size() < numAtOnce && next < jobs.size())
        {
            if (jobs[next].destination != nullptr)
                start (jobs[next]);

            ++next;
        }

        if (running.empty())
            break;

        std::vector<pollfd> waiting;

        for (const auto& entry : running)
            waiting.push_back ({ entry.second->messages, POLLIN, 0 });

        if (::poll (waiting.data(), waiting.size(), pollMilliseconds) > 0)
        {
            for (const auto& ready : waiting)
            {
                if (ready.revents == 0)
                    continue;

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

void BatchRenderer::prepareJobs()
{
    const auto& inputs = commandLine.inputs;
    std::map<std::string, std::string> inputsByPicture;

    if (inputs.empty())
        jobs.push_back ({ {}, "the demo", {} });

    for (const auto& input : inputs)
        jobs.push_back ({ input, input == "-" ? "standard input" : input, {} });

    // Every destination is checked before any audio is decoded, so a mistyped
    // folder costs nothing.
    for (auto& job : jobs)
    {
        const auto path = commandLine.outputFolder.empty() ? commandLine.output
                                                           : commandLine.outputFolder + "/" + stemOf (job.input) + ".png";

        try
        {
            auto destination = std::make_unique<PictureDestination> (path);

            if (! job.input.empty() && job.input != "-" && destination->isSameFileAs (job.input))
                throw RenderError ("its picture would overwrite the audio file itself (" + path + ")");

            if (const auto earlier = inputsByPicture.find (path); earlier != inputsByPicture.end())
                throw RenderError ("its picture would overwrite that of " + earlier->second + " (" + path + ")");

            inputsByPicture[path] = job.displayName;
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
    int ends[2];

    if (::pipe2 (ends, O_CLOEXEC) != 0)
    {
        report (job.displayName, std::string ("cannot start: ") + std::strerror (errno));
        ++numFailed;
        ++numFinished;
        return;
    }

    std::cout.flush();
    std::cerr.flush();
    const auto process = ::fork();

    if (process == 0)
    {
        ::close (ends[0]);
        std::exit (renderInThisProcess (job, ends[1]));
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
    const auto numRead = ::read (runningJob.messages, buffer, sizeof (buffer));

    if (numRead < 0 && errno == EINTR)
        return;

    if (numRead <= 0)
    {
        finish (runningJob);
        return;
    }

    runningJob.unreadText.append (buffer, static_cast<size_t> (numRead));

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
        runningJob.progress = std::atoi (text.c_str());
    }
    else
    {
        report (runningJob.job.displayName, text);
        runningJob.reportedError = runningJob.reportedError || kind == "error";
    }
}

void BatchRenderer::finish (RunningJob& runningJob)
{
    int status = 0;

    while (::waitpid (runningJob.process, &status, 0) < 0 && errno == EINTR)
    {
    }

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
    running.erase (runningJob.process);
}

//==============================================================================
void BatchRenderer::report (const std::string& name, const std::string& message)
{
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

    for (const auto& entry : running)
    {
        line += " " + fileNameOf (entry.second->job.displayName);

        if (entry.second->progress >= 0)
            line += " " + std::to_string (entry.second->progress * 100 / progressSteps) + "%";
    }

    // Back to the start of the line, and the rest of the old one cleared.
    std::cerr << "\r" << line << "\x1b[K" << std::flush;
    progressShown = true;
    lastProgressTime = now;
}

void BatchRenderer::clearProgress()
{
    if (! progressShown)
        return;

    std::cerr << "\r\x1b[K" << std::flush;
    progressShown = false;
}

//==============================================================================
int BatchRenderer::renderInThisProcess (const Job& job, int messagePipe) const
{
    const MessagePipe messages (messagePipe);

    try
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        keepToThisProcess();

        std::unique_ptr<AudioStream> source;

        if (job.input.empty())
            source = std::make_unique<DemoSignal>();
        else
            source = std::make_unique<DecodedAudioFile> (job.input);

        const auto& settings = commandLine.settings;
        const auto sampleRate = source->getSampleRate();
        const auto announced = source->getAnnouncedLength();
        // Progress is worth a message only where the parent shows it.
        const auto expectedFrames = ! showsProgress ? 0.0
            : settings.atSeconds.has_value()        ? *settings.atSeconds * sampleRate
                                                    : static_cast<double> (announced.value_or (0));
        int progressSent = -1;

        const auto rendered = MeterRenderer (settings).render (*source, [&] (std::int64_t numFramesPlayed) {
            if (expectedFrames <= 0.0)
                return;

            const auto progress = static_cast<int> (std::min (1.0, static_cast<double> (numFramesPlayed) / expectedFrames) * progressSteps);

            if (progress != progressSent)
                messages.send ("progress", std::to_string (progress));

            progressSent = progress;
        });

        if (! settings.atSeconds.has_value() && announced.has_value()
            && rendered.numFramesPlayed + source->getLengthTolerance() < *announced)
        {
            messages.send ("note", "the audio ends at " + lengthText (rendered.numFramesPlayed, sampleRate) + " but the file announces " + lengthText (*announced, sampleRate) + "; pictured up to where it ends");
        }

        juce::MemoryOutputStream png;

        if (! juce::PNGImageFormat().writeImageToStream (rendered.picture, png))
            throw RenderError ("cannot encode the picture as PNG");

        job.destination->write (png.getData(), png.getDataSize());
        return 0;
    }
    catch (const std::exception& error)
    {
        messages.send ("error", error.what());
        return 1;
    }
}
