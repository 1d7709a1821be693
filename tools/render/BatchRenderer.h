#pragma once

#include "CommandLine.h"
#include "OutputDestination.h"

#include <map>
#include <memory>

//==============================================================================
/**
    Renders every file of the command line, each in a process of its own (a
    FileRender), as many at once as asked, and reports on standard error: one
    line for each file that fails or needs a word, and a progress line while it
    works when standard error is a terminal.

    Processes rather than threads: the framework's components belong to one
    message thread, and a process per file keeps each render exactly as it is
    alone, and a crash in one file from taking the others with it.
*/
class BatchRenderer
{
public:
    explicit BatchRenderer (const CommandLine&);
    ~BatchRenderer();

    /** Renders them all; returns 0 when every output was written, 1 otherwise.
        A signal that ends the tool ends the renders under way first. */
    int run();

private:
    //==============================================================================
    struct Job
    {
        std::string input; // empty for the built-in demo
        std::string displayName;
        std::unique_ptr<OutputDestination> destination;
    };

    struct RunningJob;

    void prepareJobs();
    [[noreturn]] void endBy (int signal);
    void start (Job&);
    void readFrom (RunningJob&);
    void finish (RunningJob&);
    void handleMessage (RunningJob&, const std::string& line);

    void report (const std::string& name, const std::string& message);
    void showProgress (bool force);
    void clearProgress();

    //==============================================================================
    const CommandLine& commandLine;
    std::vector<Job> jobs;
    std::map<int, std::unique_ptr<RunningJob>> running; // by process ID
    int numFailed = 0, numFinished = 0;

    const bool showsProgress;
    bool progressShown = false;
    double lastProgressTime = 0.0;

    JUCE_DECLARE_NON_COPYABLE (BatchRenderer)
};
