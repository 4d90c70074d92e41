/*
 * Works out from the window histories how far each track was turned down while its own microphone
 * led and while another did.
 */
#include "RenderResult.h"

#include <cmath>

namespace mutebrook::render
{
std::vector<TrackShares> RenderResult::shares() const
{
    // Every history must have at least as many windows as the first track's gain.
    const size_t windows = tracks.empty() ? 0 : tracks[0].gain.size();
    std::vector<TrackShares> all;

    for (size_t i = 0; i < tracks.size(); ++i)
    {
        double sum[2] = { 0, 0 };
        int count[2] = { 0, 0 };

        for (size_t w = 0; w < windows; ++w)
        {
            // On a tie the earlier track leads.
            size_t loudest = 0;
            for (size_t j = 1; j < tracks.size(); ++j)
                if (tracks[j].inputDb[w] > tracks[loudest].inputDb[w])
                    loudest = j;

            if (tracks[loudest].inputDb[w] < talkingDb)
                continue;

            const int other = loudest == i ? 0 : 1;
            // The floor keeps log10 finite at -60 dB. Decibels are averaged, not ratios: gains 1
            // and 0.1 give -10 dB.
            sum[other] += 20.0 * std::log10 (juce::jmax (0.001f, tracks[i].gain[w]));
            ++count[other];
        }

        // At least 1, so silence gives shares of 0.
        const double talking = juce::jmax (1, count[0] + count[1]);
        TrackShares s;
        if (count[0] > 0)
            s.leadingGainDb = sum[0] / count[0];
        if (count[1] > 0)
            s.otherGainDb = sum[1] / count[1];
        s.leadingShare = count[0] / talking;
        s.otherShare = count[1] / talking;
        all.push_back (s);
    }
    return all;
}
}
