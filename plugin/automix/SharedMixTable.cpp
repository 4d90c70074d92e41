#include "SharedMixTable.h"

#include <cmath>
#include <cstring>

namespace mutebrook
{
static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "an entry's words must be written without a lock");
static_assert (std::atomic<std::int64_t>::is_always_lock_free);
static_assert (std::atomic<std::uint32_t>::is_always_lock_free);
static_assert (std::atomic<bool>::is_always_lock_free);

SharedMixTable& SharedMixTable::getInstance()
{
    // A function-local static is constructed exactly once, even when several
    // threads ask for it first at the same time.
    static SharedMixTable table;
    return table;
}

std::uint64_t SharedMixTable::pack (float level, float weight) noexcept
{
    std::uint32_t levelBits, weightBits;
    std::memcpy (&levelBits, &level, sizeof (float));
    std::memcpy (&weightBits, &weight, sizeof (float));
    return (std::uint64_t) levelBits | ((std::uint64_t) weightBits << 32);
}

float SharedMixTable::levelOf (std::uint64_t word) noexcept
{
    const auto bits = (std::uint32_t) word;
    float level;
    std::memcpy (&level, &bits, sizeof (float));
    return level;
}

float SharedMixTable::weightOf (std::uint64_t word) noexcept
{
    const auto bits = (std::uint32_t) (word >> 32);
    float weight;
    std::memcpy (&weight, &bits, sizeof (float));
    return weight;
}

int SharedMixTable::claimSlot()
{
    const juce::ScopedLock sl (claimLock);

    for (int index = 0; index < kMaxInstances; ++index)
    {
        const auto i = (size_t) index;
        if (! occupied[i].load (std::memory_order_relaxed))
        {
            // Level 0 adds nothing to the total until the new instance publishes.
            // What the slot's last holder published is never read for the new one.
            auto& slot = slots[i];
            slot.claimedAt.store (slot.published.load (std::memory_order_relaxed), std::memory_order_relaxed);
            publish (index, 0.0f, 1.0f);
            occupied[i].store (true, std::memory_order_release);
            activeCount.fetch_add (1, std::memory_order_relaxed);
            return index;
        }
    }

    return -1;
}

void SharedMixTable::releaseSlot (int index)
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

