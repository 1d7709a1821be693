#include "RenderSandbox.h"

#include "RenderError.h"

#include <sched.h>
#include <seccomp.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

//==============================================================================
void RenderSandbox::enter()
{
    // A display name that cannot be parsed stops the connection before it is tried.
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

    // A clone that does not share the memory makes a process, not a thread.
    check (seccomp_rule_add (filter.get(), SCMP_ACT_ERRNO (EPERM), SCMP_SYS (clone), 1, SCMP_A0 (SCMP_CMP_MASKED_EQ, CLONE_VM, 0)) == 0);

    // clone3 passes its flags in memory, out of the filter's sight; without
    // it the C library starts threads with clone.
    check (seccomp_rule_add (filter.get(), SCMP_ACT_ERRNO (ENOSYS), SCMP_SYS (clone3), 0) == 0);
    check (seccomp_load (filter.get()) == 0);
}
