// What an instance reads of the others when the host gives positions on its
// timeline: for each other slot the newest entry of its epoch that starts at
// or before its own block, else the newest entry; and how jumps of the
// transport open epochs that every instance joins.
#include "EngineMix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

using namespace mutebrook;
using namespace mutebrook::test;

namespace
{
constexpr int block = 512;
constexpr float bleedRejectDb = -30.0f; // out of the way: shares are levels over the total

/** A table with a reader and a writer slot. The reader is loud (level 1,
    weight 1), so the writer's level shows in the reader's share as 1 / (1 + level),
    to within rounding; the levels published lie a hundredth apart. */
struct TwoSlots
{
    TwoSlots() : reader (table.claimSlot()), writer (table.claimSlot()) {}

    /** The writer's level that the reader sees at a position. */
    float seenAt (const TimelinePosition& at) const
    {
        const float share = table.snapshotOthers (reader, bleedRejectDb, at).shareOf (1.0f, 1.0f);
        return 1.0f / share - 1.0f;
    }

    /** The writer publishes blocks first..last of an epoch, block k at level levelOf (k). */
    void writeBlocks (std::uint32_t epoch, int first, int last)
    {
        for (int k = first; k <= last; ++k)
            table.publish (writer, levelOf (k), 1.0f, { true, (std::int64_t) k * block, epoch }, block);
    }

    static float levelOf (int k) { return 0.01f * (float) (k + 1); }

