// The length a Wave64 file's data chunk claims, read from small files made
// here byte by byte: the chunk headers' order, sizes, padding and byte order.

#include "ClaimedLengths.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    // The last twelve bytes are the same in both GUIDs, so the first four alone tell a data chunk
    // from a fmt chunk.
    constexpr std::uint8_t dataGuid[] { 'd', 'a', 't', 'a', 0xf3, 0xac, 0xd3, 0x11,
                                        0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
    constexpr std::uint8_t formatGuid[] { 'f', 'm', 't', ' ', 0xf3, 0xac, 0xd3, 0x11,
                                          0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
    // Sixteen bytes of GUID and eight of size. A chunk's size counts these too, so the claimed
    // length is the size less 24: 4024 claims 4000.
    constexpr std::uint64_t headerSize = 24;

    /** A chunk header: its GUID, then its size with the header, little-endian,
        and the body's bytes after it, padded to a multiple of 8. */
    Bytes chunk (const std::uint8_t (&guid)[16], std::uint64_t sizeWithHeader, std::size_t numBodyBytes)
    {
        Bytes bytes (std::begin (guid), std::end (guid));

        // The lowest byte goes first: 4024 is 0x0fb8, written as b8 0f and six zeros.
        for (int i = 0; i < 8; ++i)
            bytes.push_back (static_cast<std::uint8_t> (sizeWithHeader >> (8 * i)));

        // A body of 13 bytes takes 16, while 16 and 0 stay as they are. The size written above is
        // not rounded, so a reader has to round it up itself to find the next chunk.
        bytes.resize (bytes.size() + ((numBodyBytes + 7) & ~std::size_t { 7 }), 0);
        return bytes;
    }

    /** The file's own 40-byte header, which the reader passes over, then the chunks. */
    Bytes wave64 (const std::vector<Bytes>& chunks)
    {
        // The filler is not zero and matches no GUID, so a reader that starts at the wrong offset
        // finds no data chunk by chance.
        Bytes bytes (40, 0xee);

        for (const auto& c : chunks)
            bytes.insert (bytes.end(), c.begin(), c.end());

        return bytes;
    }

    std::vector<Bytes> manyFormatChunks (int count)
    {
        return std::vector<Bytes> (static_cast<std::size_t> (count), chunk (formatGuid, headerSize + 16, 16));
    }

    struct Case
    {
        const char* name;
        Bytes file;
        // Empty where the headers give no usable length, which is not the same as a length of 0.
        std::optional<std::int64_t> claimed;
    };
}

TEST (ClaimedLengthsTest, Wave64DataSizeIsReadFromTheChunkHeaders)
{
    const auto withData = [] (std::vector<Bytes> chunks) {
        // The 4000 bytes are claimed but not written: the length must come from the header, not
        // from the file's size.
        chunks.push_back (chunk (dataGuid, headerSize + 4000, 0));
        return chunks;
    };

    // The limits sit between neighbouring cases: after 63 others the data chunk is the 64th and is
    // found, after 64 it is the 65th and is not. 0x0102030405 has five different bytes, so any
    // wrong order shows. 0x8000000000000000 is one more than a signed 64-bit size can hold.
    const Case cases[] {
        { "data first", wave64 ({ chunk (dataGuid, headerSize + 4000, 0) }), 4000 },
        { "data after fmt", wave64 (withData ({ chunk (formatGuid, headerSize + 16, 16) })), 4000 },
        { "data after a chunk padded to 8", wave64 (withData ({ chunk (formatGuid, headerSize + 13, 13) })), 4000 },
        { "size read little-endian", wave64 ({ chunk (dataGuid, headerSize + 0x0102030405, 0) }), 0x0102030405 },
        { "empty data", wave64 ({ chunk (dataGuid, headerSize, 0) }), 0 },
        { "data after 63 others", wave64 (withData (manyFormatChunks (63))), 4000 },
        { "data after 64 others", wave64 (withData (manyFormatChunks (64))), std::nullopt },
        { "no chunk after the header", wave64 ({}), std::nullopt },
        { "a chunk cut off within its header", [] { auto f = wave64 ({ chunk (dataGuid, headerSize + 4000, 0) }); f.resize (f.size() - 1); return f; }(), std::nullopt },
        { "a size smaller than its header", wave64 (withData ({ chunk (formatGuid, headerSize - 1, 0) })), std::nullopt },
        { "a size past what a file can hold", wave64 ({ chunk (dataGuid, 0x8000000000000000, 0) }), std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::TemporaryFile temporary (".w64");
        ASSERT_TRUE (temporary.getFile().replaceWithData (c.file.data(), c.file.size()));

        // The reader is given an open descriptor, not a path, and the test closes it before
        // comparing, so a failed comparison leaves none open.
        const auto descriptor = ::open (temporary.getFile().getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE (descriptor, 0);
        const auto claimed = ClaimedLengths::readWave64DataSize (descriptor);
        ::close (descriptor);

        EXPECT_EQ (claimed, c.claimed);
    }
}
