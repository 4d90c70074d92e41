#include "RenderCommand.h"

#include "BatchRun.h"
#include "FileIdentity.h"
#include "MultitrackRender.h"
#include "ParameterText.h"
#include "RunReport.h"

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
void printSummary (std::FILE* out, const RenderResult& result)
{
    int nameWidth = 5;
    for (const auto& t : result.tracks)
        nameWidth = juce::jmax (nameWidth, t.name.length());

    const juce::String columnOwn = "while this microphone is loudest", columnOther = "while another is loudest";
    std::fprintf (out, "\n%s  %s  %s\n", padded ("track", nameWidth).toRawUTF8(), columnOwn.toRawUTF8(), columnOther.toRawUTF8());
    std::fprintf (out, "%s  %s  %s\n", padded ({}, nameWidth).toRawUTF8(), padded ("mean gain   of time", columnOwn.length(), true).toRawUTF8(),
                  padded ("mean gain   of time", columnOther.length(), true).toRawUTF8());

    const auto shares = result.shares();
    for (size_t i = 0; i < result.tracks.size(); ++i)
    {
        auto cell = [] (const std::optional<double>& gainDb, double share, int width)
        {
            const auto gain = gainDb ? juce::String (*gainDb, 1) + " dB" : juce::String ("-");
            const auto percent = juce::String (juce::roundToInt (100.0 * share)) + "%";
            return padded (padded (gain, 9, true) + padded (percent, 10, true), width, true);
        };
        const auto& s = shares[i];
        std::fprintf (out, "%s  %s  %s\n", padded (result.tracks[i].name, nameWidth).toRawUTF8(),
                      cell (s.leadingGainDb, s.leadingShare, columnOwn.length()).toRawUTF8(),
                      cell (s.otherGainDb, s.otherShare, columnOther.length()).toRawUTF8());
    }
}

juce::String level (double db, const char* unit)
{
    return std::isfinite (db) ? juce::String::formatted ("%.1f ", db) + unit : juce::String ("-inf ") + unit;
}

