#include "TruePeakLimiter.h"

#include <cmath>

namespace mutebrook::render
{
TruePeakLimiter::TruePeakLimiter (int channelCount, double sampleRate, double ceilingDb)
    : channels (channelCount),
      ceiling ((float) juce::Decibels::decibelsToGain (ceilingDb)),
      lookAhead (juce::jmax (1, juce::roundToInt (lookAheadSeconds * sampleRate))),
      releaseStep ((float) (1.0 - std::exp (-1.0 / (releaseSeconds * sampleRate))))
{
    // Windowed-sinc interpolators for the points between x[m] and x[m + 1],
    // from x[m - 7] to x[m + 8]; each sums to one, so a steady signal stays.
    const int first = 1 - tapsPerPhase / 2;
    for (int p = 1; p < oversampling; ++p)
    {
        const double fraction = (double) p / oversampling, half = tapsPerPhase / 2.0;
        std::vector<float> taps;
        double sum = 0.0;
        for (int k = first; k < first + tapsPerPhase; ++k)
        {
            const double t = k - fraction;
            const double sinc = std::abs (t) < 1.0e-9 ? 1.0 : std::sin (juce::MathConstants<double>::pi * t) / (juce::MathConstants<double>::pi * t);
            const double w = 0.42 + 0.5 * std::cos (juce::MathConstants<double>::pi * t / half)
                           + 0.08 * std::cos (2.0 * juce::MathConstants<double>::pi * t / half);
            taps.push_back ((float) (sinc * w));
            sum += sinc * w;
        }
        for (auto& tap : taps)
            tap = (float) (tap / sum);
        phases.push_back (taps);
    }

    // Each sample is kept twice, size apart, so the newest size samples are always in one run.
    historySize = (size_t) getLatency() + 1;
    history.assign ((size_t) channels, std::vector<float> (2 * historySize, 0.0f));
    held.assign ((size_t) lookAhead + 1, 1.0f);
    heldSum = (double) held.size();
}

float TruePeakLimiter::peakAt (size_t newest) const
{
    // The samples and the points between them at the interpolator's centre,
    // interpolatorDelay samples before the newest.
    float peak = 0.0f;
    for (const auto& x : history)
    {
        const float* window = x.data() + newest + historySize - (tapsPerPhase - 1); // the newest tapsPerPhase samples, oldest first
        peak = std::max (peak, std::abs (window[tapsPerPhase - 1 - interpolatorDelay]));
        for (const auto& taps : phases)
        {
            float y = 0.0f;
            for (int k = 0; k < tapsPerPhase; ++k)
                y += taps[(size_t) k] * window[k];
            peak = std::max (peak, std::abs (y));
        }
    }
    return peak;
}

void TruePeakLimiter::process (juce::AudioBuffer<float>& buffer)
{
    const auto size = historySize;
    const int frames = buffer.getNumSamples();
    for (int i = 0; i < frames; ++i, ++position)
    {
        const auto newest = (size_t) position % size;
        for (int ch = 0; ch < channels; ++ch)
            history[(size_t) ch][newest] = history[(size_t) ch][newest + size] = buffer.getSample (ch, i);

        // The gain that keeps this point under the ceiling, the least of it
        // over the look-ahead, and that least averaged over the look-ahead:
        // a ramp that has come all the way down by the time the peak leaves.
        const float peak = peakAt (newest);
        const float needed = peak > ceiling ? ceiling / peak : 1.0f;
        while (! minimum.empty() && minimum.back().second >= needed)
            minimum.pop_back();
        minimum.emplace_back (position, needed);
        while (minimum.front().first < position - lookAhead)
            minimum.pop_front();

        auto& slot = held[(size_t) (position % (juce::int64) held.size())];
        heldSum += minimum.front().second - slot;
        slot = minimum.front().second;
        const auto ramp = (float) (heldSum / (double) held.size());

        gain = std::min (ramp, gain + (1.0f - gain) * releaseStep);

        const auto delayed = (newest + size - (size_t) getLatency()) % size;
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, history[(size_t) ch][delayed] * gain);

        if (gain < 1.0f)
        {
            const double reduction = -20.0 * std::log10 ((double) gain);
            largestReduction = std::max (largestReduction, reduction);
            reductionSum += reduction;
            ++reducedSamples;
        }
    }
}
}
