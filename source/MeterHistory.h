#pragma once

#include "MeterSnapshot.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

//==============================================================================
/**
    The meter's history as the editor keeps it: the newest snapshots in a ring of
    fixed size, the slot the next one goes to, and how many were ever added.

    A value, copied whole: a renderer that shows a moment within a block of
    audio copies it, adds the ticks up to that moment, paints, and restores the
    copy to go on with the whole block.

    The count of snapshots added only grows, across a restore too, because the
    graph's picture redraws the slots added since it last drew: the slots a
    restore takes back are drawn again when they are written again.
*/
class MeterHistory
{
public:
    static constexpr int size = 2048;
    using Slots = std::array<MeterSnapshot, size>;

    //==============================================================================
    /** Adds a snapshot as the newest, in place of the oldest. */
    void append (const MeterSnapshot&) noexcept;

    /** Counts snapshots as added without keeping them, as when they would all be
        overwritten before anyone looked: the write index moves on by as many. */
    void skip (std::uint64_t count) noexcept;

    /** Goes back to an earlier copy's snapshots and write index; the count of
        snapshots added goes on from where it is. */
    void restore (const MeterHistory& earlier) noexcept;

    //==============================================================================
    /** The snapshot added `age` snapshots before the newest (0: the newest). */
    const MeterSnapshot& getNewest (int age = 0) const noexcept;

    /** Every slot, in slot order: the newest is the one before the write index. */
    const Slots& getSlots() const noexcept { return slots; }

    /** The slot the next snapshot goes to. */
    int getWriteIndex() const noexcept { return writeIndex; }

    /** How many snapshots were ever added, skipped ones included. */
    std::uint64_t getCount() const noexcept { return count; }

private:
    Slots slots {};
    int writeIndex = 0;
    std::uint64_t count = 0;
};
