#pragma once

#include <juce_core/juce_core.h>

#include "AutomixConstants.h"

#include <array>
#include <atomic>

namespace mutebrook::baseline
{
/** The shared table as it was before it became wait-free, kept only so the
    benchmark can measure the new one against it in the same run: one lock
    guards every field and is taken twice per sample.
*/
class LockedMixTable
{
public:
    LockedMixTable() = default;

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

    JUCE_DECLARE_NON_COPYABLE (LockedMixTable)
};
}
