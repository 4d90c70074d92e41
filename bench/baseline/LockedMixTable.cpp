#include "LockedMixTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace mutebrook::baseline
{
int LockedMixTable::claimSlot()
{
    const juce::ScopedLock sl (lock);

    for (int slot = 0; slot < kMaxInstances; ++slot)
    {
        if (! occupied[(size_t) slot])
        {
            occupied[(size_t) slot] = true;
            levels[(size_t) slot] = 0.0f;
            weights[(size_t) slot] = 1.0f;
            activeCount.store (activeCount.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return slot;
        }
    }

    return -1;
}

void LockedMixTable::releaseSlot (int slot)
{
    if (! isValidSlot (slot))
        return;

    const juce::ScopedLock sl (lock);
    occupied[(size_t) slot] = false;
    levels[(size_t) slot] = 0.0f;
    weights[(size_t) slot] = 1.0f;
    activeCount.store (activeCount.load (std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

void LockedMixTable::publish (int slot, float level, float weight)
{
    if (! isValidSlot (slot))
        return;

    const juce::ScopedLock sl (lock);
    levels[(size_t) slot] = level;
    weights[(size_t) slot] = weight;
}

float LockedMixTable::computeShare (int slot, float bleedRejectDb) const
{
    if (! isValidSlot (slot))
        return 1.0f;

    float own, ownWeighted, total = 0.0f, loudest = 0.0f;
    {
        const juce::ScopedLock sl (lock);

        own = levels[(size_t) slot];
        ownWeighted = own * weights[(size_t) slot];

        // One pass for both. The sum runs in slot order: float addition is not
        // associative, and every instance must see the same total for the same
        // table. A free slot adds exactly +0 and never raises the maximum, so
        // it is masked rather than branched around.
        for (size_t i = 0; i < (size_t) kMaxInstances; ++i)
        {
            const bool counts = occupied[i];
            total = total + (counts ? weights[i] * levels[i] : 0.0f);
            loudest = juce::jmax (loudest, counts ? levels[i] : 0.0f);
        }
    }

    // The rest needs no shared data, so the lock is already free again.
    if (total < kSilenceLevel)
        return 1.0f;

    float share = ownWeighted / total;

    // The loudest track itself is never turned down by bleed rejection (its level
    // difference is 0 dB), which spares the logarithm for it.
    if (loudest > kSilenceLevel && own > kSilenceLevel && own < loudest)
    {
        const float diffDb = juce::Decibels::gainToDecibels (own / loudest);

        if (diffDb < bleedRejectDb)
            share = share * juce::jlimit (0.0f, 1.0f, (diffDb - (bleedRejectDb - kBleedRampDb)) / kBleedRampDb);
    }

    return share;
}
}
