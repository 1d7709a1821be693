/*
 * Checks how the editor records published meter values in its ring of 2048 history slots and
 * requests repaints. The first four tests take snapshots by hand, through the harness's tick with
 * new values or through takeSnapshot alone, so the number of ticks is exact; the last runs the
 * message loop and leaves it to the timer. The write index names the slot to be filled next.
 */
#include "EditorHarness.h"

#include <gtest/gtest.h>

namespace
{
    // Distinct in every field, so a value landing in the wrong field or slot shows.
    MeterSnapshot distinctSnapshot (int tickNumber)
    {
        // Starting from 1 keeps the first peak above zero: tick 0 gives about 0.0001, 0.1002,
        // 0.2003 and 0.3004.
        const auto base = static_cast<float> (tickNumber + 1);
        return { base * 0.0001f, base * 0.0002f + 0.1f, base * 0.0003f + 0.2f, base * 0.0004f + 0.3f };
    }

    ::testing::AssertionResult slotHolds (const TolvaringEditor& editor, int slotIndex, const MeterSnapshot& expected)
    {
        const auto& slot = editor.getHistory().getSlots()[static_cast<size_t> (slotIndex)];

        // A tick copies the published values, so the slot holds exactly them.
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wfloat-equal")
        if (slot.peak == expected.peak && slot.low == expected.low && slot.mid == expected.mid && slot.high == expected.high)
            return ::testing::AssertionSuccess();
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE

        return ::testing::AssertionFailure() << "slot " << slotIndex << " holds " << slot.peak << ", " << slot.low << ", "
                                             << slot.mid << ", " << slot.high << " instead of " << expected.peak << ", "
                                             << expected.low << ", " << expected.mid << ", " << expected.high;
    }
}

TEST (EditorTimerTest, EachTickCopiesPublishedValuesIntoNextSlot)
{
    EditorHarness harness;

    for (int tick = 0; tick < 5; ++tick)
    {
        harness.tick (distinctSnapshot (tick));

        EXPECT_EQ (harness.editor->getHistory().getWriteIndex(), tick + 1);

        for (int slot = 0; slot <= tick; ++slot)
            EXPECT_TRUE (slotHolds (*harness.editor, slot, distinctSnapshot (slot)));

        // The next slot must still equal a default snapshot, which shows that a tick writes no
        // further than its own slot.
        EXPECT_TRUE (slotHolds (*harness.editor, tick + 1, {}));
    }
}

TEST (EditorTimerTest, TicksWithoutNewValuesRepeatTheLastOnes)
{
    EditorHarness harness;
    harness.tick ({ 0.5f, 0.2f, 0.3f, 0.5f });

    // No new values are published before these calls, so they must read again what the first tick
    // left; reading does not use the values up.
    for (int i = 0; i < 3; ++i)
        harness.editor->takeSnapshot();

    for (int slot = 0; slot < 4; ++slot)
        EXPECT_TRUE (slotHolds (*harness.editor, slot, { 0.5f, 0.2f, 0.3f, 0.5f }));
}

TEST (EditorTimerTest, WriteIndexWrapsAfter2048Ticks)
{
    EditorHarness harness;

    for (int tick = 0; tick < 2048; ++tick)
        harness.tick (distinctSnapshot (tick));

    EXPECT_EQ (harness.editor->getHistory().getWriteIndex(), 0);
    EXPECT_TRUE (slotHolds (*harness.editor, 0, distinctSnapshot (0)));
    EXPECT_TRUE (slotHolds (*harness.editor, 2047, distinctSnapshot (2047)));

    // The oldest snapshot is the next to go.
    harness.tick (distinctSnapshot (2048));
    EXPECT_EQ (harness.editor->getHistory().getWriteIndex(), 1);
    EXPECT_TRUE (slotHolds (*harness.editor, 0, distinctSnapshot (2048)));
    EXPECT_TRUE (slotHolds (*harness.editor, 1, distinctSnapshot (1)));
}

TEST (EditorTimerTest, EveryTickRequestsRepaintOfWholeEditor)
{
    EditorHarness harness;

    for (int tick = 1; tick <= 3; ++tick)
    {
        harness.editor->takeSnapshot();
        EXPECT_EQ (harness.repaints.getNumWholeRepaints(), tick);
    }
}

TEST (EditorTimerTest, TimerTakesSnapshotsWhileMessageLoopRuns)
{
    EditorHarness harness;
    const MeterSnapshot published { 0.75f, 0.125f, 0.25f, 0.625f };
    harness.processor.peakLevel = published.peak;
    harness.processor.lowShare = published.low;
    harness.processor.midShare = published.mid;
    harness.processor.highShare = published.high;

    // The timer fires only from the message loop, which the other tests never run.
    constexpr int loopMilliseconds = 300;
    // The stop has to be scheduled first, because runDispatchLoop blocks until it is told to stop.
    juce::Timer::callAfterDelay (loopMilliseconds, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    juce::MessageManager::getInstance()->runDispatchLoop();

    // The write index serves as a count because it starts at 0 and cannot reach 2048 in so short a
    // loop with millisecond timers. How many ticks fit varies between runs, so at least one is
    // required, and slots and repaints are checked against the actual number.
    const auto numSnapshots = harness.editor->getHistory().getWriteIndex();
    EXPECT_GT (numSnapshots, 0);

    for (int slot = 0; slot < numSnapshots; ++slot)
        EXPECT_TRUE (slotHolds (*harness.editor, slot, published));

    EXPECT_EQ (harness.repaints.getNumWholeRepaints(), numSnapshots);
}
