#include "SettingsSearch.h"

#include "BestSetting.h"
#include "FactoryPresets.h"
#include "LevelStatistics.h"
#include "ParallelFor.h"
#include "RobustChoice.h"
#include "SettingsGrid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

namespace mutebrook::fit
{
namespace
{

// The search tries every other window and both ends of Bleed Rejection first,
// floors every 4 dB; then the neighbours of the best, floors every 2 dB, and
// 4 dB either side at their own bleed rejection (the best floor often sits
// just at a microphone's noise, a narrow peak).
constexpr auto& rmsWindows = SettingsGrid::rmsWindowsMs;
constexpr auto& bleedRejects = SettingsGrid::bleedRejectsDb;
constexpr float firstBleedRejects[] = { -3.0f, -12.0f };
constexpr float margins[] = { -3.0f, 0.0f, 1.5f, 3.0f, 4.5f, 6.0f, 9.0f };
constexpr int seedsRefined = 4;
constexpr int refineRounds = 2;
constexpr float floorOff = SettingsGrid::floorOffDb;

bool sameSettings (const std::vector<AutomixSettings>& a, const std::vector<AutomixSettings>& b)
{
    return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (const AutomixSettings& x, const AutomixSettings& y)
    {
        return x.rmsWindowMs == y.rmsWindowMs && x.bleedRejectDb == y.bleedRejectDb && x.thresholdDb == y.thresholdDb
            && x.smoothingMs == y.smoothingMs && x.weightPercent == y.weightPercent && x.maxAttenDb == y.maxAttenDb;
    });
}

bool isShared (const SettingsSearch::Evaluated& e) { return e.candidate.floor == SettingsSearch::Candidate::Floor::shared; }

BestSetting::Figures ranked (const EstimatedFigures& f) { return { f.talkerDb, f.sbrGainDb(), f.firstWordsDb }; }

bool ranksAbove (const EstimatedFigures& f, const EstimatedFigures& other) { return BestSetting::ranksAbove (ranked (f), ranked (other)); }

/** Whether f keeps the talkers, the first words and the bleed of the settings given (step 2 of the objective). */
bool keepsTheGiven (const EstimatedFigures& given, const EstimatedFigures& ref, const EstimatedFigures& f, float bleedMarginDb)
{
    for (size_t t = 0; t < f.talkerDbPerTrack.size(); ++t)
    {
        const float own = f.talkerDbPerTrack[t], floor = std::min (given.talkerDbPerTrack[t], ref.talkerDbPerTrack[t]);
        if (! std::isnan (own) && ! std::isnan (floor) && own < floor - SettingsSearch::ownTalkerBelowDb)
            return false;
    }

    // The bleed surely no higher than with the settings given: its figure
    // may be off by bleedUncertaintyDb between two settings of one recording.
    return f.talkerDb >= given.talkerDb && f.firstWordsDb >= given.firstWordsDb
        && f.bleedDb <= given.bleedDb - bleedMarginDb;
}
}

const char* SettingsSearch::outcomeName (Outcome outcome)
{
    switch (outcome)
    {
        case Outcome::fitted:        return "fitted";
        case Outcome::tooLittleTalk: return "too little talk";
        case Outcome::keptGiven:     return "kept the settings given";
        case Outcome::preset:        return "the factory preset";
    }
    return "";
}

SettingsSearch::SettingsSearch (const RecordingEnvelope& envelope, std::vector<AutomixSettings> baseSettings, std::vector<Fixed> fixedValues,
                                int blockSize)
    : mix (envelope, envelope.getStepsPerWindow(), blockSize),
      leads (envelope, mix.getInputEnergy(), mix.getStepsPerWindow()),
      base (std::move (baseSettings)),
      fixed (std::move (fixedValues))
{
    jassert ((int) base.size() == envelope.getNumTracks() && base.size() == fixed.size());
}

