#include "RenderCommand.h"

#include "MultitrackRender.h"
#include "ParameterText.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>

namespace mutebrook::render
{
namespace
{
int fail (const juce::String& message, int code)
{
    std::fflush (stdout);
    std::fprintf (stderr, "mutebrook-render: %s\n", message.toRawUTF8());
    std::fflush (stderr);
    return code;
}

/** Text padded with blanks to a width in characters (not bytes), for names in any script. */
juce::String padded (const juce::String& text, int width, bool right = false)
{
    const auto blanks = juce::String::repeatedString (" ", juce::jmax (0, width - text.length()));
    return right ? blanks + text : text + blanks;
}

/** Per track, its mean gain in dB while its own microphone is the loudest of
    all, and while another one is; over 10 ms windows of the inputs, so the
    figures do not depend on the block size. */
void printSummary (const RenderResult& result)
{
    const size_t windows = result.tracks.empty() ? 0 : result.tracks[0].gain.size();
    constexpr float talkingDb = -50.0f; // quieter windows count as nobody talking

    int nameWidth = 5;
    for (const auto& t : result.tracks)
        nameWidth = juce::jmax (nameWidth, t.name.length());

    const juce::String columnOwn = "while this microphone is loudest", columnOther = "while another is loudest";
    std::printf ("\n%s  %s  %s\n", padded ("track", nameWidth).toRawUTF8(), columnOwn.toRawUTF8(), columnOther.toRawUTF8());
    std::printf ("%s  %s  %s\n", padded ({}, nameWidth).toRawUTF8(), padded ("mean gain   of time", columnOwn.length(), true).toRawUTF8(),
                 padded ("mean gain   of time", columnOther.length(), true).toRawUTF8());

    for (size_t i = 0; i < result.tracks.size(); ++i)
    {
        double sum[2] = { 0, 0 };
        int count[2] = { 0, 0 };

        for (size_t w = 0; w < windows; ++w)
        {
            size_t loudest = 0;
            for (size_t j = 1; j < result.tracks.size(); ++j)
                if (result.tracks[j].inputDb[w] > result.tracks[loudest].inputDb[w])
                    loudest = j;

            if (result.tracks[loudest].inputDb[w] < talkingDb)
                continue;

            const int other = loudest == i ? 0 : 1;
            sum[other] += 20.0 * std::log10 (juce::jmax (0.001f, result.tracks[i].gain[w]));
            ++count[other];
        }

        const int talking = juce::jmax (1, count[0] + count[1]);
        auto cell = [&] (int k, int width)
        {
            const auto gain = count[k] == 0 ? juce::String ("-") : juce::String (sum[k] / count[k], 1) + " dB";
            const auto share = juce::String (juce::roundToInt (100.0 * count[k] / talking)) + "%";
            return padded (padded (gain, 9, true) + padded (share, 10, true), width, true);
        };
        std::printf ("%s  %s  %s\n", padded (result.tracks[i].name, nameWidth).toRawUTF8(),
                     cell (0, columnOwn.length()).toRawUTF8(), cell (1, columnOther.length()).toRawUTF8());
    }
}

juce::String level (double db, const char* unit)
{
    return std::isfinite (db) ? juce::String::formatted ("%.1f ", db) + unit : juce::String ("-inf ") + unit;
}

/** The mix's loudness and true peak, as BS.1770 measures them, and what --loudness did. */
void printLoudness (const RenderResult& result, const RenderOptions& options)
{
    juce::String line = "the mix: " + level (result.mixLoudnessLufs, "LUFS") + " integrated, true peak " + level (result.mixTruePeakDb, "dBTP");
    if (options.mixFile == juce::File())
        line << " (not written; give --mix for it)";

    if (const auto& n = result.normalised)
    {
        const auto gain = juce::String::formatted ("%+.1f dB", n->gainDb);
        if (! std::isfinite (result.mixLoudnessLufs))
            line << "; silent, so left as it is";
        else if (n->heldByPeak)
            line << "; " << gain << ", held by the " << level (RenderOptions::truePeakCeiling, "dBTP") << " ceiling short of "
                 << level (*options.loudness, "LUFS");
        else
            line << "; " << gain << " to reach " << level (*options.loudness, "LUFS");
    }
    std::printf ("%s\n", line.toRawUTF8());
}

/** A value as --set takes it: a plain number, or -inf at the bottom of maxAtten. */
juce::String optionValue (const mutebrook::ParameterIDs::Spec& spec, float value)
{
    if (spec.textForm == mutebrook::ParameterIDs::TextForm::oneDecimalOrMinusInf && value <= spec.minusInfAtOrBelow)
        return "-inf";
    return value == std::round (value) ? juce::String ((int) value) : juce::String (value, 1);
}

/** The fitted settings as options to give again, and as knob values per track
    to type into a DAW. */
void printFit (const FittedSettings& fit)
{
    using namespace mutebrook::ParameterIDs;
    const auto& r = fit.search;

    if (! r.enoughTalk)
    {
        std::printf ("note: too little clear talk in the recording to fit settings to; the settings stay as given\n");
        return;
    }

    const auto& settings = r.settings;
    juce::StringArray options;
    for (const auto& spec : specs)
    {
        const bool allAlike = std::all_of (settings.begin(), settings.end(), [&] (const auto& s) { return s.*spec.setting == settings.front().*spec.setting; });
        if (allAlike && settings.front().*spec.setting != spec.defaultValue())
            options.add (juce::String ("--set ") + spec.id + "=" + optionValue (spec, settings.front().*spec.setting));
        else if (! allAlike)
            for (size_t t = 0; t < settings.size(); ++t)
                if (settings[t].*spec.setting != spec.defaultValue())
                    options.add ("--set " + juce::String (t + 1) + ":" + spec.id + "=" + optionValue (spec, settings[t].*spec.setting));
    }

    std::printf ("\nsettings fitted to the recording (%d tried in %.1f s, after %.1f s reading it):\n  %s\n\n", r.candidatesTried,
                 fit.searchSeconds, fit.readSeconds, options.joinIntoString (" ").toRawUTF8());

    // The knobs, as the plug-in's window shows them.
    int nameWidth = 5;
    for (const auto& name : fit.trackNames)
        nameWidth = juce::jmax (nameWidth, name.length());
    juce::String header = padded ("track", nameWidth);
    std::vector<int> widths;
    for (const auto& spec : specs)
    {
        int w = juce::String (spec.name).length();
        for (const auto& s : settings)
            w = juce::jmax (w, valueText (spec, s.*spec.setting).length());
        widths.push_back (w);
        header << "  " << padded (spec.name, w, true);
    }
    std::printf ("%s\n", header.toRawUTF8());
    for (size_t t = 0; t < settings.size(); ++t)
    {
        juce::String row = padded (fit.trackNames[(int) t], nameWidth);
        for (size_t p = 0; p < count; ++p)
            row << "  " << padded (valueText (specs[p], settings[t].*specs[p].setting), widths[p], true);
        std::printf ("%s\n", row.toRawUTF8());
    }

    auto figures = [] (const mutebrook::fit::EstimatedFigures& f)
    {
        return juce::String::formatted ("talker %+.1f dB, bleed %+.1f dB, first 100 ms %+.1f dB", (double) f.talkerDb,
                                        (double) f.bleedDb, (double) f.firstWordsDb);
    };
    std::printf ("\nexpected, from the recording: %s\n  (with the settings as given: %s)\n", figures (r.expected).toRawUTF8(),
                 figures (r.defaults).toRawUTF8());

    auto namesOf = [&fit] (const std::vector<int>& tracks)
    {
        juce::StringArray names;
        for (int t : tracks)
            names.add (fit.trackNames[t]);
        return names.joinIntoString (", ");
    };

    using Outcome = mutebrook::fit::SettingsSearch::Outcome;
    if (r.outcome == Outcome::keptGiven)
        std::printf ("note: no setting tried keeps every talker, the first words and the bleed at least where the settings as given"
                     " keep them, so they stay as given\n");
    else if (r.outcome == Outcome::preset)
        std::printf ("note: the factory preset \"%s\" does better here than any setting the search found, so it is taken\n", r.presetName);

    if (! r.quietTalkers.empty())
    {
        std::printf ("note: %s: the talker there is heard but never clearly the loudest, so no figure measures them;"
                     " the Noise Floor there stays below their talk\n", namesOf (r.quietTalkers).toRawUTF8());
    }

    if (! r.inseparableTracks.empty())
    {
        std::printf ("note: %s: the bleed there comes as loud as the talk, so no Noise Floor tells them apart,"
                     " and none is tried between them\n", namesOf (r.inseparableTracks).toRawUTF8());
    }
}
}


int runCommandLine (const juce::StringArray& args, const CommandHooks& hooks)
{
    try
    {
        const auto options = RenderOptions::parse (args, juce::File::getCurrentWorkingDirectory());

        // One bar per phase, each from 0 to 100 %, with the time left once
        // it can be told. Where nobody watches, the search (the one phase
        // that can take minutes) says how far it is in plain lines.
        auto bar = [&hooks, lastShown = -1, lastPhase = (const char*) nullptr, phaseStarted = 0.0] (RenderPhase phase, double done) mutable
        {
            const auto* name = phaseName (phase);
            if (hooks.progress)
                hooks.progress (name, done);

            const auto now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
            if (name != lastPhase)
                phaseStarted = now;
            const int percent = (int) (done * 100.0);
            if (percent == lastShown && name == lastPhase)
                return;

            const auto elapsed = now - phaseStarted;
            const auto left = done > 0.02 && done < 1.0 && elapsed > 1.0
                                ? juce::String::formatted (", about %.0f s left", elapsed * (1.0 - done) / done)
                                : juce::String();
            if (! hooks.showProgress)
            {
                if (phase == RenderPhase::searching && (percent / 25 != lastShown / 25 || name != lastPhase))
                    std::fprintf (stderr, "searching settings: %d %%%s\n", percent, left.toRawUTF8());
                lastShown = percent;
                lastPhase = name;
                return;
            }
            if (lastPhase != nullptr && name != lastPhase && lastShown < 100)
                std::fprintf (stderr, "\n");
            lastShown = percent;
            lastPhase = name;
            const int filled = percent * 40 / 100;
            std::fprintf (stderr, "\r%-11s [%s%s] %3d%%%-20s", name, std::string ((size_t) filled, '#').c_str(),
                          std::string ((size_t) (40 - filled), '.').c_str(), percent, left.toRawUTF8());
            if (percent == 100)
                std::fprintf (stderr, "\n");
        };

        MultitrackRender render (options, hooks.stopRequest);
        const auto plugin = render.prepare (bar);
        if (plugin.isNotEmpty())
            std::printf ("%s\n", plugin.toRawUTF8());
        if (const auto* fit = render.getFit())
            printFit (*fit);
        std::fflush (stdout);

        if (options.suggestOnly)
            return 0;

        const auto result = render.run (bar);

        for (const auto& note : result.notes)
            std::printf ("note: %s\n", note.toRawUTF8());
        for (const auto& warning : result.warnings)
            std::printf ("warning: %s\n", warning.toRawUTF8());

        std::printf ("automixed %d tracks, %.2f s at %g Hz, into %s\n", (int) result.tracks.size(),
                     (double) result.lengthInSamples / result.sampleRate, result.sampleRate,
                     options.outputFolder.getFullPathName().toRawUTF8());
        printLoudness (result, options);
        printSummary (result);
        std::fflush (stdout);

        if (result.signalDuringCommit != 0)
            std::fprintf (stderr, "mutebrook-render: %s came while the outputs took their names; they are all in place, whole\n",
                          signalName (result.signalDuringCommit).toRawUTF8());
        return 0;
    }
    catch (const RenderError& e)
    {
        if (e.code == 0)
        {
            std::printf ("%s", e.what());
            return 0;
        }

        return fail (e.what(), e.code);
    }
    // Whatever else is thrown has unwound the render by now, which took its
    // temporary files with it; the user gets one line, as for any other failure.
    catch (const std::bad_alloc&)
    {
        return fail ("out of memory", 1);
    }
    catch (const std::exception& e)
    {
        return fail (juce::String ("unexpected error: ") + e.what(), 1);
    }
    catch (...)
    {
        return fail ("unexpected error", 1);
    }
}
}
