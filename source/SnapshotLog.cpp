#include "SnapshotLog.h"

#include <chrono>

SnapshotLog::SnapshotLog() = default;

std::int64_t SnapshotLog::currentTick() noexcept
{
    // The steady clock is read without a lock or a call into the framework, so the
    // audio thread reads it too; both sides must count ticks from the same clock.
    const auto sinceZero = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds> (sinceZero).count() / periodMs;
}

void SnapshotLog::recordUpTo (std::int64_t tick, const MeterSnapshot& published) noexcept
{
    const auto newest = newestTick.load (std::memory_order_relaxed);

    if (tick <= newest)
        return;

    // After a long pause only the newest ticks can still be read.
    for (auto t = juce::jmax (newest + 1, tick - capacity + 1); t <= tick; ++t)
    {
        auto& entry = entries[static_cast<size_t> (t & slotMask)];
        entry.peak.store (published.peak, std::memory_order_relaxed);
        entry.low.store (published.low, std::memory_order_relaxed);
        entry.mid.store (published.mid, std::memory_order_relaxed);
        entry.high.store (published.high, std::memory_order_relaxed);
    }

    newestTick.store (tick, std::memory_order_release);
}

MeterSnapshot SnapshotLog::read (std::int64_t tick) const noexcept
{
    const auto& entry = entries[static_cast<size_t> (tick & slotMask)];
    return { entry.peak.load (std::memory_order_relaxed), entry.low.load (std::memory_order_relaxed),
             entry.mid.load (std::memory_order_relaxed), entry.high.load (std::memory_order_relaxed) };
}
