// The gain-sharing engine on its own: worked cases of the sharing law, the
// noise floor's edge, the smoother and the detector.
#include "EngineMix.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace mutebrook;
using namespace mutebrook::test;

namespace
{
// A steady input level with the weight in percent and the deepest attenuation in dB. The defaults
// let a row name only what matters to it.
struct TrackSpec
{
    float amplitude;
    float weight = 100.0f;
    float maxAtten = -60.0f;
};

// The targets are linear gains in the order of the tracks.
struct WorkedCase
{
    const char* name;
    std::vector<TrackSpec> tracks;
    std::vector<float> targets;
};

// 30 dB below 0.1, about 0.00316.
const float minus30dB = 0.1f * std::pow (10.0f, -1.5f);

// A plain share is a level divided by the sum: 0.1 and 0.01 give 10/11 and 1/11. At 20 dB below
// the louder track the quiet one is expected at a third of its share, 1/33, and at 30 dB below at
// zero. A maximum attenuation of -20 dB holds it at 0.1 instead.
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
    SharedMixTable table;
    EngineMix mix (table);

    for (const auto& spec : c.tracks)
    {
        // Settings go in before settle(), which prepares each engine with them.
        auto& track = mix.add (spec.amplitude);
        track.settings.weightPercent = spec.weight;
        track.settings.maxAttenDb = spec.maxAtten;
    }

    mix.settle();

    for (size_t i = 0; i < c.targets.size(); ++i)
    {
        // The absolute part makes a target of zero testable; the relative part allows for rounding
        // at larger gains, 1.1e-4 in all at unity.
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
        EngineMix mix (table);
        auto& first = mix.add (amplitude);
        first.settings.thresholdDb = 0.0f;
        auto& second = mix.add (0.5f);
        // Puts back the default window, which add() had replaced with its short one.
        second.settings.rmsWindowMs = AutomixSettings {}.rmsWindowMs;

        // Prepared by hand, because settle() would use 48 kHz and the coefficients would no longer
        // vanish.
        for (auto* t : { &first, &second })
            t->engine.prepare (1.0, t->settings);

        // In the first round the first track runs before the second has processed anything. The
        // second round lets both work from each other's level.
        for (int round = 0; round < 2; ++round)
        {
            first.process (4);
            second.process (4);
        }

        // Compared exactly: a rounding error of one step would put the level on the other side of
        // the floor and make the cases below meaningless.
        EXPECT_EQ (std::sqrt (first.engine.getMeanSquare()), amplitude);
        return std::pair { first.engine.getSmoothedGain(), second.engine.getSmoothedGain() };
    };

    // On the floor it counts in full: 1 / (1 + 0.5) and 0.5 / (1 + 0.5).
    const auto atFloor = gainsWithFirstTrackAt (1.0f);
    EXPECT_FLOAT_EQ (atFloor.first, 1.0f / 1.5f);
    EXPECT_FLOAT_EQ (atFloor.second, 0.5f / 1.5f);

    // The next float below 1.0 is the smallest possible step under the floor, and it is enough to
    // close the track and leave the other at unity.
    const auto justBelow = gainsWithFirstTrackAt (std::nextafter (1.0f, 0.0f));
    EXPECT_LT (justBelow.first, 1.0e-6f);
    EXPECT_NEAR (justBelow.second, 1.0f, 1.0e-6f);
}

TEST (AutomixCore, BlockWithoutSamplesChangesNeitherDetectorNorGain)
{
    SharedMixTable table;
    EngineMix mix (table);
    auto& quiet = mix.add (0.01f);
    mix.add (0.1f);
    mix.settle();

    const float meanSquareBefore = quiet.engine.getMeanSquare();
    const float gainBefore = quiet.engine.getSmoothedGain();
    // Equality is demanded afterwards, so even a single smoothing step on an empty block would
    // fail.
    quiet.process (0);

    EXPECT_EQ (quiet.engine.getMeanSquare(), meanSquareBefore);
    EXPECT_EQ (quiet.engine.getSmoothedGain(), gainBefore);
}

TEST (AutomixCore, PrepareRestartsFromUnityGainAndFallsAtTheSmoothingSpeed)
{
    SharedMixTable table;
    EngineMix mix (table);
    auto& quiet = mix.add (0.01f);
    mix.add (0.1f);
    mix.settle();
    // Makes sure the gain really is down, or the restart at unity would prove nothing.
    ASSERT_NEAR (mix.gainOf (0), 1.0f / 33.0f, 1.0e-4f);

    quiet.engine.prepare (EngineMix::sampleRate, quiet.settings);
    EXPECT_EQ (quiet.engine.getSmoothedGain(), 1.0f);
    EXPECT_EQ (quiet.engine.getMeanSquare(), 0.0f);

    // One 5 ms time constant later the gain has covered about 63 % of the way down
    // (the detector restarts too, so the exact path is checked only loosely).
    quiet.process (240);
    // A fall straight towards 1/33 would be at about 0.03 + 0.97 * 0.37 = 0.39 by now, and the
    // bounds leave room on both sides.
    EXPECT_LT (quiet.engine.getSmoothedGain(), 0.6f);
    EXPECT_GT (quiet.engine.getSmoothedGain(), 0.2f);
}

TEST (AutomixCore, AudioIsScaledByTheSmoothedGain)
{
    SharedMixTable table;
    EngineMix mix (table);
    auto& quiet = mix.add (0.01f);
    mix.add (0.1f);
    mix.settle();

    const auto buffer = quiet.process (64);

    // This is the gain after the block's last sample, so only frame 63 can be compared with it
    // exactly.
    const float gain = quiet.engine.getSmoothedGain();
    EXPECT_EQ (buffer.getSample (0, 63), 0.01f * gain);
    EXPECT_EQ (buffer.getSample (1, 63), 0.01f * gain);
}

TEST (AutomixCore, EngineWithoutSlotLeavesTheAudioAlone)
{
    SharedMixTable table;
    // Slot -1 stands for an engine that got no place in the table. Both calls must return false,
    // and the gain must stay at unity.
    AutomixEngine engine (table, -1);
    AutomixSettings settings;
    engine.prepare (48000.0, settings);

    auto buffer = steadyBlock (2, 64, 0.3f);
    EXPECT_FALSE (engine.process (buffer.getArrayOfWritePointers(), 2, 64, settings));
    EXPECT_FALSE (engine.processBypassed (buffer.getArrayOfReadPointers(), 2, 64, settings));
    EXPECT_EQ (buffer.getSample (1, 63), 0.3f);
    EXPECT_EQ (engine.getSmoothedGain(), 1.0f);
}

TEST (AutomixCore, SmootherCoefficientMatchesTheClosedForm)
{
    EXPECT_FLOAT_EQ (AutomixEngine::smootherCoefficient (48000.0, 300.0f), std::exp (-1.0f / 14400.0f));
    // The window is 220.5 samples here, so rounding it to whole samples would fail.
    EXPECT_FLOAT_EQ (AutomixEngine::smootherCoefficient (44100.0, 5.0f), std::exp (-1.0f / 220.5f));
}
}
