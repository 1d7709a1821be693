#pragma once

#include "MeterSnapshot.h"

#include <cstdint>
#include <string>
#include <vector>

//==============================================================================
/**
    The meter's history of a whole audio file, one snapshot per editor tick, as
    a page needs it to draw the window's graph at any moment of the audio: what
    the window's columns are painted from, with what it takes to place them in
    time. Written as JSON, or as a compact binary form of the same fields for
    long files.

    Field names follow BBC audiowaveform's data files where a field means the
    same (version, sample_rate, length, data), so that those who serve its
    peaks find their way; the values per entry are four, not a min/max pair.
*/
struct MeterData
{
    /** Raised whenever a reader of an earlier version could misread the data. */
    static constexpr int version = 1;

    /** Four values per entry, in this order. */
    static constexpr int valuesPerEntry = 4;

    /** The binary form's first four bytes. */
    static constexpr char binaryMagic[4] = { 'T', 'L', 'V', 'M' };
    static constexpr int binaryHeaderSize = 32;

    double sampleRate = 0.0;
    int tickMicroseconds = 0;
    std::int64_t numFrames = 0;
    std::vector<MeterSnapshot> snapshots;

    /** The JSON text: every float written as the shortest text that reads back
        as the same 32-bit float, so that a page draws the very same columns. */
    std::string toJson() const;

    /** The binary form: a 32-byte little-endian header, then four 32-bit floats per entry. */
    std::string toBinary() const;
};
