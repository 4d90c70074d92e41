#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <random>

using namespace mutebrook;
using namespace mutebrook::test;

namespace
{
TEST (SharedMixTable, ClaimsLowestFreeSlotAndCountsOccupiedOnes)
{
    SharedMixTable table;

    for (int i = 0; i < kMaxInstances; ++i)
        EXPECT_EQ (table.claimSlot(), i);

    EXPECT_EQ (table.getActiveCount(), 16);
    EXPECT_EQ (table.claimSlot(), -1);
    EXPECT_EQ (table.getActiveCount(), 16);

    table.releaseSlot (5);
    table.releaseSlot (2);
    EXPECT_EQ (table.getActiveCount(), 14);
    EXPECT_EQ (table.claimSlot(), 2);
    EXPECT_EQ (table.claimSlot(), 5);
    EXPECT_EQ (table.claimSlot(), -1);
}

TEST (SharedMixTable, IgnoresSlotsOutsideTheTable)
{
    SharedMixTable table;
    const int slot = table.claimSlot();
    table.publish (slot, 0.1f, 1.0f);

    for (int bad : { -1, 16, 1000 })
    {
        table.releaseSlot (bad);
        table.publish (bad, 1.0f, 1.0f);
        EXPECT_EQ (table.computeShare (bad, -12.0f), 1.0f);
    }

    EXPECT_EQ (table.getActiveCount(), 1);
    EXPECT_EQ (table.computeShare (slot, -12.0f), 1.0f);
}

TEST (SharedMixTable, ReleasedSlotStopsCountingAtOnce)
{
    SharedMixTable table;
    const int a = table.claimSlot();
    const int b = table.claimSlot();
    table.publish (a, 0.1f, 1.0f);
    table.publish (b, 0.1f, 1.0f);
    EXPECT_FLOAT_EQ (table.computeShare (a, -12.0f), 0.5f);

    table.releaseSlot (b);
    EXPECT_FLOAT_EQ (table.computeShare (a, -12.0f), 1.0f);

    // A fresh claim holds level 0 and weight 1 until it publishes: it adds nothing.
    const int c = table.claimSlot();
    EXPECT_EQ (c, b);
    EXPECT_FLOAT_EQ (table.computeShare (a, -12.0f), 1.0f);
}

TEST (SharedMixTable, BleedRampIsLinearOverTwelveDecibels)
{
    SharedMixTable table;
    const int loud = table.claimSlot();
    const int quiet = table.claimSlot();
    table.publish (loud, 1.0f, 0.0f); // weight 0: the quiet one's share is 1 before bleed rejection
    table.publish (quiet, std::pow (10.0f, -18.0f / 20.0f), 1.0f);

    // 18 dB down with the threshold at -12: half-way down the 12 dB ramp.
    EXPECT_NEAR (table.computeShare (quiet, -12.0f), 0.5f, 1.0e-5f);
    EXPECT_NEAR (table.computeShare (quiet, -18.0f), 1.0f, 1.0e-5f);
    EXPECT_NEAR (table.computeShare (quiet, -6.0f), 0.0f, 1.0e-5f);
}

//==============================================================================
TEST (SharedMixTable, SeventeenthInstancePassesAudioBitExactly)
{
    SharedMixTable table;
    std::vector<std::unique_ptr<NXBleedAutomixerProcessor>> sixteen;

    for (int i = 0; i < kMaxInstances; ++i)
    {
        sixteen.push_back (std::make_unique<NXBleedAutomixerProcessor> (table));
        EXPECT_EQ (sixteen.back()->slotIndex.load(), i);
    }

    NXBleedAutomixerProcessor extra (table);
    EXPECT_EQ (extra.slotIndex.load(), -1);
    EXPECT_EQ (table.getActiveCount(), 16);

    extra.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (ch, i, noise (random));
    buffer.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());

    juce::AudioBuffer<float> original;
    original.makeCopyOf (buffer);
    juce::MidiBuffer midi;
    extra.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (ch), original.getReadPointer (ch), 256 * sizeof (float)), 0);

    EXPECT_EQ (extra.meterInputRms.load(), 0.0f);
    EXPECT_EQ (extra.meterGain.load(), 1.0f);
    EXPECT_EQ (extra.meterGainDb.load(), 0.0f);
    EXPECT_EQ (extra.meterNoiseFloorDb.load(), -60.0f);

    sixteen[3].reset();
    EXPECT_EQ (table.getActiveCount(), 15);
    NXBleedAutomixerProcessor next (table);
    EXPECT_EQ (next.slotIndex.load(), 3);
    EXPECT_EQ (table.getActiveCount(), 16);
}

TEST (SharedMixTable, ProcessWideTableCountsTheDefaultInstances)
{
    const int before = NXBleedAutomixerProcessor::getActiveInstanceCount();
    {
        NXBleedAutomixerProcessor a;
        NXBleedAutomixerProcessor b;
        EXPECT_EQ (NXBleedAutomixerProcessor::getActiveInstanceCount(), before + 2);
        EXPECT_NE (a.slotIndex.load(), b.slotIndex.load());
        EXPECT_EQ (&SharedMixTable::getInstance(), &SharedMixTable::getInstance());
    }
    EXPECT_EQ (NXBleedAutomixerProcessor::getActiveInstanceCount(), before);
}
}
