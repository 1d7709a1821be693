#pragma once

#include <cstddef>
#include <memory>
#include <string>

class StreamedOutput;

//==============================================================================
/**
    Where a render's picture or video goes, written there without harming
    anything:

    - "-" is standard output;
    - an existing file that is not a regular file (a device such as /dev/null,
      a FIFO) is opened and written in place, never replaced or removed;
    - a symbolic link stays a link: what it points to is written, by these rules;
    - a regular file, or a new one, is written beside its final place and then
      renamed over it, so it is replaced whole or not at all, keeping the
      permissions the old file had.
*/
class OutputDestination
{
public:
    /** Checks that the output can go there, before anything is rendered;
        throws RenderError saying why not. */
    explicit OutputDestination (std::string path);

    /** Writes a picture's bytes whole; throws RenderError when they cannot all be written. */
    void write (const void* data, std::size_t size) const;

    /** Opens the destination to be written piece by piece, as a video is, by
        the same rules: a regular file is written to a temporary file beside
        it, which replaces it only once finished. Throws RenderError saying why
        it cannot be opened. */
    std::unique_ptr<StreamedOutput> openStreamed() const;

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

    friend class StreamedOutput;

    Target findTarget() const;
    void replaceWhole (const Target&, const void* data, std::size_t size) const;
    void writeInPlace (const Target&, const void* data, std::size_t size) const;
    [[noreturn]] void failWith (int error) const;

    std::string path;
};
