/*
 * Writes a stream of bytes to standard output, to a device or FIFO in place, or to a temporary
 * file that finish() renames over the final path. The constructor picks one of these from the
 * destination's target, write() and seek() then work on the one descriptor, and the destructor
 * removes the temporary file if finish() did not put it in place. The file is marked with
 * EndingSignals from its making until then, and those signals are held back while the mark
 * changes.
 */
#include "StreamedOutput.h"

#include "EndingSignals.h"
#include "Posix.h"
#include "RenderError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

//==============================================================================
StreamedOutput::StreamedOutput (const OutputDestination& d)
    : destination (d)
{
    if (destination.isStandardOutput())
    {
        // Not owned: finish() returns at once and the destructor leaves it open.
        descriptor = STDOUT_FILENO;
        return;
    }

    const auto target = destination.findTarget();
    finalPath = target.path;
    permissions = target.permissions;

    if (target.kind == OutputDestination::Kind::writtenInPlace)
    {
        descriptor = Posix::open (target.path, O_WRONLY | O_NOCTTY | O_CLOEXEC);

        if (descriptor < 0)
            destination.failWith (errno);

        ownsDescriptor = true;
        return;
    }

    auto pattern = Posix::temporaryPatternFor (target.path);

    if (pattern.size() > EndingSignals::longestMarkablePath)
        destination.failWith (ENAMETOOLONG);

    // Made and marked for removal with the ending signals held back, so that
    // none can come between the two.
    const EndingSignals::Hold hold;
    descriptor = ::mkostemp (pattern.data(), O_CLOEXEC);

    if (descriptor < 0)
        destination.failWith (errno);

    ownsDescriptor = true;
    temporaryPath = pattern;
    EndingSignals::markUnfinishedFile (temporaryPath);
}

StreamedOutput::~StreamedOutput()
{
    const EndingSignals::Hold hold;

    if (ownsDescriptor && descriptor >= 0)
        ::close (descriptor);

    if (! temporaryPath.empty())
    {
        ::unlink (temporaryPath.c_str());
        EndingSignals::markUnfinishedFile ({});
    }
}

bool StreamedOutput::write (const void* data, std::size_t size)
{
    // A success stores 0 and so clears an earlier reason; a failed seek() replaces it, a good one
    // leaves it alone.
    lastError = Posix::writeAll (descriptor, data, size);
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

    const EndingSignals::Hold hold;

    // mkostemp gives the owner alone access, so the target's permissions are set here, while the
    // descriptor is open.
    if (! temporaryPath.empty() && ::fchmod (descriptor, static_cast<mode_t> (permissions)) != 0)
        destination.failWith (errno);

    // close can report a late write error; checked before the rename, it leaves the old file as it
    // was.
    const auto result = ::close (descriptor);
    descriptor = -1;

    if (result != 0)
        destination.failWith (errno);

    if (temporaryPath.empty())
        return;

    if (::rename (temporaryPath.c_str(), finalPath.c_str()) != 0)
        destination.failWith (errno);

    temporaryPath.clear();
    EndingSignals::markUnfinishedFile ({});
}
