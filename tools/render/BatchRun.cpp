#include "BatchRun.h"

#include "AudioInput.h"
#include "Notice.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace mutebrook::render
{
namespace
{
juce::String padded (const juce::String& text, int width) { return text + juce::String::repeatedString (" ", juce::jmax (0, width - text.length())); }

int channelsOf (const juce::File& file)
{
    try
    {
        return AudioInput::open (std::make_unique<juce::FileInputStream> (file))->getLayout().channels;
    }
    catch (const UnreadableFile&)
    {
        return 0; // the episode's own run says what is wrong with it
    }
}
}

BatchRun::BatchRun (RenderOptions o, juce::File t) : options (std::move (o)), tool (std::move (t)) {}

std::vector<BatchRun::Episode> BatchRun::find (const juce::File& folder, const juce::File& outputRoot)
{
    if (! folder.isDirectory())
        throw RenderError (folder.getFullPathName() + ": --batch takes a folder with a folder for each episode", RenderOptions::exitBadOptions);

    auto folders = folder.findChildFiles (juce::File::findDirectories | juce::File::ignoreHiddenFiles, false, "*");
    folders.sort();
    std::vector<Episode> episodes;
    for (const auto& f : folders)
    {
        Episode e;
        e.name = f.getFileName();
        e.output = outputRoot.getChildFile (e.name);
        auto files = f.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false, "*.wav;*.aif;*.aiff;*.aifc;*.flac");
        files.sort();
        e.files = files;
        e.recorderFile = files.size() == 1 && channelsOf (files[0]) > 2;
        if (! files.isEmpty())
            episodes.push_back (e);
    }
    if (episodes.empty())
        throw RenderError (folder.getFullPathName() + ": has no folder with audio files in it (one folder for each episode)");
    return episodes;
}

juce::StringArray BatchRun::argumentsFor (const Episode& e) const
{
    // What was given for all, each file name given for the mix and the plot
    // taken inside the episode's own output folder.
    juce::StringArray args;
    for (const auto& s : options.settings)
        args.addArray ({ "--set", s.option });
    if (options.mixFile != juce::File())
        args.addArray ({ "--mix", e.output.getChildFile (options.mixFile.getFileName()).getFullPathName() });
    if (options.plotFile != juce::File())
        args.addArray ({ "--plot", e.output.getChildFile (options.plotFile.getFileName()).getFullPathName() });
    if (options.loudness)
        args.addArray ({ "--loudness", juce::String (*options.loudness) });
    if (! options.pickedChannels.empty())
    {
        juce::StringArray numbers;
        for (const int ch : options.pickedChannels)
            numbers.add (juce::String (ch + 1));
        args.addArray ({ "--channels", numbers.joinIntoString (",") });
    }
    if (options.plugin != juce::File())
        args.addArray ({ "--plugin", options.plugin.getFullPathName() });
    args.addArray ({ "--block", juce::String (options.blockSize) });
    for (const auto* flag : { options.overwrite ? "--overwrite" : "", options.fitSettings ? "--auto" : "", options.strict ? "--strict" : "",
                              options.waitForFolders ? "--wait" : "" })
        if (*flag != 0)
            args.add (flag);
    args.addArray ({ "--report", e.output.getChildFile ("report.json").getFullPathName() });
    if (e.recorderFile || ! options.pickedChannels.empty())
        args.add ("--channels-as-tracks");
    args.add ("--");
    for (const auto& f : e.files)
        args.add (f.getFullPathName());
    args.add (e.output.getFullPathName());
    return args;
}

int BatchRun::run (std::FILE* out, const std::function<int()>& stopRequest)
{
    auto episodes = find (options.inputs[0], options.outputFolder);
    const int parallel = (int) juce::jlimit (1u, (unsigned) episodes.size(), std::thread::hardware_concurrency());
    std::fprintf (out, "%d episode%s, %d at a time\n", (int) episodes.size(), episodes.size() == 1 ? "" : "s", parallel);
    std::fflush (out);

    // Each runs as the tool of its own, its output kept in its folder's log.
    std::atomic<size_t> next { 0 };
    std::mutex printing;
    auto worker = [&]
    {
        for (size_t i = next++; i < episodes.size(); i = next++)
        {
            auto& e = episodes[i];
            if (stopRequest && stopRequest() != 0)
                return;
            auto args = argumentsFor (e);
            args.insert (0, tool.getFullPathName());
            juce::ChildProcess child;
            juce::String log;
            if (child.start (args))
            {
                log = child.readAllProcessOutput();
                child.waitForProcessToFinish (-1);
                e.exitCode = (int) child.getExitCode();
            }
            else
            {
                log = "cannot start " + tool.getFullPathName();
                e.exitCode = RenderOptions::exitFailed;
            }
            if (e.output.isDirectory())
                e.output.getChildFile ("log.txt").replaceWithText (log, false, false, "\n");
            e.report = juce::JSON::parse (e.output.getChildFile ("report.json"));

            const std::lock_guard<std::mutex> lock (printing);
            std::fprintf (out, "%s: %s\n", e.name.toRawUTF8(),
                          e.exitCode == 0 ? "done" : e.exitCode == RenderOptions::exitWarnings ? "done, with warnings"
                                                   : ("failed: " + log.trim().fromLastOccurrenceOf ("mutebrook-render: ", false, false)).toRawUTF8());
            std::fflush (out);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < parallel; ++t)
        threads.emplace_back (worker);
    for (auto& t : threads)
        t.join();

    // One table for them all, from their reports.
    int nameWidth = 7;
    for (const auto& e : episodes)
        nameWidth = juce::jmax (nameWidth, e.name.length());
    std::fprintf (out, "\n%s  %-9s  %10s  %10s  %8s  %s\n", padded ("episode", nameWidth).toRawUTF8(), "status", "loudness", "true peak", "warnings",
                  "output");
    bool anyFailed = false, anyWarned = false;
    for (const auto& e : episodes)
    {
        const auto& mix = e.report["mix"];
        auto figure = [] (const juce::var& v, const char* unit) { return v.isVoid() ? juce::String ("-") : juce::String ((double) v, 1) + " " + unit; };
        const auto status = e.report["status"].isVoid() ? juce::String (e.exitCode < 0 ? "not run" : "failed") : e.report["status"].toString();
        const int warnings = e.report["warnings"].size();
        std::fprintf (out, "%s  %-9s  %10s  %10s  %8d  %s\n", padded (e.name, nameWidth).toRawUTF8(), status.toRawUTF8(),
                      figure (mix["loudness_lufs"], "LUFS").toRawUTF8(), figure (mix["true_peak_dbtp"], "dBTP").toRawUTF8(), warnings,
                      e.output.getFullPathName().toRawUTF8());
        anyFailed = anyFailed || (e.exitCode != 0 && e.exitCode != RenderOptions::exitWarnings);
        anyWarned = anyWarned || warnings > 0;
    }
    std::fflush (out);
    return anyFailed ? RenderOptions::exitFailed : options.strict && anyWarned ? RenderOptions::exitWarnings : 0;
}
}
