/*
 * Turns the snapshots and their timing into one string, as JSON text or as packed bytes. Both
 * forms put the timing fields first, then the four values of each snapshot in the order peak, low,
 * mid, high. The helpers append to the string they are given, so the order of the calls is the
 * layout of the output.
 */
#include "MeterData.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace
{
    template <typename Number>
    void appendShortest (std::string& text, Number value)
    {
        // The shortest form of a double takes at most 24 characters and a 64-bit integer at most
        // 20, so the conversion cannot run out of room here.
        char buffer[32];
        const auto end = std::to_chars (buffer, buffer + sizeof (buffer), value).ptr;
        text.append (buffer, end);
    }

    void appendLittleEndian (std::string& bytes, std::uint64_t value, int numBytes)
    {
        // Shifting gives the low byte first whatever the machine's own byte order: 0x0102 in four
        // bytes becomes 02 01 00 00.
        for (int i = 0; i < numBytes; ++i)
            bytes.push_back (static_cast<char> ((value >> (8 * i)) & 0xff));
    }

    std::uint32_t bitsOf (float value)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }
}

//==============================================================================
std::string MeterData::toJson() const
{
    const auto tickSeconds = tickMicroseconds / 1.0e6;

    std::string text = "{\n  \"format\": \"tolvaring-meter\",\n  \"version\": ";
    appendShortest (text, version);
    text += ",\n  \"sample_rate\": ";
    appendShortest (text, sampleRate);
    text += ",\n  \"tick_seconds\": ";
    appendShortest (text, tickSeconds);
    text += ",\n  \"frames\": ";
    appendShortest (text, numFrames);
    text += ",\n  \"duration\": ";
    appendShortest (text, static_cast<double> (numFrames) / sampleRate);
    text += ",\n  \"values\": [\"peak\", \"low\", \"mid\", \"high\"],\n  \"length\": ";
    appendShortest (text, snapshots.size());
    text += ",\n  \"data\": [";

    // One entry a line: long, but a person can still find a moment in it.
    for (size_t i = 0; i < snapshots.size(); ++i)
    {
        const auto& s = snapshots[i];
        // The comma goes before each entry but the first, as JSON allows none after the last.
        text += i == 0 ? "\n    " : ",\n    ";
        appendShortest (text, s.peak);
        text += ',';
        appendShortest (text, s.low);
        text += ',';
        appendShortest (text, s.mid);
        text += ',';
        appendShortest (text, s.high);
    }

    text += "\n  ]\n}\n";
    return text;
}

std::string MeterData::toBinary() const
{
    // The size is passed because the magic has no terminating zero.
    std::string bytes (binaryMagic, sizeof (binaryMagic));
    bytes.reserve (binaryHeaderSize + snapshots.size() * valuesPerEntry * sizeof (float));

    // With the magic, these widths must add up to binaryHeaderSize: 4 + 4 + 4 + 4 + 8 + 4 + 4 =
    // 32.
    appendLittleEndian (bytes, static_cast<std::uint32_t> (version), 4);
    appendLittleEndian (bytes, static_cast<std::uint32_t> (std::lround (sampleRate)), 4);
    appendLittleEndian (bytes, static_cast<std::uint32_t> (tickMicroseconds), 4);
    appendLittleEndian (bytes, static_cast<std::uint64_t> (numFrames), 8);
    appendLittleEndian (bytes, static_cast<std::uint32_t> (snapshots.size()), 4);
    appendLittleEndian (bytes, static_cast<std::uint32_t> (valuesPerEntry), 4);

    for (const auto& s : snapshots)
        for (const auto value : { s.peak, s.low, s.mid, s.high })
            appendLittleEndian (bytes, bitsOf (value), 4);

    return bytes;
}
