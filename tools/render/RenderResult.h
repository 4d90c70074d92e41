#pragma once

#include "LoudnessMeter.h"
#include "Notice.h"
#include "automix/AutomixSettings.h"

#include <functional>
#include <optional>
#include <vector>

namespace mutebrook::render
{
/** What a run is doing, for its progress bar. */
enum class RenderPhase { opening, reading, searching, automixing, normalising, saving };

inline const char* phaseName (RenderPhase phase)
{
    switch (phase)
    {
        case RenderPhase::opening:     return "opening";
        case RenderPhase::reading:     return "reading";
        case RenderPhase::searching:   return "searching";
        case RenderPhase::automixing:  return "automixing";
        case RenderPhase::normalising: return "normalising";
        case RenderPhase::saving:      return "saving";
    }
    return "";
}

/** Told how far a phase has come (0..1) as it goes. */
using RenderProgress = std::function<void (RenderPhase, double)>;

/** Throws RenderError where the user asked the run to stop. */
using StopCheck = std::function<void()>;

/** What one track did, window by window (10 ms of the inputs each, whatever
    the block size), for the plot and the summary. */
struct TrackHistory
{
    juce::String name;
    std::vector<float> inputDb; // input RMS of each window, floored at -100
    std::vector<float> gain;    // output RMS / input RMS of each window (the last one carried over silence)
};

/** A track's mean gain while its own microphone is the loudest of all, and
    while another one is, over the history's windows; and the share of the
    time with someone talking that each holds. */
struct TrackShares
{
    std::optional<double> leadingGainDb, otherGainDb; // none where the track never was in that case
    double leadingShare = 0.0, otherShare = 0.0;      // 0..1
};

/** A file the run wrote, once it has its name. */
struct OutputFile
{
    const char* kind; // "track", "mix" or "plot"
    juce::File file;
};

struct RenderResult
{
    double sampleRate = 0.0;
    int windowLength = 0; // samples per history window
    juce::int64 lengthInSamples = 0;
    std::vector<TrackHistory> tracks;
    Notices notes;    // things worth telling the user, such as padding
    Notices warnings; // things that went wrong in an input or an output, such as clipping

    // The mix as written (or as it would be, without --mix): BS.1770 figures.
    double mixLoudnessLufs = 0.0, mixTruePeakDb = 0.0;
    /** What --loudness did: the gain that reached the target, and how far
        the limiter turned the peaks down (the deepest, and the mean over the
        samples it touched), in dB. */
    struct Normalisation
    {
        double gainDb = 0.0, largestReductionDb = 0.0, meanReductionDb = 0.0;
    };
    std::optional<Normalisation> normalised;

    int signalDuringCommit = 0; // a stop asked for while the outputs took their names, which finished first

    std::vector<AutomixSettings> settings; // per track, as the instances were given them
    std::vector<OutputFile> outputs;

    /** Per track; windows quieter than talkingDb on every microphone count as nobody talking. */
    std::vector<TrackShares> shares() const;
    static constexpr float talkingDb = -50.0f;
};
}
