// RenderSandbox on its own: what a render must not do is tried in a process
// that has entered it, one process per try, since the filter lasts as long as
// the process it was loaded in.

#include "RenderSandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

namespace
{
    constexpr int sandboxNotEntered = 2;

    /** Enters the sandbox in a child process and returns what the check found
        there, or sandboxNotEntered. */
    int checkInSandbox (const std::function<bool()>& check)
    {
        const auto child = ::fork();

        if (child == 0)
        {
            try
            {
                RenderSandbox::enter();
            }
            catch (...)
            {
                ::_exit (sandboxNotEntered);
            }

            ::_exit (check() ? 0 : 1);
        }

        int status = 0;

        while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
        {
        }

        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    bool failsWith (long result, int error) { return result == -1 && errno == error; }

    /** An address no one listens on: connecting is refused and binding takes it
        for this process alone, should the sandbox let either through. */
    sockaddr_un privateAddress()
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto name = "tolvaring-sandbox-test-" + std::to_string (::getpid());
        std::memcpy (address.sun_path + 1, name.data(), name.size()); // abstract: no file is made
        return address;
    }

    char falseName[] = "false";
    char* const falseArguments[] = { falseName, nullptr };
}

//==============================================================================
TEST (RenderSandboxTest, RefusesProgramsProcessesSocketsAndTheDisplay)
{
    // Made before the sandbox is entered, as the framework's own sockets are.
    const auto unixSocket = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE (unixSocket, 0) << std::strerror (errno);
    const auto address = privateAddress();
    const auto* socketAddress = reinterpret_cast<const sockaddr*> (&address);

    // A program that runs fails the check, as one refused does not.
    const std::pair<const char*, std::function<bool()>> attempts[] {
        { "execve", [] { return failsWith (::execve ("/bin/false", falseArguments, environ), EPERM); } },
        { "execveat", [] { return failsWith (::syscall (SYS_execveat, AT_FDCWD, "/bin/false", falseArguments, environ, 0), EPERM); } },
        { "fork", [] { return failsWith (::fork(), EPERM); } },
        { "vfork", [] {
             const auto process = ::vfork();

             if (process == 0)
                 ::_exit (1);

             return failsWith (process, EPERM);
         } },
        { "fork through syscall", [] { return failsWith (::syscall (SYS_fork), EPERM); } },
        // The C library falls back to clone when clone3 is said to be missing.
        { "clone3", [] { return failsWith (::syscall (SYS_clone3, nullptr, 0), ENOSYS); } },
        { "socket", [] { return failsWith (::socket (AF_INET, SOCK_DGRAM, 0), EPERM); } },
        { "socketpair", [] {
             int ends[2];
             return failsWith (::socketpair (AF_UNIX, SOCK_STREAM, 0, ends), EPERM);
         } },
        { "connect", [&] { return failsWith (::connect (unixSocket, socketAddress, sizeof (address)), EPERM); } },
        { "bind", [&] { return failsWith (::bind (unixSocket, socketAddress, sizeof (address)), EPERM); } },
        { "the display", [] {
             const auto* display = std::getenv ("DISPLAY");
             return display != nullptr && std::strcmp (display, "none") == 0;
         } },
    };

    for (const auto& [name, attempt] : attempts)
        EXPECT_EQ (checkInSandbox (attempt), 0) << name;

    ::close (unixSocket);
}

TEST (RenderSandboxTest, LetsThreadsStart)
{
    EXPECT_EQ (checkInSandbox ([] {
                   auto ran = false;

                   try
                   {
                       std::thread ([&] { ran = true; }).join();
                   }
                   catch (const std::system_error&)
                   {
                   }

                   return ran;
               }),
               0);
}
