#pragma once

#include "RenderOptions.h"

#include <functional>

namespace mutebrook::render
{
/** Many recordings in one command (--batch): each subfolder of a folder is an
    episode (its audio files the tracks, or one recorder file of more than
    two channels), automixed by a run of this tool of its own (the plug-in's
    instances share one table per process), as many at once as the machine
    has cores, each into its own output folder with its own report and lock.
    An episode that fails does not stop the others. */
class BatchRun
{
public:
    BatchRun (RenderOptions options, juce::File tool);

    /** Runs them all; prints a line as each ends and a table at the end.
        Returns the exit status: 1 where any failed, else 3 where any warned
        under --strict, else 0. */
    int run (std::FILE* out, const std::function<int()>& stopRequest);

    struct Episode
    {
        juce::String name;
        juce::Array<juce::File> files;
        bool recorderFile = false;
        juce::File output;
        int exitCode = -1;
        juce::var report;
    };

    /** The episodes in the folder, in name order; throws RenderError where there are none. */
    static std::vector<Episode> find (const juce::File& folder, const juce::File& outputRoot);

private:
    juce::StringArray argumentsFor (const Episode&) const;

    RenderOptions options;
    juce::File tool;
};
}
