#pragma once

#include "MeterSnapshot.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

//==============================================================================
/**
    The meter's published values as each tick of the clock saw them, written on
    the audio thread and read by the editor.

    Ticks are 11 ms apart on the steady clock, counted from the clock's zero, so
    every reader agrees on when each one falls. At the start of every block the
    audio thread records the values published so far as every tick that has
    fallen since its last block: what a timer firing at that tick would have
    read. The editor therefore needs to wake for none of them; it takes them
    when it next draws, however long its window was hidden or idle.

    One writer (the audio thread) and any number of readers. A recorded tick
    stays readable until capacity newer ones are recorded (45 s); a reader takes
    at most historyReach of the newest at once, so the writer cannot overtake
    it while it copies them.
*/
class SnapshotLog
{
public:
    static constexpr int periodMs = 11;
    static constexpr int capacity = 4096;

    /** The most ticks a reader takes at once: the editor's history holds no more. */
    static constexpr int historyReach = 2048;

    SnapshotLog();

    /** The tick the steady clock is in now. */
    static std::int64_t currentTick() noexcept;

    //==============================================================================
    /** On the audio thread: records the published values as every tick up to and
        including `tick` that is not recorded yet (at most the capacity's newest). */
    void recordUpTo (std::int64_t tick, const MeterSnapshot& published) noexcept;

    /** The newest tick recorded so far, or -1 before the first. */
    std::int64_t getNewestTick() const noexcept { return newestTick.load (std::memory_order_acquire); }

    /** A recorded tick's values: one of the historyReach ticks up to getNewestTick(). */
    MeterSnapshot read (std::int64_t tick) const noexcept;

private:
    struct Entry
    {
        std::atomic<float> peak { 0.0f }, low { 0.0f }, mid { 0.0f }, high { 0.0f };
    };

    static constexpr std::int64_t slotMask = capacity - 1;

    std::array<Entry, capacity> entries;
    std::atomic<std::int64_t> newestTick { -1 };

    static_assert ((capacity & (capacity - 1)) == 0, "the slot of a tick is its low bits");
    static_assert (capacity >= 2 * historyReach, "a reader copying its reach is never overtaken");

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SnapshotLog)
};
