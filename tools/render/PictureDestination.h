#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class StreamedOutput;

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

    std::string path;
};

//==============================================================================
/**
    A destination open for writing piece by piece. Until finish() succeeds, a
    regular file's old contents stay as they were: the pieces go to a hidden
    temporary file, which is removed when the output is dropped unfinished, and
    also when a signal ends the process meanwhile (an interrupt from the
    terminal, a hang-up, a polite kill), which then goes on to end it.
*/
class StreamedOutput
{
public:
    explicit StreamedOutput (const PictureDestination&);
    ~StreamedOutput();

    /** Writes the bytes at the current position; false, with the reason kept
        for getError(), when they cannot all be written. */
    bool write (const void* data, std::size_t size);

    /** Moves the position as lseek does; -1 with the reason kept when it cannot. */
    std::int64_t seek (std::int64_t offset, int whence);

    /** The size written so far, for a file that can seek. */
    std::int64_t getSize() const;

    /** True for the temporary file, which can seek and be read again; false
        for what is written in place and standard output. */
    bool canSeek() const noexcept { return ! temporaryPath.empty(); }

    /** The temporary file being written, empty when there is none. */
    const std::string& getTemporaryPath() const noexcept { return temporaryPath; }

    /** Why the last write or seek failed, as the one line the user is shown. */
    std::string getError() const;

    /** Closes the output, and puts the temporary file in its final place. Throws
        RenderError when it cannot. */
    void finish();

private:
    const PictureDestination& destination;
    unsigned int permissions = 0;
    std::string finalPath, temporaryPath;
    int descriptor = -1;
    bool ownsDescriptor = false;
    int lastError = 0;

    StreamedOutput (const StreamedOutput&) = delete;
    StreamedOutput& operator= (const StreamedOutput&) = delete;
};

/** The folder part of a path ("." when it has none) and the name part. */
std::string folderOf (const std::string& path);
std::string fileNameOf (const std::string& path);
