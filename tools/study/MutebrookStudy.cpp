// mutebrook-study: the settings study's measurements on a generated panel
// (tools/demo/choose_settings.py makes the panels and runs this on them).
//   mutebrook-study measure PANEL DIR           figures of files automixed into DIR
//   mutebrook-study settings PANEL [--set P=V]  figures of the engine with these settings
//   mutebrook-study oracle PANEL GRID.csv       every setting of the grid (one floor for all), and the best
//   mutebrook-study switch PANEL                figures of a plain "loudest open, others -40 dB" switch
//   mutebrook-study calibrate PANEL OUT.csv     each candidate of the fit: figures from the recording and true ones
//   mutebrook-study estimates PANEL OUT.csv     the same without the true ones
//   mutebrook-study fit PANEL                   the fit's choice, its figures, and how long the search took
//   mutebrook-study family PANEL [W B F]        defaults, preset, --auto and the best grid setting (coarse then fine,
//                                               or the one given), as JSON
//   mutebrook-study onsets PANEL [--set P=V]    each utterance's first 100 ms: as the search finds them, and true
//                                               (and the search's figure over each true one's own 100 ms, and
//                                               over it moved 5 and 10 ms either way)
//   mutebrook-study compare PANEL LIST.csv OUT.csv [estimates]
//                                               for each W,B,F of the list: true figures and those from the recording
//   mutebrook-study leads PANEL FROM TO         who leads, talks and holds bleed, window by window (seconds)
//   mutebrook-study bands PANEL TRACK FROM TO   a track's speech and consonant bands, part by part (seconds)
//   mutebrook-study bleed PANEL [--set P=V]     the search's bleed windows by what the own talker truly does there
//   mutebrook-study talkers PANEL [--set P=V]   each talker's own level change, track by track
//   mutebrook-study tried PANEL                 every candidate the search tried: what it expected and the true figures, as JSON
// Figures are printed as talker_db,bleed_cut_db,first_100ms_db.
#include "StudyPanel.h"

#include "AutomixEngine.h"
#include "FactoryPresets.h"
#include "ParameterIDs.h"
#include "RecordingEnvelope.h"
#include "RenderOptions.h"
#include "BestSetting.h"
#include "ParallelFor.h"
#include "SettingsGrid.h"
#include "SettingsSearch.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <numeric>
#include <optional>

using namespace mutebrook;
using namespace mutebrook::study;

