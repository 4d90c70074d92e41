#pragma once

#include "AudioOutput.h"
#include "CheckedFileStream.h"
#include "LoudnessMeter.h"
#include "ParameterIDs.h"
#include "RenderOptions.h"
#include "SettingsSearch.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <optional>

namespace mutebrook::host
{
class HostedMutebrook;
}

namespace mutebrook::render
{
class AudioInput;
class FolderLock;

/** What a run is doing, for its progress bar. */
enum class RenderPhase { opening, reading, searching, automixing, normalising, saving };
const char* phaseName (RenderPhase);

/** "SIGINT", "SIGTERM", "SIGHUP", or the signal's number. */
juce::String signalName (int signal);

/** Told how far a phase has come (0..1) as it goes. */
using RenderProgress = std::function<void (RenderPhase, double)>;

/** What one track did, window by window (10 ms of the inputs each, whatever
    the block size), for the plot and the summary. */
struct TrackHistory
{
    juce::String name;
    std::vector<float> inputDb; // input RMS of each window, floored at -100
    std::vector<float> gain;    // output RMS / input RMS of each window (the last one carried over silence)
};

struct RenderResult
{
    double sampleRate = 0.0;
    int windowLength = 0; // samples per history window
    juce::int64 lengthInSamples = 0;
    std::vector<TrackHistory> tracks;
    juce::StringArray notes;    // things worth telling the user, such as padding
    juce::StringArray warnings; // things that went wrong in an input or an output, such as clipping

    // The mix as written (or as it would be, without --mix): BS.1770 figures.
    double mixLoudnessLufs = 0.0, mixTruePeakDb = 0.0;
    std::optional<LoudnessMeter::Normalisation> normalised; // --loudness: the gain it took

    int signalDuringCommit = 0; // a stop asked for while the outputs took their names, which finished first
};

/** Settings fitted to the recording (--auto, --suggest). */
struct FittedSettings
{
    fit::SettingsSearch::Result search;
    juce::StringArray trackNames;
    double readSeconds = 0.0, searchSeconds = 0.0;
};

/** Runs the automix over the input files through the hosted plug-in and writes
    the outputs. Inputs are never written to; outputs appear all together, and
    only when every one of them was written whole; whatever goes wrong, no
    temporary file stays behind. Each output folder is held by the run while
    it lasts, so that two runs never write into one folder at once. Throws
    RenderError. */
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

    /** What --auto and --suggest found, once prepared. */
    const FittedSettings* getFit() const noexcept { return fitted.get(); }

    /** Writes the outputs. */
    RenderResult run (const RenderProgress& progress = {});

    /** Milliseconds of input summed into one history window. */
    static constexpr double windowMs = 10.0;

    /** The hidden name an output is written under until the whole run has
        succeeded: unique to the run, and short enough for any file system. */
    static juce::File temporaryFileFor (const juce::File& output, const juce::String& runId, int index, const char* kind);

private:
    struct Source;
    struct Track;
    struct Output;

    void openInputs (const RenderProgress&);
    void addSource (const juce::File&);
    void planOutputs();
    void lockFolders();
    void collectSettings();
    void fitSettings (const RenderProgress&);
    void loadPlugin();
    void openWriters();
    void process (RenderResult&, const RenderProgress&);
    void normaliseMix (RenderResult&, const RenderProgress&);
    void finishWriters (RenderResult&, const RenderProgress&);
    void writePlot (const RenderResult&);
    void commitOutputs();
    void discardOutputs();

    Output& addOutput (const juce::File& target);
    std::unique_ptr<AudioOutput> createWriter (Output&, const AudioFileLayout&);
    AudioFileLayout mixLayout() const;
    void throwIfFailed (const Output&);
    void stopIfAsked();

    RenderOptions options;
    std::function<int()> stopRequest;
    const juce::String runId;
    std::unique_ptr<host::HostedMutebrook> loader; // outlives the instances it made
    std::vector<std::unique_ptr<Source>> sources;   // the input files
    std::vector<std::unique_ptr<Track>> tracks;     // a microphone each: a file, or one channel of it
    std::vector<std::unique_ptr<Output>> outputs;
    std::vector<std::unique_ptr<FolderLock>> locks;
    std::unique_ptr<AudioOutput> mixWriter;
    std::unique_ptr<CheckedFileStream> mixScratch; // --loudness: the mix as floats, until its gain is known
    Output* mixOutput = nullptr;
    Output* plotOutput = nullptr;
    juce::File mixScratchFile;
    int mixChannels = 1;
    double sampleRate = 0.0;
    juce::int64 length = 0;
    juce::StringArray notes, warnings;

    // Per track: the six values, which of them the instance is given, and
    // which of them the user fixed.
    std::vector<AutomixSettings> trackSettings;
    std::vector<std::array<bool, ParameterIDs::count>> explicitValues;
    std::vector<fit::SettingsSearch::Fixed> fixedValues;
    std::unique_ptr<FittedSettings> fitted;
};
}
