#pragma once

#include <juce_core/juce_core.h>

#include <ebur128.h>

#include <vector>

namespace mutebrook::render
{
/** Integrated loudness (ITU-R BS.1770, EBU R128) and true peak of a signal
    fed to it block by block, measured by libebur128. A mono signal is one
    channel, as the standard counts it. */
class LoudnessMeter
{
public:
    LoudnessMeter (int channels, double sampleRate);
    ~LoudnessMeter();

    void add (const float* const* channels, int numFrames);

    /** LUFS; minus infinity when nothing passes the standard's gates (silence). */
    double integratedLufs() const;

    /** dBTP, the largest over the channels; minus infinity for silence. */
    double truePeakDb() const;

private:
    ebur128_state* state = nullptr;
    int channelCount;
    std::vector<float> interleaved;

    JUCE_DECLARE_NON_COPYABLE (LoudnessMeter)
};
}
