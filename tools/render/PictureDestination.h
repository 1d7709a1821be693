#pragma once

#include <cstddef>
#include <string>

//==============================================================================
/**
    Where a picture goes, written there without harming anything:

    - "-" is standard output;
    - an existing file that is not a regular file (a device such as /dev/null,
      a FIFO) is opened and written in place, never replaced or removed;
    - a symbolic link stays a link: what it points to is written, by these rules;
    - a regular file, or a new one, is written beside its final place and then
      renamed over it, so it is replaced whole or not at all, keeping the
      permissions the old file had.
*/
class PictureDestination
{
public:
    /** Checks that the picture can go there, before anything is rendered;
        throws RenderError saying why not. */
    explicit PictureDestination (std::string path);

    /** Writes the picture's bytes; throws RenderError when they cannot all be written. */
    void write (const void* data, std::size_t size) const;

    const std::string& getPath() const noexcept { return path; }
    bool isStandardOutput() const noexcept { return path == "-"; }

    /** True when this destination already exists and is the same file as the
        one at otherPath (links followed). */
    bool isSameFileAs (const std::string& otherPath) const;

private:
    //==============================================================================
    enum class Kind
    {
        newFile,
        regularFile,
        writtenInPlace
    };

    struct Target
    {
        std::string path;
        Kind kind;
        unsigned int permissions;
    };

    Target findTarget() const;
    void replaceWhole (const Target&, const void* data, std::size_t size) const;
    void writeInPlace (const Target&, const void* data, std::size_t size) const;

    std::string path;
};

/** The folder part of a path ("." when it has none) and the name part. */
std::string folderOf (const std::string& path);
std::string fileNameOf (const std::string& path);
