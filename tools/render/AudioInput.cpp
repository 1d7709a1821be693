/*
 * Lets FFmpeg read from a descriptor through an AVIOContext with callbacks of its own. The bytes
 * for telling the format are read straight from the descriptor, past that context. rewind() then
 * seeks a regular file back, or leaves the bytes of a pipe for readFromDescriptor() to hand out
 * first. Probing and rewind() therefore belong before the first read through the context.
 */
#include "AudioInput.h"

#include "Posix.h"
#include "RenderError.h"

extern "C"
{
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace
{
    constexpr int ioBufferSize = 64 * 1024;
}

//==============================================================================
AudioInput::AudioInput (const std::string& path)
{
    if (path == "-")
    {
        descriptor = STDIN_FILENO;
    }
    else
    {
        descriptor = Posix::open (path, O_RDONLY | O_CLOEXEC | O_NOCTTY);

        if (descriptor < 0)
            throw RenderError (std::strerror (errno));

        // Standard input is left open by the destructor, as it was not opened here.
        ownsDescriptor = true;
    }

    struct stat status = {};

    if (::fstat (descriptor, &status) != 0)
        throw RenderError (std::strerror (errno));

    if (S_ISDIR (status.st_mode))
        throw RenderError ("is a folder, not an audio file");

    auto* buffer = static_cast<std::uint8_t*> (av_malloc (ioBufferSize));

    if (buffer == nullptr)
        throw RenderError ("out of memory");

    // Pipes, FIFOs and devices are read straight through; only a regular file can seek.
    const auto isRegular = S_ISREG (status.st_mode);
    // The callbacks get this object's address back as their opaque pointer, so it must not move
    // while the context lives.
    io.reset (avio_alloc_context (buffer, ioBufferSize, 0, this, readFromDescriptor, nullptr,
                                  isRegular ? seekDescriptor : nullptr));

    if (io == nullptr)
    {
        // No context took the buffer over, so it is still ours to free.
        av_free (buffer);
        throw RenderError ("out of memory");
    }

    io->seekable = isRegular ? AVIO_SEEKABLE_NORMAL : 0;
}

AudioInput::~AudioInput()
{
    // The context goes before the descriptor it reads.
    io.reset();

    if (ownsDescriptor)
        ::close (descriptor);
}

bool AudioInput::canSeek() const noexcept
{
    return io->seekable != 0;
}

int AudioInput::getReadError() const noexcept
{
    // FFmpeg keeps the plain end of the input in the same field, which is no failure.
    return io->error < 0 && io->error != AVERROR_EOF ? io->error : 0;
}

//==============================================================================
bool AudioInput::readProbeBytes (std::size_t size)
{
    while (probedBytes.size() < size)
    {
        const auto numBefore = probedBytes.size();
        // Grown to be read into directly, then cut back to what came. With 2048 bytes held, 4096
        // wanted and 1000 read, it ends at 3048 and the loop asks for the other 1048.
        probedBytes.resize (size);
        const auto numRead = Posix::read (descriptor, probedBytes.data() + numBefore, size - numBefore);
        probedBytes.resize (numBefore + static_cast<std::size_t> (std::max<ssize_t> (numRead, 0)));
        numBytesRead += std::max<ssize_t> (numRead, 0);

        if (numRead < 0)
            throw RenderError (std::string ("cannot read: ") + std::strerror (errno));

        if (numRead == 0)
            return false;
    }

    return true;
}

void AudioInput::rewind()
{
    if (! canSeek())
        return;

    if (::lseek (descriptor, 0, SEEK_SET) != 0)
        throw RenderError (std::string ("cannot read: ") + std::strerror (errno));

    // The swap frees the memory, and the empty vector sends readFromDescriptor() to the
    // descriptor.
    std::vector<std::uint8_t>().swap (probedBytes);
}

void AudioInput::setClaimsUnlimitedSize (bool shouldClaim)
{
    claimsUnlimitedSize = shouldClaim;

    if (! shouldClaim)
    {
        // An end met while the size was only claimed must not count against the real reading. A
        // skip past the end stays noted.
        endOfInputReached = false;
        avio_seek (io.get(), 0, SEEK_SET);
    }
}

//==============================================================================
int AudioInput::readFromDescriptor (void* opaque, std::uint8_t* buffer, int size)
{
    auto& self = *static_cast<AudioInput*> (opaque);
    auto& probed = self.probedBytes;

    if (! probed.empty())
    {
        const auto numToCopy = std::min (static_cast<std::size_t> (size), probed.size() - self.numProbedBytesReplayed);
        std::memcpy (buffer, probed.data() + self.numProbedBytesReplayed, numToCopy);
        self.numProbedBytesReplayed += numToCopy;

        if (self.numProbedBytesReplayed == probed.size())
            std::vector<std::uint8_t>().swap (probed);

        // These bytes were counted in numBytesRead when they were probed, so they are not added
        // again.
        return static_cast<int> (numToCopy);
    }

    const auto numRead = Posix::read (self.descriptor, buffer, static_cast<std::size_t> (size));

    if (numRead < 0)
        return AVERROR (errno);

    self.numBytesRead += numRead;

    if (numRead == 0)
    {
        self.endOfInputReached = true;
        return AVERROR_EOF;
    }

    return static_cast<int> (numRead);
}

std::int64_t AudioInput::seekDescriptor (void* opaque, std::int64_t offset, int whence)
{
    auto& self = *static_cast<AudioInput*> (opaque);

    if (whence == AVSEEK_SIZE)
    {
        // Half the largest value leaves room for adding offsets to it without overflow.
        if (self.claimsUnlimitedSize)
            return std::numeric_limits<std::int64_t>::max() / 2;

        struct stat status = {};
        return ::fstat (self.descriptor, &status) == 0 ? static_cast<std::int64_t> (status.st_size) : AVERROR (errno);
    }

    // AVSEEK_FORCE is FFmpeg's own flag, which lseek() does not know.
    const auto position = ::lseek (self.descriptor, static_cast<off_t> (offset), whence & ~AVSEEK_FORCE);

    if (position < 0)
        return AVERROR (errno);

    // Demuxers skip what they need not read, such as the audio data before an
    // index at the end. A skip past the end of the file, even while the header
    // is read alone, shows the file holds less than it says.
    struct stat status = {};

    // lseek() accepts a position past the end without an error, so only this comparison shows it.
    // Landing exactly on the end is no skip past it.
    if (::fstat (self.descriptor, &status) == 0 && position > status.st_size)
        self.skippedPastTheEnd = true;

    return static_cast<std::int64_t> (position);
}
