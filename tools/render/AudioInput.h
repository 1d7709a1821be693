#pragma once

#include "FFmpegFree.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVIOContext;

//==============================================================================
/**
    The file an audio file is read from, through its own descriptor ("-" is
    standard input), as FFmpeg's input: the name can only ever mean a path,
    never one of FFmpeg's URL protocols.

    The first bytes are read for the format to be told from them. A pipe cannot
    go back to its start, so they are given to the container again before the
    rest; a regular file seeks back instead.
*/
class AudioInput
{
public:
    /** Opens the file; throws RenderError, saying why without naming it, when
        it is not there, not readable or a folder. */
    explicit AudioInput (const std::string& path);
    ~AudioInput();

    /** What FFmpeg reads through. */
    AVIOContext& getContext() const noexcept { return *io; }

    /** True for a regular file; pipes, FIFOs and devices are read straight through. */
    bool canSeek() const noexcept;

    /** Reads until size bytes have been probed; false when the input ended
        first. Throws RenderError when it cannot be read. */
    bool readProbeBytes (std::size_t size);

    const std::vector<std::uint8_t>& getProbedBytes() const noexcept { return probedBytes; }

    /** Has the container read from the start again: a file seeks back to it,
        and what came through a pipe is replayed before the rest. */
    void rewind();

    /** While set, a file claims to have no end, so that a header is read for
        what it claims rather than measured against what is there. Cleared, the
        input starts again from the start. */
    void setClaimsUnlimitedSize (bool);

    /** The descriptor, for reading a header's bytes where they lie. */
    int getDescriptor() const noexcept { return descriptor; }

    /** How many bytes have come from the descriptor so far. */
    std::int64_t getNumBytesRead() const noexcept { return numBytesRead; }

    /** True once a read found the end, or a skip went past it: the input held
        less than a container that wanted more says it should. */
    bool hasEndedEarly() const noexcept { return endOfInputReached || skippedPastTheEnd; }

    /** The error a read of the context met, or 0. */
    int getReadError() const noexcept;

private:
    //==============================================================================
    static int readFromDescriptor (void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seekDescriptor (void* opaque, std::int64_t offset, int whence);

    int descriptor = -1;
    bool ownsDescriptor = false;
    bool claimsUnlimitedSize = false, endOfInputReached = false, skippedPastTheEnd = false;
    std::int64_t numBytesRead = 0;

    std::vector<std::uint8_t> probedBytes;
    std::size_t numProbedBytesReplayed = 0;

    std::unique_ptr<AVIOContext, FFmpegFree> io;

    AudioInput (const AudioInput&) = delete;
    AudioInput& operator= (const AudioInput&) = delete;
};
