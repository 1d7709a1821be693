#pragma once

#include "OutputDestination.h"

#include <cstdint>

//==============================================================================
/**
    A destination open for writing piece by piece. Until finish() succeeds, a
    regular file's old contents stay as they were: the pieces go to a hidden
    temporary file, which is removed when the output is dropped unfinished, and
    is marked for EndingSignals to remove should the process be ended meanwhile.
*/
class StreamedOutput
{
public:
    explicit StreamedOutput (const OutputDestination&);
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
    const OutputDestination& destination;
    unsigned int permissions = 0;
    std::string finalPath, temporaryPath;
    int descriptor = -1;
    bool ownsDescriptor = false;
    int lastError = 0;

    StreamedOutput (const StreamedOutput&) = delete;
    StreamedOutput& operator= (const StreamedOutput&) = delete;
};
