// The processor around the engine: the values it publishes for the editor, and
// what reaches the engine from odd blocks.
#include "ParameterIDs.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace mutebrook;
using namespace mutebrook::test;
namespace ID = mutebrook::ParameterIDs;

namespace
{
TEST (AutomixCore, BlockWithoutSamplesOnlyRewritesTheMeters)
{
    SharedMixTable table;
    Mix mix (table);
    auto& quiet = mix.add (0.01f);
    mix.add (0.1f);
    mix.settle();

    const float meanSquareBefore = quiet.getEngine().getMeanSquare();
    const float gainBefore = quiet.getEngine().getSmoothedGain();
    setParameter (quiet, ID::threshold, -40.0f);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    quiet.processBlock (empty, midi);

    EXPECT_EQ (quiet.getEngine().getMeanSquare(), meanSquareBefore);
    EXPECT_EQ (quiet.getEngine().getSmoothedGain(), gainBefore);
    EXPECT_EQ (quiet.meterNoiseFloorDb.load(), -40.0f);
    EXPECT_EQ (quiet.meterGain.load(), gainBefore);
    EXPECT_FLOAT_EQ (quiet.meterInputRms.load(), std::sqrt (meanSquareBefore));
}

TEST (AutomixCore, MetersFollowTheEngineAtTheEndOfEachBlock)
{
    SharedMixTable table;
    Mix mix (table);
    auto& quiet = mix.add (0.01f);
    mix.add (0.1f);

    EXPECT_EQ (quiet.meterInputRms.load(), 0.0f);
    EXPECT_EQ (quiet.meterGain.load(), 1.0f);
    EXPECT_EQ (quiet.meterGainDb.load(), 0.0f);
    EXPECT_EQ (quiet.meterNoiseFloorDb.load(), -60.0f);

    mix.settle();
    EXPECT_NEAR (quiet.meterInputRms.load(), 0.01f, 1.0e-6f);
    EXPECT_EQ (quiet.meterGain.load(), quiet.getEngine().getSmoothedGain());
    EXPECT_NEAR (quiet.meterGainDb.load(), 20.0f * std::log10 (1.0f / 33.0f), 0.005f);

    // A closed track shows the -60 dB floor, not minus infinity.
    mix.setAmplitude (0, 0.1f * std::pow (10.0f, -1.5f));
    mix.run (2.0);
    EXPECT_LE (quiet.getEngine().getSmoothedGain(), 0.001f);
    EXPECT_EQ (quiet.meterGainDb.load(), -60.0f);
}

//==============================================================================
// A NaN, an infinity, or a finite sample whose square overflows once poisoned the
// detector for good, and through the table every other instance with it.
class NonFiniteInput : public testing::TestWithParam<float>
{
};

TEST_P (NonFiniteInput, LeavesTheOtherInstancesUntouched)
{
    SharedMixTable table;
    Mix mix (table);
    auto& faulty = mix.add (0.1f);
    auto& other = mix.add (0.01f);
    mix.settle();

    const float otherGain = other.getEngine().getSmoothedGain();
    const float faultyMeanSquare = faulty.getEngine().getMeanSquare();

    juce::MidiBuffer midi;
    auto bad = steadyBlock (2, 512, GetParam());
    faulty.processBlock (bad, midi);
    auto good = steadyBlock (2, 512, 0.01f);
    other.processBlock (good, midi);

    EXPECT_EQ (faulty.getEngine().getMeanSquare(), faultyMeanSquare);
    EXPECT_TRUE (std::isfinite (faulty.getEngine().getSmoothedGain()));
    EXPECT_TRUE (std::isfinite (faulty.meterInputRms.load()));

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < good.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (good.getSample (ch, i)));

    EXPECT_NEAR (other.getEngine().getSmoothedGain(), otherGain, 1.0e-6f);

    // Both recover their settled state once the input is sane again.
    mix.run (1.0);
    EXPECT_NEAR (mix.gainOf (1), 1.0f / 33.0f, 1.0e-4f);
}

INSTANTIATE_TEST_SUITE_P (AutomixCore, NonFiniteInput,
                          testing::Values (std::numeric_limits<float>::quiet_NaN(),
                                           std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity(),
                                           1.0e30f));

TEST (AutomixCore, BlockWithSamplesButNoChannelsKeepsTheDetectorFinite)
{
    SharedMixTable table;
    Mix mix (table);
    auto& p = mix.add (0.1f);
    mix.settle();
    const float meanSquare = p.getEngine().getMeanSquare();

    juce::AudioBuffer<float> noChannels (0, 256);
    juce::MidiBuffer midi;
    p.processBlock (noChannels, midi);

    EXPECT_EQ (p.getEngine().getMeanSquare(), meanSquare);
    EXPECT_TRUE (std::isfinite (p.meterGain.load()));
}

