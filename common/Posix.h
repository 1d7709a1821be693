#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

//==============================================================================
/**
    The small POSIX routines that the render tool and the application share:
    each goes on after an interruption by a signal (EINTR) and reports a
    failure by errno's value, for the caller to word.
*/
namespace Posix
{
    /** Waits for a child process to end, as ::waitpid does. */
    pid_t waitFor (pid_t process, int* status);

    /** Opens as ::open does; -1 with errno set when it cannot. */
    int open (const std::string& path, int flags);

    /** Reads as ::read does. */
    ssize_t read (int descriptor, void* buffer, std::size_t size);

    /** Writes every byte; 0, or the error that stopped it. */
    int writeAll (int descriptor, const void* data, std::size_t size);

    /** True when both paths exist and are the same file, links followed. */
    bool isSameFile (const std::string& first, const std::string& second);

    /** The folder a path names a file in: "." for a bare name. */
    std::string folderOf (const std::string& path);

    /** The permissions a new file gets from the process's umask. */
    mode_t permissionsForNewFiles();

    /** The pattern for mkostemp of a hidden file beside the given one. Its
        visible part is the file's name, shortened where the folder's limit on
        names leaves no room for the dot and the six random letters, and cut
        between UTF-8 characters rather than within one. */
    std::string temporaryPatternFor (const std::string& path);

    /** Owns a descriptor, and the temporary file it was made for until that
        is renamed into place: both go when it does. */
    struct OwnedFile
    {
        int descriptor = -1;
        std::string temporaryPath;

        OwnedFile() = default;
        ~OwnedFile();

        /** Closes the descriptor; 0, or the error close gave. */
        int close();

        OwnedFile (const OwnedFile&) = delete;
        OwnedFile& operator= (const OwnedFile&) = delete;
    };

    /** Where a path leads through its symbolic links. */
    struct LinkEnd
    {
        /** The first path along the links that is not one, or where the links
            could not be followed on from. */
        std::string path;

        /** What lstat says of it. */
        struct stat status = {};

        /** Nothing is there: a new file would go at path. */
        bool missing = false;

        /** 0, or why the links could not be followed to their end. */
        int error = 0;
    };

    /** Follows a path's symbolic links, as many as the kernel would before it
        gives up with ELOOP. */
    LinkEnd followLinks (const std::string& path);
}
