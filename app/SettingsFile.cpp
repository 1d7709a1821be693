#include "SettingsFile.h"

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
    // As the kernel allows before it gives up with ELOOP.
    constexpr int largestNumberOfLinks = 40;

    std::string folderOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');

        if (slash == std::string::npos)
            return ".";

        return slash == 0 ? "/" : path.substr (0, slash);
    }

    std::string fileNameOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        return slash == std::string::npos ? path : path.substr (slash + 1);
    }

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

    /** Owns a descriptor, and the temporary file it was made for until that
        is renamed into place. */
    struct OpenedFile
    {
        int descriptor = -1;
        std::string temporaryPath;

        ~OpenedFile()
        {
            if (descriptor >= 0)
                ::close (descriptor);

            if (! temporaryPath.empty())
                ::unlink (temporaryPath.c_str());
        }
    };

    /** Writes every byte, going on after interruptions; 0, or the error that stopped it. */
    int writeFully (int descriptor, const std::string& text)
    {
        const auto* bytes = text.data();
        auto size = text.size();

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
            size -= static_cast<size_t> (written);
        }

        return 0;
    }

    mode_t permissionsForNewFiles()
    {
        // umask can only be read by setting it; put it straight back.
        const auto mask = ::umask (0);
        ::umask (mask);
        return static_cast<mode_t> (0666 & ~mask);
    }

    /** The pattern for mkostemp of a hidden file beside the given one, its
        name shortened where the folder's limit on names leaves no room for the
        dot and the six random letters. */
    std::string temporaryPatternFor (const std::string& path)
    {
        const auto folder = folderOf (path);
        const auto name = fileNameOf (path);
        const std::string hidden = ".", random = ".XXXXXX";

        const auto limit = ::pathconf (folder.c_str(), _PC_NAME_MAX);
        const auto room = static_cast<size_t> (limit > 0 ? limit : NAME_MAX) - hidden.size() - random.size();
        auto end = std::min (name.size(), room);

        // Cut between UTF-8 characters rather than within one.
        while (end > 0 && end < name.size() && (static_cast<unsigned char> (name[end]) & 0xC0) == 0x80)
            --end;

        return folder + "/" + hidden + name.substr (0, end) + random;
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
        auto current = path;

        for (int links = 0; links <= largestNumberOfLinks; ++links)
        {
            struct stat status = {};

            if (::lstat (current.c_str(), &status) != 0)
            {
                if (errno == ENOENT)
                    return { current, {}, false, permissionsForNewFiles() };

                return { current, std::strerror (errno) };
            }

            if (S_ISREG (status.st_mode))
                return { current, {}, true, static_cast<mode_t> (status.st_mode & 07777) };

            if (! S_ISLNK (status.st_mode))
                return { current, current + " is " + describeKind (status.st_mode) };

            std::vector<char> linkText (static_cast<size_t> (status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
            const auto length = ::readlink (current.c_str(), linkText.data(), linkText.size());

            if (length <= 0)
                return { current, std::strerror (length < 0 ? errno : ENOENT) };

            const std::string pointsTo (linkText.data(), static_cast<size_t> (length));
            current = pointsTo.front() == '/' ? pointsTo : folderOf (current) + "/" + pointsTo;
        }

        return { current, std::strerror (ELOOP) };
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
    int descriptor = -1;

    do
        descriptor = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (descriptor < 0 && errno == EINTR);

    if (descriptor < 0)
        return { Kind::unreadable, {}, std::strerror (errno) };

    OpenedFile file;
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
        const auto numRead = ::read (descriptor, text.data() + size, text.size() - size);

        if (numRead < 0 && errno == EINTR)
            continue;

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
        if (const auto folder = juce::File (folderOf (path)); ! folder.createDirectory())
            return "cannot make the folder " + folder.getFullPathName().toStdString();

    auto pattern = temporaryPatternFor (target.path);
    OpenedFile file;
    file.descriptor = ::mkostemp (pattern.data(), O_CLOEXEC);

    if (file.descriptor < 0)
        return std::strerror (errno);

    file.temporaryPath = pattern;

    if (const auto error = writeFully (file.descriptor, text); error != 0)
        return std::strerror (error);

    // On the disk before it takes the old file's place, so that a crash
    // leaves the old settings or the new ones, never an empty file.
    if (::fchmod (file.descriptor, target.permissions) != 0 || ::fsync (file.descriptor) != 0)
        return std::strerror (errno);

    const auto closed = ::close (file.descriptor);
    file.descriptor = -1;

    if (closed != 0 || ::rename (file.temporaryPath.c_str(), target.path.c_str()) != 0)
        return std::strerror (errno);

    file.temporaryPath.clear();
    return {};
}
