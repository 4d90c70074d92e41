#include "FirstTimelineTable.h"

#include <cmath>
#include <cstring>

namespace mutebrook::baseline
{
using mutebrook::kMaxInstances;
using mutebrook::kSilenceLevel;
using mutebrook::TimelinePosition;

static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "an entry's words must be written without a lock");
static_assert (std::atomic<std::int64_t>::is_always_lock_free);
static_assert (std::atomic<std::uint32_t>::is_always_lock_free);
static_assert (std::atomic<bool>::is_always_lock_free);

FirstTimelineTable& FirstTimelineTable::getInstance()
{
    // A function-local static is constructed exactly once, even when several
    // threads ask for it first at the same time.
    static FirstTimelineTable table;
    return table;
}

std::uint64_t FirstTimelineTable::pack (float level, float weight) noexcept
{
    std::uint32_t levelBits, weightBits;
    std::memcpy (&levelBits, &level, sizeof (float));
    std::memcpy (&weightBits, &weight, sizeof (float));
    return (std::uint64_t) levelBits | ((std::uint64_t) weightBits << 32);
}

float FirstTimelineTable::levelOf (std::uint64_t word) noexcept
{
    const auto bits = (std::uint32_t) word;
    float level;
    std::memcpy (&level, &bits, sizeof (float));
    return level;
}

float FirstTimelineTable::weightOf (std::uint64_t word) noexcept
{
    const auto bits = (std::uint32_t) (word >> 32);
    float weight;
    std::memcpy (&weight, &bits, sizeof (float));
    return weight;
}

int FirstTimelineTable::claimSlot()
{
    const juce::ScopedLock sl (claimLock);

    for (int index = 0; index < kMaxInstances; ++index)
    {
        const auto i = (size_t) index;
        if (! occupied[i].load (std::memory_order_relaxed))
        {
            // Level 0 adds nothing to the total until the new instance publishes.
            publish (index, 0.0f, 1.0f);
            occupied[i].store (true, std::memory_order_release);
            activeCount.fetch_add (1, std::memory_order_relaxed);
            return index;
        }
    }

    return -1;
}

void FirstTimelineTable::releaseSlot (int index)
{
    if (! isValidSlot (index))
        return;

    const juce::ScopedLock sl (claimLock);

    // A slot that is free already (released twice) must not be counted off again.
    if (! occupied[(size_t) index].load (std::memory_order_relaxed))
        return;

    occupied[(size_t) index].store (false, std::memory_order_release);
    publish (index, 0.0f, 1.0f);
    activeCount.fetch_sub (1, std::memory_order_relaxed);
}

