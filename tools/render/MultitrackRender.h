#pragma once

#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace mutebrook::host
{
class HostedMutebrook;
}

namespace mutebrook::render
{
/** What one track did, block by block, for the plot and the summary. */
struct TrackHistory
{
    juce::String name;
    std::vector<float> inputDb; // input RMS of each block, floored at -100
    std::vector<float> gain;    // output RMS / input RMS of each block (the last one carried over silence)
};

struct RenderResult
{
    double sampleRate = 0.0;
    int blockSize = 0;
    juce::int64 lengthInSamples = 0;
    std::vector<TrackHistory> tracks;
    juce::StringArray notes; // things worth telling the user, such as padding
};

/** The hidden name an output is written under until the whole run has succeeded. */
juce::File partialFileFor (const juce::File& output);

/** Runs the automix over the input files through the hosted plug-in and writes
    the outputs. Nothing is left in place under a final name unless the whole
    run succeeded. Throws RenderError. */
class MultitrackRender
{
public:
    explicit MultitrackRender (RenderOptions options);
    ~MultitrackRender();

    /** progress gets 0..1 now and then. */
    RenderResult run (const std::function<void (double)>& progress);

private:
    struct Track;

    void openInputs();
    void checkOutputs();
    void loadPlugin();
    void process (RenderResult&, const std::function<void (double)>& progress);
    void closeWriters();
    void commitOutputs();
    void discardOutputs();

    std::unique_ptr<juce::AudioFormatWriter> createWriter (const juce::File& temp, const juce::File& target,
                                                           double rate, int channels, int bits);

    RenderOptions options;
    juce::AudioFormatManager formats;
    std::unique_ptr<host::HostedMutebrook> loader; // outlives the instances it made
    std::vector<std::unique_ptr<Track>> tracks;
    std::unique_ptr<juce::AudioFormatWriter> mixWriter;
    juce::Array<juce::File> temporaries, targets;
    double sampleRate = 0.0;
    juce::int64 length = 0;
    juce::StringArray notes;
};
}
