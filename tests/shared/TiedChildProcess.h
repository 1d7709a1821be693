#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

//==============================================================================
/**
    Starts a program, found on the PATH, that the kernel tells to end (SIGTERM)
    when the test process ends, however it ends, so that a test that crashes
    leaves no server or host behind. Forked rather than spawned for that.

    Its standard output and error go to outputPath. The arguments, environment
    and path must be made before the call: the child may only call what is safe
    after a fork. Returns the child's process id, or -1 if none could be made.
*/
inline pid_t startTiedToThisProcess (const char* const* arguments, char* const* environment, const char* outputPath)
{
    const auto parent = getpid();
    const auto pid = fork();

    if (pid != 0)
        return pid < 0 ? -1 : pid;

    prctl (PR_SET_PDEATHSIG, SIGTERM);

    // The test died between the fork and the line above.
    if (getppid() != parent)
        _exit (1);

    const auto output = open (outputPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2 (output, STDOUT_FILENO);
    dup2 (output, STDERR_FILENO);
    execvpe (arguments[0], const_cast<char* const*> (arguments), environment);
    _exit (127);
}
