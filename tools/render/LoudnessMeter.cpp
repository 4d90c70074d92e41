#include "LoudnessMeter.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace mutebrook::render
{
LoudnessMeter::LoudnessMeter (int channels, double sampleRate, bool measureEverything)
    : channelCount (channels),
      everything (measureEverything),
      stepFrames (juce::jmax (1, (int) (sampleRate / 10.0))),
      maxMomentary (-std::numeric_limits<double>::infinity()),
      maxShortTerm (-std::numeric_limits<double>::infinity())
{
    const int modes = EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | (everything ? (EBUR128_MODE_LRA | EBUR128_MODE_M | EBUR128_MODE_S) : 0);
    state = ebur128_init ((unsigned) channels, (unsigned long) sampleRate, modes);
    if (state == nullptr)
        throw std::bad_alloc();
}

LoudnessMeter::~LoudnessMeter()
{
    ebur128_destroy (&state);
}

void LoudnessMeter::add (const float* const* channels, int numFrames)
{
    interleaved.resize ((size_t) numFrames * (size_t) channelCount);
    for (int ch = 0; ch < channelCount; ++ch)
        for (int k = 0; k < numFrames; ++k)
            interleaved[(size_t) (k * channelCount + ch)] = channels[ch][k];
    if (! everything)
    {
        ebur128_add_frames_float (state, interleaved.data(), (size_t) numFrames);
        return;
    }

    // The windows' loudness is looked at every 100 ms of the signal.
    for (int done = 0; done < numFrames;)
    {
        const int n = juce::jmin (numFrames - done, stepFrames - framesInStep);
        ebur128_add_frames_float (state, interleaved.data() + (size_t) done * (size_t) channelCount, (size_t) n);
        done += n;
        framesInStep += n;
        if (framesInStep == stepFrames)
        {
            framesInStep = 0;
            double m = 0.0, s = 0.0;
            if (ebur128_loudness_momentary (state, &m) == EBUR128_SUCCESS && std::isfinite (m))
                maxMomentary = std::max (maxMomentary, m);
            if (ebur128_loudness_shortterm (state, &s) == EBUR128_SUCCESS && std::isfinite (s))
                maxShortTerm = std::max (maxShortTerm, s);
        }
    }
}

double LoudnessMeter::loudnessRangeLu() const
{
    double range = 0.0;
    return everything && ebur128_loudness_range (state, &range) == EBUR128_SUCCESS && std::isfinite (range) ? range : 0.0;
}

double LoudnessMeter::integratedLufs() const
{
    double lufs = 0.0;
    if (ebur128_loudness_global (state, &lufs) != EBUR128_SUCCESS || ! std::isfinite (lufs))
        return -std::numeric_limits<double>::infinity();
    return lufs;
}

double LoudnessMeter::truePeakDb() const
{
    double peak = 0.0;
    for (unsigned ch = 0; ch < (unsigned) channelCount; ++ch)
    {
        double p = 0.0;
        if (ebur128_true_peak (state, ch, &p) == EBUR128_SUCCESS)
            peak = std::max (peak, p);
    }
    return peak > 0.0 ? 20.0 * std::log10 (peak) : -std::numeric_limits<double>::infinity();
}
}