void FirstTimelineTable::writeEntry (Entry& entry, std::uint64_t n, float level, float weight, const TimelinePosition& at, int numSamples) noexcept
{
    entry.sequence.store (2 * n + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    entry.start.store (at.valid ? at.start : 0, std::memory_order_relaxed);
    entry.levelAndWeight.store (pack (level, weight), std::memory_order_relaxed);
    entry.length.store ((std::uint32_t) juce::jmax (0, numSamples), std::memory_order_relaxed);
    entry.epoch.store (at.valid ? at.epoch : noEpoch, std::memory_order_relaxed);
    entry.sequence.store (2 * n + 2, std::memory_order_release);
}

bool FirstTimelineTable::readEntry (const Entry& entry, std::uint64_t n, EntryValue& value) noexcept
{
    const auto before = entry.sequence.load (std::memory_order_acquire);
    if (before != 2 * n + 2)
        return false; // being written, or already another entry

    value.start = entry.start.load (std::memory_order_relaxed);
    value.levelAndWeight = entry.levelAndWeight.load (std::memory_order_relaxed);
    value.length = entry.length.load (std::memory_order_relaxed);
    value.epoch = entry.epoch.load (std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);
    return entry.sequence.load (std::memory_order_relaxed) == before;
}

bool FirstTimelineTable::readEntry (int index, std::uint64_t n, EntryValue& value) const noexcept
{
    return readEntry (slots[(size_t) index].entries[(size_t) (n % historyLength)], n, value);
}

void FirstTimelineTable::publish (int index, float level, float weight, const TimelinePosition& at, int numSamples) noexcept
{
    if (! isValidSlot (index))
        return;

    // One writer per slot: its instance (or claim and release, which the host
    // never runs while that instance processes).
    auto& slot = slots[(size_t) index];
    const auto n = slot.published.load (std::memory_order_relaxed);
    writeEntry (slot.entries[(size_t) (n % historyLength)], n, level, weight, at, numSamples);
    writeEntry (newest[(size_t) index], n, level, weight, at, numSamples);
    slot.published.store (n + 1, std::memory_order_release);
}

std::uint64_t FirstTimelineTable::wordFor (int index, const TimelinePosition& at) const noexcept
{
    // The newest entry, from the copy beside the other slots', else (while
    // the copy is being rewritten) from the ring.
    EntryValue newestEntry {};
    std::uint64_t published = 0;
    const auto copied = newest[(size_t) index].sequence.load (std::memory_order_acquire);
    if (copied >= 2 && (copied & 1) == 0 && readEntry (newest[(size_t) index], copied / 2 - 1, newestEntry))
    {
        published = copied / 2;
    }
    else
    {
        published = slots[(size_t) index].published.load (std::memory_order_acquire);
        if (published == 0 || ! readEntry (index, published - 1, newestEntry))
            return pack (0.0f, 1.0f); // never written, or rewritten a whole ring's length while read
    }

    // In step, or behind the reader, or without a place on the timeline: the newest is the one.
    if (! at.valid || newestEntry.epoch == noEpoch || newestEntry.epoch < at.epoch
        || (newestEntry.epoch == at.epoch && newestEntry.start <= at.start))
        return newestEntry.levelAndWeight;

    // The newest entry of the reader's epoch that starts at or before its
    // position. Within an epoch the blocks follow each other on the timeline
    // without a gap, so it lies about (newest start - position) / length
    // entries back; from there a step or two finds it.
    const auto oldest = published > (std::uint64_t) historyLength ? published - historyLength : 0;
    auto n = published - 1;
    auto entry = newestEntry;

    if (entry.epoch == at.epoch && entry.start > at.start && entry.length > 0)
    {
        const auto back = (std::uint64_t) ((entry.start - at.start + entry.length - 1) / entry.length);
        n = back > n - oldest ? oldest : n - back;
        if (! readEntry (index, n, entry))
            return newestEntry.levelAndWeight;
    }

    for (int steps = 0; steps < 2 * historyLength; ++steps)
    {
        if (entry.epoch == at.epoch && entry.start <= at.start)
        {
            EntryValue next {};
            if (n + 1 < published && readEntry (index, n + 1, next) && next.epoch == at.epoch && next.start <= at.start)
            {
                ++n;
                entry = next;
                continue;
            }
            return entry.levelAndWeight;
        }

        // Entries of an older epoch, or of a stopped transport, lie before
        // the reader's epoch began: none of its entries starts early enough.
        if (entry.epoch == noEpoch || entry.epoch < at.epoch || n == oldest || ! readEntry (index, n - 1, entry))
            return newestEntry.levelAndWeight;
        --n;
    }

    return newestEntry.levelAndWeight;
}

std::uint32_t FirstTimelineTable::enterEpoch (std::uint32_t current, std::int64_t target) noexcept
{
    // The newest (or, just opened, the oldest) recorded jump to this target after the current epoch.
    auto recorded = [this, current, target] (bool newest)
    {
        std::uint32_t found = noEpoch;
        for (const auto& jump : jumps)
        {
            const auto before = jump.sequence.load (std::memory_order_acquire);
            const auto t = jump.target.load (std::memory_order_relaxed);
            const auto e = jump.epoch.load (std::memory_order_relaxed);
            std::atomic_thread_fence (std::memory_order_acquire);
            if ((before & 1) != 0 || jump.sequence.load (std::memory_order_relaxed) != before || t != target || e <= current)
                continue;
            if (found == noEpoch || (newest ? e > found : e < found))
                found = e;
        }
        return found;
    };

    if (const auto joined = recorded (true); joined != noEpoch)
        return joined;

    // The first to make this jump opens an epoch; the opener of an epoch is
    // the one writer of its record.
    const auto opened = newestEpoch.fetch_add (1, std::memory_order_relaxed) + 1;
    auto& jump = jumps[(size_t) (opened % jumpHistoryLength)];
    jump.sequence.fetch_add (1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    jump.target.store (target, std::memory_order_relaxed);
    jump.epoch.store (opened, std::memory_order_relaxed);
    jump.sequence.fetch_add (1, std::memory_order_release);

    // Another instance that made the same jump at the same moment may have
    // opened one too: all take the earlier.
    const auto earliest = recorded (false);
    return earliest != noEpoch && earliest < opened ? earliest : opened;
}


FirstTimelineSnapshot::FirstTimelineSnapshot (float bleedRejectDbToUse) noexcept
    : bleedRejectDb (bleedRejectDbToUse),
      // A thousandth of a dB inside the bounds: far more than the logarithm's
      // rounding, so the result is exactly the one it would give.
      ratioSurelyAboveThreshold ((float) std::pow (10.0, ((double) bleedRejectDb + 0.001) / 20.0)),
      ratioSurelyBelowRamp ((float) std::pow (10.0, ((double) bleedRejectDb - (double) kBleedRampDb - 0.001) / 20.0))
{
}

FirstTimelineSnapshot FirstTimelineTable::snapshotOthers (int own, float bleedRejectDb, const TimelinePosition& at) const noexcept
{
    FirstTimelineSnapshot snapshot (bleedRejectDb);

    for (int index = 0; index < kMaxInstances; ++index)
    {
        if (index == own)
            continue;

        if (! occupied[(size_t) index].load (std::memory_order_acquire))
            continue;

        const auto word = wordFor (index, at);
        const float level = levelOf (word);
        const float term = weightOf (word) * level;

        if (index < own)
            snapshot.totalBefore = snapshot.totalBefore + term;
        else if (term != 0.0f) // adding zero changes no sum, so it is left out
            snapshot.termsAfter[(size_t) snapshot.numTermsAfter++] = term;

        snapshot.loudestOther = juce::jmax (snapshot.loudestOther, level);
    }

    return snapshot;
}

float FirstTimelineTable::computeShare (int index, float bleedRejectDb) const noexcept
{
    if (! isValidSlot (index))
        return 1.0f;

    const auto word = wordFor (index, {});
    return snapshotOthers (index, bleedRejectDb).shareOf (levelOf (word), weightOf (word));
}
}
