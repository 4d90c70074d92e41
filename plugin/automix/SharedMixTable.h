#pragma once

#include <juce_core/juce_core.h>

#include "AutomixConstants.h"
#include "MixSnapshot.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

namespace mutebrook
{
/** Where a block lies on the host's timeline, as its instance sees it: the
    position of its first sample, and the epoch of the timeline (see
    SharedMixTable). A block of a stopped transport, or of a host that gives
    no position, is not valid: it lies nowhere, and carries where and in which
    epoch the transport stopped, if it ran. */
struct TimelinePosition
{
    bool valid = false;
    std::int64_t start = 0;
    std::uint32_t epoch = 0;
};

/** How a level goes on falling after a block whose input ended in digital
    silence, where its instance is not called (a host that suspends it on
    silence): by perSample each sample, to kSilenceLevel below floor.
    perSample 0: the block did not end in silence. */
struct LevelFall
{
    float perSample = 0.0f, floor = 0.0f;
};

/** The table through which all instances in one process see each other.

    Each instance owns one slot and publishes there, once per block, what it
    measured: its level and weight, with where the block lies on the host's
    timeline. An instance computes its share of the weighted total from what
    the others published, each as it was at the same moment of the recording,
    so that tracks a host processes ahead of time or behind still meet.

    The protocol, all of it wait-free except claiming and releasing a slot
    (which take a lock, and happen when instances are made and destroyed):

    - Writer. A slot has one writer, its instance. Each block it writes one
      entry (level, weight, start, length, epoch) into a ring of
      historyLength entries and into a copy of its newest entry kept beside
      the other slots'. An entry is written under a sequence number: 2n + 1
      while entry n is being written, 2n + 2 once it is whole; the number is
      stored relaxed then fenced (release) before the fields, and stored with
      release after them. Then the slot's count of entries is stored with
      release.
    - Reader. It reads the sequence number (acquire), the fields (relaxed),
      fences (acquire) and reads the number again: the entry is taken only if
      both readings are 2n + 2 for the entry it wanted. So it never takes the
      halves of two entries, and it passes by an entry being rewritten instead
      of waiting for it.
    - Epoch. One pass of the transport over the timeline: from a start, a
      loop or a move back until the next. Within an epoch a writer's entries
      start ever later, so its ring is ordered by (epoch, start) and a reader
      finds the entry for its own position by searching. A gap in a writer's
      blocks (a host that stops calling a plug-in on silence, a move forward)
      stays in the epoch: the entries on either side still cover their own
      blocks only. A block of a stopped transport is published at the place
      and in the epoch where it stopped, covering nothing; one of a host that
      gives no position has no epoch.
    - Who opens an epoch. Every instance meets the same starts and jumps in
      the same order at its own time. The first to make a jump from epoch E to
      a target opens the next epoch: it takes a number, writes the epoch's
      record (number, target) and then installs it as E's successor with one
      compare-and-swap. Only one installation succeeds; an instance that loses
      the race takes the winner's epoch and withdraws its own record, so
      instances meeting one jump always agree. An instance whose jump is not
      E's successor (it was inserted late, or jumped alone) joins the newest
      recorded epoch with its target after its own, or else opens one that
      nobody else follows.
    - What a reader takes for another slot: the entry of its own epoch that
      covers its own position, among that slot's last historyLength entries
      since its instance claimed it; otherwise (the other is behind, in
      another epoch, or no position) its newest entry. Where the other was
      not called over the reader's position after a block that ended in
      digital silence (suspended on silence), that block's level as it would
      have fallen by then. In step, which is how most hosts run, it is the
      newest entry, read from the copies side by side.

    The process has one table (getInstance); tests and benchmarks may build
    private ones to keep their instances apart from everything else.
*/
class SharedMixTable
{
public:
    /** Entries kept per slot: 256 blocks, over 300 ms at 64 samples and 48 kHz,
        more than hosts run one track ahead of another. */
    static constexpr int historyLength = 256;

    SharedMixTable() = default;

    /** The table of this process, made on first use (thread-safe). */
    static SharedMixTable& getInstance();

    /** Claims the lowest free slot; returns its index, or -1 when all are taken. */
    int claimSlot();

    /** Frees a slot; an index outside 0..15, or a slot that is free, is ignored. */
    void releaseSlot (int slot);