//==============================================================================
// An instance that finds the table full, and the table of the whole process.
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

// The instance that found the table full joins the mix when the host prepares
// it after a slot has come free, and from then on it is automixed.
TEST (SharedMixTable, InstanceWithoutASlotJoinsWhenPreparedOnceOneIsFree)
{
    SharedMixTable table;
    std::vector<std::unique_ptr<NXBleedAutomixerProcessor>> sixteen;
    for (int i = 0; i < kMaxInstances; ++i)
        sixteen.push_back (std::make_unique<NXBleedAutomixerProcessor> (table));

    NXBleedAutomixerProcessor late (table);
    late.prepareToPlay (48000.0, 512);
    EXPECT_EQ (late.slotIndex.load(), -1); // still full

    sixteen.resize (1);
    EXPECT_EQ (late.slotIndex.load(), -1); // not until prepared again
    late.prepareToPlay (48000.0, 512);
    EXPECT_EQ (late.slotIndex.load(), 1);
    EXPECT_EQ (table.getActiveCount(), 2);

    // It now shares the mix with the one left: two equal inputs get half each.
    sixteen[0]->prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 200; ++block)
    {
        for (auto* p : { sixteen[0].get(), &late })
        {
            auto buffer = test::steadyBlock (2, 512, 0.1f);
            p->processBlock (buffer, midi);
        }
    }
    EXPECT_NEAR (late.meterGain.load(), 0.5f, 1.0e-3f);

    // And it gives its slot back when it goes.
    {
        NXBleedAutomixerProcessor moved (table);
        EXPECT_EQ (moved.slotIndex.load(), 2);
    }
}

TEST (SharedMixTable, ProcessWideTableCountsTheDefaultInstances)
{
    const int before = NXBleedAutomixerProcessor::getActiveInstanceCount();
    {
        NXBleedAutomixerProcessor a;
        NXBleedAutomixerProcessor b;
        EXPECT_EQ (NXBleedAutomixerProcessor::getActiveInstanceCount(), before + 2);
        EXPECT_NE (a.slotIndex.load(), b.slotIndex.load());
    }
    EXPECT_EQ (NXBleedAutomixerProcessor::getActiveInstanceCount(), before);
}

/** A play head that gives a position only on the blocks it is told to, as LV2
    hosts that send one only when the transport changes. */
struct PositionOnChange : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return next; }
    juce::Optional<PositionInfo> next;

    void send (bool playing, std::int64_t position)
    {
        PositionInfo info;
        info.setTimeInSamples (position);
        info.setIsPlaying (playing);
        next = info;
    }
};

// Between the positions an LV2 host sends, the transport goes on as it was:
// rolling on block by block in the same pass, or stopped. Other formats give
// a position with every block, and a block without one lies nowhere.
TEST (HostPositions, LV2TransportGoesOnBetweenThePositionsTheHostSends)
{
    for (const auto wrapper : { juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3 })
    {
        // As the format's wrapper does before it makes the processor.
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        SharedMixTable table;
        NXBleedAutomixerProcessor processor (table);
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ (processor.wrapperType, wrapper);
        PositionOnChange head;
        processor.setPlayHead (&head);
        processor.prepareToPlay (48000.0, 512);
        const bool carried = wrapper == juce::AudioProcessor::wrapperType_LV2;

        auto block = [&]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            head.next = {};
            return processor.getEngine().getLastPosition();
        };

        head.send (true, 1000);
        const auto first = block();
        ASSERT_TRUE (first.valid);
        for (int k = 1; k <= 5; ++k)
        {
            const auto at = block();
            EXPECT_EQ (at.valid, carried) << k;
            if (carried)
            {
                EXPECT_EQ (at.start, 1000 + 512 * k);
                EXPECT_EQ (at.epoch, first.epoch); // no jump
            }
        }

        head.send (false, 4072);
        EXPECT_FALSE (block().valid);
        EXPECT_FALSE (block().valid); // still stopped

        head.send (true, 0);
        const auto restarted = block();
        ASSERT_TRUE (restarted.valid);
        EXPECT_NE (restarted.epoch, first.epoch);
        const auto next = block();
        EXPECT_EQ (next.valid, carried);
        if (carried)
            EXPECT_EQ (next.start, 512);
    }
}
}