    SharedMixTable table;
    const int reader, writer;
};

TEST (TimelineReading, EachReaderMeetsTheOthersAtItsOwnPlaceOnTheTimeline)
{
    TwoSlots mix;
    const auto epoch = mix.table.enterEpoch (0, 0);
    mix.writeBlocks (epoch, 0, 40);

    // A reader behind the writer sees the writer's past at its own position,
    // mid-block included; not the writer's future.
    EXPECT_NEAR (mix.seenAt ({ true, 3 * block, epoch }), TwoSlots::levelOf (3), 1.0e-5f);
    EXPECT_NEAR (mix.seenAt ({ true, 3 * block + 100, epoch }), TwoSlots::levelOf (3), 1.0e-5f);
    EXPECT_NEAR (mix.seenAt ({ true, 0, epoch }), TwoSlots::levelOf (0), 1.0e-5f);

    // A reader at or past the writer sees the newest.
    EXPECT_NEAR (mix.seenAt ({ true, 40 * block, epoch }), TwoSlots::levelOf (40), 1.0e-5f);
    EXPECT_NEAR (mix.seenAt ({ true, 90 * block, epoch }), TwoSlots::levelOf (40), 1.0e-5f);

    // Without a position (stopped, or a host that gives none): the newest.
    EXPECT_NEAR (mix.seenAt ({}), TwoSlots::levelOf (40), 1.0e-5f);
}

TEST (TimelineReading, EntriesOlderThanTheHistoryOrFromAnotherEpochAreNotThePresent)
{
    TwoSlots mix;
    const auto first = mix.table.enterEpoch (0, 0);
    mix.writeBlocks (first, 0, SharedMixTable::historyLength + 10);

    // The entry for block 3 has been overwritten: nothing starts early enough, so the newest.
    EXPECT_NEAR (mix.seenAt ({ true, 3 * block, first }), TwoSlots::levelOf (SharedMixTable::historyLength + 10), 1.0e-5f);

    // The reader has looped back to 0 and opened a new epoch the writer has
    // not reached: the writer's entries from the pass before are not taken.
    const auto loop = mix.table.enterEpoch (first, 0);
    EXPECT_GT (loop, first);
    EXPECT_NEAR (mix.seenAt ({ true, 20 * block, loop }), TwoSlots::levelOf (SharedMixTable::historyLength + 10), 1.0e-5f);

    // Once the writer has looped too, it is met on the new pass; a reader
    // still behind on the old pass meets it there.
    mix.writeBlocks (loop, 0, 30);
    EXPECT_NEAR (mix.seenAt ({ true, 20 * block, loop }), TwoSlots::levelOf (20), 1.0e-5f);
    EXPECT_NEAR (mix.seenAt ({ true, (SharedMixTable::historyLength - 100) * block, first }),
                 TwoSlots::levelOf (SharedMixTable::historyLength - 100), 1.0e-5f);

    // A stop between: the entries before it are not walked past.
    mix.table.publish (mix.writer, 0.5f, 1.0f);
    EXPECT_NEAR (mix.seenAt ({ true, 20 * block, loop }), 0.5f, 1.0e-5f);
}

// A writer whose blocks change size, or that skips blocks and comes back in
// an epoch of its own (a host that stops calling a plug-in on silence), is
// read right: the entry of the reader's epoch that covers the reader's
// position, else the newest. The expected level comes from the list of what
// was published, apart from the table's code.
TEST (TimelineReading, BlocksOfChangingSizeAndAWritersOwnGapAreReadRight)
{
    struct Published
    {
        std::int64_t start;
        int length;
        float level;
        std::uint32_t epoch;
    };

    auto expected = [] (const std::vector<Published>& all, const TimelinePosition& at)
    {
        const auto& newest = all.back();
        if (newest.epoch < at.epoch || (newest.epoch == at.epoch && newest.start <= at.start))
            return newest.level;
        const auto kept = all.size() > (size_t) SharedMixTable::historyLength ? all.size() - SharedMixTable::historyLength : 0;
        for (auto i = kept; i < all.size(); ++i)
            if (all[i].epoch == at.epoch && all[i].start <= at.start && at.start < all[i].start + all[i].length)
                return all[i].level;
        return newest.level;
    };

    struct Scenario
    {
        const char* name;
        std::function<void (TwoSlots&, std::vector<Published>&)> write;
        std::vector<std::int64_t> readAt; // in the reader's epoch, the first one opened
    };

    auto publish = [] (TwoSlots& mix, std::vector<Published>& all, const Published& p)
    {
        mix.table.publish (mix.writer, p.level, 1.0f, { true, p.start, p.epoch }, p.length);
        all.push_back (p);
    };

    const Scenario scenarios[] = {
        { "LongBlocksThenShortOnes",
          [&] (TwoSlots& mix, std::vector<Published>& all)
          {
              std::int64_t at = 0;
              for (int k = 0; k < 4; ++k, at += 1024)
                  publish (mix, all, { at, 1024, 0.01f * (float) (k + 1), 1 });
              for (int k = 0; k < 20; ++k, at += 64)
                  publish (mix, all, { at, 64, 0.1f + 0.01f * (float) k, 1 });
          },
          { 0, 1500, 2100, 3071, 4096, 4100, 4096 + 64 * 19 } },
        { "SizesFromOneTo4096",
          [&] (TwoSlots& mix, std::vector<Published>& all)
          {
              juce::Random random (31);
              std::int64_t at = 0;
              for (int k = 0; k < 200; ++k)
              {
                  const int length = k % 7 == 0 ? 1 : 1 + random.nextInt (4096);
                  publish (mix, all, { at, length, 0.001f * (float) (k + 1), 1 });
                  at += length;
              }
          },
          { 0, 1, 5000, 77777, 123456, 200000, 300000 } },
        { "TheWriterSkipsBlocksAndComesBackInAnEpochOfItsOwn",
          [&] (TwoSlots& mix, std::vector<Published>& all)
          {
              for (int k = 0; k < 10; ++k)
                  publish (mix, all, { (std::int64_t) k * block, block, 0.0001f, 1 });
              const auto own = mix.table.enterEpoch (1, 50 * block);
              publish (mix, all, { 50 * block, block, 0.5f, own });
          },
          { 5 * block, 10 * block, 30 * block, 50 * block, 50 * block + 100 } },
    };

    for (const auto& scenario : scenarios)
    {
        TwoSlots mix;
        ASSERT_EQ (mix.table.enterEpoch (0, 0), 1u);
        std::vector<Published> all;
        scenario.write (mix, all);
        for (auto position : scenario.readAt)
        {
            const TimelinePosition at { true, position, 1 };
            EXPECT_NEAR (mix.seenAt (at), expected (all, at), 1.0e-5f) << scenario.name << " at " << position;
        }
    }
}

// A slot released and claimed by a new instance that starts behind where the
// last holder had got to: a reader behind both must not take the last
// holder's entries for the new one's.
TEST (TimelineReading, AReclaimedSlotShowsNothingOfItsLastHolder)
{
    TwoSlots mix;
    const auto epoch = mix.table.enterEpoch (0, 0);
    mix.writeBlocks (epoch, 0, 40);

    mix.table.releaseSlot (mix.writer);
    ASSERT_EQ (mix.table.claimSlot(), mix.writer);
    for (int k = 10; k <= 12; ++k)
        mix.table.publish (mix.writer, 0.5f + 0.01f * (float) k, 1.0f, { true, (std::int64_t) k * block, epoch }, block);

    EXPECT_NEAR (mix.seenAt ({ true, 5 * block, epoch }), 0.62f, 1.0e-5f);  // nothing of the new one yet: its newest
    EXPECT_NEAR (mix.seenAt ({ true, 11 * block, epoch }), 0.61f, 1.0e-5f);
    EXPECT_NEAR (mix.seenAt ({ true, 30 * block, epoch }), 0.62f, 1.0e-5f);
}

// Instances meet the same jumps at their own times. The first to make one
// opens an epoch and the others join it; a loop that comes round to the same
// target again opens a new one each pass.
TEST (TimelineReading, EveryInstanceJoinsTheEpochOfTheSameJump)
{
    SharedMixTable table;

    const auto startA = table.enterEpoch (0, 0);
    const auto startB = table.enterEpoch (0, 0);
    EXPECT_EQ (startB, startA);

    const auto seekA = table.enterEpoch (startA, 480000);
    const auto loopA = table.enterEpoch (seekA, 96000); // A runs ahead and loops before B has moved
    EXPECT_EQ (table.enterEpoch (startB, 480000), seekA);
    EXPECT_EQ (table.enterEpoch (seekA, 96000), loopA);

    const auto secondPass = table.enterEpoch (loopA, 96000);
    EXPECT_GT (secondPass, loopA);
    EXPECT_EQ (table.enterEpoch (loopA, 96000), secondPass);

    // An instance inserted during playback starts an epoch of its own; at the
    // next jump every instance meets again.
    const auto late = table.enterEpoch (0, 200000);
    EXPECT_NE (late, secondPass);
    const auto stop = table.enterEpoch (late, 0);
    EXPECT_EQ (table.enterEpoch (secondPass, 0), stop);
}

// With positions given and every track in step (one audio thread), the output
// is bit for bit what it is without positions.
TEST (TimelineReading, InStepOutputIsTheSameWithOrWithoutPositions)
{
    const float levels[] = { 0.2f, 0.05f, 0.01f, 0.003f };
    std::vector<std::vector<float>> outputs[2];

    for (int withPositions = 0; withPositions < 2; ++withPositions)
    {
        SharedMixTable table;
        EngineMix mix (table);
        for (float level : levels)
            mix.add (level);
        mix.prepare();

        for (int b = 0; b < 300; ++b)
        {
            // A jump half way: the transport is moved back.
            const std::int64_t position = b < 150 ? (std::int64_t) b * block : (std::int64_t) (b - 150) * block;
            for (size_t t = 0; t < std::size (levels); ++t)
            {
                auto buffer = steadyBlock (2, block, levels[t] * (1.0f + 0.5f * std::sin ((float) (b * (int) t))));
                mix[t].engine.process (buffer.getArrayOfWritePointers(), 2, block, mix[t].settings,
                                       withPositions ? HostPosition { true, position } : HostPosition {});
                outputs[withPositions].emplace_back (buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            }
        }
    }

    ASSERT_EQ (outputs[0].size(), outputs[1].size());
    for (size_t i = 0; i < outputs[0].size(); ++i)
        ASSERT_EQ (outputs[0][i], outputs[1][i]) << "block " << i / 4 << ", track " << i % 4;
}

// A writer publishes on one thread while a reader reads on another, at
// positions behind it. Every level read must be one the writer published for
// a block that starts at or before the reader's position: an entry torn
// between two blocks would pair one block's place with another's level.
TEST (Concurrency, TimelineReadsNeverMixTwoEntries)
{
    TwoSlots mix;
    const auto epoch = mix.table.enterEpoch (0, 0);
    constexpr int minBlocks = 100000, minReads = 20000;
    std::atomic<int> written { -1 }, reads { 0 };
    std::atomic<bool> done { false };

    // The writer goes on until the reader has read enough, so the two overlap.
    std::thread writer ([&]
    {
        for (int k = 0; k < minBlocks || reads.load (std::memory_order_relaxed) < minReads; ++k)
        {
            mix.table.publish (mix.writer, TwoSlots::levelOf (k % 1000), 1.0f, { true, (std::int64_t) k * block, epoch }, block);
            written.store (k, std::memory_order_release);
        }
        done = true;
    });

    int bad = 0;
    while (! done)
    {
        const int newest = written.load (std::memory_order_acquire);
        if (newest < 10)
            continue;
        const int at = newest - 1 - (reads % 8); // up to eight blocks behind
        const float seen = mix.seenAt ({ true, (std::int64_t) at * block, epoch });

        // Block at's level, unless the writer has meanwhile gone round the
        // whole ring and overwritten it (then the newest one's).
        const int k = (int) std::lround (seen / 0.01f) - 1;
        const bool published = std::abs (seen - TwoSlots::levelOf (k)) < 1.0e-5f;
        const bool overwritten = written.load (std::memory_order_acquire) - at >= SharedMixTable::historyLength - 1;
        if (! published || (k != at % 1000 && ! overwritten))
            ++bad;
        reads.fetch_add (1, std::memory_order_relaxed);
    }
    writer.join();

    EXPECT_EQ (bad, 0) << "of " << reads.load() << " reads";
}

// Two instances on two threads make the same jump at the same moment, round
// after round: they must always settle in the same epoch, whichever of them
// opens it and however the threads interleave.
TEST (Concurrency, TwoInstancesMeetingOneJumpAgreeOnItsEpoch)
{
    SharedMixTable table;
    constexpr int rounds = 20000;
    std::atomic<int> arrived { 0 };
    std::uint32_t current = 0;
    std::uint32_t settled[2] = {};

    auto instance = [&] (int which, int round)
    {
        // Both leave the barrier together, so their jumps overlap.
        arrived.fetch_add (1);
        while (arrived.load() < 2 * (round + 1))
            std::this_thread::yield();
        settled[which] = table.enterEpoch (current, (std::int64_t) round * 64);
    };

    for (int round = 0; round < rounds; ++round)
    {
        std::thread other (instance, 1, round);
        instance (0, round);
        other.join();
        ASSERT_EQ (settled[0], settled[1]) << "round " << round;
        ASSERT_GT (settled[0], current);
        current = settled[0];
    }
}
}
