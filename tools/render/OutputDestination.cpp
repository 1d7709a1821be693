/*
 * Checks where output may go, then puts the bytes there. The constructor tests the path early, so
 * that a bad one fails before the work of rendering; write() resolves it again and either writes
 * into the existing device or FIFO, or fills a temporary file and renames it over the target.
 * Failures leave as RenderError, and the local OwnedFile cleans up on the way out.
 */
#include "OutputDestination.h"

#include "EndingSignals.h"
#include "Posix.h"
#include "RenderError.h"
#include "StreamedOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{
    [[noreturn]] void fail (const std::string& path, int error)
    {
        throw RenderError ("cannot write " + path + ": " + std::strerror (error));
    }

    void writeAll (int descriptor, const void* data, std::size_t size, const std::string& path)
    {
        if (const auto error = Posix::writeAll (descriptor, data, size); error != 0)
            fail (path, error);
    }

}

//==============================================================================
OutputDestination::OutputDestination (std::string p)
    : path (std::move (p))
{
    if (path.empty())
        throw RenderError ("the output file's name is empty");

    // Handled before findTarget(), which would take "-" for the name of a file.
    if (isStandardOutput())
    {
        if (::isatty (STDOUT_FILENO))
            throw RenderError ("will not write a picture to the terminal: redirect standard output, or name a file with -o");

        return;
    }

    const auto target = findTarget();

    // A new or regular file needs a temporary file and a rename in its folder, hence both write
    // and search permission there. Writing in place adds nothing to the folder, so it is not
    // checked.
    if (target.kind != Kind::writtenInPlace)
    {
        const auto folder = Posix::folderOf (target.path);
        struct stat status = {};

        if (::stat (folder.c_str(), &status) != 0)
            throw RenderError ("cannot write " + path + ": no folder " + folder);

        if (! S_ISDIR (status.st_mode))
            throw RenderError ("cannot write " + path + ": " + folder + " is not a folder");

        if (::access (folder.c_str(), W_OK | X_OK) != 0)
            throw RenderError ("cannot write in " + folder + ": " + std::strerror (errno));
    }

    // A rename needs no write permission on the file it replaces, so without this test a read-only
    // file would be overwritten. A new file is left out because access() would fail on a name that
    // does not exist.
    if (target.kind != Kind::newFile && ::access (target.path.c_str(), W_OK) != 0)
        failWith (errno);
}

OutputDestination::Target OutputDestination::findTarget() const
{
    const auto end = Posix::followLinks (path);

    if (end.missing)
        return { end.path, Kind::newFile, static_cast<unsigned int> (Posix::permissionsForNewFiles()) };

    if (end.error != 0)
        failWith (end.error);

    if (S_ISDIR (end.status.st_mode))
        throw RenderError ("cannot write " + path + ": it is a folder");

    if (S_ISSOCK (end.status.st_mode))
        throw RenderError ("cannot write " + path + ": it is a socket");

    // The mask drops the file type and keeps the permission bits: 0100644 becomes 0644.
    if (S_ISREG (end.status.st_mode))
        return { end.path, Kind::regularFile, static_cast<unsigned int> (end.status.st_mode & 07777) };

    // The permissions are unused for this kind, since writeInPlace() does not change them.
    return { end.path, Kind::writtenInPlace, 0 };
}

bool OutputDestination::isSameFileAs (const std::string& otherPath) const
{
    return ! isStandardOutput() && Posix::isSameFile (path, otherPath);
}

void OutputDestination::failWith (int error) const
{
    // Names the path as the user gave it, even when the error concerns what a link points to.
    fail (path, error);
}

//==============================================================================
void OutputDestination::write (const void* data, std::size_t size) const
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

void OutputDestination::writeInPlace (const Target& target, const void* data, std::size_t size) const
{
    Posix::OwnedFile file;
    // Without O_CREAT, a device or FIFO that has vanished since the check is an error rather than
    // a new file. O_NOCTTY keeps a terminal device from becoming the process's controlling
    // terminal.
    file.descriptor = Posix::open (target.path, O_WRONLY | O_NOCTTY | O_CLOEXEC);

    if (file.descriptor < 0)
        failWith (errno);

    writeAll (file.descriptor, data, size, path);

    // Closed explicitly because some write errors are reported only then.
    if (const auto error = file.close(); error != 0)
        failWith (error);
}

void OutputDestination::replaceWhole (const Target& target, const void* data, std::size_t size) const
{
    auto pattern = Posix::temporaryPatternFor (target.path);

    // Destroyed in reverse: the temporary file is gone before the signals come.
    const EndingSignals::Hold hold;
    Posix::OwnedFile file;
    // mkostemp() fills in the pattern itself, so afterwards it holds the real name.
    file.descriptor = ::mkostemp (pattern.data(), O_CLOEXEC);

    if (file.descriptor < 0)
        failWith (errno);

    // Set only once the file exists; from here until the rename, a throw removes it.
    file.temporaryPath = pattern;
    writeAll (file.descriptor, data, size, path);

    // mkostemp() creates the file for its owner alone. The mode is set before the rename, so the
    // final name never shows the narrower one.
    if (::fchmod (file.descriptor, static_cast<mode_t> (target.permissions)) != 0)
        failWith (errno);

    if (const auto error = file.close(); error != 0)
        failWith (error);

    if (::rename (file.temporaryPath.c_str(), target.path.c_str()) != 0)
        failWith (errno);

    // The temporary name is gone after the rename, so the destructor must have nothing left to
    // remove.
    file.temporaryPath.clear();
}

std::unique_ptr<StreamedOutput> OutputDestination::openStreamed() const
{
    return std::make_unique<StreamedOutput> (*this);
}
