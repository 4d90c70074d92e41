// The choice where the figures may be off: how often each setting would meet
// what is asked of it (near the best, no figure below the settings given)
// were the figures off as far as they are measured to be.
#include "RobustChoice.h"
#include "SettingsSearch.h"

#include <gtest/gtest.h>

using namespace mutebrook::fit;

namespace
{
/** A setting by its talker, SBR+ and first words (dB), its RMS Window and floor. */
RobustChoice::Setting setting (double talker, double sbr, double firstWords, float windowMs, float floorDb = -40.0f)
{
    return { { talker, sbr, firstWords }, true, windowMs, floorDb };
}

const auto given = setting (-8.0, 7.0, -10.0, 300.0f, -60.0f);

struct ChanceCase
{
    const char* name;
    std::vector<RobustChoice::Setting> settings; // the first: the settings given
    size_t of;
    double atLeast, atMost;
};
}

TEST (RobustChoice, HowOftenEachMeetsWhatIsAsked)
{
    const auto clearlyBest = setting (-1.0, 30.0, -2.0, 20.0f);
    const auto justClearAhead = setting (-2.0, 38.0, -3.98, 10.0f);
    const auto surelyClearBehind = setting (-2.0, 37.3, -3.3, 10.0f, -44.0f);

    const ChanceCase cases[] = {
        // Far from every limit, 5 dB ahead: it meets whatever the errors.
        { "TheClearBestAlways", { given, clearlyBest, setting (-1.0, 25.0, -2.0, 30.0f) }, 1, 0.99, 1.0 },
        { "FiveDbBehindItNever", { given, clearlyBest, setting (-1.0, 25.0, -2.0, 30.0f) }, 2, 0.0, 0.01 },
        // Just clear of the -4 dB limit, it is the best only while it stays
        // clear; where it does not, the other is, and its first words are
        // 0.68 dB behind. The other is near it either way.
        { "JustClearOfTheLimitOnlyWhileClear", { given, justClearAhead, surelyClearBehind }, 1, 0.2, 0.8 },
        { "SurelyClearAndNearItMostOften", { given, justClearAhead, surelyClearBehind }, 2, 0.75, 1.0 },
        // The best by far, but 3 dB less bleed cut than the settings given (talker 6 dB up, SBR+ 3 up).
        { "BelowTheSettingsGivenNever", { given, setting (-2.0, 10.0, -2.0, 10.0f) }, 1, 0.0, 0.01 },
    };
    for (const auto& c : cases)
    {
        const double chance = RobustChoice::chanceOfMeeting (c.settings)[c.of];
        EXPECT_GE (chance, c.atLeast) << c.name;
        EXPECT_LE (chance, c.atMost) << c.name;
    }
}

// The same recording must give the same choice: the errors are drawn alike on every run.
TEST (RobustChoice, TheSameFiguresTheSameChances)
{
    const std::vector settings { given, setting (-2.0, 38.0, -3.98, 10.0f), setting (-2.0, 37.3, -3.3, 10.0f, -44.0f),
                                 setting (-1.5, 36.0, -3.9, 20.0f) };
    const auto first = RobustChoice::chanceOfMeeting (settings);
    EXPECT_EQ (RobustChoice::chanceOfMeeting (settings), first);
}
