#include "RunReport.h"

#include "FileIdentity.h"
#include "HostedMutebrook.h"
#include "ParameterIDs.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cmath>
#include <cstdio>

namespace mutebrook::render
{
namespace
{
/** A number, or null where it has none (silence's -inf). */
juce::var number (double value) { return std::isfinite (value) ? juce::var (value) : juce::var(); }

juce::var optionalNumber (const std::optional<double>& value) { return value ? number (*value) : juce::var(); }

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o);
}

juce::var noticesOf (const Notices& notices)
{
    juce::Array<juce::var> list;
    for (const auto& n : notices)
        list.add (object ({ { "code", n.code }, { "text", n.text } }));
    return list;
}

/** The six values in their own units, as --set takes them; null for maxAtten's "-inf" (no limit). */
juce::var settingsOf (const AutomixSettings& s)
{
    auto* o = new juce::DynamicObject();
    for (const auto& spec : ParameterIDs::specs)
    {
        const float value = s.*spec.setting;
        const bool minusInfinity = spec.textForm == ParameterIDs::TextForm::oneDecimalOrMinusInf && value <= spec.minusInfAtOrBelow;
        o->setProperty (spec.id, minusInfinity ? juce::var() : number (value));
    }
    return juce::var (o);
}

juce::var figuresOf (const fit::EstimatedFigures& f)
{
    return object ({ { "talker_db", number (f.talkerDb) }, { "bleed_db", number (f.bleedDb) }, { "first_100ms_db", number (f.firstWordsDb) } });
}

const char* outcomeName (const fit::SettingsSearch::Result& r)
{
    using Outcome = fit::SettingsSearch::Outcome;
    if (! r.enoughTalk)
        return "too-little-talk";
    return r.outcome == Outcome::keptGiven ? "kept-given" : r.outcome == Outcome::preset ? "preset" : "fitted";
}

juce::String sha256Of (const juce::File& file)
{
    juce::FileInputStream in (file);
    return in.openedOk() ? juce::SHA256 (in).toHexString() : juce::String();
}
}

RunReport::RunReport (const juce::StringArray& args)
    : root (new juce::DynamicObject()), started (juce::Time::getMillisecondCounterHiRes())
{
    juce::Array<juce::var> command;
    for (const auto& a : args)
        command.add (a);

    root->setProperty ("schema", schemaVersion);
    root->setProperty ("tool", "mutebrook-render");
    root->setProperty ("version", toolVersion());
    root->setProperty ("command", command);
    root->setProperty ("status", "failed");
    root->setProperty ("exit_code", 1);
    root->setProperty ("error", juce::var());
    root->setProperty ("plugin", juce::var());
    root->setProperty ("inputs", juce::Array<juce::var>());
    root->setProperty ("tracks", juce::Array<juce::var>());
    root->setProperty ("fit", juce::var());
    root->setProperty ("mix", juce::var());
    root->setProperty ("outputs", juce::Array<juce::var>());
    root->setProperty ("notes", juce::Array<juce::var>());
    root->setProperty ("warnings", juce::Array<juce::var>());
}

void RunReport::setPrepared (const MultitrackRender& render)
{
    const auto& inputs = render.getInputs();
    juce::Array<juce::var> files;
    for (const auto& f : inputs.files)
        files.add (object ({ { "path", f.file.getFullPathName() }, { "format", f.layout().describe() }, { "channels", f.channels },
                             { "sample_rate", f.layout().sampleRate }, { "frames", (juce::int64) f.layout().frames } }));
    root->setProperty ("inputs", files);

    juce::Array<juce::var> tracks;
    for (const auto& t : inputs.tracks)
        tracks.add (object ({ { "name", t.name }, { "input", inputs.files[t.file].file.getFullPathName() },
                              { "first_channel", t.firstChannel + 1 }, { "channels", t.channels } }));
    root->setProperty ("tracks", tracks);
    root->setProperty ("notes", noticesOf (inputs.notes));
    root->setProperty ("warnings", noticesOf (inputs.warnings));

    if (const auto* plugin = render.getPlugin())
        root->setProperty ("plugin", object ({ { "name", plugin->getDescription().name }, { "version", plugin->getDescription().version },
                                               { "bundle", plugin->getBundle().getFullPathName() } }));

    if (const auto* fit = render.getFit())
    {
        const auto& r = fit->search;
        juce::Array<juce::var> chosen;
        for (const auto& s : r.settings)
            chosen.add (settingsOf (s));
        root->setProperty ("fit", object ({ { "outcome", outcomeName (r) },
                                            { "settings", chosen },
                                            { "expected", figuresOf (r.expected) },
                                            { "expected_as_given", figuresOf (r.defaults) },
                                            { "preset_compared", r.presetName != nullptr ? juce::var (r.presetName) : juce::var() },
                                            { "candidates_tried", r.candidatesTried },
                                            { "read_s", fit->readSeconds },
                                            { "search_s", fit->searchSeconds },
                                            { "notes", noticesOf (fit->notes) } }));
    }
}

