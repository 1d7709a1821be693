/*
 * Each method leaves writeIndex between 0 and size - 1, so slots are reused in a circle while
 * count runs on unwrapped.
 */
#include "MeterHistory.h"

void MeterHistory::append (const MeterSnapshot& snapshot) noexcept
{
    slots[static_cast<size_t> (writeIndex)] = snapshot;
    writeIndex = (writeIndex + 1) % size;
    ++count;
}

void MeterHistory::skip (std::uint64_t numSkipped) noexcept
{
    // Summed in 64 bits, so numSkipped may exceed an int.
    writeIndex = static_cast<int> ((static_cast<std::uint64_t> (writeIndex) + numSkipped) % size);
    count += numSkipped;
}

void MeterHistory::restore (const MeterHistory& earlier) noexcept
{
    slots = earlier.slots;
    writeIndex = earlier.writeIndex;
}

const MeterSnapshot& MeterHistory::getNewest (int age) const noexcept
{
    jassert (age >= 0 && age < size);
    // Adding 2 * size keeps the dividend positive: writeIndex 0 and age 2047 give 2048, so slot 0.
    return slots[static_cast<size_t> ((writeIndex - 1 - age + 2 * size) % size)];
}
