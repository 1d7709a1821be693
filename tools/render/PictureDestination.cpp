/*
 * Writes picture bytes to standard output, to an existing device or FIFO, or to a file that is
 * replaced as a whole. For a destination that is a path, the constructor and write() both ask
 * findTarget(), which follows symbolic links and picks the way of writing. StreamedOutput follows
 * the same plan for output that comes in pieces, and its destructor drops what finish() did not
 * put in place. The streamed file's name sits in one process-wide buffer that a signal handler
 * reads, so it is changed while the ending signals are blocked.
 */
#include "PictureDestination.h"

#include "RenderError.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
    // As the kernel allows before it gives up with ELOOP.
    constexpr int largestNumberOfLinks = 40;

    [[noreturn]] void fail (const std::string& path, int error)
    {
        throw RenderError ("cannot write " + path + ": " + std::strerror (error));
    }

    /** Writes every byte, going on after interruptions; 0, or the error that stopped it. */
    int writeFully (int descriptor, const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const char*> (data);

        while (size > 0)
        {
            // write may take fewer bytes than asked, on a pipe for instance: of 1000 bytes it may
            // take 400, and the next turn offers the other 600.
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

    void writeAll (int descriptor, const void* data, std::size_t size, const std::string& path)
    {
        if (const auto error = writeFully (descriptor, data, size); error != 0)
            fail (path, error);
    }

    // mkostemp makes its file readable and writable by the owner alone, so a new picture must be
    // given the permissions an ordinary creation would: with a umask of 022, 0666 becomes 0644.
    mode_t permissionsForNewFiles()
    {
        // umask can only be read by setting it; put it straight back.
        const auto mask = ::umask (0);
        ::umask (mask);
        return static_cast<mode_t> (0666 & ~mask);
    }

    /** The pattern for mkostemp of a hidden file beside the given one. Its
        visible part is the file's name, shortened where the folder's limit on
        names leaves no room for the dot and the six random letters, and cut
        between UTF-8 characters rather than within one. */
    std::string temporaryPatternFor (const std::string& path)
    {
        const auto folder = folderOf (path);
        const auto name = fileNameOf (path);
        const std::string hidden = ".", random = ".XXXXXX";

        // A limit of 255 leaves 255 - 1 - 7 = 247 bytes for the visible name. pathconf gives -1
        // when it has no limit to tell, and NAME_MAX stands in.
        const auto limit = ::pathconf (folder.c_str(), _PC_NAME_MAX);
        const auto room = static_cast<size_t> (limit > 0 ? limit : NAME_MAX) - hidden.size() - random.size();
        auto end = std::min (name.size(), room);

        // name[end] is the first byte left out. While it is a continuation byte (10xxxxxx) its
        // character began earlier, so the cut moves back until that character is dropped whole. A
        // name that fits has end == name.size() and is not touched.
        while (end > 0 && end < name.size() && (static_cast<unsigned char> (name[end]) & 0xC0) == 0x80)
            --end;

        return folder + "/" + hidden + name.substr (0, end) + random;
    }

    /** Holds back the signals that end a process (an interrupt from the
        terminal, a hang-up, a polite kill) while it lives, so that a temporary
        file made meanwhile is always removed; they arrive once it is gone. */
    class TerminationHold
    {
    public:
        TerminationHold()
        {
            sigset_t signals;
            sigemptyset (&signals);

            for (const auto signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
                sigaddset (&signals, signal);

            // The old mask is kept and put back as it was, so holds can nest. A mask belongs to
            // one thread: destroy the hold on the thread that made it.
            pthread_sigmask (SIG_BLOCK, &signals, &previous);
        }

        ~TerminationHold() { pthread_sigmask (SIG_SETMASK, &previous, nullptr); }

        TerminationHold (const TerminationHold&) = delete;
        TerminationHold& operator= (const TerminationHold&) = delete;

    private:
        sigset_t previous;
    };

    /** Owns a descriptor, and the temporary file it was made for until that is renamed into place. */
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

        // Closes ahead of the destructor because close can report a write error that came late.
        // The descriptor is forgotten before the result is looked at, so the destructor does not
        // close it a second time when this throws.
        void close (const std::string& path)
        {
            const auto result = ::close (descriptor);
            descriptor = -1;

            if (result != 0)
                fail (path, errno);
        }
    };
}

//==============================================================================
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

//==============================================================================
PictureDestination::PictureDestination (std::string p)
    : path (std::move (p))
{
    if (path.empty())
        throw RenderError ("the output file's name is empty");

    if (isStandardOutput())
    {
        if (::isatty (STDOUT_FILENO))
            throw RenderError ("will not write a picture to the terminal: redirect standard output, or name a file with -o");

        return;
    }

    const auto target = findTarget();

    // A file that is replaced needs a temporary file and a rename in its folder, so the folder
    // must allow writing and searching; a device or FIFO needs neither.
    if (target.kind != Kind::writtenInPlace)
    {
        const auto folder = folderOf (target.path);
        struct stat status = {};

        if (::stat (folder.c_str(), &status) != 0)
            throw RenderError ("cannot write " + path + ": no folder " + folder);

        if (! S_ISDIR (status.st_mode))
            throw RenderError ("cannot write " + path + ": " + folder + " is not a folder");

        if (::access (folder.c_str(), W_OK | X_OK) != 0)
            throw RenderError ("cannot write in " + folder + ": " + std::strerror (errno));
    }

    // rename asks for rights on the folder, not on the file it replaces. Without this check a
    // read-only picture would be replaced all the same.
    if (target.kind != Kind::newFile && ::access (target.path.c_str(), W_OK) != 0)
        fail (path, errno);
}

// Walks the links one at a time with lstat, because the rename must hit the file at the end of the
// chain: renaming over a link would replace the link itself. Errors name the path the user gave,
// not the link reached.
PictureDestination::Target PictureDestination::findTarget() const
{
    auto current = path;

    for (int links = 0;; ++links)
    {
        struct stat status = {};

        if (::lstat (current.c_str(), &status) != 0)
        {
            // Also reached at the end of a dangling link: the file is then created where the link
            // points.
            if (errno == ENOENT)
                return { current, Kind::newFile, static_cast<unsigned int> (permissionsForNewFiles()) };

            fail (path, errno);
        }

        if (S_ISDIR (status.st_mode))
            throw RenderError ("cannot write " + path + ": it is a folder");

        if (S_ISSOCK (status.st_mode))
            throw RenderError ("cannot write " + path + ": it is a socket");

        if (S_ISREG (status.st_mode))
            return { current, Kind::regularFile, static_cast<unsigned int> (status.st_mode & 07777) };

        if (! S_ISLNK (status.st_mode))
            return { current, Kind::writtenInPlace, 0 };

        // The 40th link is still followed, with links at 39; a 41st fails. A link that points to
        // itself ends here as well.
        if (links == largestNumberOfLinks)
            fail (path, ELOOP);

        std::vector<char> linkText (static_cast<size_t> (status.st_size > 0 ? status.st_size : 4096) + 1);
        const auto length = ::readlink (current.c_str(), linkText.data(), linkText.size());

        if (length <= 0)
            fail (path, length < 0 ? errno : ENOENT);

        const std::string pointsTo (linkText.data(), static_cast<size_t> (length));
        // A relative link counts from the folder that holds it: /a/b/link pointing to ../c.png
        // becomes /a/b/../c.png.
        current = pointsTo.front() == '/' ? pointsTo : folderOf (current) + "/" + pointsTo;
    }
}

bool PictureDestination::isSameFileAs (const std::string& otherPath) const
{
    struct stat mine = {}, other = {};

    return ! isStandardOutput()
        && ::stat (path.c_str(), &mine) == 0 && ::stat (otherPath.c_str(), &other) == 0
        && mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

//==============================================================================
void PictureDestination::write (const void* data, std::size_t size) const
{
    if (isStandardOutput())
    {
        writeAll (STDOUT_FILENO, data, size, "standard output");
        return;
    }

    // Found again rather than remembered: the file may have changed while the
    // audio was rendered.
    const auto target = findTarget();

    if (target.kind == Kind::writtenInPlace)
        writeInPlace (target, data, size);
    else
        replaceWhole (target, data, size);
}

void PictureDestination::writeInPlace (const Target& target, const void* data, std::size_t size) const
{
    OpenedFile file;

    // Without O_CREAT, a target that has gone since findTarget() is an error, and no regular file
    // takes its place.
    do
        file.descriptor = ::open (target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    while (file.descriptor < 0 && errno == EINTR);

    if (file.descriptor < 0)
        fail (path, errno);

    writeAll (file.descriptor, data, size, path);
    file.close (path);
}

void PictureDestination::replaceWhole (const Target& target, const void* data, std::size_t size) const
{
    auto pattern = temporaryPatternFor (target.path);

    // Destroyed in reverse: the temporary file is gone before the signals come.
    const TerminationHold hold;
    OpenedFile file;
    file.descriptor = ::mkostemp (pattern.data(), O_CLOEXEC);

    if (file.descriptor < 0)
        fail (path, errno);

    file.temporaryPath = pattern;
    writeAll (file.descriptor, data, size, path);

    if (::fchmod (file.descriptor, static_cast<mode_t> (target.permissions)) != 0)
        fail (path, errno);

    // Closed before the rename, so that an error reported late still leaves the old file in place.
    file.close (path);

    // Both names lie in one folder, which lets rename swap the new file in as one step.
    if (::rename (file.temporaryPath.c_str(), target.path.c_str()) != 0)
        fail (path, errno);

    file.temporaryPath.clear();
}

//==============================================================================
namespace
{
    // The temporary file a signal that ends the process must remove first: one
    // at a time, in a form a signal handler can use.
    char unfinishedFile[PATH_MAX + 1] = {};
    constexpr int endingSignals[] { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

    // Keeps to functions that a signal handler may call. The signal is blocked while its handler
    // runs, so the raised one waits until this returns and then ends the process by the default
    // action.
    void removeUnfinishedFileAndEnd (int signal)
    {
        if (unfinishedFile[0] != '\0')
            ::unlink (unfinishedFile);

        ::signal (signal, SIG_DFL);
        ::raise (signal);
    }

    /** Marks the file as the one to remove on an ending signal, or none when empty. */
    void setUnfinishedFile (const std::string& path)
    {
        struct sigaction action = {};
        action.sa_handler = path.empty() ? SIG_DFL : removeUnfinishedFileAndEnd;
        sigemptyset (&action.sa_mask);

        // Each caller has a TerminationHold, so on this thread the handler cannot run half-way
        // through the copy.
        std::snprintf (unfinishedFile, sizeof (unfinishedFile), "%s", path.c_str());

        for (const auto signal : endingSignals)
            ::sigaction (signal, &action, nullptr);
    }
}

// The new object keeps a reference to this destination, which must outlive it.
std::unique_ptr<StreamedOutput> PictureDestination::openStreamed() const
{
    return std::make_unique<StreamedOutput> (*this);
}

StreamedOutput::StreamedOutput (const PictureDestination& d)
    : destination (d)
{
    if (destination.isStandardOutput())
    {
        // ownsDescriptor stays false, so finish() and the destructor leave standard output open.
        descriptor = STDOUT_FILENO;
        return;
    }

    const auto target = destination.findTarget();
    finalPath = target.path;
    permissions = target.permissions;

    if (target.kind == PictureDestination::Kind::writtenInPlace)
    {
        do
            descriptor = ::open (target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        while (descriptor < 0 && errno == EINTR);

        if (descriptor < 0)
            fail (destination.getPath(), errno);

        ownsDescriptor = true;
        return;
    }

    auto pattern = temporaryPatternFor (target.path);

    // The buffer needs a place for the terminating zero too, so PATH_MAX characters is the longest
    // that fits. A name cut short would have the handler remove some other path.
    if (pattern.size() >= sizeof (unfinishedFile))
        fail (destination.getPath(), ENAMETOOLONG);

    // Made and marked for removal with the ending signals held back, so that
    // none can come between the two.
    const TerminationHold hold;
    descriptor = ::mkostemp (pattern.data(), O_CLOEXEC);

    if (descriptor < 0)
        fail (destination.getPath(), errno);

    ownsDescriptor = true;
    temporaryPath = pattern;
    setUnfinishedFile (temporaryPath);
}

StreamedOutput::~StreamedOutput()
{
    // Held so that closing, removing and unmarking are one step to a signal. After a finish() that
    // succeeded, both conditions below are false and nothing is removed.
    const TerminationHold hold;

    if (ownsDescriptor && descriptor >= 0)
        ::close (descriptor);

    if (! temporaryPath.empty())
    {
        ::unlink (temporaryPath.c_str());
        setUnfinishedFile ({});
    }
}

bool StreamedOutput::write (const void* data, std::size_t size)
{
    lastError = writeFully (descriptor, data, size);
    return lastError == 0;
}

std::int64_t StreamedOutput::seek (std::int64_t offset, int whence)
{
    const auto position = ::lseek (descriptor, static_cast<off_t> (offset), whence);

    if (position < 0)
        lastError = errno;

    return position;
}

std::int64_t StreamedOutput::getSize() const
{
    struct stat status = {};
    return ::fstat (descriptor, &status) == 0 ? static_cast<std::int64_t> (status.st_size) : -1;
}

std::string StreamedOutput::getError() const
{
    return "cannot write " + (destination.isStandardOutput() ? std::string ("standard output") : destination.getPath())
        + ": " + std::strerror (lastError != 0 ? lastError : EIO);
}

void StreamedOutput::finish()
{
    if (! ownsDescriptor)
        return;

    const TerminationHold hold;

    // fchmod needs the open descriptor, so it comes before close. Should a step from here to the
    // rename throw, temporaryPath is still set and the destructor removes the temporary file.
    if (! temporaryPath.empty() && ::fchmod (descriptor, static_cast<mode_t> (permissions)) != 0)
        fail (destination.getPath(), errno);

    const auto result = ::close (descriptor);
    descriptor = -1;

    if (result != 0)
        fail (destination.getPath(), errno);

    if (temporaryPath.empty())
        return;

    if (::rename (temporaryPath.c_str(), finalPath.c_str()) != 0)
        fail (destination.getPath(), errno);

    temporaryPath.clear();
    setUnfinishedFile ({});
}
