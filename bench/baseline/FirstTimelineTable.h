#pragma once

// The table of 1.2.2, the first to keep a history of every block's place on the
// host's timeline. Kept as the benchmark's baseline, so that the reading's cost
// since is measured against it in the same run.

#include <juce_core/juce_core.h>

#include "SharedMixTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace mutebrook::baseline
{
using mutebrook::kMaxInstances;
using mutebrook::kSilenceLevel;
using mutebrook::kBleedRampDb;
using mutebrook::TimelinePosition;


/** What one instance sees of the other slots of the shared table, taken once
    at the start of its block (FirstTimelineTable::snapshotOthers), so that its
    share for every sample of the block needs no shared data.
*/
class FirstTimelineSnapshot
{
public:
    /** The share of the instance when it publishes ownLevel and ownWeight,
        bleed rejection included. */
    float shareOf (float ownLevel, float ownWeight) const noexcept
    {
        const float ownWeighted = ownLevel * ownWeight;

        // The weighted total is summed in slot order, as float addition is not
        // associative and every instance must get the same total from the same
        // levels: the slots before the own one were summed up front, the own
        // level goes in its place, then the ones after it, in order.
        float total = totalBefore + ownWeighted;
        for (int i = 0; i < numTermsAfter; ++i)
            total = total + termsAfter[(size_t) i];

        if (total < kSilenceLevel)
            return 1.0f;

        float share = ownWeighted / total;

        // The loudest track itself is never turned down by bleed rejection (its
        // level difference is 0 dB), which spares the logarithm for it.
        const float loudest = juce::jmax (loudestOther, ownLevel);
        if (loudest > kSilenceLevel && ownLevel > kSilenceLevel && ownLevel < loudest)
        {
            const float ratio = ownLevel / loudest;

            // Far enough above the bleed threshold or below the ramp's end the
            // outcome is certain, and the logarithm is spared there too.
            if (ratio >= ratioSurelyAboveThreshold)
                return share;
            if (ratio <= ratioSurelyBelowRamp)
                return share * 0.0f;

            const float diffDb = juce::Decibels::gainToDecibels (ratio);

            if (diffDb < bleedRejectDb)
                share = share * juce::jlimit (0.0f, 1.0f, (diffDb - (bleedRejectDb - kBleedRampDb)) / kBleedRampDb);
        }

        return share;
    }

private:
    friend class FirstTimelineTable;

    explicit FirstTimelineSnapshot (float bleedRejectDbToUse) noexcept;

    float totalBefore = 0.0f;                       // ordered sum of the slots before the own one
    std::array<float, kMaxInstances> termsAfter {}; // weighted levels of the sounding slots after it
    int numTermsAfter = 0;
    float loudestOther = 0.0f;                      // unweighted

    float bleedRejectDb;
    float ratioSurelyAboveThreshold; // level ratios at which the logarithm cannot change the result
    float ratioSurelyBelowRamp;
};

/** The table through which all instances in one process see each other.

    Each instance owns one slot and publishes there, once per block, what it
    measured: its level and weight, with where the block lies on the host's
    timeline. The slot keeps the last historyLength entries. An instance
    computes its share of the weighted total from what the others published:
    for each of them the newest entry that starts at or before its own block's
    position on the timeline, so that tracks a host processes ahead of time or
    behind still meet at the same moment of the recording; where there is no
    such entry (or no position) the newest entry.

    Nothing on the audio path waits: a slot has one writer (its instance), an
    entry is written under a sequence number that a reader checks before and
    after reading it, so a reader never takes the halves of two entries, and
    one that finds an entry being rewritten passes it by. Only claiming and
    releasing slots, which happen when instances are made and destroyed, take
    a lock.

    The process has one table (getInstance); tests and benchmarks may build
    private ones to keep their instances apart from everything else.
*/
class FirstTimelineTable
{
public:
    /** Entries kept per slot: 256 blocks, over 300 ms at 64 samples and 48 kHz,
        more than hosts run one track ahead of another. */
    static constexpr int historyLength = 256;

    FirstTimelineTable() = default;

    /** The table of this process, made on first use (thread-safe). */
    static FirstTimelineTable& getInstance();

    /** Claims the lowest free slot; returns its index, or -1 when all are taken. */
    int claimSlot();

    /** Frees a slot; an index outside 0..15, or a slot that is free, is ignored. */
    void releaseSlot (int slot);

    /** Stores a slot's level (linear RMS, or kSilenceLevel) and weight (1 = 100 %)
        for a block of numSamples at the given place on the timeline. Wait-free. */
    void publish (int slot, float level, float weight, const TimelinePosition& = {}, int numSamples = 0) noexcept;

    /** The slot's share of the weighted total, bleed rejection included, from
        what every slot published last. Wait-free. */
    float computeShare (int slot, float bleedRejectDb) const noexcept;

    /** What the slot's instance sees of all the other slots for a block at the
        given place on the timeline, to compute its shares from for the whole
        block. Wait-free. */
    FirstTimelineSnapshot snapshotOthers (int slot, float bleedRejectDb, const TimelinePosition& = {}) const noexcept;

    /** The epoch an instance is in after its transport jumped (started,
        looped, was moved) to target from the epoch it was in. Every instance
        meets the same jumps in the same order, at its own time: the first to
        make a jump opens a new epoch, the others join it when they make the
        same jump (to the same target, which the newest such epoch after their
        own has). Entries of other epochs are never taken as the present. */
    std::uint32_t enterEpoch (std::uint32_t current, std::int64_t target) noexcept;

    /** Number of occupied slots, read without the lock. */
    int getActiveCount() const noexcept { return activeCount.load (std::memory_order_relaxed); }

private:
    static bool isValidSlot (int slot) noexcept { return slot >= 0 && slot < kMaxInstances; }

    static std::uint64_t pack (float level, float weight) noexcept;
    static float levelOf (std::uint64_t word) noexcept;
    static float weightOf (std::uint64_t word) noexcept;

    /** One published block. sequence is 2n + 1 while entry n is written and
        2n + 2 once it is whole, so a reader also tells entry n from an entry
        that later took its place. */
    struct Entry
    {
        std::atomic<std::uint64_t> sequence { 0 };
        std::atomic<std::int64_t> start { 0 };
        std::atomic<std::uint64_t> levelAndWeight { 0 };
        std::atomic<std::uint32_t> length { 0 };
        std::atomic<std::uint32_t> epoch { 0 }; // noEpoch: published without a position
    };

    struct EntryValue
    {
        std::int64_t start;
        std::uint64_t levelAndWeight;
        std::uint32_t length, epoch;
    };

    struct alignas (64) Slot
    {
        std::atomic<std::uint64_t> published { 0 }; // entries ever published; the newest is published - 1
        std::array<Entry, historyLength> entries;
    };

    /** A copy of each slot's newest entry, side by side for all slots: in step,
        which is how most hosts run, a reader needs nothing else, and finds
        the others on a few cache lines. */
    struct alignas (32) Newest : Entry
    {
    };

    /** A jump: the epoch it opened and its target. */
    struct Jump
    {
        std::atomic<std::uint64_t> sequence { 0 };
        std::atomic<std::int64_t> target { 0 };
        std::atomic<std::uint32_t> epoch { 0 };
    };

    static constexpr std::uint32_t noEpoch = 0;
    static constexpr int jumpHistoryLength = 16;

    static void writeEntry (Entry&, std::uint64_t n, float level, float weight, const TimelinePosition&, int numSamples) noexcept;
    static bool readEntry (const Entry&, std::uint64_t n, EntryValue&) noexcept;
    bool readEntry (int slot, std::uint64_t n, EntryValue&) const noexcept;
    std::uint64_t wordFor (int slot, const TimelinePosition&) const noexcept;

    alignas (64) std::array<Newest, kMaxInstances> newest {};
    std::array<Slot, kMaxInstances> slots {};
    alignas (64) std::array<std::atomic<bool>, kMaxInstances> occupied {};
    std::atomic<int> activeCount { 0 };
    alignas (64) std::atomic<std::uint32_t> newestEpoch { 0 };
    std::array<Jump, jumpHistoryLength> jumps {};
    juce::CriticalSection claimLock; // claimSlot and releaseSlot only

    JUCE_DECLARE_NON_COPYABLE (FirstTimelineTable)
};
}
