#include "LeadAnalysis.h"

#include "LevelStatistics.h"

#include <algorithm>
#include <cmath>

namespace mutebrook::fit
{
LeadAnalysis::LeadAnalysis (const RecordingEnvelope& envelope, const std::vector<std::vector<float>>& inputEnergy, int stepsPerWindow)
{
    numTracks = (int) inputEnergy.size();
    numWindows = numTracks > 0 ? (int) inputEnergy[0].size() : 0;

    auto inDb = [this] (const std::vector<float>& energy, std::vector<std::vector<float>>& levels, std::vector<float>& background)
    {
        std::vector<float> db ((size_t) numWindows, -200.0f);
        std::transform (energy.begin(), energy.begin() + std::min ((long) numWindows, (long) energy.size()), db.begin(), toDb);
        // The background: what the microphone holds in its quietest tenth of the time.
        background.push_back (percentile (db, 0.05f));
        levels.push_back (std::move (db));
    };
    for (int t = 0; t < numTracks; ++t)
    {
        inDb (inputEnergy[(size_t) t], levelDb, backgroundDb);
        const auto& parts = envelope.getSpeechBandEnergy (t);
        const int per = envelope.getSpeechPartsPerWindow();
        std::vector<float> windows ((size_t) numWindows, 0.0f);
        for (size_t k = 0; k < parts.size() && k / (size_t) per < windows.size(); ++k)
            windows[k / (size_t) per] += parts[k];
        inDb (windows, speechDb, speechBackgroundDb);
    }

    leader.assign ((size_t) numWindows, -1);
    loudest.assign ((size_t) numWindows, -1);
    for (int w = 0; w < numWindows; ++w)
    {
        int top = -1;
        float topDb = -1000.0f, secondDb = -1000.0f;
        for (int t = 0; t < numTracks; ++t)
        {
            const float l = speechDb[(size_t) t][(size_t) w];
            if (l > topDb)
            {
                secondDb = topDb;
                topDb = l;
                top = t;
            }
            else if (l > secondDb)
            {
                secondDb = l;
            }
        }

        if (top >= 0 && topDb >= speechBackgroundDb[(size_t) top] + talkAboveNoiseDb)
        {
            loudest[(size_t) w] = top;
            if (topDb - secondDb >= leadMarginDb)
                leader[(size_t) w] = top;
        }
    }

    // Before the lead: the quietest the microphone was just before, where it
    // rose from that, and the first millisecond of the rise that is sound.
    const int steps = envelope.getNumSteps();
    const int firstWordsSteps = (int) std::lround (envelope.getStepRate() * firstWordsSeconds);

    auto onsetAt = [&] (int t, int w)
    {
        // The rise begins after any window another microphone led: what came
        // before is that talker's bleed, not this one's first words.
        const auto& level = speechDb[(size_t) t];
        int first = std::max (0, w - maxRiseWindows);
        for (int k = w - 1; k >= first; --k)
            if (leader[(size_t) k] >= 0 && leader[(size_t) k] != t)
            {
                first = k + 1;
                break;
            }
        const auto quietest = std::min_element (level.begin() + first, level.begin() + w + 1);
        int start = w;
        while (start > first && level[(size_t) start - 1] > *quietest + riseAboveDb)
            --start;

        // The first part of a window in the rise that stands above what the
        // microphone held before, in the speech band as the lead was found.
        const auto& band = envelope.getSpeechBandEnergy (t);
        const int parts = envelope.getSpeechPartsPerWindow(), stepsPerPart = stepsPerWindow / parts;
        const double sound = std::pow (10.0, (*quietest + soundAboveDb) / 10.0) / parts;
        int part = std::max (first, start - 1) * parts;
        const int lastPart = std::min ((int) band.size(), (w + 1) * parts);
        while (part < lastPart && band[(size_t) part] <= sound)
            ++part;
        const int step = std::min (part, w * parts) * stepsPerPart;
        return Onset { t, step / stepsPerWindow, step, std::min (steps, step + firstWordsSteps) };
    };

    auto sustained = [this] (int t, int w)
    {
        const int end = std::min (numWindows, w + sustainWindows);
        return (int) std::count (leader.begin() + w, leader.begin() + end, t) >= sustainLeads;
    };

    bleed.assign ((size_t) numTracks, std::vector<bool> ((size_t) numWindows, false));
    for (int t = 0; t < numTracks; ++t)
    {
        int lastOwn = -1000000;
        for (int w = 0; w < numWindows; ++w)
        {
            const int lead = leader[(size_t) w];
            if (lead == t)
                lastOwn = w;
            else if (lead >= 0 && w - lastOwn > releaseWindows)
                bleed[(size_t) t][(size_t) w] = true;
        }
    }

    std::vector<int> lastLead ((size_t) numTracks, -1000000);
    for (int w = 0; w < numWindows; ++w)
    {
        const int t = leader[(size_t) w];
        if (t < 0)
            continue;
        if (w - lastLead[(size_t) t] > pauseWindows && w + firstWordsWindows <= numWindows && sustained (t, w))
            onsets.push_back (onsetAt (t, w));
        lastLead[(size_t) t] = w;
    }
}

int LeadAnalysis::leadWindowsOf (int track) const
{
    return (int) std::count (leader.begin(), leader.end(), track);
}

int LeadAnalysis::unclearWindowsOf (int track) const
{
    int n = 0;
    for (int w = 0; w < numWindows; ++w)
        n += loudest[(size_t) w] == track && leader[(size_t) w] != track;
    return n;
}
}