const std::vector<SettingsSearch::TrackLevels>& SettingsSearch::levelsFor (float rmsWindowMs)
{
    for (const auto& [window, levels] : levelCache)
        if (window == rmsWindowMs)
            return levels;

    const int per = mix.getStepsPerWindow();
    std::vector<TrackLevels> levels;

    for (int t = 0; t < leads.numTracks; ++t)
    {
        const auto detector = mix.detectorMeanSquare (t, rmsWindowMs);
        std::vector<float> bleed, talk, unclear, background;

        for (int w = 0; w < leads.numWindows; ++w)
        {
            const auto first = (size_t) (w * per), last = std::min (detector.size(), first + (size_t) per);
            float top = 0.0f;
            double sum = 0.0;
            for (auto k = first; k < last; ++k)
            {
                top = std::max (top, detector[k]);
                sum += detector[k];
            }

            const int lead = leads.leader[(size_t) w];
            if (lead == t)
                talk.push_back (toDb ((float) (sum / (double) (last - first))));
            else if (leads.talks[(size_t) t][(size_t) w])
                unclear.push_back (toDb ((float) (sum / (double) (last - first))));
            else if (leads.bleed[(size_t) t][(size_t) w])
                bleed.push_back (toDb (top));
            else if (lead < 0 && leads.levelDb[(size_t) t][(size_t) w] < leads.backgroundDb[(size_t) t] + 6.0f)
                background.push_back (toDb (top));
        }

        TrackLevels l;
        l.talks = talk.size() >= (size_t) LeadAnalysis::firstWordsWindows;
        l.hearsBleed = ! bleed.empty();
        // A talker who is the loudest for long enough but never clearly leads
        // is known only by those windows.
        l.talksQuietly = ! l.talks && unclear.size() >= (size_t) quietTalkerWindows;
        const auto& own = l.talksQuietly ? unclear : talk;
        l.talkDb = percentile (own, 0.1f);
        l.talkMedianDb = percentile (own, 0.5f);
        l.bleedDb = percentile (bleed, 0.9f);
        l.backgroundDb = background.empty() ? leads.backgroundDb[(size_t) t] + 3.0f : percentile (background, 0.95f);
        l.backgroundMedianDb = background.empty() ? leads.backgroundDb[(size_t) t] : percentile (background, 0.5f);
        levels.push_back (l);
    }

    levelCache.emplace_back (rmsWindowMs, std::move (levels));
    return levelCache.back().second;
}

std::vector<AutomixSettings> SettingsSearch::settingsFor (const Candidate& c)
{
    auto settings = base;

    for (size_t t = 0; t < settings.size(); ++t)
    {
        auto& s = settings[t];
        if (! fixed[t].rmsWindow)
            s.rmsWindowMs = c.rmsWindowMs;
        if (! fixed[t].bleedReject)
            s.bleedRejectDb = c.bleedRejectDb;
        if (fixed[t].threshold)
            continue;

        float floor = c.floorDb;
        const auto& l = levelsFor (s.rmsWindowMs)[t];
        // A track whose talker is never found may still hold one too quiet to
        // find: a floor of its own stays within its background, which such a
        // talker rises out of.
        const float ceiling = l.talkerFound() ? l.talkDb - floorBelowTalkDb : l.backgroundMedianDb;
        if (c.floor == Candidate::Floor::aboveBleed)
        {
            if (l.hearsBleed && l.bleedDb < ceiling)
                floor = std::min (l.bleedDb + c.floorDb, ceiling);
            else
                // No bleed, or bleed as loud as the talk, which no floor tells
                // apart: the floor only keeps the background out, below the talk.
                floor = std::min (l.backgroundDb + 3.0f, ceiling);
        }
        else if (l.talksQuietly)
        {
            // No figure of its own protects a talker who never clearly leads.
            floor = std::min (floor, ceiling);
        }

        s.thresholdDb = juce::jlimit (floorOff, 0.0f, std::round (floor));
    }

    return settings;
}

