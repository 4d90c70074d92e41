#pragma once

#include <juce_core/juce_core.h>

#include <ebur128.h>

#include <limits>
#include <vector>

namespace mutebrook::render
{
/** Integrated loudness (ITU-R BS.1770, EBU R128) and true peak of a signal
    fed to it block by block, measured by libebur128. A mono signal is one
    channel, as the standard counts it. */
class LoudnessMeter
{
public:
    /** everything: also the loudness range and the largest momentary and
        short-term loudness (EBU Tech 3341/3342), which take more time. */
    LoudnessMeter (int channels, double sampleRate, bool everything = false);
    ~LoudnessMeter();

    void add (const float* const* channels, int numFrames);

    /** LUFS; minus infinity when nothing passes the standard's gates (silence). */
    double integratedLufs() const;

    /** dBTP, the largest over the channels; minus infinity for silence. */
    double truePeakDb() const;

    /** With everything: LU; the largest momentary (400 ms) and short-term (3 s)
        loudness, LUFS, minus infinity where there was nothing to measure. */
    double loudnessRangeLu() const;
    double maxMomentaryLufs() const noexcept { return maxMomentary; }
    double maxShortTermLufs() const noexcept { return maxShortTerm; }

private:
    ebur128_state* state = nullptr;
    int channelCount;
    bool everything;
    int stepFrames, framesInStep = 0; // the maxima are looked at every 100 ms
    double maxMomentary, maxShortTerm;
    std::vector<float> interleaved;

    JUCE_DECLARE_NON_COPYABLE (LoudnessMeter)
};
}
