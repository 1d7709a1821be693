// Runs a program where no seccomp filter can be loaded, as inside a container
// whose own filter forbids them: the way to show that tolvaring-render then
// refuses to render rather than render unprotected.

#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
        return 127;
    }

    // libseccomp loads through seccomp(), or through prctl() where that is missing.
    auto* filter = seccomp_init (SCMP_ACT_ALLOW);
    const auto refused = filter != nullptr
        && seccomp_rule_add (filter, SCMP_ACT_ERRNO (EPERM), SCMP_SYS (seccomp), 0) == 0
        && seccomp_rule_add (filter, SCMP_ACT_ERRNO (EPERM), SCMP_SYS (prctl), 1, SCMP_A0 (SCMP_CMP_EQ, PR_SET_SECCOMP)) == 0
        && seccomp_load (filter) == 0;
    seccomp_release (filter);

    if (! refused)
    {
        std::fprintf (stderr, "%s: cannot load the filter\n", argv[0]);
        return 127;
    }

    ::execvp (argv[1], argv + 1);
    std::perror (argv[1]);
    return 127;
}
