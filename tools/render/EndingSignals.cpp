/*
 * Ties the ending signals to one process-wide path buffer. Marking a file fills the buffer; the
 * installed handler reads it, unlinks the file and raises the signal again under its default
 * action. A Hold blocks the same signals in the calling thread, so the handler cannot run there
 * while the buffer changes.
 */
#include "EndingSignals.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>

namespace
{
    constexpr int endingSignals[] { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

    // The file to remove, in a form a signal handler can use.
    char unfinishedFile[EndingSignals::longestMarkablePath + 1] = {};

    // Keeps to calls that are async-signal-safe. The raised signal stays blocked until this
    // handler returns, and then ends the process.
    void removeUnfinishedFileAndEnd (int signal)
    {
        if (unfinishedFile[0] != '\0')
            ::unlink (unfinishedFile);

        ::signal (signal, SIG_DFL);
        ::raise (signal);
    }
}

//==============================================================================
void EndingSignals::handleWith (void (*handler) (int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset (&action.sa_mask);

    for (const auto signal : endingSignals)
        ::sigaction (signal, &action, nullptr);
}

void EndingSignals::removeUnfinishedFileOnEnding()
{
    handleWith (removeUnfinishedFileAndEnd);
}

void EndingSignals::markUnfinishedFile (const std::string& path)
{
    std::snprintf (unfinishedFile, sizeof (unfinishedFile), "%s", path.c_str());
}

//==============================================================================
EndingSignals::Hold::Hold()
{
    sigset_t signals;
    sigemptyset (&signals);

    for (const auto signal : endingSignals)
        sigaddset (&signals, signal);

    pthread_sigmask (SIG_BLOCK, &signals, &previous);
}

EndingSignals::Hold::~Hold()
{
    // Restoring the earlier mask, not unblocking, lets Holds nest.
    pthread_sigmask (SIG_SETMASK, &previous, nullptr);
}