namespace
{
using fit::BestSetting;
using fit::SettingsGrid;

void parallelFor (size_t count, std::function<void (size_t)> work)
{
    fit::parallelFor (count, fit::availableThreads(), [&] (size_t i) { work (i); return true; });
}

std::vector<AutomixSettings> sameForAll (const StudyPanel& panel, const AutomixSettings& s)
{
    return std::vector<AutomixSettings> ((size_t) panel.numMics(), s);
}

/** The defaults for every microphone, with the --set P=V (or N:P=V) given from args[2] on. */
std::vector<AutomixSettings> settingsFromArguments (const StudyPanel& panel, const juce::StringArray& args)
{
    auto settings = sameForAll (panel, {});
    for (int i = 2; i + 1 < args.size(); i += 2)
    {
        const auto s = render::RenderOptions::parseSetting (args[i + 1]);
        for (int m = 0; m < panel.numMics(); ++m)
            if (s.track < 0 || s.track == m)
                settings[(size_t) m].*(ParameterIDs::find (s.id.toRawUTF8())->setting) = s.value;
    }
    return settings;
}

AutomixSettings gridSetting (float rmsWindowMs, float bleedRejectDb, float floorDb)
{
    AutomixSettings s;
    s.rmsWindowMs = rmsWindowMs;
    s.bleedRejectDb = bleedRejectDb;
    s.thresholdDb = floorDb;
    return s;
}

/** The grid the best shared setting is searched on: every RMS Window and
    Bleed Rejection the search tries, one Noise Floor for all tracks from -80
    (no floor: everything below -70 dB acts alike on these panels) to -20 dB. */
std::vector<AutomixSettings> oracleGrid()
{
    std::vector<AutomixSettings> grid;
    for (float w : SettingsGrid::rmsWindowsMs)
        for (float b : SettingsGrid::bleedRejectsDb)
            for (float f : SettingsGrid::floors (-70.0f, -20.0f, SettingsGrid::floorStepDb))
                grid.push_back (gridSetting (w, b, f));
    return grid;
}

/** The best of a grid by the rule the search also uses. */
size_t bestOf (const std::vector<TrueFigures>& figures)
{
    return BestSetting::of (figures.size(), [&] (size_t i) -> std::optional<BestSetting::Figures>
    {
        return BestSetting::Figures { figures[i].talkerDb, figures[i].sbrGainDb(), figures[i].firstWordsDb };
    }).value_or (0);
}

/** The loudest microphone (10 ms detector) open, the others at -40 dB, the gain moving in 5 ms. */
std::vector<std::vector<float>> loudestOnlySwitch (const StudyPanel& panel)
{
    const auto& mics = panel.getMics();
    const float detector = AutomixEngine::smootherCoefficient (panel.getSampleRate(), 10.0f);
    const float smoother = AutomixEngine::smootherCoefficient (panel.getSampleRate(), 5.0f);
    std::vector<float> level (mics.size(), 0.0f), gain (mics.size(), 1.0f);
    auto out = mics;

    for (size_t k = 0; k < mics.front().size(); ++k)
    {
        size_t loudest = 0;
        for (size_t m = 0; m < mics.size(); ++m)
        {
            level[m] = detector * level[m] + (1.0f - detector) * mics[m][k] * mics[m][k];
            if (level[m] > level[loudest])
                loudest = m;
        }
        for (size_t m = 0; m < mics.size(); ++m)
        {
            gain[m] = smoother * gain[m] + (1.0f - smoother) * (m == loudest ? 1.0f : 0.01f);
            out[m][k] = mics[m][k] * gain[m];
        }
    }
    return out;
}

/** The best grid setting found coarse then fine: every other RMS Window,
    Bleed Rejection at both ends and the middle, floors every 4 dB; then twice
    the neighbours of the best few on the whole grid, floors every 2 dB. */
std::pair<AutomixSettings, TrueFigures> bestOnGridCoarseThenFine (const StudyPanel& panel)
{
    std::vector<AutomixSettings> tried;
    std::vector<TrueFigures> figures;
    auto tryAll = [&] (const std::vector<AutomixSettings>& settings)
    {
        std::vector<AutomixSettings> fresh;
        for (const auto& s : settings)
        {
            auto same = [&s] (const AutomixSettings& t)
            { return t.rmsWindowMs == s.rmsWindowMs && t.bleedRejectDb == s.bleedRejectDb && t.thresholdDb == s.thresholdDb; };
            if (std::none_of (tried.begin(), tried.end(), same) && std::none_of (fresh.begin(), fresh.end(), same))
                fresh.push_back (s);
        }
        std::vector<TrueFigures> found (fresh.size());
        parallelFor (fresh.size(), [&] (size_t i) { found[i] = panel.measure (panel.automix (sameForAll (panel, fresh[i]))); });
        tried.insert (tried.end(), fresh.begin(), fresh.end());
        figures.insert (figures.end(), found.begin(), found.end());
    };

    std::vector<AutomixSettings> coarse;
    for (size_t w = 0; w < std::size (SettingsGrid::rmsWindowsMs); w += 2)
        for (float b : { -3.0f, -7.5f, -12.0f })
            for (float f : SettingsGrid::floors (-76.0f, -20.0f, 4.0f))
                coarse.push_back (gridSetting (SettingsGrid::rmsWindowsMs[w], b, f));
    tryAll (coarse);

    constexpr int rounds = 2, seeds = 3;
    for (int round = 0; round < rounds; ++round)
    {
        std::vector<AutomixSettings> near;
        auto remaining = figures;
        auto settings = tried;
        for (int n = 0; n < seeds && ! remaining.empty(); ++n)
        {
            const auto best = bestOf (remaining);
            const auto& seed = settings[best];
            const int wi = SettingsGrid::indexOf (SettingsGrid::rmsWindowsMs, seed.rmsWindowMs);
            const int bi = SettingsGrid::indexOf (SettingsGrid::bleedRejectsDb, seed.bleedRejectDb);
            for (int w = std::max (0, wi - 1); w <= std::min ((int) std::size (SettingsGrid::rmsWindowsMs) - 1, wi + 1); ++w)
                for (int b = std::max (0, bi - 1); b <= std::min ((int) std::size (SettingsGrid::bleedRejectsDb) - 1, bi + 1); ++b)
                    for (float df : { -2.0f, 0.0f, 2.0f })
                        if (seed.thresholdDb > SettingsGrid::floorOffDb || df == 0.0f)
                            near.push_back (gridSetting (SettingsGrid::rmsWindowsMs[w], SettingsGrid::bleedRejectsDb[b],
                                                         std::max (-70.0f, seed.thresholdDb + df)));
            remaining.erase (remaining.begin() + (long) best);
            settings.erase (settings.begin() + (long) best);
        }
        tryAll (near);
    }

    const auto best = bestOf (figures);
    return { tried[best], figures[best] };
}

juce::String json (double talkerDb, double bleedCutDb, double firstWordsDb)
{
    return juce::String::formatted ("{\"talker_db\": %.3f, \"bleed_cut_db\": %.3f, \"sbr_gain_db\": %.3f, \"first_100ms_db\": %.3f}",
                                    talkerDb, bleedCutDb, talkerDb + bleedCutDb, firstWordsDb);
}

juce::String json (const TrueFigures& f) { return json (f.talkerDb, f.bleedCutDb, f.firstWordsDb); }
juce::String json (const fit::EstimatedFigures& f) { return json (f.talkerDb, -f.bleedDb, f.firstWordsDb); }

juce::String json (const AutomixSettings& s)
{
    return juce::String::formatted ("{\"rms_window_ms\": %g, \"bleed_reject_db\": %g, \"threshold_db\": %g}", (double) s.rmsWindowMs,
                                    (double) s.bleedRejectDb, (double) s.thresholdDb);
}

/** One panel of the family, as one line of JSON: the defaults, the factory
    preset for its size and --auto's choice (with what the search expected of
    it), and the best grid setting (with what the search would expect of it). */
int familyRow (const StudyPanel& panel, fit::SettingsSearch& search, std::optional<AutomixSettings> knownBest)
{
    const auto defaults = panel.measure (panel.automix (sameForAll (panel, {})));
    const auto& preset = FactoryPresets::forMicrophones (panel.numMics());
    const auto presetFigures = panel.measure (panel.automix (sameForAll (panel, preset.settings)));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto result = search.run (fit::availableThreads());
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    const auto autoFigures = panel.measure (panel.automix (result.settings));

    // The best grid setting depends on the panel alone: a run may give it, as found before.
    const auto [best, bestFigures] = knownBest ? std::pair { *knownBest, panel.measure (panel.automix (sameForAll (panel, *knownBest))) }
                                               : bestOnGridCoarseThenFine (panel);
    const auto bestEstimated = search.evaluate ({ { best.rmsWindowMs, best.bleedRejectDb, fit::SettingsSearch::Candidate::Floor::shared,
                                                    best.thresholdDb } }, 1).front().figures;

    juce::String floors;
    for (const auto& s : result.settings)
        floors << (floors.isEmpty() ? "" : ", ") << s.thresholdDb;

    std::printf ("{\"defaults\": %s, \"preset\": %s, \"preset_name\": \"%s\", \"auto\": %s, \"auto_expected\": %s, "
                 "\"auto_setting\": %s, \"auto_floors\": [%s], \"auto_outcome\": \"%s\", \"inseparable\": %d, \"quiet_talkers\": %d, "
                 "\"search_s\": %.2f, \"length_s\": %.2f, \"grid\": %s, \"grid_expected\": %s, \"grid_setting\": %s}\n",
                 json (defaults).toRawUTF8(), json (presetFigures).toRawUTF8(), preset.name, json (autoFigures).toRawUTF8(),
                 json (result.expected).toRawUTF8(), json (result.settings.front()).toRawUTF8(), floors.toRawUTF8(),
                 fit::SettingsSearch::outcomeName (result.outcome), (int) result.inseparableTracks.size(), (int) result.quietTalkers.size(),
                 seconds, (double) panel.getMics().front().size() / panel.getSampleRate(), json (bestFigures).toRawUTF8(),
                 json (bestEstimated).toRawUTF8(), json (best).toRawUTF8());
    return 0;
}

/** Every candidate the search tried on a panel, with what it expected of each
    and the true figures, as JSON: other rules of choice can be tried on them
    without running the search again. */
int triedCandidates (const StudyPanel& panel, fit::SettingsSearch& search)
{
    const auto result = search.run (fit::availableThreads());
    const auto& tried = search.getTried();
    std::vector<TrueFigures> figures (tried.size());
    std::vector<std::vector<double>> perTrack (tried.size());
    parallelFor (tried.size(), [&] (size_t i)
    {
        const auto out = panel.automix (tried[i].settings);
        figures[i] = panel.measure (out);
        perTrack[i] = panel.talkerPerTrack (out);
    });

    auto list = [] (size_t n, auto&& item)
    {
        juce::String s;
        for (size_t i = 0; i < n; ++i)
            s << (i > 0 ? ", " : "") << item (i);
        return s;
    };
    std::printf ("{\"choice\": %s, \"choice_floors\": [%s], \"candidates\": [\n", json (result.settings.front()).toRawUTF8(),
                 list (result.settings.size(), [&] (size_t t) { return juce::String (result.settings[t].thresholdDb); }).toRawUTF8());
    for (size_t i = 0; i < tried.size(); ++i)
    {
        const auto& e = tried[i];
        const auto& own = e.figures.talkerDbPerTrack;
        std::printf ("{\"setting\": %s, \"shared\": %s, \"floors\": [%s], \"expected\": %s, \"true\": %s, "
                     "\"expected_per_track\": [%s], \"true_per_track\": [%s]}%s\n",
                     json (e.settings.front()).toRawUTF8(), e.candidate.floor == fit::SettingsSearch::Candidate::Floor::shared ? "true" : "false",
                     list (e.settings.size(), [&] (size_t t) { return juce::String (e.settings[t].thresholdDb); }).toRawUTF8(),
                     json (e.figures).toRawUTF8(), json (figures[i]).toRawUTF8(),
                     list (own.size(), [&] (size_t t) { return std::isnan (own[t]) ? juce::String ("null") : juce::String (own[t], 3); }).toRawUTF8(),
                     list (perTrack[i].size(), [&] (size_t t) { return juce::String (perTrack[i][t], 3); }).toRawUTF8(),
                     i + 1 < tried.size() ? "," : "");
    }
    std::printf ("]}\n");
    return 0;
}

int run (const juce::StringArray& args)
{
    if (args.size() < 2)
    {
        std::fprintf (stderr, "usage: mutebrook-study measure|settings|oracle|switch|calibrate PANEL ...\n");
        return 2;
    }

    const auto mode = args[0];
    const StudyPanel panel (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]));

    if (mode == "measure" && args.size() == 3)
    {
        std::printf ("%s\n", panel.measure (panel.readOutputs (juce::File::getCurrentWorkingDirectory().getChildFile (args[2])))
                                 .toCsv().toRawUTF8());
        return 0;
    }

    if (mode == "settings")
    {
        const auto settings = settingsFromArguments (panel, args);
        std::printf ("%s\n", panel.measure (panel.automix (settings)).toCsv().toRawUTF8());
        return 0;
    }

    if (mode == "switch")
    {
        std::printf ("%s\n", panel.measure (loudestOnlySwitch (panel)).toCsv().toRawUTF8());
        return 0;
    }

    if (mode == "oracle" && args.size() == 3)
    {
        const auto grid = oracleGrid();
        std::vector<TrueFigures> figures (grid.size());
        parallelFor (grid.size(), [&] (size_t i) { figures[i] = panel.measure (panel.automix (sameForAll (panel, grid[i]))); });

        juce::String csv ("rms_window_ms,bleed_reject_db,threshold_db,talker_db,bleed_cut_db,first_100ms_db\n");
        for (size_t i = 0; i < grid.size(); ++i)
            csv << grid[i].rmsWindowMs << "," << grid[i].bleedRejectDb << "," << grid[i].thresholdDb << "," << figures[i].toCsv() << "\n";
        juce::File::getCurrentWorkingDirectory().getChildFile (args[2]).replaceWithText (csv);

        const auto best = bestOf (figures);
        std::printf ("%g,%g,%g,%s\n", (double) grid[best].rmsWindowMs, (double) grid[best].bleedRejectDb,
                     (double) grid[best].thresholdDb, figures[best].toCsv().toRawUTF8());
        return 0;
    }

    fit::RecordingEnvelope envelope (panel.numMics(), panel.getSampleRate(), (juce::int64) panel.getMics().front().size());
    for (int m = 0; m < panel.numMics(); ++m)
    {
        const float* channel = panel.getMics()[(size_t) m].data();
        envelope.add (m, &channel, 1, (int) panel.getMics()[(size_t) m].size());
    }
    fit::SettingsSearch search (envelope, sameForAll (panel, {}), std::vector<fit::SettingsSearch::Fixed> ((size_t) panel.numMics()));

    if (mode == "tried")
        return triedCandidates (panel, search);

    if (mode == "family")
        return familyRow (panel, search, args.size() == 5 ? std::optional (gridSetting (args[2].getFloatValue(), args[3].getFloatValue(),
                                                                                         args[4].getFloatValue()))
                                                         : std::nullopt);

    if (mode == "leads" && args.size() == 4)
    {
        const auto& leads = search.getLeads();
        const double windowSeconds = envelope.getWindowLengthSeconds();
        const int from = (int) (args[2].getDoubleValue() / windowSeconds), to = (int) (args[3].getDoubleValue() / windowSeconds);
        for (int w = std::max (0, from); w < std::min (to, leads.numWindows); ++w)
        {
            std::printf ("%.3f lead %2d loud %2d |", w * windowSeconds, leads.leader[(size_t) w], leads.loudest[(size_t) w]);
            for (int t = 0; t < leads.numTracks; ++t)
                std::printf (" %6.1f%c%c", (double) leads.speechDb[(size_t) t][(size_t) w], leads.talks[(size_t) t][(size_t) w] ? 'T' : ' ',
                             leads.bleed[(size_t) t][(size_t) w] ? 'b' : ' ');
            std::printf ("\n");
        }
        for (int t = 0; t < leads.numTracks; ++t)
            std::printf ("bg %d %.1f\n", t, (double) leads.speechBackgroundDb[(size_t) t]);
        std::printf ("room's tail %.1f dB below its model\n", (double) leads.tailBelowDb);
        return 0;
    }

    if (mode == "bands" && args.size() == 5)
    {
        const int t = args[2].getIntValue(), per = envelope.getSpeechPartsPerWindow();
        const auto& sp = envelope.getSpeechBandEnergy (t);
        const auto& co = envelope.getConsonantBandEnergy (t);
        const auto& leads = search.getLeads();
        std::printf ("bg speech %.1f consonant %.1f\n", (double) leads.speechBackgroundDb[(size_t) t], (double) leads.consonantBackgroundDb[(size_t) t]);
        const double partSeconds = envelope.getWindowLengthSeconds() / per;
        for (int k = (int) (args[3].getDoubleValue() / partSeconds); k < (int) (args[4].getDoubleValue() / partSeconds) && k < (int) sp.size(); ++k)
            std::printf ("%.4f speech %6.1f cons %6.1f\n", k * partSeconds, 10 * std::log10 (sp[(size_t) k] * per + 1e-20), 10 * std::log10 (co[(size_t) k] * per + 1e-20));
        return 0;
    }

    if (mode == "onsets")
    {
        // Each utterance's first 100 ms: as the search finds and scores them, and as they truly are.
        const auto settings = settingsFromArguments (panel, args);
        const auto& leads = search.getLeads();
        const auto out = search.getMix().run (settings, fit::EstimatedFigures::firstWordsOf (leads));
        const auto estimated = fit::EstimatedFigures::firstWordsPerOnset (leads, out);
        for (size_t i = 0; i < leads.onsets.size(); ++i)
        {
            const auto& o = leads.onsets[i];
            const auto& level = leads.speechDb[(size_t) o.track];
            const float peak = *std::max_element (level.begin() + o.window, level.begin() + std::min ((int) level.size(), o.window + 30));
            std::printf ("est %d %.4f %.2f %.1f %.1f\n", o.track, o.firstStep / envelope.getStepRate(), (double) estimated[i],
                         (double) leads.speechBackgroundDb[(size_t) o.track], (double) peak);
        }
        const auto truth = panel.firstWordsPerOnset (panel.automix (settings));
        // The envelope's figure over each true onset's own 100 ms: what the search would score had it found the onsets exactly.
        std::vector<fit::EnvelopeMix::Span> exact;
        for (const auto& [mic, start] : panel.getOnsets())
        {
            const int first = (int) std::lround (start / panel.getSampleRate() * envelope.getStepRate());
            exact.push_back ({ mic, first, std::min (envelope.getNumSteps(), first + (int) std::lround (0.1 * envelope.getStepRate())) });
        }
        // The search's figure over each span.
        auto figuresOver = [&] (const std::vector<fit::EnvelopeMix::Span>& spans)
        {
            const auto output = search.getMix().run (settings, spans);
            std::vector<float> db;
            for (size_t i = 0; i < spans.size(); ++i)
                db.push_back (fit::EstimatedFigures::firstWordsDbOf (output.spans[i]));
            return db;
        };
        const auto onExact = figuresOver (exact);
        // How much the true figures move when every start is found a little
        // early or late: what a start found to within that is worth.
        for (const int ms : { -10, -5, 5, 10 })
        {
            const int by = (int) std::lround (ms / 1000.0 * envelope.getStepRate());
            std::vector<fit::EnvelopeMix::Span> moved;
            for (const auto& e : exact)
                moved.push_back ({ e.track, juce::jlimit (0, envelope.getNumSteps() - 1, e.firstStep + by), juce::jlimit (1, envelope.getNumSteps(), e.endStep + by) });
            std::printf ("moved %+d ms", ms);
            for (float db : figuresOver (moved))
                std::printf (" %.2f", (double) db);
            std::printf ("\n");
        }
        for (size_t i = 0; i < truth.size(); ++i)
            std::printf ("true %d %.4f %.2f %.2f\n", panel.getOnsets()[i].first, panel.getOnsets()[i].second / panel.getSampleRate(), truth[i], (double) onExact[i]);
        return 0;
    }

    if (mode == "talkers")
    {
        const auto after = panel.automix (settingsFromArguments (panel, args));
        const auto perTrack = panel.talkerPerTrack (after);
        for (size_t t = 0; t < perTrack.size(); ++t)
            std::printf ("%s %.2f\n", panel.getNames()[(int) t].toRawUTF8(), perTrack[t]);
        return 0;
    }

    if (mode == "bleed")
    {
        // The search's bleed windows, by how loud the microphone's own talker
        // truly is in them; how much the automix cuts each kind, and how much
        // the search's envelope says it cuts them.
        const auto settings = settingsFromArguments (panel, args);
        const auto& leads = search.getLeads();
        const auto after = panel.automix (settings);
        const auto envelopeOut = search.getMix().run (settings, {});
        const auto& envelopeIn = search.getMix().getInputEnergy();
        const int length = envelope.getSamplesPerWindow();
        // "silent, unmeasured": silent, but in a frame where the study measures
        // no bleed (nobody speaks above StudyPanel::talkFloor there, or its own
        // talker speaks elsewhere in the frame): counted by the search alone.
        const char* kinds[] = { "silent", "-90 to -60 dB", "-60 to -45 dB", "talking", "silent, unmeasured" };
        constexpr int numKinds = (int) std::size (kinds);
        double before[numKinds] {}, automixed[numKinds] {}, estimatedIn[numKinds] {}, estimatedOut[numKinds] {};
        int count[numKinds] {};
        for (int t = 0; t < leads.numTracks; ++t)
            for (int w = 0; w < leads.numWindows && (w + 1) * length <= (int) after[(size_t) t].size(); ++w)
                if (leads.bleed[(size_t) t][(size_t) w])
                {
                    const auto start = (size_t) (w * length);
                    const double own = StudyPanel::energy (panel.getClean()[(size_t) t].data() + start, length);
                    const int kind = own < StudyPanel::silentFloor ? (panel.holdsBleed ((size_t) t, start) ? 0 : 4)
                                   : own < 1.0e-6 ? 1 : own < StudyPanel::talkFloor ? 2 : 3;
                    before[kind] += StudyPanel::energy (panel.getMics()[(size_t) t].data() + start, length);
                    automixed[kind] += StudyPanel::energy (after[(size_t) t].data() + start, length);
                    estimatedIn[kind] += envelopeIn[(size_t) t][(size_t) w];
                    estimatedOut[kind] += envelopeOut.windows[(size_t) t][(size_t) w];
                    ++count[kind];
                }
        auto cutDb = [] (double in, double out) { return 10.0 * std::log10 (std::max (in, 1.0e-30) / std::max (out, 1.0e-30)); };
        for (int k = 0; k < numKinds; ++k)
            std::printf ("own talker %-18s %6d windows, cut %6.2f dB, from the envelope %6.2f dB\n", kinds[k], count[k], cutDb (before[k], automixed[k]),
                         cutDb (estimatedIn[k], estimatedOut[k]));
        auto all = [] (const double (&kind)[numKinds]) { return std::accumulate (std::begin (kind), std::end (kind), 0.0); };
        std::printf ("all %6.2f dB, from the envelope %6.2f dB; true bleed cut %.2f dB\n", cutDb (all (before), all (automixed)),
                     cutDb (all (estimatedIn), all (estimatedOut)), panel.measure (after).bleedCutDb);

        // The windows where the study measures bleed and the search does not,
        // by what the search takes them for: how much of the true figure it
        // leaves out, and how the automix cuts it there.
        const char* left[] = { "its talker talks", "nobody talks", "its talker's utterance or release" };
        double leftIn[3] {}, leftOut[3] {}, measuredIn = 0.0;
        int leftCount[3] {};
        for (int t = 0; t < leads.numTracks; ++t)
            for (int w = 0; w < leads.numWindows && (w + 1) * length <= (int) after[(size_t) t].size(); ++w)
                if (const auto start = (size_t) (w * length); panel.holdsBleed ((size_t) t, start))
                {
                    const double in = StudyPanel::energy (panel.getMics()[(size_t) t].data() + start, length);
                    measuredIn += in;
                    if (leads.bleed[(size_t) t][(size_t) w])
                        continue;
                    bool anyTalks = leads.leader[(size_t) w] >= 0;
                    for (int o = 0; o < leads.numTracks && ! anyTalks; ++o)
                        anyTalks = leads.talks[(size_t) o][(size_t) w];
                    const int kind = leads.talks[(size_t) t][(size_t) w] ? 0 : ! anyTalks ? 1 : 2;
                    leftIn[kind] += in;
                    leftOut[kind] += StudyPanel::energy (after[(size_t) t].data() + start, length);
                    ++leftCount[kind];
                }
        for (int k = 0; k < 3; ++k)
            std::printf ("measured, not counted: %-34s %6d windows, %5.1f %% of the bleed, cut %6.2f dB\n", left[k], leftCount[k],
                         100.0 * leftIn[k] / std::max (measuredIn, 1.0e-30), cutDb (leftIn[k], leftOut[k]));
        return 0;
    }

    if (mode == "compare" && args.size() >= 4)
    {
        // Settings W,B,F from a file, one a line: the figures from the recording, and (unless "estimates") the true ones.
        const bool withTrue = args.size() < 5 || args[4] != "estimates";
        std::vector<AutomixSettings> wanted;
        for (const auto& line : juce::StringArray::fromLines (juce::File::getCurrentWorkingDirectory().getChildFile (args[2]).loadFileAsString()))
            if (const auto v = juce::StringArray::fromTokens (line, ",", ""); v.size() == 3)
                wanted.push_back (gridSetting (v[0].getFloatValue(), v[1].getFloatValue(), v[2].getFloatValue()));
        std::vector<fit::SettingsSearch::Candidate> candidates;
        for (const auto& w : wanted)
            candidates.push_back ({ w.rmsWindowMs, w.bleedRejectDb, fit::SettingsSearch::Candidate::Floor::shared, w.thresholdDb });
        const auto evaluated = search.evaluate (candidates, fit::availableThreads());
        std::vector<TrueFigures> figures (wanted.size(), TrueFigures { NAN, NAN, NAN });
        if (withTrue)
            parallelFor (wanted.size(), [&] (size_t i) { figures[i] = panel.measure (panel.automix (sameForAll (panel, wanted[i]))); });
        juce::String csv;
        for (size_t i = 0; i < wanted.size(); ++i)
        {
            const auto& e = evaluated[i].figures;
            csv << wanted[i].rmsWindowMs << "," << wanted[i].bleedRejectDb << "," << wanted[i].thresholdDb << "," << figures[i].toCsv() << ","
                << juce::String (e.talkerDb, 2) << "," << juce::String (-e.bleedDb, 2) << "," << juce::String (e.firstWordsDb, 2) << "\n";
        }
        juce::File::getCurrentWorkingDirectory().getChildFile (args[3]).replaceWithText (csv);
        return 0;
    }

    if (mode == "fit")
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto result = search.run (fit::availableThreads());
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        const auto& s = result.settings;
        juce::String floors;
        for (const auto& t : s)
            floors << t.thresholdDb << " ";
        std::printf ("%s | W %g B %g floors %s| est %.2f %.2f %.2f | %d cand %.2f s | insep %d\n",
                     panel.measure (panel.automix (s)).toCsv().toRawUTF8(), (double) s[0].rmsWindowMs, (double) s[0].bleedRejectDb,
                     floors.toRawUTF8(), (double) result.expected.talkerDb, (double) -result.expected.bleedDb,
                     (double) result.expected.firstWordsDb, result.candidatesTried, seconds, (int) result.inseparableTracks.size());
        return 0;
    }

    if ((mode == "calibrate" || mode == "estimates") && args.size() == 3)
    {
        const bool withTrue = mode == "calibrate";
        // The true figures of the shared floors are the oracle's grid; here only the per-track ones.
        const auto evaluated = search.evaluate (search.fullGrid(), fit::availableThreads());
        std::vector<TrueFigures> figures (evaluated.size(), TrueFigures { NAN, NAN, NAN });
        parallelFor (evaluated.size(), [&] (size_t i)
        {
            if (withTrue && evaluated[i].candidate.floor == fit::SettingsSearch::Candidate::Floor::aboveBleed)
                figures[i] = panel.measure (panel.automix (evaluated[i].settings));
        });

        juce::String csv ("rms_window_ms,bleed_reject_db,floor,floor_db,est_talker_db,est_bleed_db,est_first_100ms_db,"
                          "talker_db,bleed_cut_db,first_100ms_db\n");
        for (size_t i = 0; i < evaluated.size(); ++i)
        {
            const auto& c = evaluated[i].candidate;
            const auto& e = evaluated[i].figures;
            csv << c.rmsWindowMs << "," << c.bleedRejectDb << "," << (int) c.floor << "," << c.floorDb << ","
                << juce::String (e.talkerDb, 2) << "," << juce::String (e.bleedDb, 2) << "," << juce::String (e.firstWordsDb, 2) << ","
                << figures[i].toCsv() << "\n";
        }
        juce::File::getCurrentWorkingDirectory().getChildFile (args[2]).replaceWithText (csv);
        return 0;
    }

    std::fprintf (stderr, "mutebrook-study: unknown mode or arguments\n");
    return 2;
}
}

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    try
    {
        return run (args);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "mutebrook-study: %s\n", e.what());
        return 1;
    }
}
