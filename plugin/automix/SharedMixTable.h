#pragma once

#include <juce_core/juce_core.h>

#include "AutomixConstants.h"

#include <array>
#include <atomic>

namespace mutebrook
{
/** The table through which all instances in one process see each other.

    Each instance owns one slot: it publishes its level and weight there every
    sample and reads back its share of the weighted total. One lock guards every
    field; it is held only for a few accesses and one scan of the 16 slots.

    The process has one table (getInstance); tests and benchmarks may build
    private ones to keep their instances apart from everything else.
*/
class SharedMixTable
{
public:
    SharedMixTable() = default;

    /** The table of this process, made on first use (thread-safe). */
    static SharedMixTable& getInstance();

    /** Claims the lowest free slot; returns its index, or -1 when all are taken. */
    int claimSlot();

    /** Frees a slot; an index outside 0..15 is ignored. */
    void releaseSlot (int slot);

    /** Stores a slot's level (linear RMS, or kSilenceLevel) and weight (1 = 100 %). */
    void publish (int slot, float level, float weight);

    /** The slot's share of the weighted total, bleed rejection included. */
    float computeShare (int slot, float bleedRejectDb) const;

    /** Number of occupied slots, read without the lock. */
    int getActiveCount() const noexcept { return activeCount.load (std::memory_order_relaxed); }

private:
    static bool isValidSlot (int slot) noexcept { return slot >= 0 && slot < kMaxInstances; }

    juce::CriticalSection lock;
    std::array<float, kMaxInstances> levels {};
    std::array<float, kMaxInstances> weights {};
    std::atomic<int> activeCount { 0 };
    std::array<bool, kMaxInstances> occupied {};

    JUCE_DECLARE_NON_COPYABLE (SharedMixTable)
};
}