void RunReport::setResult (const RenderResult& result, const RenderOptions& options)
{
    const auto shares = result.shares();
    auto tracks = root->getProperty ("tracks");
    for (int i = 0; i < tracks.size() && i < (int) result.tracks.size(); ++i)
    {
        auto* t = tracks[i].getDynamicObject();
        t->setProperty ("settings", settingsOf (result.settings[(size_t) i]));
        t->setProperty ("while_leading", object ({ { "mean_gain_db", optionalNumber (shares[(size_t) i].leadingGainDb) },
                                                   { "share", shares[(size_t) i].leadingShare } }));
        t->setProperty ("while_another_leads", object ({ { "mean_gain_db", optionalNumber (shares[(size_t) i].otherGainDb) },
                                                         { "share", shares[(size_t) i].otherShare } }));
    }

    const auto& n = result.normalised;
    root->setProperty ("mix", object ({ { "path", options.mixFile != juce::File() ? juce::var (options.mixFile.getFullPathName()) : juce::var() },
                                        { "loudness_lufs", number (result.mixLoudnessLufs) },
                                        { "true_peak_dbtp", number (result.mixTruePeakDb) },
                                        { "target_lufs", options.loudness ? juce::var (*options.loudness) : juce::var() },
                                        { "gain_db", n ? number (n->gainDb) : juce::var() },
                                        { "limiter_largest_db", n ? number (n->largestReductionDb) : juce::var() },
                                        { "limiter_mean_db", n ? number (n->meanReductionDb) : juce::var() } }));

    juce::Array<juce::var> outputs;
    for (const auto& o : result.outputs)
        outputs.add (object ({ { "kind", o.kind }, { "path", o.file.getFullPathName() }, { "bytes", o.file.getSize() },
                               { "sha256", sha256Of (o.file) } }));
    root->setProperty ("outputs", outputs);
    root->setProperty ("sample_rate", result.sampleRate);
    root->setProperty ("length_s", result.sampleRate > 0.0 ? (double) result.lengthInSamples / result.sampleRate : 0.0);
    root->setProperty ("notes", noticesOf (result.notes));
    root->setProperty ("warnings", noticesOf (result.warnings));
    hasWarnings = ! result.warnings.empty();
}

void RunReport::setExit (int exitCode, const juce::String& error)
{
    root->setProperty ("exit_code", exitCode);
    root->setProperty ("error", error.isNotEmpty() ? juce::var (error) : juce::var());
    root->setProperty ("status", exitCode == 0 || exitCode == RenderOptions::exitWarnings ? (hasWarnings ? "warnings" : "done")
                                 : exitCode > 128                                      ? "stopped"
                                                                                       : "failed");
    root->setProperty ("seconds", (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
}

juce::String RunReport::toJson() const
{
    return juce::JSON::toString (juce::var (root.get()), false, 6) + "\n";
}

void RunReport::writeTo (const juce::String& path, const juce::File& cwd) const
{
    const auto text = toJson();
    if (path == "-")
    {
        std::fwrite (text.toRawUTF8(), 1, text.getNumBytesAsUTF8(), stdout);
        std::fflush (stdout);
        return;
    }

    // Whole or not at all: written beside it, then renamed over it.
    const auto file = cwd.getChildFile (path);
    if (file.isDirectory())
        throw RenderError (file.getFullPathName() + ": the report cannot be written: it is a folder");
    const auto temp = file.getSiblingFile ("." + file.getFileName() + ".report-partial");
    if (createFolder (file.getParentDirectory()).failed() || ! temp.replaceWithText (text, false, false, "\n")
        || replaceFile (temp, file).failed())
    {
        temp.deleteFile();
        throw RenderError (file.getFullPathName() + ": the report cannot be written");
    }
}
}
