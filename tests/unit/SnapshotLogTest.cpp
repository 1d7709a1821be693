/*
 * Tests the log that keeps a meter snapshot for each tick of a clock. Two tests drive it directly
 * with chosen tick numbers, and the last goes through processBlock, where the real clock supplies
 * the tick.
 */
#include "SnapshotLog.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    // Compares bytes, so the floats must match bit for bit, with no tolerance.
    bool holds (const SnapshotLog& log, std::int64_t tick, const MeterSnapshot& expected)
    {
        const auto snapshot = log.read (tick);
        return std::memcmp (&snapshot, &expected, sizeof (MeterSnapshot)) == 0;
    }

    constexpr MeterSnapshot first { 0.5f, 0.25f, 0.5f, 0.25f }, second { 0.75f, 0.125f, 0.625f, 0.25f };
}

TEST (SnapshotLogTest, EachTickHoldsWhatWasPublishedBeforeTheBlockThatRecordedIt)
{
    SnapshotLog log;
    EXPECT_EQ (log.getNewestTick(), -1);

    log.recordUpTo (1000, first);
    // The jump from 1000 to 1003 has to fill the ticks between as well, so 1001, 1002 and 1003 all
    // hold second.
    log.recordUpTo (1003, second);

    // A block within the same tick, or a clock read a little behind, records nothing.
    log.recordUpTo (1003, first);
    log.recordUpTo (1002, first);

    EXPECT_EQ (log.getNewestTick(), 1003);
    EXPECT_TRUE (holds (log, 1000, first));

    for (std::int64_t tick = 1001; tick <= 1003; ++tick)
        EXPECT_TRUE (holds (log, tick, second)) << "tick " << tick;
}

TEST (SnapshotLogTest, AfterALongPauseTheNewestTicksAreRecorded)
{
    SnapshotLog log;
    log.recordUpTo (10, first);

    // The pause spans three times the log's capacity, so only the last historyReach ticks are
    // checked, ending with the resumed one.
    const std::int64_t resumed = 10 + 3 * SnapshotLog::capacity;
    log.recordUpTo (resumed, second);

    EXPECT_EQ (log.getNewestTick(), resumed);

    for (auto tick = resumed - SnapshotLog::historyReach + 1; tick <= resumed; ++tick)
        ASSERT_TRUE (holds (log, tick, second)) << "tick " << tick;
}

TEST (SnapshotLogTest, ProcessorRecordsTheClocksTicksAsItsBlocksStart)
{
    TolvaringProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer noMidi;
    block.clear();

    // The clock may move on during the block, so the recorded tick is held between two readings
    // and not to one exact value.
    const auto before = SnapshotLog::currentTick();
    processor.processBlock (block, noMidi);
    const auto after = SnapshotLog::currentTick();

    const auto recorded = processor.snapshotLog.getNewestTick();
    EXPECT_GE (recorded, before);
    EXPECT_LE (recorded, after);

    // The values published before the block: a fresh processor's.
    EXPECT_TRUE (holds (processor.snapshotLog, recorded, { processor.peakLevel.load(), 0.33f, 0.33f, 0.33f }));
}