void SharedMixTable::writeEntry (Entry& entry, std::uint64_t n, float level, float weight, const TimelinePosition& at, std::uint32_t length) noexcept
{
    entry.sequence.store (2 * n + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    entry.start.store (at.start, std::memory_order_relaxed);
    entry.levelAndWeight.store (pack (level, weight), std::memory_order_relaxed);
    entry.length.store (at.valid ? length : (length & endsInSilence), std::memory_order_relaxed);
    entry.epoch.store (at.epoch, std::memory_order_relaxed);
    entry.sequence.store (2 * n + 2, std::memory_order_release);
}

bool SharedMixTable::readEntry (const Entry& entry, std::uint64_t n, EntryValue& value) noexcept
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

bool SharedMixTable::readEntry (int index, std::uint64_t n, EntryValue& value) const noexcept
{
    return readEntry (slots[(size_t) index].entries[(size_t) (n % historyLength)], n, value);
}

void SharedMixTable::publish (int index, float level, float weight, const TimelinePosition& at, int numSamples, LevelFall fall) noexcept
{
    if (! isValidSlot (index))
        return;

    // One writer per slot: its instance (or claim and release, which the host
    // never runs while that instance processes).
    auto& slot = slots[(size_t) index];
    auto length = (std::uint32_t) juce::jlimit (0, (int) lengthBits, numSamples);
    if (fall.perSample > 0.0f)
    {
        // Stored before the entry, whose release makes it seen with it.
        slot.fall.store (pack (fall.perSample, fall.floor), std::memory_order_relaxed);
        length |= endsInSilence;
    }
    const auto n = slot.published.load (std::memory_order_relaxed);
    writeEntry (slot.entries[(size_t) (n % historyLength)], n, level, weight, at, length);
    writeEntry (newest[(size_t) index], n, level, weight, at, length);
    slot.published.store (n + 1, std::memory_order_release);
}

std::uint64_t SharedMixTable::wordFor (int index, const TimelinePosition& at) const noexcept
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
    if (! at.valid || newestEntry.epoch == noEpoch || newestEntry.epoch < at.epoch)
        return newestEntry.levelAndWeight;
    if (newestEntry.epoch == at.epoch && newestEntry.start <= at.start)
        return fallenTo (index, newestEntry, at);

    // The entry of the reader's epoch that covers its position. Entries are
    // published in order: those of earlier epochs (or of a stopped
    // transport), then the reader's epoch block after block; so "earlier, or
    // of this epoch and starting at or before the position" holds for the
    // entries up to the one looked for and not after. It is found from a
    // guess (blocks of the newest's length back from the newest), then in
    // growing steps and halving. An entry that does not cover the position
    // (the writer skipped blocks there, or a gap opened an epoch of its own)
    // is not the present: then the newest is taken, as where nothing is found.
    const auto oldest = juce::jmax (published > (std::uint64_t) historyLength ? published - historyLength : 0,
                                    slots[(size_t) index].claimedAt.load (std::memory_order_relaxed));
    if (oldest >= published)
        return newestEntry.levelAndWeight;
    auto atOrBefore = [&] (std::uint64_t n, EntryValue& value, bool& failed)
    {
        if (! readEntry (index, n, value))
        {
            failed = true;
            return false;
        }
        return value.epoch != at.epoch ? value.epoch < at.epoch : value.start <= at.start;
    };

    bool failed = false;
    EntryValue entry {};
    std::uint64_t before = oldest, after = published - 1; // atOrBefore (after) is false: the newest starts later
    auto guess = after;
    if (const auto length = newestEntry.length & lengthBits; newestEntry.epoch == at.epoch && length > 0)
    {
        const auto back = (std::uint64_t) ((newestEntry.start - at.start + length - 1) / length);
        guess = back > after - oldest ? oldest : after - back;
    }
    else
    {
        guess = oldest;
    }

    // The bracket: before holds, after does not.
    bool found = false;
    if (atOrBefore (guess, entry, failed))
    {
        before = guess;
        found = true;
        for (std::uint64_t stride = 1; before + stride < after; stride *= 2)
        {
            EntryValue next {};
            if (! atOrBefore (before + stride, next, failed))
            {
                after = before + stride;
                break;
            }
            before += stride;
        }
    }
    else if (! failed && guess > oldest)
    {
        after = guess;
        for (std::uint64_t stride = 1;; stride *= 2)
        {
            const auto n = after - oldest > stride ? after - stride : oldest;
            EntryValue earlier {};
            if (atOrBefore (n, earlier, failed))
            {
                before = n;
                found = true;
                break;
            }
            if (failed || n == oldest)
                break;
            after = n;
        }
    }
    if (failed || ! found)
        return newestEntry.levelAndWeight;

    while (after - before > 1)
    {
        const auto middle = before + (after - before) / 2;
        EntryValue value {};
        if (atOrBefore (middle, value, failed))
            before = middle;
        else if (failed)
            return newestEntry.levelAndWeight;
        else
            after = middle;
    }

    if (! readEntry (index, before, entry) || entry.epoch != at.epoch || entry.start > at.start)
        return newestEntry.levelAndWeight;
    if (at.start - entry.start < (std::int64_t) (entry.length & lengthBits))
        return entry.levelAndWeight;
    return (entry.length & endsInSilence) != 0 ? fallenTo (index, entry, at) : newestEntry.levelAndWeight;
}

std::uint64_t SharedMixTable::fallenTo (int index, const EntryValue& entry, const TimelinePosition& at) const noexcept
{
    const auto end = entry.start + (std::int64_t) (entry.length & lengthBits);
    if ((entry.length & endsInSilence) == 0 || at.start <= end)
        return entry.levelAndWeight;

    // The writer was not called from the end of this block to the reader's
    // position, over digital silence: its detector fell all the while.
    const auto fall = slots[(size_t) index].fall.load (std::memory_order_relaxed);
    const float level = levelOf (entry.levelAndWeight) * std::pow (levelOf (fall), (float) (at.start - end));
    return pack (level < weightOf (fall) ? kSilenceLevel : level, weightOf (entry.levelAndWeight));
}

bool SharedMixTable::readJump (std::uint32_t epoch, std::int64_t& target) const noexcept
{
    const auto& jump = jumps[(size_t) (epoch % jumpHistoryLength)];
    const auto before = jump.sequence.load (std::memory_order_acquire);
    target = jump.target.load (std::memory_order_relaxed);
    const auto recorded = jump.epoch.load (std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);
    return (before & 1) == 0 && jump.sequence.load (std::memory_order_relaxed) == before && recorded == epoch;
}

bool SharedMixTable::jumpedTo (std::uint32_t epoch, std::int64_t target) const noexcept
{
    std::int64_t recordedTarget = 0;
    return epoch != noEpoch && readJump (epoch, recordedTarget) && recordedTarget == target;
}

std::uint32_t SharedMixTable::newestRecorded (std::uint32_t after, std::int64_t target) const noexcept
{
    std::uint32_t found = noEpoch;
    for (const auto& jump : jumps)
    {
        const auto epoch = jump.epoch.load (std::memory_order_relaxed);
        if (epoch > after && epoch > found && jumpedTo (epoch, target))
            found = epoch;
    }
    return found;
}

