#pragma once

#include "automix/AutomixConstants.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <stdexcept>
#include <vector>

namespace mutebrook::render
{
/** A problem the user can mend: its message names the file or option. */
struct RenderError : std::runtime_error
{
    RenderError (const juce::String& message, int exitCode = 1)
        : std::runtime_error (message.toStdString()), code (exitCode) {}
    int code;
};

/** One --set: a parameter value (in its own units) for one track, or all (track -1). */
struct ParameterSetting
{
    int track = -1;          // past the last track for numbers larger than any recording has
    juce::String trackNumber; // as given, for messages
    juce::String id;
    float value = 0.0f;
    juce::String option; // as given, for messages
};

struct RenderOptions
{
    juce::Array<juce::File> inputs;
    juce::File outputFolder;
    juce::File mixFile, plotFile, plugin;
    std::vector<ParameterSetting> settings;
    std::optional<double> loudness; // --loudness: the mix's integrated loudness, LUFS
    int blockSize = 512;
    bool overwrite = false;
    bool channelsAsTracks = false; // one multichannel file, a microphone per channel
    std::vector<int> pickedChannels; // --channels: those channels only are tracks (from 0); the others pass through
    bool fitSettings = false;      // --auto and --suggest: settings searched on the recording
    bool suggestOnly = false;      // --suggest: print them, write nothing
    juce::String reportPath;       // --report: a file, or "-" for standard output
    bool strict = false;           // --strict: warnings fail the run (its outputs are written all the same)
    bool waitForFolders = false;   // --wait: where another run writes into an output folder, wait for it
    bool batch = false;            // --batch: inputs holds the folder of episodes, outputFolder where theirs go

    static constexpr int maxTracks = kMaxInstances; // the plug-in shares at most this many instances in one process
    static constexpr double minLoudness = -60.0, maxLoudness = -5.0; // LUFS
    static constexpr double truePeakCeiling = -1.0;                 // dBTP, where --loudness stops

    // The exit status: 0 done, 1 failed, 2 a bad command line, 3 done with
    // warnings under --strict, 128 + N stopped by signal N.
    static constexpr int exitFailed = 1, exitBadOptions = 2, exitWarnings = 3;

    /** Reads the command line; throws RenderError (exit code 2) on a bad option,
        and exit code 0 with the text to print for --help and --version. */
    static RenderOptions parse (const juce::StringArray& args, const juce::File& workingDirectory);

    static juce::String usage();

    /** --channels "1-6,9": channel numbers from 1, as indexes from 0, in order; throws RenderError (exit code 2). */
    static std::vector<int> parseChannels (const juce::String& list);

    /** One --set value, "[N:]PARAM=VALUE"; throws RenderError (exit code 2). */
    static ParameterSetting parseSetting (const juce::String& option);
};

/** The tool's own version: the project's. */
juce::String toolVersion();
}
