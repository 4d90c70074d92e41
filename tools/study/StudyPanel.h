#pragma once

#include "AutomixSettings.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace mutebrook::study
{
/** The study's measure of an automix, against the clean voices (in dB):
    - talker: level change of the active talker's own microphone while they speak;
    - bleedCut: how much quieter the microphones of silent talkers get while someone speaks;
    - firstWords: the automix's gain over the first 100 ms of each utterance on its own
      microphone, from where it is first heard (getOnsets), every millisecond alike (as a
      steady sound there would be turned down),
      averaged over the utterances; one cut by more than EstimatedFigures::lostDb counts as cut
      by that much (lost either way: a gain closed to nothing would let it outweigh ten).
*/
struct TrueFigures
{
    double talkerDb = 0.0, bleedCutDb = 0.0, firstWordsDb = 0.0;

    double sbrGainDb() const noexcept { return talkerDb + bleedCutDb; }
    juce::String toCsv() const;
};

/** A generated panel: what each microphone recorded (mics/), its own talker
    alone as that microphone hears them (clean/), and where each utterance's
    first sound is (onsets.csv: microphone index, sample).
*/
class StudyPanel
{
public:
    explicit StudyPanel (const juce::File& folder);

    int numMics() const noexcept { return (int) mics.size(); }
    double getSampleRate() const noexcept { return sampleRate; }
    const juce::StringArray& getNames() const noexcept { return names; }
    const std::vector<std::vector<float>>& getMics() const noexcept { return mics; }
    /** Each microphone's own talker alone, as that microphone hears them. */
    const std::vector<std::vector<float>>& getClean() const noexcept { return clean; }

    /** The figures of automixed microphones (same order and length as getMics()). */
    TrueFigures measure (const std::vector<std::vector<float>>& automixed) const;
    /** The talker figure of each microphone alone: a quiet talker shut out
        hardly moves the figure of them all. */
    std::vector<double> talkerPerTrack (const std::vector<std::vector<float>>& automixed) const;

    /** Where each utterance is first heard (microphone, sample): from its
        first sound (onsets.csv), the first 5 ms in which the talker's voice
        stands above everything else their microphone holds (its own noise,
        the others' bleed, the room) in the speech band or in the consonants'
        band, as the search listens; a first sound under the noise is heard
        by nobody, so no setting can clip it. Where that never happens within
        maxUnheardSeconds, the first sound. */
    const std::vector<std::pair<int, int>>& getOnsets() const noexcept { return onsets; }
    static constexpr double maxUnheardSeconds = 0.3;

    /** Each utterance's first words: the automix's gain over the first 100 ms from where it is first heard. */
    std::vector<double> firstWordsPerOnset (const std::vector<std::vector<float>>& automixed) const;

    /** Runs the automix engine over the microphones, one instance each, block
        by block in turn as mutebrook-render and a DAW's audio thread do. */
    std::vector<std::vector<float>> automix (const std::vector<AutomixSettings>& settings, int blockSize = 512) const;

    /** Reads mono files of the panel's length from a folder, by the microphones' names. */
    std::vector<std::vector<float>> readOutputs (const juce::File& folder) const;

    static std::vector<float> readMono (const juce::File&, double* rate = nullptr);

    /** A talker speaks where their own part on their microphone holds this
        mean square or more (-45 dB), and is silent below silentFloor (-90 dB). */
    static constexpr double talkFloor = 3.16227766e-5, silentFloor = 1.0e-9;
    /** Whether the sample lies in a frame where the microphone's talker is silent while another speaks (its bleed is measured there). */
    bool holdsBleed (size_t mic, size_t sample) const
    {
        const size_t frame = sample / (size_t) frameLength;
        return frame < frameKind[mic].size() && frameKind[mic][frame] == Frame::bleed;
    }

    /** The mean square of n samples. */
    static double energy (const float* x, int n);

private:
    juce::StringArray names;
    double sampleRate = 0.0;
    std::vector<std::vector<float>> mics, clean;
    std::vector<std::pair<int, int>> onsets;

    // Per microphone and 20 ms frame: what the frame counts as, and its energy before.
    enum class Frame : char { other, talk, bleed };
    int frameLength = 0;
    std::vector<std::vector<Frame>> frameKind;
    std::vector<std::vector<double>> frameBefore;

    struct Energies
    {
        double before = 0.0, after = 0.0;
    };
    void startWhereHeard();

    /** A microphone's energy over its frames of one kind, before and after the automix. */
    Energies energiesOf (size_t mic, Frame kind, const std::vector<std::vector<float>>& after) const;
};
}
