#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace mutebrook::fit
{
/** Each track of a recording as the automix engine's level detector sees it,
    condensed: the mean square over all channels, averaged over short steps of
    a few samples. The engine can be run on these steps at the step rate many
    times over in the time one pass over the samples takes, and its detector
    and smoother, whose time constants are milliseconds, see nearly the same
    levels as at the full rate.

    Beside it, for telling who talks and when they start, each track's
    speech band in tenths of the 10 ms analysis window (or the nearest
    division of it into whole steps): above the rumble of fans and air
    handling, whose level swings far more from moment to moment than a voice's.
*/
class RecordingEnvelope
{
public:
    /** About this many steps a second, fewer for recordings that would not
        fit in the memory bound below. */
    static constexpr double targetStepRate = 4000.0;

    /** At most this many steps over all tracks (128 MB). The voice bands
        below come on top: twelve values per track and window, a third as
        much again at the target step rate. */
    static constexpr juce::int64 maxTotalSteps = 32 * 1024 * 1024;

    /** Whether to keep the voice bands (below): they take most of the time a
        pass over the samples takes, and only the search's lead analysis reads them. */
    enum class VoiceBands { kept, skipped };

    RecordingEnvelope (int numTracks, double sampleRate, juce::int64 lengthInSamples, VoiceBands = VoiceBands::kept);

    /** Adds the next samples of one track, all its channels. */
    void add (int track, const float* const* channels, int numChannels, int numSamples);

    int getNumTracks() const noexcept { return (int) meanSquare.size(); }
    int getDecimation() const noexcept { return decimation; }
    double getStepRate() const noexcept { return stepRate; }
    int getNumSteps() const noexcept { return numSteps; }

    /** The track's mean square per step. */
    const std::vector<float>& getMeanSquare (int track) const { return meanSquare[(size_t) track]; }

    /** The analysis window: 10 ms, in whole steps. */
    static constexpr double windowSeconds = 0.01;
    int getStepsPerWindow() const noexcept { return stepsPerWindow; }
    /** A window's own length: whole steps, so at some rates not exactly windowSeconds. */
    double getWindowLengthSeconds() const noexcept { return stepsPerWindow / stepRate; }
    int getSamplesPerWindow() const noexcept { return stepsPerWindow * decimation; }

    /** Where the speech band begins: below it lies most of a fan's or an air handler's noise. */
    static constexpr double speechBandHz = 200.0;

    /** The speech band's parts per window (10 where the window's steps divide by 10). */
    int getSpeechPartsPerWindow() const noexcept { return speechParts; }
    /** The parts of about 5 ms: the shortest span over which a band tells a
        sound from noise (a millisecond of noise alone swings by several dB). */
    int getPartsPerSpan() const noexcept { return juce::jmax (1, speechParts / 2); }

    /** The track's speech band per part of a window, on the scale of the
        mean squares summed over the part's steps. */
    const std::vector<float>& getSpeechBandEnergy (int track) const { return bands[0][(size_t) track].parts; }

    /** Where the consonants' band begins: s, sh, f and t stand out of a
        microphone's noise there before the voice does in the speech band. */
    static constexpr double consonantBandHz = 3000.0;
    /** The track's consonant band, per part of a window as the speech band. */
    const std::vector<float>& getConsonantBandEnergy (int track) const { return bands[1][(size_t) track].parts; }

    /** Narrow bands over the voice's range, log-spaced from the lowest to the
        highest centre: where a soft talker starts under a loud one, their
        level matches the loud one's bleed, but band by band one or the other
        stands out. */
    static constexpr int numVoiceBands = 12;
    static constexpr double lowestVoiceBandHz = 200.0, highestVoiceBandHz = 6000.0, voiceBandQ = 2.5;
    bool hasVoiceBands() const noexcept { return ! voiceBands.empty(); }
    /** One voice band of a track, in dB per window (the speech band's scale, its parts summed). */
    const std::vector<float>& getVoiceBandDb (int track, int band) const { return voiceBands[(size_t) (track * numVoiceBands + band)]; }

private:
    struct Accumulator
    {
        double sum = 0.0;
        int count = 0;
        int step = 0;
    };

    /** A second-order filter's coefficients, run in transposed direct form II. */
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

        double process (double x, std::array<double, 2>& z) const noexcept
        {
            const double y = b0 * x + z[0];
            z[0] = b1 * x - a1 * y + z[1];
            z[1] = b2 * x - a2 * y;
            return y;
        }
    };

    int decimation = 1, stepsPerWindow = 1, speechParts = 1;
    double stepRate = 0.0;
    int numSteps = 0;
    std::vector<std::vector<float>> meanSquare;
    std::vector<Accumulator> accumulators;

    /** A band of one track: its high-pass, one state per channel, and its energy per part of a window. */
    struct Band
    {
        Biquad filter;
        std::vector<std::array<double, 2>> state;
        Accumulator accumulator;
        std::vector<float> parts;
    };
    std::array<std::vector<Band>, 2> bands; // the speech band and the consonants', per track

    /** A band-pass of one track's voice band (its channels' mean), and its sum over the current window. */
    struct BandPass
    {
        Biquad filter;
        std::array<double, 2> state {};
        double sum = 0;
    };
    std::vector<BandPass> bandPasses;        // per track and voice band
    std::vector<Accumulator> voiceWindows;   // per track: where its voice bands are
    std::vector<std::vector<float>> voiceBands; // per track and voice band
};
}
