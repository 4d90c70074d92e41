#pragma once

#include "MixOutput.h"
#include "OutputTransaction.h"
#include "ParameterIDs.h"
#include "RenderInputs.h"
#include "RenderOptions.h"
#include "RenderResult.h"
#include "SettingsSearch.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>

namespace mutebrook::host
{
class HostedMutebrook;
}

namespace mutebrook::render
{
/** "SIGINT", "SIGTERM", "SIGHUP", or the signal's number. */
juce::String signalName (int signal);

/** Settings fitted to the recording (--auto, --suggest). */
struct FittedSettings
{
    fit::SettingsSearch::Result search;
    juce::StringArray trackNames;
    double readSeconds = 0.0, searchSeconds = 0.0;
    Notices notes; // what the search could not do, or did instead
};

/** One run of the tool: opens the inputs, plans the outputs, fits the
    settings if asked to, runs the automix through the hosted plug-in and
    writes the outputs. Inputs are never written to; outputs appear all
    together, and only when every one of them was written whole; whatever
    goes wrong, no temporary file stays behind. Each output folder is held by
    the run while it lasts, so that two runs never write into one folder at
    once. Throws RenderError. */
class MultitrackRender
{
public:
    /** stopRequest returns the number of a signal that asks the run to stop, or 0;
        it is asked in every phase, and the run ends with nothing written. */
    explicit MultitrackRender (RenderOptions options, std::function<int()> stopRequest = {});
    ~MultitrackRender();

    /** Opens the inputs, checks and prepares every output, fits the settings
        if asked to, loads the plug-in. Returns the line that says which
        plug-in does the work (empty with --suggest, which loads none). */
    juce::String prepare (const RenderProgress& progress = {});

    /** Told what the run is waiting for (--wait), as it starts to. */
    void setWaitingHandler (std::function<void (const juce::String&)> handler) { tellWaiting = std::move (handler); }

    /** What --auto and --suggest found, once prepared. */
    const FittedSettings* getFit() const noexcept { return fitted.get(); }

    /** Writes the outputs. */
    RenderResult run (const RenderProgress& progress = {});

    /** The recording, once prepared. */
    const RenderInputs& getInputs() const noexcept { return inputs; }

    /** The plug-in that does the work, once prepared: its name, version and bundle. */
    const host::HostedMutebrook* getPlugin() const noexcept { return loader.get(); }

private:
    void planOutputs();
    void collectSettings();
    void fitSettings (const RenderProgress&);
    void describeFit();
    void loadPlugin();
    void openWriters();
    void finishWriters (RenderResult&, const RenderProgress&);
    void writePlot (const RenderResult&);
    void closeWriters();
    void stopIfAsked();

    RenderOptions options;
    std::function<int()> stopRequest;
    std::function<void (const juce::String&)> tellWaiting;
    RenderInputs inputs;
    OutputTransaction transaction;
    std::unique_ptr<host::HostedMutebrook> loader; // outlives the instances it made
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances; // one per track

    // Per input file, its output and writer; the mix and the plot, where asked for.
    std::vector<OutputTransaction::Output*> fileOutputs;
    std::vector<std::unique_ptr<AudioOutput>> fileWriters;
    OutputTransaction::Output* mixOutput = nullptr;
    OutputTransaction::Output* plotOutput = nullptr;
    std::unique_ptr<MixOutput> mix;
    int mixChannels = 1;

    // Per track: the six values, which of them the instance is given, and
    // which of them the user fixed.
    std::vector<AutomixSettings> trackSettings;
    std::vector<std::array<bool, ParameterIDs::count>> explicitValues;
    std::vector<fit::SettingsSearch::Fixed> fixedValues;
    std::unique_ptr<FittedSettings> fitted;
};
}
