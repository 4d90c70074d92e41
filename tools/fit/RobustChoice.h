#pragma once

#include "BestSetting.h"

#include <cstddef>
#include <vector>

namespace mutebrook::fit
{
/** How often each setting would meet what is asked of a choice, were the
    figures from the recording off from the truth as they are on recordings
    whose truth is known: near the best setting (BestSetting, on the same
    figures) as BestSetting asks, and no figure below the settings given.
    The figures decide between settings that differ by tenths of a dB near
    the -4 dB limit; a setting that meets all of that whichever of them is
    truly the best is the safer choice.

    Each figure's error has a part shared by every setting of a recording,
    a part shared by each RMS Window, one by each window and floor, and one
    of each setting alone. Their sizes are half the spread measured on the
    settings study's development panels: neighbouring settings' errors go
    together more closely than these four parts tell, and the full spread
    blurs the choice (on those panels it chose worse with it). The draws
    are the same on every run: the same recording, the same choice. */
struct RobustChoice
{
    struct Error
    {
        double common, perWindow, perFloor, perSetting; // standard deviations, dB
    };
    static constexpr Error talkerError { 0.1, 0.05, 0.05, 0.01 };
    static constexpr Error sbrError { 0.6, 0.3, 0.3, 0.3 };
    static constexpr Error firstWordsError { 0.27, 0.15, 0.18, 0.06 };
    static constexpr int draws = 400;

    struct Setting
    {
        BestSetting::Figures figures;
        bool mayBeBest;            // one floor for all tracks: a setting the best is found among
        float rmsWindowMs, floorDb; // per-track floors: floorDb is their margin, a group of its own
    };

    /** For each setting (the first: the settings given), the share of draws in which it meets all that. */
    static std::vector<double> chanceOfMeeting (const std::vector<Setting>&);
};
}
