#include "SettingsFile.h"

#include "Posix.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace
{
    /** What a file that is not a regular one is, for the user. */
    std::string describeKind (mode_t mode)
    {
        if (S_ISDIR (mode))
            return "a folder";

        if (S_ISFIFO (mode))
            return "a FIFO";

        if (S_ISCHR (mode) || S_ISBLK (mode))
            return "a device";

        if (S_ISSOCK (mode))
            return "a socket";

        return "not a regular file";
    }

    /** The file a path leads to through its symbolic links, which is written
        in their place. */
    struct Target
    {
        std::string path, problem;
        bool exists = false;
        mode_t permissions = 0;
    };

    Target findTarget (const std::string& path)
    {
        const auto end = Posix::followLinks (path);

        if (end.missing)
            return { end.path, {}, false, Posix::permissionsForNewFiles() };

        if (end.error != 0)
            return { end.path, std::strerror (end.error) };

        if (! S_ISREG (end.status.st_mode))
            return { end.path, end.path + " is " + describeKind (end.status.st_mode) };

        return { end.path, {}, true, static_cast<mode_t> (end.status.st_mode & 07777) };
    }
}

//==============================================================================
SettingsFile::SettingsFile (std::string p)
    : path (std::move (p))
{
}

SettingsFile::Contents SettingsFile::read() const
{
    using Kind = Contents::Kind;
    struct stat status = {};

    // Looked at before it is opened: opening some devices does something.
    if (::stat (path.c_str(), &status) != 0)
    {
        if (errno == ENOENT)
            return {};

        return { Kind::unreadable, {}, std::strerror (errno) };
    }

    if (! S_ISREG (status.st_mode))
        return { Kind::notAFile, {}, describeKind (status.st_mode) };

    // Non-blocking, and looked at again once open, in case a FIFO took the
    // file's place meanwhile: opening that for reading would wait for a writer.
    const auto descriptor = Posix::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (descriptor < 0)
        return { Kind::unreadable, {}, std::strerror (errno) };

    Posix::OwnedFile file;
    file.descriptor = descriptor;

    if (::fstat (descriptor, &status) != 0)
        return { Kind::unreadable, {}, std::strerror (errno) };

    if (! S_ISREG (status.st_mode))
        return { Kind::notAFile, {}, describeKind (status.st_mode) };

    if (static_cast<std::size_t> (status.st_size) > maximumSize)
        return { Kind::tooLarge, {}, {} };

    // One byte more than allowed tells a file that grew since it was looked at.
    std::string text (maximumSize + 1, '\0');
    std::size_t size = 0;

    while (size < text.size())
    {
        const auto numRead = Posix::read (descriptor, text.data() + size, text.size() - size);

        if (numRead < 0)
            return { Kind::unreadable, {}, std::strerror (errno) };

        if (numRead == 0)
            break;

        size += static_cast<std::size_t> (numRead);
    }

    if (size > maximumSize)
        return { Kind::tooLarge, {}, {} };

    text.resize (size);
    return { Kind::read, std::move (text), {} };
}

std::string SettingsFile::write (const std::string& text) const
{
    const auto target = findTarget (path);

    if (! target.problem.empty())
        return target.problem;

    if (! target.exists && target.path == path)
        if (const auto folder = juce::File (Posix::folderOf (path)); ! folder.createDirectory())
            return "cannot make the folder " + folder.getFullPathName().toStdString();

    auto pattern = Posix::temporaryPatternFor (target.path);
    Posix::OwnedFile file;
    file.descriptor = ::mkostemp (pattern.data(), O_CLOEXEC);

    if (file.descriptor < 0)
        return std::strerror (errno);

    file.temporaryPath = pattern;

    if (const auto error = Posix::writeAll (file.descriptor, text.data(), text.size()); error != 0)
        return std::strerror (error);

    // On the disk before it takes the old file's place, so that a crash
    // leaves the old settings or the new ones, never an empty file.
    if (::fchmod (file.descriptor, target.permissions) != 0 || ::fsync (file.descriptor) != 0)
        return std::strerror (errno);

    if (const auto error = file.close(); error != 0)
        return std::strerror (error);

    if (::rename (file.temporaryPath.c_str(), target.path.c_str()) != 0)
        return std::strerror (errno);

    file.temporaryPath.clear();
    return {};
}
