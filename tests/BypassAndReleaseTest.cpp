// What the other tracks share against while the host bypasses an instance
// (its track is heard at full level) or deactivates it (its track is gone).
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace mutebrook;
using namespace mutebrook::test;

namespace
{
class BypassAndRelease : public testing::Test
{
protected:
    void SetUp() override
    {
        mix.add (0.1f);
        mix.add (0.01f);
        mix.settle();
        ASSERT_NEAR (mix.gainOf (1), 1.0f / 33.0f, 1.0e-4f);
    }

    NXBleedAutomixerProcessor& loud() { return mix[0]; }

    SharedMixTable table;
    Mix mix { table };
};

TEST_F (BypassAndRelease, BypassedLoudTrackKeepsDuckingTheOthersWhileItSounds)
{
    mix.setBypassed (0, true);
    mix.run (1.0);
    EXPECT_NEAR (mix.gainOf (1), 1.0f / 33.0f, 1.0e-4f);

    // Its own audio passes untouched, and its meter shows what is heard.
    auto buffer = steadyBlock (2, 512, 0.1f);
    juce::MidiBuffer midi;
    loud().processBlockBypassed (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), 0.1f);
    EXPECT_NEAR (loud().meterInputRms.load(), 0.1f, 1.0e-5f);
    EXPECT_EQ (loud().meterGain.load(), 1.0f);
    EXPECT_EQ (loud().meterGainDb.load(), 0.0f);

    // Falling silent while bypassed, it lets the others open.
    mix.setAmplitude (0, 0.0f);
    mix.run (1.0);
    EXPECT_NEAR (mix.gainOf (1), 1.0f, 1.0e-4f);
}

TEST_F (BypassAndRelease, ProcessingResumesFromUnityAfterBypass)
{
    mix.setAmplitude (0, 0.01f);
    mix.setAmplitude (1, 0.1f);
    mix.setBypassed (0, true);
    mix.run (0.5);

    // The bypassed track was heard at full level, so its gain glides down from
    // there: one block (two 5 ms time constants) later it is on its way, not at
    // its target of 1/33 yet.
    EXPECT_EQ (mix.gainOf (0), 1.0f);
    mix.setBypassed (0, false);
    mix.run (Mix::blockSize / Mix::sampleRate);
    EXPECT_LT (mix.gainOf (0), 0.5f);
    EXPECT_GT (mix.gainOf (0), 0.1f);
    mix.run (1.0);
    EXPECT_NEAR (mix.gainOf (0), 1.0f / 33.0f, 1.0e-4f);
}

TEST_F (BypassAndRelease, ReleasedInstanceStopsCountingAtOnceAndCountsAgainWhenItProcesses)
{
    const int quietSlot = mix[1].slotIndex.load();
    ASSERT_NEAR (table.computeShare (quietSlot, -12.0f), 1.0f / 33.0f, 1.0e-4f);

    loud().releaseResources();
    EXPECT_EQ (table.computeShare (quietSlot, -12.0f), 1.0f);
    EXPECT_EQ (table.getActiveCount(), 2);

    mix.prepare();
    mix.run (1.0);
    EXPECT_NEAR (mix.gainOf (1), 1.0f / 33.0f, 1.0e-4f);
}

TEST_F (BypassAndRelease, InstanceWithoutSlotPassesAudioAndPublishesNothingWhenBypassed)
{
    std::vector<std::unique_ptr<NXBleedAutomixerProcessor>> filler;
    while (table.getActiveCount() < kMaxInstances)
        filler.push_back (std::make_unique<NXBleedAutomixerProcessor> (table));

    NXBleedAutomixerProcessor extra (table);
    ASSERT_EQ (extra.slotIndex.load(), -1);
    auto buffer = steadyBlock (2, 64, 0.5f);
    juce::MidiBuffer midi;
    extra.processBlockBypassed (buffer, midi);
    extra.releaseResources();

    EXPECT_EQ (buffer.getSample (1, 63), 0.5f);
    EXPECT_EQ (extra.meterInputRms.load(), 0.0f);
    EXPECT_EQ (extra.meterGain.load(), 1.0f);
}
}