std::vector<float> SettingsSearch::relevantFloors (float stepDb)
{
    // From below the quietest background (lower acts as no floor) to the
    // loudest talk (higher closes every microphone).
    float low = 0.0f, high = floorOff;
    for (const auto& l : levelsFor (50.0f))
    {
        low = std::min (low, l.backgroundMedianDb - 4.0f);
        if (l.talks)
            high = std::max (high, l.talkMedianDb);
    }

    return SettingsGrid::floors (low, high, stepDb);
}

std::vector<SettingsSearch::Candidate> SettingsSearch::fullGrid()
{
    std::vector<Candidate> all;
    const auto floors = relevantFloors (SettingsGrid::floorStepDb);
    for (float w : rmsWindows)
        for (float b : bleedRejects)
        {
            for (float f : floors)
                all.push_back ({ w, b, Candidate::Floor::shared, f });
            for (float m : margins)
                all.push_back ({ w, b, Candidate::Floor::aboveBleed, m });
        }
    return all;
}

std::vector<SettingsSearch::Evaluated> SettingsSearch::evaluate (const std::vector<Candidate>& candidates, int threads)
{
    std::vector<Evaluated> results (candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i)
        results[i] = { candidates[i], settingsFor (candidates[i]), {} };

    // Each candidate runs on a private table: the threads share nothing but the index.
    const auto spans = EstimatedFigures::firstWordsOf (leads);
    std::atomic<bool> stopped { false };
    std::atomic<int> done { 0 };
    const auto caller = std::this_thread::get_id();
    parallelFor (results.size(), threads, [&] (size_t i)
    {
        if (stopCheck && stopCheck())
        {
            stopped = true;
            return false;
        }
        results[i].figures = EstimatedFigures::measure (leads, mix, mix.run (results[i].settings, spans));
        const int finished = ++done;
        if (progress && std::this_thread::get_id() == caller)
            progress (triedSoFar + finished, std::max (expectedInAll, triedSoFar + (int) results.size()));
        return true;
    });

    if (stopped)
        throw Stopped {};
    return results;
}

size_t SettingsSearch::reference (const std::vector<Evaluated>& all)
{
    // Per-track floors are not settings an engineer would find on the grid.
    return BestSetting::of (all.size(), [&] (size_t i) -> std::optional<BestSetting::Figures>
    {
        if (! isShared (all[i]))
            return {};
        return ranked (all[i].figures);
    }).value_or (0);
}

size_t SettingsSearch::choose (const std::vector<Evaluated>& all, float bleedMarginDb)
{
    // Of those that keep the settings given, the one that most often meets
    // what is asked of it were the figures off as far as they are measured
    // to be; between equals, the choice the figures make as they stand.
    std::vector<RobustChoice::Setting> settings;
    for (const auto& e : all)
        settings.push_back ({ ranked (e.figures), isShared (e), e.candidate.rmsWindowMs, e.candidate.floorDb });
    const auto chance = RobustChoice::chanceOfMeeting (settings);

    const auto& given = all.front().figures;
    const auto& ref = all[reference (all)].figures;
    size_t chosen = choiceByTheFigures (all, bleedMarginDb);
    for (size_t i = 1; i < all.size(); ++i)
        if (chance[i] > chance[chosen] && keepsTheGiven (given, ref, all[i].figures, bleedMarginDb))
            chosen = i;
    return chosen;
}

