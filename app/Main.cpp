// tolvaring: Tolvaring's meter as a desktop application, metering its input
// live on PipeWire, JACK or ALSA, with the plug-in's own processor and editor.

#include "AppCommandLine.h"
#include "AppSettings.h"
#include "CommandLineConventions.h"
#include "JackInputDevice.h"
#include "LiveInput.h"
#include "MainWindow.h"
#include "PluginProcessor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>

namespace
{
    std::optional<AppCommandLine> commandLine;

    // What the program cannot do without: a display, a pipe for its signals.
    constexpr int cannotStartStatus = 1;

    // SIGTERM and SIGINT write a byte into this pipe, whose reading end wakes the
    // message thread: it quits as if the window were closed, so the settings are
    // saved either way. Nothing polls for them, so an idle application sleeps.
    int quitSignalPipe[2] { -1, -1 };
}

//==============================================================================
class TolvaringApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Tolvaring"; }
    const juce::String getApplicationVersion() override { return TOLVARING_VERSION; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        // With no X server to reach (DISPLAY unset, as over ssh, or naming a
        // server that is not running) the framework has no screen to place a
        // window on, and would fail inside the window's constructor.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            std::cerr << "tolvaring: no display to show the window on: DISPLAY must name a running X server" << std::endl;
            setApplicationReturnValue (cannotStartStatus);
            quit();
            return;
        }

        settings = std::make_unique<AppSettings>();
        processor = std::make_unique<TolvaringProcessor>();
        liveInput = std::make_unique<LiveInput> (*processor, commandLine->sourcePorts, commandLine->pipeWireSource);
        window = std::make_unique<MainWindow> (*processor, *liveInput, *settings);
        liveInput->start (settings->getAudioSetup().get());

        juce::LinuxEventLoop::registerFdCallback (quitSignalPipe[0], [this] (int fd) {
            char signalled = 0;

            while (read (fd, &signalled, 1) > 0)
            {
            }

            systemRequestedQuit();
        });
    }

    void shutdown() override
    {
        if (window == nullptr)
            return;

        juce::LinuxEventLoop::unregisterFdCallback (quitSignalPipe[0]);
        window->saveTo (*settings);
        settings->setAudioSetup (liveInput->createStateXml().get());
        settings->save();

        window = nullptr;
        liveInput = nullptr;
        processor = nullptr;
    }

    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<TolvaringProcessor> processor;
    std::unique_ptr<LiveInput> liveInput;
    std::unique_ptr<MainWindow> window;
};

static juce::JUCEApplicationBase* createApplication()
{
    return new TolvaringApplication();
}

//==============================================================================
int main (int argc, char* argv[])
{
    // The command line is read before JUCE starts, so --help and --version
    // need neither a display nor audio.
    try
    {
        commandLine = parseAppCommandLine (argc, argv);
    }
    catch (const CommandLineError& error)
    {
        std::cerr << "tolvaring: " << error.what() << std::endl;
        return CommandLineConventions::mistakeStatus;
    }

    if (! commandLine.has_value())
        return 0;

    JackInputDevice::silenceLibraryMessages();

    if (pipe2 (quitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        std::cerr << "tolvaring: no pipe for its signals" << std::endl;
        return cannotStartStatus;
    }

    const auto requestQuit = [] (int) {
        // The interrupted code may be about to read errno.
        const auto savedErrno = errno;
        const char signalled = 1;

        if (write (quitSignalPipe[1], &signalled, 1) < 0)
        {
            // A full pipe holds a quit request already.
        }

        errno = savedErrno;
    };

    std::signal (SIGTERM, requestQuit);
    std::signal (SIGINT, requestQuit);

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
