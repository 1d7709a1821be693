/*
 * Tests the ring of meter snapshots by storing a number in each one's peak, so that a slot tells
 * which append filled it. The tests set the write index, which wraps at the ring's size, against
 * the count, which goes on rising through restores and skips.
 */
#include "MeterHistory.h"

#include <gtest/gtest.h>

namespace
{
    // A snapshot told apart from every other by its number.
    MeterSnapshot numbered (int number)
    {
        return { static_cast<float> (number), 0.0f, 0.0f, 0.0f };
    }

    int numberOf (const MeterSnapshot& snapshot)
    {
        return static_cast<int> (snapshot.peak);
    }

    void appendNumbered (MeterHistory& history, int first, int count)
    {
        for (int number = first; number < first + count; ++number)
            history.append (numbered (number));
    }
}

TEST (MeterHistoryTest, TheNewestReplaceTheOldestOnceTheRingIsFull)
{
    MeterHistory history;
    // Number n lands in slot (n - 1) modulo the size. The last three therefore overwrite slots 0
    // to 2, and slot 3 still holds 4, now the oldest.
    appendNumbered (history, 1, MeterHistory::size + 3);

    EXPECT_EQ (history.getCount(), static_cast<std::uint64_t> (MeterHistory::size + 3));
    EXPECT_EQ (history.getWriteIndex(), 3);
    EXPECT_EQ (numberOf (history.getNewest()), MeterHistory::size + 3);
    EXPECT_EQ (numberOf (history.getNewest (MeterHistory::size - 1)), 4);
    EXPECT_EQ (numberOf (history.getSlots()[2]), MeterHistory::size + 3);
    EXPECT_EQ (numberOf (history.getSlots()[3]), 4);
}

TEST (MeterHistoryTest, RestoringACopyTakesBackItsSlotsButTheCountGoesOn)
{
    MeterHistory history;
    appendNumbered (history, 1, MeterHistory::size - 2);
    const auto copy = history;

    // Across the ring's end, as a renderer's early ticks may go.
    appendNumbered (history, 5000, 5);
    // The five extra snapshots went into the last two slots and slots 0 to 2, so the restore has
    // to undo writes on both sides of the wrap.
    history.restore (copy);

    EXPECT_EQ (history.getWriteIndex(), copy.getWriteIndex());
    EXPECT_EQ (history.getCount(), copy.getCount() + 5);

    for (int slot = 0; slot < MeterHistory::size; ++slot)
        EXPECT_EQ (numberOf (history.getSlots()[static_cast<size_t> (slot)]), numberOf (copy.getSlots()[static_cast<size_t> (slot)])) << "slot " << slot;

    history.append (numbered (7000));
    EXPECT_EQ (numberOf (history.getNewest()), 7000);
    EXPECT_EQ (numberOf (history.getNewest (1)), MeterHistory::size - 2);
}

TEST (MeterHistoryTest, SkippedSnapshotsAreCountedAndMoveTheWriteIndexOn)
{
    MeterHistory history;
    appendNumbered (history, 1, 10);
    // Three whole turns cancel out, so the index moves from 10 to 15. Slot 9 still holds 10, as
    // skipping writes no snapshot.
    history.skip (3 * MeterHistory::size + 5);

    EXPECT_EQ (history.getCount(), static_cast<std::uint64_t> (10 + 3 * MeterHistory::size + 5));
    EXPECT_EQ (history.getWriteIndex(), 15);

    history.append (numbered (99));
    EXPECT_EQ (numberOf (history.getSlots()[15]), 99);
    EXPECT_EQ (numberOf (history.getSlots()[9]), 10);
}