size_t SettingsSearch::choiceByTheFigures (const std::vector<Evaluated>& all, float bleedMarginDb)
{
    const auto& given = all.front().figures;
    const auto& ref = all[reference (all)].figures;
    auto keeps = [&] (const EstimatedFigures& f) { return keepsTheGiven (given, ref, f, bleedMarginDb); };

    // Of those that keep the reference and the settings given, the highest
    // SBR+; where the figures cannot tell others from it by SBR+, the one
    // with the most room above the reference's talker and first words, which
    // keeps them still where its figures are off.
    auto keepsBoth = [&] (const EstimatedFigures& f) { return keeps (f) && f.talkerDb >= ref.talkerDb && f.firstWordsDb >= ref.firstWordsDb; };
    float bestSbr = -1000.0f;
    for (size_t i = 1; i < all.size(); ++i)
        if (keepsBoth (all[i].figures))
            bestSbr = std::max (bestSbr, all[i].figures.sbrGainDb());

    size_t chosen = 0;
    float room = -1000.0f;
    for (size_t i = 1; i < all.size(); ++i)
    {
        const auto& f = all[i].figures;
        if (! keepsBoth (f) || f.sbrGainDb() < bestSbr - sbrPrecisionDb)
            continue;
        const float r = std::min (f.talkerDb - ref.talkerDb, f.firstWordsDb - ref.firstWordsDb);
        if (r > room || (r == room && f.sbrGainDb() > all[chosen].figures.sbrGainDb()))
        {
            chosen = i;
            room = r;
        }
    }

    // Where the figures cannot tell which setting is the best, the choice must
    // come near each one that may be: a talker no more than nearBestTalkerDb
    // below the loudest of them, and so on. Of those that do, the one furthest
    // inside all three.
    const auto possible = possibleReferences (all);
    if (possible.size() < 2)
        return chosen;

    float talker = -1000.0f, sbr = -1000.0f, firstWords = -1000.0f;
    for (auto i : possible)
    {
        talker = std::max (talker, all[i].figures.talkerDb);
        sbr = std::max (sbr, all[i].figures.sbrGainDb());
        firstWords = std::max (firstWords, all[i].figures.firstWordsDb);
    }
    auto nearAll = [&] (const EstimatedFigures& f)
    {
        return std::min ({ f.talkerDb - talker + nearBestTalkerDb, f.sbrGainDb() - sbr + nearBestSbrDb,
                           f.firstWordsDb - firstWords + nearBestFirstWordsDb });
    };
    if (nearAll (all[chosen].figures) >= 0.0f)
        return chosen;

    size_t nearest = chosen;
    float deepest = -1.0f;
    for (size_t i = 1; i < all.size(); ++i)
    {
        const float depth = nearAll (all[i].figures);
        if (depth >= 0.0f && depth > deepest && keeps (all[i].figures))
        {
            nearest = i;
            deepest = depth;
        }
    }
    return nearest;
}

std::vector<size_t> SettingsSearch::possibleReferences (const std::vector<Evaluated>& all)
{
    const auto ref = reference (all);
    auto better = [&] (size_t i, size_t than) { return ranksAbove (all[i].figures, all[than].figures); };

    // Where none is clear, each that beats it and clips the first words no
    // more than the figures can tell from the least clipped.
    if (all[ref].figures.firstWordsDb < firstWordsLimitDb)
    {
        std::vector<size_t> possible { ref };
        for (size_t i = 0; i < all.size(); ++i)
            if (isShared (all[i]) && all[i].figures.firstWordsDb >= all[ref].figures.firstWordsDb - firstWordsRankingDb && better (i, ref))
                possible.push_back (i);
        return possible;
    }

    // The best of those surely clear of the limit, and each one near the limit that beats it.
    std::optional<size_t> surest;
    for (size_t i = 0; i < all.size(); ++i)
        if (isShared (all[i]) && all[i].figures.firstWordsDb >= firstWordsLimitDb + firstWordsUncertaintyDb && (! surest || better (i, *surest)))
            surest = i;

    std::vector<size_t> possible;
    if (surest)
        possible.push_back (*surest);
    for (size_t i = 0; i < all.size(); ++i)
    {
        const float first = all[i].figures.firstWordsDb;
        if (isShared (all[i]) && first >= firstWordsLimitDb - firstWordsUncertaintyDb && first < firstWordsLimitDb + firstWordsUncertaintyDb
            && (! surest || better (i, *surest)))
            possible.push_back (i);
    }

    // ...and, of those clear, each whose SBR+ comes as near the reference's as
    // the figures can tell (near 50 dB, each microphone's own noise blurs the
    // bleed that is left).
    for (size_t i = 0; i < all.size(); ++i)
        if (isShared (all[i]) && all[i].figures.firstWordsDb >= firstWordsLimitDb
            && all[i].figures.sbrGainDb() >= all[ref].figures.sbrGainDb() - sbrPrecisionDb
            && std::find (possible.begin(), possible.end(), i) == possible.end())
            possible.push_back (i);
    return possible;
}

