/*
 * Wraps system calls so that an interrupted open, read, wait or write is retried, and works out
 * the paths needed to replace a file by way of a temporary one. followLinks finds the real target,
 * temporaryPatternFor names a file beside it, and OwnedFile cleans up if the work stops halfway.
 * Both path routines rely on folderOf, so a bare name resolves against the current directory.
 */
#include "Posix.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

namespace
{
    // As the kernel allows before it gives up with ELOOP.
    constexpr int largestNumberOfLinks = 40;
}

//==============================================================================
int Posix::open (const std::string& path, int flags)
{
    int descriptor;

    do
        descriptor = ::open (path.c_str(), flags);
    while (descriptor < 0 && errno == EINTR);

    return descriptor;
}

ssize_t Posix::read (int descriptor, void* buffer, std::size_t size)
{
    ssize_t numRead;

    do
        numRead = ::read (descriptor, buffer, size);
    while (numRead < 0 && errno == EINTR);

    return numRead;
}

pid_t Posix::waitFor (pid_t process, int* status)
{
    pid_t result;

    do
        result = ::waitpid (process, status, 0);
    while (result < 0 && errno == EINTR);

    return result;
}

int Posix::writeAll (int descriptor, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*> (data);

    // A write may take only part of the data, so the pointer and the remaining size move on
    // together until nothing is left.
    while (size > 0)
    {
        const auto written = ::write (descriptor, bytes, size);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            return errno;
        }

        bytes += written;
        size -= static_cast<std::size_t> (written);
    }

    return 0;
}

bool Posix::isSameFile (const std::string& first, const std::string& second)
{
    struct stat a = {}, b = {};

    // Inode numbers are unique only within one device, so both have to match.
    return ::stat (first.c_str(), &a) == 0 && ::stat (second.c_str(), &b) == 0
        && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

//==============================================================================
Posix::OwnedFile::~OwnedFile()
{
    if (descriptor >= 0)
        ::close (descriptor);

    // After a rename the owner must empty temporaryPath, or this removes whatever then has the old
    // name.
    if (! temporaryPath.empty())
        ::unlink (temporaryPath.c_str());
}

int Posix::OwnedFile::close()
{
    const auto result = ::close (descriptor);
    // Cleared even when close fails, so the destructor cannot close a number that may since have
    // been reused.
    descriptor = -1;
    return result == 0 ? 0 : errno;
}

//==============================================================================
mode_t Posix::permissionsForNewFiles()
{
    // umask can only be read by setting it; put it straight back.
    const auto mask = ::umask (0);
    ::umask (mask);
    // A umask of 022 gives 0644.
    return static_cast<mode_t> (0666 & ~mask);
}

std::string Posix::temporaryPatternFor (const std::string& path)
{
    const auto folder = folderOf (path);
    const auto name = std::filesystem::path (path).filename().string();
    const std::string hidden = ".", random = ".XXXXXX";

    const auto limit = ::pathconf (folder.c_str(), _PC_NAME_MAX);
    // With a limit of 255, 247 bytes remain for the name.
    const auto room = static_cast<std::size_t> (limit > 0 ? limit : NAME_MAX) - hidden.size() - random.size();
    auto end = std::min (name.size(), room);

    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to that
    // character's first byte.
    while (end > 0 && end < name.size() && (static_cast<unsigned char> (name[end]) & 0xC0) == 0x80)
        --end;

    return folder + "/" + hidden + name.substr (0, end) + random;
}

Posix::LinkEnd Posix::followLinks (const std::string& path)
{
    LinkEnd end { path };

    for (int links = 0;; ++links)
    {
        if (::lstat (end.path.c_str(), &end.status) != 0)
        {
            // A dangling link ends here too, as missing rather than as an error.
            end.missing = errno == ENOENT;
            end.error = end.missing ? 0 : errno;
            return end;
        }

        if (! S_ISLNK (end.status.st_mode))
            return end;

        if (links == largestNumberOfLinks)
        {
            end.error = ELOOP;
            return end;
        }

        // Some file systems report a size of 0 for links, hence the fallback to PATH_MAX.
        std::vector<char> linkText (static_cast<std::size_t> (end.status.st_size > 0 ? end.status.st_size : PATH_MAX) + 1);
        const auto length = ::readlink (end.path.c_str(), linkText.data(), linkText.size());

        if (length <= 0)
        {
            end.error = length < 0 ? errno : ENOENT;
            return end;
        }

        const std::string pointsTo (linkText.data(), static_cast<std::size_t> (length));
        // A relative text counts from the link's own folder: /a/b pointing to c/d leads to /a/c/d.
        end.path = pointsTo.front() == '/' ? pointsTo : folderOf (end.path) + "/" + pointsTo;
    }
}

std::string Posix::folderOf (const std::string& path)
{
    const auto folder = std::filesystem::path (path).parent_path();
    return folder.empty() ? std::string (".") : folder.string();
}