/** The mix's loudness and true peak, as BS.1770 measures them, and what --loudness did. */
void printLoudness (std::FILE* out, const RenderResult& result, const RenderOptions& options)
{
    juce::String line = "the mix: " + level (result.mixLoudnessLufs, "LUFS") + " integrated, true peak " + level (result.mixTruePeakDb, "dBTP");
    if (options.mixFile == juce::File())
        line << " (not written; give --mix for it)";

    if (const auto& n = result.normalised)
    {
        const auto gain = juce::String::formatted ("%+.1f dB", n->gainDb);
        if (! std::isfinite (result.mixLoudnessLufs))
            line << "; silent, so left as it is";
        else
            line << "; " << gain << " to reach " << level (*options.loudness, "LUFS");
        if (n->largestReductionDb > 0.0)
            line << juce::String::formatted (", its peaks limited by up to %.1f dB (%.1f dB on average where limited)",
                                             n->largestReductionDb, n->meanReductionDb);
    }
    std::fprintf (out, "%s\n", line.toRawUTF8());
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
void printFit (std::FILE* out, const FittedSettings& fit)
{
    using namespace mutebrook::ParameterIDs;
    const auto& r = fit.search;

    if (! r.enoughTalk)
    {
        for (const auto& note : fit.notes)
            std::fprintf (out, "note: %s\n", note.text.toRawUTF8());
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

    std::fprintf (out, "\nsettings fitted to the recording (%d tried in %.1f s, after %.1f s reading it):\n  %s\n\n", r.candidatesTried,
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
    std::fprintf (out, "%s\n", header.toRawUTF8());
    for (size_t t = 0; t < settings.size(); ++t)
    {
        juce::String row = padded (fit.trackNames[(int) t], nameWidth);
        for (size_t p = 0; p < count; ++p)
            row << "  " << padded (valueText (specs[p], settings[t].*specs[p].setting), widths[p], true);
        std::fprintf (out, "%s\n", row.toRawUTF8());
    }

    auto figures = [] (const mutebrook::fit::EstimatedFigures& f)
    {
        return juce::String::formatted ("talker %+.1f dB, bleed %+.1f dB, first 100 ms %+.1f dB", (double) f.talkerDb,
                                        (double) f.bleedDb, (double) f.firstWordsDb);
    };
    std::fprintf (out, "\nexpected, from the recording: %s\n  (with the settings as given: %s)\n", figures (r.expected).toRawUTF8(),
                 figures (r.defaults).toRawUTF8());

    for (const auto& note : fit.notes)
        std::fprintf (out, "note: %s\n", note.text.toRawUTF8());
}
}


int runCommandLine (const juce::StringArray& args, const CommandHooks& hooks)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    std::FILE* out = stdout;
    std::unique_ptr<RunReport> report;
    juce::String reportPath;

    // The report is written however the run ends, once the command line is read.
    auto end = [&] (int code, const juce::String& error)
    {
        if (report == nullptr)
            return code;
        report->setExit (code, error);
        try
        {
            report->writeTo (reportPath, cwd);
        }
        catch (const RenderError& e)
        {
            return fail (e.what(), code == 0 || code == RenderOptions::exitWarnings ? RenderOptions::exitFailed : code);
        }
        return code;
    };
    auto failed = [&] (const juce::String& message, int code) { return end (fail (message, code), message); };

    try
    {
        const auto options = RenderOptions::parse (args, cwd);
        if (options.batch)
        {
            const int code = BatchRun (options, juce::File::getSpecialLocation (juce::File::currentExecutableFile)).run (out, hooks.stopRequest);
            const int signal = hooks.stopRequest ? hooks.stopRequest() : 0;
            return signal != 0 ? 128 + signal : code;
        }

        if (options.reportPath.isNotEmpty())
        {
            reportPath = options.reportPath;
            if (reportPath != "-")
                for (const auto& input : options.inputs)
                    if (isSameFile (cwd.getChildFile (reportPath), input))
                        throw RenderError ("--report " + reportPath + ": the report would overwrite an input", RenderOptions::exitBadOptions);
            report = std::make_unique<RunReport> (args);
            if (reportPath == "-")
                out = stderr; // standard output carries the report alone
        }

        // One bar per phase, each from 0 to 100 %, with the time left once
        // it can be told. Where nobody watches, the search (the one phase
        // that can take minutes) says how far it is in plain lines.
        auto bar = [&hooks, &out, lastShown = -1, lastPhase = (const char*) nullptr, phaseStarted = 0.0] (RenderPhase phase, double done) mutable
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
                // In a log: each phase of the run as it starts, after the line that
                // says which plug-in does the work (the search has its own lines).
                if (name != lastPhase && (phase == RenderPhase::automixing || phase == RenderPhase::normalising || phase == RenderPhase::saving))
                {
                    std::fprintf (out, "%s ...\n", name);
                    std::fflush (out);
                }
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
        render.setWaitingHandler ([out] (const juce::String& what)
        {
            std::fprintf (out, "note: %s\n", what.toRawUTF8());
            std::fflush (out);
        });
        const auto plugin = render.prepare (bar);
        if (report != nullptr)
            report->setPrepared (render);
        if (plugin.isNotEmpty())
            std::fprintf (out, "%s\n", plugin.toRawUTF8());
        if (const auto* fit = render.getFit())
            printFit (out, *fit);
        std::fflush (out);

        if (options.suggestOnly)
            return end (0, {});

        const auto result = render.run (bar);
        if (report != nullptr)
            report->setResult (result, options);

        for (const auto& note : result.notes)
            std::fprintf (out, "note: %s\n", note.text.toRawUTF8());
        for (const auto& warning : result.warnings)
            std::fprintf (out, "warning: %s\n", warning.text.toRawUTF8());

        std::fprintf (out, "automixed %d track%s, %.2f s at %g Hz, into %s\n", (int) result.tracks.size(), result.tracks.size() == 1 ? "" : "s",
                     (double) result.lengthInSamples / result.sampleRate, result.sampleRate,
                     options.outputFolder.getFullPathName().toRawUTF8());
        printLoudness (out, result, options);
        printSummary (out, result);
        std::fflush (out);

        if (result.signalDuringCommit != 0)
            std::fprintf (stderr, "mutebrook-render: %s came while the outputs took their names; they are all in place, whole\n",
                          signalName (result.signalDuringCommit).toRawUTF8());
        return end (options.strict && ! result.warnings.empty() ? RenderOptions::exitWarnings : 0, {});
    }
    catch (const RenderError& e)
    {
        if (e.code == 0)
        {
            std::fprintf (out, "%s", e.what());
            return 0;
        }

        return failed (e.what(), e.code);
    }
    // Whatever else is thrown has unwound the render by now, which took its
    // temporary files with it; the user gets one line, as for any other failure.
    catch (const std::bad_alloc&)
    {
        return failed ("out of memory", 1);
    }
    catch (const std::exception& e)
    {
        return failed (juce::String ("unexpected error: ") + e.what(), 1);
    }
    catch (...)
    {
        return failed ("unexpected error", 1);
    }
}
}
