#include "RobustChoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <tuple>

namespace mutebrook::fit
{
namespace
{
/** Normal draws from a generator whose sequence the standard fixes (its distributions it does not). */
class Normal
{
public:
    double next()
    {
        if (spare)
        {
            spare = false;
            return second;
        }
        const double u = (static_cast<double> (bits()) + 0.5) / 4294967296.0, v = (static_cast<double> (bits()) + 0.5) / 4294967296.0;
        const double r = std::sqrt (-2.0 * std::log (u)), a = 6.283185307179586 * v;
        second = r * std::sin (a);
        spare = true;
        return r * std::cos (a);
    }

private:
    std::mt19937 bits { 20270102u };
    double second = 0.0;
    bool spare = false;
};

/** Each setting's index among the distinct values of key. */
template <typename Key>
std::vector<size_t> groupsOf (const std::vector<RobustChoice::Setting>& settings, Key&& key)
{
    using K = decltype (key (settings.front()));
    std::vector<K> keys;
    std::vector<size_t> group;
    for (const auto& s : settings)
    {
        const K k = key (s);
        auto found = std::find (keys.begin(), keys.end(), k);
        if (found == keys.end())
            found = keys.insert (keys.end(), k);
        group.push_back ((size_t) (found - keys.begin()));
    }
    return group;
}
}

std::vector<double> RobustChoice::chanceOfMeeting (const std::vector<Setting>& settings)
{
    const size_t n = settings.size();
    std::vector<double> chance (n, 0.0);
    if (n == 0)
        return chance;

    const auto windows = groupsOf (settings, [] (const Setting& s) { return s.rmsWindowMs; });
    const auto floors = groupsOf (settings, [] (const Setting& s) { return std::make_tuple (s.rmsWindowMs, s.mayBeBest, s.floorDb); });
    const size_t numWindows = *std::max_element (windows.begin(), windows.end()) + 1;
    const size_t numFloors = *std::max_element (floors.begin(), floors.end()) + 1;

    Normal normal;
    std::vector<double> perWindow (numWindows), perFloor (numFloors);
    auto drawn = [&] (const Error& e, auto figureOf)
    {
        const double common = e.common * normal.next();
        for (auto& w : perWindow)
            w = e.perWindow * normal.next();
        for (auto& f : perFloor)
            f = e.perFloor * normal.next();
        std::vector<double> figures (n);
        for (size_t i = 0; i < n; ++i)
            figures[i] = figureOf (settings[i].figures) + common + perWindow[windows[i]] + perFloor[floors[i]] + e.perSetting * normal.next();
        return figures;
    };

    std::vector<int> met (n, 0);
    for (int d = 0; d < draws; ++d)
    {
        const auto talker = drawn (talkerError, [] (const BestSetting::Figures& f) { return f.talkerDb; });
        const auto sbr = drawn (sbrError, [] (const BestSetting::Figures& f) { return f.sbrGainDb; });
        const auto firstWords = drawn (firstWordsError, [] (const BestSetting::Figures& f) { return f.firstWordsDb; });

        const auto best = BestSetting::of (n, [&] (size_t i) -> std::optional<BestSetting::Figures>
        {
            if (! settings[i].mayBeBest)
                return {};
            return BestSetting::Figures { talker[i], sbr[i], firstWords[i] };
        });
        if (! best)
            continue;

        // The bleed's cut is SBR+ less the talker's change.
        for (size_t i = 0; i < n; ++i)
            if (sbr[i] >= sbr[*best] - BestSetting::nearBestSbrDb && talker[i] >= talker[*best] - BestSetting::nearBestTalkerDb
                && firstWords[i] >= firstWords[*best] - BestSetting::nearBestFirstWordsDb && talker[i] >= talker[0] && sbr[i] >= sbr[0]
                && firstWords[i] >= firstWords[0] && sbr[i] - talker[i] >= sbr[0] - talker[0])
                ++met[i];
    }

    for (size_t i = 0; i < n; ++i)
        chance[i] = met[i] / (double) draws;
    return chance;
}
}
