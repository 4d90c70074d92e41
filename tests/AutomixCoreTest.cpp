/*
 * Feeds steady levels to processors that share one SharedMixTable and checks the gains they settle
 * on, along with the meters, the scaled audio and the detector state. An instance's gain depends
 * on the levels of the others, which reach it only through the table, so most tests build a small
 * mix, let it settle and then disturb one member. Expected values are worked out by hand from the
 * input amplitudes. Where an instance must see another's new level, the other has to process its
 * block first.
 */
#include "ParameterIDs.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mutebrook;
using namespace mutebrook::test;
namespace ID = mutebrook::ParameterIDs;

namespace
{
// The input holds one constant value, so once the detector settles its RMS equals the amplitude,
// which is linear: 0.1 is -20 dB.
struct TrackSpec
{
    float amplitude;
    float weight = 100.0f;
    // In dB, a floor under the gain: -20 holds it at 0.1 or above. At -60 the track may close
    // completely, so the cases expect a target of 0 there rather than 0.001.
    float maxAtten = -60.0f;
};

// One target per track, in the same order. The name becomes part of the test's name, so it has to
// be unique and made of letters and digits.
struct WorkedCase
{
    const char* name;
    std::vector<TrackSpec> tracks;
    std::vector<float> targets;
};

// 30 dB below 0.1, about 0.00316. It must stay above the table, because both are initialised at
// run time in the order they are written.
const float minus30dB = 0.1f * std::pow (10.0f, -1.5f);

// A target starts from the track's share of the summed levels. For 0.1 and 0.01 the shares are
// 10/11 and 1/11; the quiet one, 20 dB down, is cut by a further factor of 3 to 1/33, and at 30 dB
// down it reaches 0. What the cut or a -20 dB floor changes on one track is not handed to the
// other, which stays at 10/11. A track under its noise floor counts as 1.0e-7 instead of its real
// level while another sounds.
const WorkedCase workedCases[] = {
    { "OneInstanceAloneOpensFully", { { 0.1f } }, { 1.0f } },
    { "TwentyDbApartSharesAndBleed", { { 0.1f }, { 0.01f } }, { 10.0f / 11.0f, 1.0f / 33.0f } },
    { "MaxAttenuationFloorsTheQuietOne", { { 0.1f }, { 0.01f, 100.0f, -20.0f } }, { 10.0f / 11.0f, 0.1f } },
    { "ThirtyDbApartClosesTheQuietOne", { { 0.1f }, { minus30dB } }, { 0.1f / (0.1f + minus30dB), 0.0f } },
    { "TwoEqualLevelsHalfEach", { { 0.1f }, { 0.1f } }, { 0.5f, 0.5f } },
    { "ThreeEqualLevelsThirdEach", { { 0.05f }, { 0.05f }, { 0.05f } }, { 1.0f / 3, 1.0f / 3, 1.0f / 3 } },
    { "AllBelowNoiseFloorShareEqually", { { 1.0e-4f }, { 1.0e-4f }, { 1.0e-4f } }, { 1.0f / 3, 1.0f / 3, 1.0f / 3 } },
    { "TinyWeightsBelowFloorGoToUnity", { { 1.0e-4f, 1.0f }, { 1.0e-4f, 1.0f }, { 1.0e-4f, 1.0f } }, { 1.0f, 1.0f, 1.0f } },
    { "WeightZeroTakesNoShare", { { 0.1f, 0.0f }, { 0.05f } }, { 0.0f, 1.0f } },
    { "AllWeightsZeroGoToUnity", { { 0.1f, 0.0f }, { 0.01f, 0.0f } }, { 1.0f, 1.0f } },
    { "TrackBelowItsFloorClosesWhileAnotherSounds", { { 0.1f }, { 1.0e-4f } }, { 0.1f / (0.1f + 1.0e-7f), 0.0f } },
};

class WorkedCases : public testing::TestWithParam<WorkedCase>
{
};

TEST_P (WorkedCases, SmoothedGainSettlesOnTarget)
{
    const auto& c = GetParam();
    // Declared before the mix so that it outlives the processors that refer to it.
    SharedMixTable table;
    Mix mix (table);

    for (const auto& spec : c.tracks)
    {
        auto& p = mix.add (spec.amplitude);
        setParameter (p, ID::weight, spec.weight);
        setParameter (p, ID::maxAtten, spec.maxAtten);
    }

    mix.settle();

    for (size_t i = 0; i < c.targets.size(); ++i)
    {
        // The absolute part of the tolerance matters for targets of 0, where a relative one would
        // demand an exact match; at a target of 1 the two add up to 1.1e-4.
        EXPECT_NEAR (mix.gainOf (i), c.targets[i], 1.0e-5f + 1.0e-4f * c.targets[i]) << "track " << i;

        // The settled gains go into the XML report (--gtest_output=xml) for release notes.
        RecordProperty ("gain" + std::to_string (i), juce::String (mix.gainOf (i), 6).toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P (AutomixCore, WorkedCases, testing::ValuesIn (workedCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST (AutomixCore, RmsExactlyAtNoiseFloorCountsAsSoundJustBelowDoesNot)
{
    // At a sample rate of 1 Hz with the shortest window both smoother coefficients
    // vanish: the detector's RMS is exactly the input's, and the gain jumps straight
    // to its target. A 0 dB floor is exactly 1.0, so an input of 1.0 sits on it.
    auto gainsWithFirstTrackAt = [] (float amplitude)
    {
        SharedMixTable table;
        NXBleedAutomixerProcessor first (table), second (table);
        setParameter (first, ID::threshold, 0.0f);
        setParameter (first, ID::rmsWindow, 10.0f);
        first.prepareToPlay (1.0, 4);
        second.prepareToPlay (1.0, 4);

        juce::MidiBuffer midi;
        // In the first round the first instance runs before the second has processed anything. The
        // second round lets it work from the other's level.
        for (int round = 0; round < 2; ++round)
        {
            auto a = steadyBlock (1, 4, amplitude);
            first.processBlock (a, midi);
            auto b = steadyBlock (1, 4, 0.5f);
            second.processBlock (b, midi);
        }

        EXPECT_EQ (std::sqrt (first.getEngine().getMeanSquare()), amplitude);
        return std::pair { first.getEngine().getSmoothedGain(), second.getEngine().getSmoothedGain() };
    };

    // Both count as sound, so they share 1.0 + 0.5: two thirds and one third.
    const auto atFloor = gainsWithFirstTrackAt (1.0f);
    EXPECT_FLOAT_EQ (atFloor.first, 1.0f / 1.5f);
    EXPECT_FLOAT_EQ (atFloor.second, 0.5f / 1.5f);

    // The largest float below 1.0, so the smallest possible step under the floor already closes
    // the track and leaves the other alone at unity.
    const auto justBelow = gainsWithFirstTrackAt (std::nextafter (1.0f, 0.0f));
    EXPECT_LT (justBelow.first, 1.0e-6f);
    EXPECT_NEAR (justBelow.second, 1.0f, 1.0e-6f);
}

TEST (AutomixCore, BlockWithoutSamplesOnlyRewritesTheMeters)
{
    SharedMixTable table;
    Mix mix (table);
    auto& quiet = mix.add (0.01f);
    mix.add (0.1f);
    mix.settle();

    const float meanSquareBefore = quiet.getEngine().getMeanSquare();
    const float gainBefore = quiet.getEngine().getSmoothedGain();
    // Changed just before the empty block, so the noise floor meter can show -40 only if that
    // block rewrote it.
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

TEST (AutomixCore, PrepareRestartsFromUnityGainAndFallsAtTheSmoothingSpeed)
{
    SharedMixTable table;
    Mix mix (table);
    auto& quiet = mix.add (0.01f);
    mix.add (0.1f);
    mix.settle();
    ASSERT_NEAR (mix.gainOf (0), 1.0f / 33.0f, 1.0e-4f);

    quiet.prepareToPlay (Mix::sampleRate, Mix::blockSize);
    EXPECT_EQ (quiet.getEngine().getSmoothedGain(), 1.0f);
    EXPECT_EQ (quiet.getEngine().getMeanSquare(), 0.0f);

    // One 5 ms time constant later the gain has covered about 63 % of the way down
    // (the detector restarts too, so the exact path is checked only loosely).
    auto buffer = steadyBlock (2, 240, 0.01f);
    juce::MidiBuffer midi;
    quiet.processBlock (buffer, midi);
    // With the target held at 1/33 the gain would stand at 1/33 + 32/33 * 0.368, about 0.39, after
    // these 240 samples; the bounds leave room on both sides for the restarting detector.
    EXPECT_LT (quiet.getEngine().getSmoothedGain(), 0.6f);
    EXPECT_GT (quiet.getEngine().getSmoothedGain(), 0.2f);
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
    // 1/33 is about -30.4 dB.
    EXPECT_NEAR (quiet.meterGainDb.load(), 20.0f * std::log10 (1.0f / 33.0f), 0.005f);

    // A closed track shows the -60 dB floor, not minus infinity.
    mix.setAmplitude (0, 0.1f * std::pow (10.0f, -1.5f));
    mix.run (2.0);
    EXPECT_LE (quiet.getEngine().getSmoothedGain(), 0.001f);
    EXPECT_EQ (quiet.meterGainDb.load(), -60.0f);
}

TEST (AutomixCore, AudioIsScaledByTheSmoothedGain)
{
    SharedMixTable table;
    Mix mix (table);
    auto& quiet = mix.add (0.01f);
    mix.add (0.1f);
    mix.settle();

    auto buffer = steadyBlock (2, 64, 0.01f);
    juce::MidiBuffer midi;
    quiet.processBlock (buffer, midi);

    const float gain = quiet.getEngine().getSmoothedGain();
    // The gain read after the block is the one applied to its last sample, so only sample 63 can
    // be compared exactly; earlier samples may have had a slightly different gain.
    EXPECT_EQ (buffer.getSample (0, 63), 0.01f * gain);
    EXPECT_EQ (buffer.getSample (1, 63), 0.01f * gain);
}

//==============================================================================
// A NaN, an infinity, or a finite sample whose square overflows once poisoned the
// detector for good, and through the table every other instance with it.
class NonFiniteInput : public testing::TestWithParam<float>
{
};

// The faulty instance goes first, so the other computes its gain after the bad block has had its
// chance to reach the table. The value 1.0e30 is finite, but its square exceeds the float range.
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

    // The detector holds its last mean square through the bad block instead of falling towards
    // zero, which is why the other's gain stays put as well.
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

// With no channels there is nothing to average, and dividing by the channel count would give NaN.
// The detector has to hold its value, as it does for an empty block.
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

// The time constant in samples is rate * ms / 1000: 48000 * 0.3 = 14400, and 44100 * 0.005 =
// 220.5, which must not be rounded to whole samples.
TEST (AutomixCore, SmootherCoefficientMatchesTheClosedForm)
{
    EXPECT_FLOAT_EQ (AutomixEngine::smootherCoefficient (48000.0, 300.0f), std::exp (-1.0f / 14400.0f));
    EXPECT_FLOAT_EQ (AutomixEngine::smootherCoefficient (44100.0, 5.0f), std::exp (-1.0f / 220.5f));
}
}