SettingsSearch::Result SettingsSearch::run (int threads)
{
    Result result;
    result.settings = base;

    int leadWindows = 0;
    for (int t = 0; t < leads.numTracks; ++t)
        leadWindows += leads.leadWindowsOf (t);

    // The settings given come first: the measure of the rest.
    std::vector<Evaluated> all { { Candidate { base.front().rmsWindowMs, base.front().bleedRejectDb, Candidate::Floor::shared,
                                               base.front().thresholdDb },
                                   base, EstimatedFigures::measure (leads, mix, mix.run (base, EstimatedFigures::firstWordsOf (leads))) } };
    result.defaults = result.expected = result.reference = all.front().figures;
    result.candidatesTried = 1;

    if (leadWindows < minLeadWindows || leads.numTracks < 2)
    {
        result.enoughTalk = false;
        result.outcome = Outcome::tooLittleTalk;
        return result;
    }

    // Candidates that come to the same settings (values the user fixed) are tried once.
    auto tryNew = [&] (const std::vector<Candidate>& candidates)
    {
        std::vector<Candidate> fresh;
        std::vector<std::vector<AutomixSettings>> seen;
        for (const auto& e : all)
            seen.push_back (e.settings);
        for (const auto& c : candidates)
        {
            auto s = settingsFor (c);
            if (std::none_of (seen.begin(), seen.end(), [&] (const auto& other) { return sameSettings (s, other); }))
            {
                fresh.push_back (c);
                seen.push_back (std::move (s));
            }
        }
        for (auto& e : evaluate (fresh, threads))
            all.push_back (std::move (e));
        triedSoFar = (int) all.size();
    };

    // The best so far: the reference, and the choices the objective would make without it.
    auto seeds = [&]
    {
        std::vector<Candidate> found;
        auto remaining = all;
        found.push_back (remaining[reference (remaining)].candidate);
        for (int n = 1; n < seedsRefined; ++n)
        {
            const auto pick = choiceByTheFigures (remaining);
            if (pick == 0)
                break;
            found.push_back (remaining[pick].candidate);
            remaining.erase (remaining.begin() + (long) pick);
        }
        return found;
    };

    // 1. A coarse grid, floors every 4 dB.
    std::vector<Candidate> coarse;
    for (size_t w = 0; w < std::size (rmsWindows); w += 2)
        for (float b : firstBleedRejects)
            for (float f : relevantFloors (4.0f))
                coarse.push_back ({ rmsWindows[w], b, Candidate::Floor::shared, f });

    // The factory preset for the panel's size, as a candidate like any other.
    const auto& preset = FactoryPresets::forMicrophones (leads.numTracks);
    const Candidate presetCandidate { preset.settings.rmsWindowMs, preset.settings.bleedRejectDb, Candidate::Floor::shared,
                                      preset.settings.thresholdDb };
    coarse.push_back (presetCandidate);

    // About as many again refine it (measured over the settings study's panels).
    triedSoFar = 1;
    expectedInAll = 1 + (int) coarse.size() + refineRounds * 45 + seedsRefined * ((int) std::size (bleedRejects) / 2 + (int) std::size (margins));
    tryNew (coarse);

    // 2. The neighbours of the best, on the full grid.
    for (int round = 0; round < refineRounds; ++round)
    {
        std::vector<Candidate> near;
        for (const auto& seed : seeds())
        {
            const int wi = SettingsGrid::indexOf (rmsWindows, seed.rmsWindowMs), bi = SettingsGrid::indexOf (bleedRejects, seed.bleedRejectDb);
            for (int w = std::max (0, wi - 1); w <= std::min ((int) std::size (rmsWindows) - 1, wi + 1); ++w)
                for (int b = std::max (0, bi - 1); b <= std::min ((int) std::size (bleedRejects) - 1, bi + 1); ++b)
                    for (float df : { -4.0f, -2.0f, 0.0f, 2.0f, 4.0f })
                        if (seed.floor == Candidate::Floor::shared && (seed.floorDb > floorOff || df == 0.0f)
                            && (std::abs (df) < 3.0f || b == bi))
                            near.push_back ({ rmsWindows[w], bleedRejects[b], Candidate::Floor::shared, seed.floorDb + df });
        }
        tryNew (near);
    }

    // 3. Every Bleed Rejection at the best windows and floors: where the first
    // words are clipped anyway, the best often lies between the grid's ends,
    // which the neighbours of the coarse grid's best do not reach.
    std::vector<Candidate> across;
    for (const auto& seed : seeds())
        if (seed.floor == Candidate::Floor::shared)
            for (float b : bleedRejects)
                across.push_back ({ seed.rmsWindowMs, b, Candidate::Floor::shared, seed.floorDb });
    tryNew (across);

    // 4. A floor per track, a margin above its own bleed, with the best shared values.
    std::vector<Candidate> perTrack;
    for (const auto& seed : seeds())
        for (float m : margins)
            perTrack.push_back ({ seed.rmsWindowMs, seed.bleedRejectDb, Candidate::Floor::aboveBleed, m });
    tryNew (perTrack);

    // Where nothing surely cuts the bleed deeper than the settings given, a
    // candidate whose figure cuts it deeper by its mean error still beats
    // keeping them (or the preset, which keeps the talkers as low): the
    // result says so.
    auto chosen = choose (all);
    if (chosen == 0)
    {
        chosen = choose (all, bleedMeanErrorDb);
        result.bleedNotSurelyDeeper = chosen != 0;
    }
    result.outcome = chosen == 0 ? Outcome::keptGiven : Outcome::fitted;

    // Where the preset does better than the choice in every figure, the
    // search has not found what it looks for: the preset is the safer guess.
    const auto presetSettings = settingsFor (presetCandidate);
    result.presetName = preset.name;
    for (size_t i = 0; i < all.size(); ++i)
    {
        const auto& p = all[i].figures;
        const auto& c = all[chosen].figures;
        if (sameSettings (all[i].settings, presetSettings) && p.sbrGainDb() > c.sbrGainDb() && p.talkerDb >= c.talkerDb
            && p.firstWordsDb >= c.firstWordsDb)
        {
            chosen = i;
            result.outcome = Outcome::preset;
            result.bleedNotSurelyDeeper = false;
        }
    }

    result.settings = all[chosen].settings;
    result.expected = all[chosen].figures;
    result.reference = all[reference (all)].figures;
    result.candidatesTried = (int) all.size();
    tried = std::move (all);
    if (progress)
        progress (result.candidatesTried, result.candidatesTried);

    for (int t = 0; t < leads.numTracks; ++t)
    {
        const auto& l = levelsFor (result.settings[(size_t) t].rmsWindowMs)[(size_t) t];
        if (! fixed[(size_t) t].threshold && l.talks && l.hearsBleed && l.bleedDb >= l.talkMedianDb)
            result.inseparableTracks.push_back (t);
        if (l.talksQuietly)
            result.quietTalkers.push_back (t);
        if (! fixed[(size_t) t].threshold && ! l.talkerFound())
            result.unheardTracks.push_back (t);
    }

    return result;
}
}