    /** Stores a slot's level (linear RMS, or kSilenceLevel) and weight (1 = 100 %)
        for a block of numSamples at the given place on the timeline. Wait-free. */
    void publish (int slot, float level, float weight, const TimelinePosition& = {}, int numSamples = 0, LevelFall = {}) noexcept;

    /** The slot's share of the weighted total, bleed rejection included, from
        what every slot published last. Wait-free. */
    float computeShare (int slot, float bleedRejectDb) const noexcept;

    /** What the slot's instance sees of all the other slots for a block at the
        given place on the timeline, to compute its shares from for the whole
        block. Wait-free. */
    MixSnapshot snapshotOthers (int slot, float bleedRejectDb, const TimelinePosition& = {}) const noexcept;

    /** The epoch an instance is in after its transport looped or moved back
        to target from the epoch it was in (see the protocol above). */
    std::uint32_t enterEpoch (std::uint32_t current, std::int64_t target) noexcept;

    /** A pass over the timeline: its epoch and where it started. */
    struct Pass
    {
        std::uint32_t epoch;
        std::int64_t start;
    };

    /** The pass an instance is in when it starts playing at position, from
        the epoch it was in: the newest the others started at or before that
        position since, for a host may first call an instance well into a
        pass (it had been silent); else as enterEpoch. */
    Pass startPass (std::uint32_t current, std::int64_t position) noexcept;

    /** The level (and weight) that an instance at the given place on the
        timeline takes for another slot; for tests and tools. Wait-free. */
    std::pair<float, float> levelAt (int slot, const TimelinePosition& = {}) const noexcept;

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
        std::atomic<std::uint32_t> length { 0 }; // samples; endsInSilence set after a block that ended in silence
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
        std::atomic<std::uint64_t> claimedAt { 0 }; // the first entry of the instance that holds the slot
        std::atomic<std::uint64_t> fall { 0 };      // LevelFall of the newest entry that ended in silence, packed
        std::array<Entry, historyLength> entries;
    };

    /** A copy of each slot's newest entry, side by side for all slots: in step,
        which is how most hosts run, a reader needs nothing else, and finds
        the others on a few cache lines. */
    struct alignas (32) Newest : Entry
    {
    };

    /** An epoch's record: its number and the target of the jump that opened it. */
    struct Jump
    {
        std::atomic<std::uint64_t> sequence { 0 };
        std::atomic<std::int64_t> target { 0 };
        std::atomic<std::uint32_t> epoch { 0 };
    };

    static constexpr std::uint32_t noEpoch = 0;
    static constexpr std::uint32_t endsInSilence = 1u << 31, lengthBits = endsInSilence - 1;
    static constexpr int jumpHistoryLength = 16;

    static void writeEntry (Entry&, std::uint64_t n, float level, float weight, const TimelinePosition&, std::uint32_t length) noexcept;
    static bool readEntry (const Entry&, std::uint64_t n, EntryValue&) noexcept;
    bool readEntry (int slot, std::uint64_t n, EntryValue&) const noexcept;
    std::uint64_t wordFor (int slot, const TimelinePosition&) const noexcept;
    std::uint64_t fallenTo (int slot, const EntryValue&, const TimelinePosition&) const noexcept;
    bool readJump (std::uint32_t epoch, std::int64_t& target) const noexcept;
    /** Whether epoch is recorded, and opened by a jump to target. */
    bool jumpedTo (std::uint32_t epoch, std::int64_t target) const noexcept;
    void record (std::uint32_t epoch, std::int64_t target, bool withdrawn = false) noexcept;
    std::uint32_t newestRecorded (std::uint32_t after, std::int64_t target) const noexcept;

    alignas (64) std::array<Newest, kMaxInstances> newest {};
    std::array<Slot, kMaxInstances> slots {};
    alignas (64) std::array<std::atomic<bool>, kMaxInstances> occupied {};
    std::atomic<int> activeCount { 0 };
    alignas (64) std::atomic<std::uint32_t> newestEpoch { 0 };
    std::array<Jump, jumpHistoryLength> jumps {}; // by epoch number
    // By epoch number: (epoch << 32) | the epoch its instances jumped to next.
    std::array<std::atomic<std::uint64_t>, jumpHistoryLength> successors {};
    juce::CriticalSection claimLock; // claimSlot and releaseSlot only

    JUCE_DECLARE_NON_COPYABLE (SharedMixTable)
};
}
