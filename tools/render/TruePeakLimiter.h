#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <deque>
#include <vector>

namespace mutebrook::render
{
/** Keeps a signal's true peak under a ceiling, so that --loudness can bring
    speech to its target: peaks are found between the samples as well (4x
    oversampled by a windowed-sinc interpolator), and the gain comes down
    ahead of each one (look-ahead) along a smooth ramp, and goes back up
    slowly, so speech does not pump. The gain applied to a sample is never
    above what its own peak needs, however close the peaks come. The output
    is the input delayed by getLatency() samples. */
class TruePeakLimiter
{
public:
    TruePeakLimiter (int channels, double sampleRate, double ceilingDb);

    /** In place, frame by frame. */
    void process (juce::AudioBuffer<float>&);

    int getLatency() const noexcept { return interpolatorDelay + lookAhead; }

    /** The deepest gain reduction so far, and the mean over the samples it
        reduced, in dB (0 where it reduced none). */
    double largestReductionDb() const noexcept { return largestReduction; }
    double meanReductionDb() const noexcept { return reducedSamples > 0 ? reductionSum / (double) reducedSamples : 0.0; }

    static constexpr double lookAheadSeconds = 0.005, releaseSeconds = 0.15;
    static constexpr int oversampling = 4, tapsPerPhase = 16;

private:
    float peakAt (size_t newest) const;

    const int channels;
    const float ceiling;
    const int interpolatorDelay = tapsPerPhase / 2, lookAhead;
    const float releaseStep;

    std::vector<std::vector<float>> phases;        // the interpolator's taps for 1/4, 2/4, 3/4 of the way to the next sample
    std::vector<std::vector<float>> history;       // per channel, the newest inputs, a ring kept twice over
    size_t historySize = 0;
    std::deque<std::pair<juce::int64, float>> minimum; // the sliding minimum of the needed gains: (index, gain)
    std::vector<float> held;                        // the last lookAhead + 1 minima, for their mean
    double heldSum = 0.0;
    float gain = 1.0f;
    juce::int64 position = 0;

    double largestReduction = 0.0, reductionSum = 0.0;
    juce::int64 reducedSamples = 0;
};
}
