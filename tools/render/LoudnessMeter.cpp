#include "LoudnessMeter.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace mutebrook::render
{
LoudnessMeter::LoudnessMeter (int channels, double sampleRate) : channelCount (channels)
{
    state = ebur128_init ((unsigned) channels, (unsigned long) sampleRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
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
    ebur128_add_frames_float (state, interleaved.data(), (size_t) numFrames);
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
