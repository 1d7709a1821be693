// tolvaring: Tolvaring's meter as a desktop application, metering its input
// live on PipeWire, JACK or ALSA, with the plug-in's own processor and editor.

#include "AppCommandLine.h"
#include "AppSettings.h"
#include "CommandLineConventions.h"
#include "JackConnections.h"
#include "LiveInput.h"
#include "MainWindow.h"
#include "PluginProcessor.h"

#include <csignal>
#include <iostream>

namespace
{
    std::optional<AppCommandLine> commandLine;

    // Set by SIGTERM or SIGINT; the message thread quits as if the window
    // were closed, so the settings are saved either way.
    volatile std::sig_atomic_t quitRequested = 0;

    constexpr int signalPollPeriodMs = 100;
}

//==============================================================================
class TolvaringApplication : public juce::JUCEApplication,
                             private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "Tolvaring"; }
    const juce::String getApplicationVersion() override { return TOLVARING_VERSION; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        settings = std::make_unique<AppSettings>();
        processor = std::make_unique<TolvaringProcessor>();
        liveInput = std::make_unique<LiveInput> (*processor, commandLine->sourcePorts, commandLine->pipeWireSource);
        window = std::make_unique<MainWindow> (*processor, *liveInput, *settings);
        liveInput->start (settings->getAudioSetup().get());
        startTimer (signalPollPeriodMs);
    }

    void shutdown() override
    {
        stopTimer();
        window->saveTo (*settings);
        settings->setAudioSetup (liveInput->createStateXml().get());
        settings->save();

        window = nullptr;
        liveInput = nullptr;
        processor = nullptr;
    }

    void systemRequestedQuit() override { quit(); }

private:
    void timerCallback() override
    {
        if (quitRequested != 0)
            systemRequestedQuit();
    }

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

    JackConnections::silenceLibraryMessages();

    std::signal (SIGTERM, [] (int) { quitRequested = 1; });
    std::signal (SIGINT, [] (int) { quitRequested = 1; });

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