std::uint32_t SharedMixTable::enterEpoch (std::uint32_t current, std::int64_t target) noexcept
{
    std::uint32_t opened = noEpoch;
    auto open = [&]
    {
        if (opened == noEpoch)
        {
            opened = newestEpoch.fetch_add (1, std::memory_order_relaxed) + 1;
            record (opened, target);
        }
        return opened;
    };
    auto take = [&] (std::uint32_t epoch)
    {
        if (opened != noEpoch && opened != epoch)
            record (opened, target, true); // withdrawn: nobody is to join it
        return epoch;
    };

    // The epoch current's instances jumped to, installed by the first of them.
    auto& successor = successors[(size_t) (current % jumpHistoryLength)];
    auto seen = successor.load (std::memory_order_acquire);
    for (;;)
    {
        const auto holder = (std::uint32_t) (seen >> 32), next = (std::uint32_t) seen;
        if (holder == current && next != noEpoch)
        {
            if (jumpedTo (next, target))
                return take (next);
            break; // the others jumped elsewhere: this jump is this instance's own
        }
        if (holder > current)
            break; // the ring came round since: too old to follow anyone

        // Free: install an epoch with this target (recorded already by an
        // instance that made the jump from another epoch, or a new one). One
        // compare-and-swap succeeds; whoever loses it follows the winner.
        const auto recorded = newestRecorded (current, target);
        const auto candidate = recorded != noEpoch ? recorded : open();
        if (successor.compare_exchange_strong (seen, ((std::uint64_t) current << 32) | candidate, std::memory_order_acq_rel,
                                               std::memory_order_acquire))
            return take (candidate);
    }

    // A jump nobody in this epoch made: join the newest recorded with its target, else open one nobody follows.
    const auto recorded = newestRecorded (current, target);
    return recorded != noEpoch ? take (recorded) : open();
}

SharedMixTable::Pass SharedMixTable::startPass (std::uint32_t current, std::int64_t position) noexcept
{
    // Along the successors from the current epoch, as far as they are kept.
    Pass found { noEpoch, position };
    for (auto epoch = current, steps = 0u; steps < (unsigned) jumpHistoryLength; ++steps)
    {
        const auto word = successors[(size_t) (epoch % jumpHistoryLength)].load (std::memory_order_acquire);
        const auto next = (std::uint32_t) word;
        std::int64_t start = 0;
        if ((std::uint32_t) (word >> 32) != epoch || next == noEpoch || ! readJump (next, start))
            break;
        if (start <= position)
            found = { next, start };
        epoch = next;
    }

    if (found.epoch != noEpoch)
        return found;
    return { enterEpoch (current, position), position };
}

void SharedMixTable::record (std::uint32_t epoch, std::int64_t target, bool withdrawn) noexcept
{
    // The opener of an epoch is the one writer of its record.
    auto& jump = jumps[(size_t) (epoch % jumpHistoryLength)];
    jump.sequence.fetch_add (1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    jump.target.store (target, std::memory_order_relaxed);
    jump.epoch.store (withdrawn ? noEpoch : epoch, std::memory_order_relaxed);
    jump.sequence.fetch_add (1, std::memory_order_release);
}

MixSnapshot::MixSnapshot (float bleedRejectDbToUse) noexcept
    : bleedRejectDb (bleedRejectDbToUse),
      // A thousandth of a dB inside the bounds: far more than the logarithm's
      // rounding, so the result is exactly the one it would give.
      ratioSurelyAboveThreshold ((float) std::pow (10.0, ((double) bleedRejectDb + 0.001) / 20.0)),
      ratioSurelyBelowRamp ((float) std::pow (10.0, ((double) bleedRejectDb - (double) kBleedRampDb - 0.001) / 20.0))
{
}

MixSnapshot SharedMixTable::snapshotOthers (int own, float bleedRejectDb, const TimelinePosition& at) const noexcept
{
    MixSnapshot snapshot (bleedRejectDb);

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

std::pair<float, float> SharedMixTable::levelAt (int index, const TimelinePosition& at) const noexcept
{
    if (! isValidSlot (index))
        return { 0.0f, 1.0f };
    const auto word = wordFor (index, at);
    return { levelOf (word), weightOf (word) };
}

float SharedMixTable::computeShare (int index, float bleedRejectDb) const noexcept
{
    if (! isValidSlot (index))
        return 1.0f;

    const auto word = wordFor (index, {});
    return snapshotOthers (index, bleedRejectDb).shareOf (levelOf (word), weightOf (word));
}
}
