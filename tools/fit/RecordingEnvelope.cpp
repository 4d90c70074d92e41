#include "RecordingEnvelope.h"

#include "LevelStatistics.h"

#include <cmath>

namespace mutebrook::fit
{
namespace
{
// A sample that is not a number (a damaged file) is heard as silence.
double finiteOrSilent (float x) { return std::isfinite (x) ? (double) x : 0.0; }
}

RecordingEnvelope::RecordingEnvelope (int numTracks, double sampleRate, juce::int64 lengthInSamples, VoiceBands keepVoiceBands)
{
    decimation = juce::jmax (1, (int) std::lround (sampleRate / targetStepRate));

    const auto tracks = (juce::int64) juce::jmax (1, numTracks);
    while ((lengthInSamples / decimation + 1) * tracks > maxTotalSteps)
        decimation *= 2;

    stepRate = sampleRate / decimation;
    numSteps = (int) ((lengthInSamples + decimation - 1) / decimation);
    meanSquare.assign ((size_t) numTracks, std::vector<float> ((size_t) numSteps, 0.0f));
    accumulators.assign ((size_t) numTracks, {});

    stepsPerWindow = juce::jmax (1, (int) std::lround (stepRate * windowSeconds));
    for (int parts : { 10, 8, 5, 4, 2, 1 })
        if (stepsPerWindow % parts == 0)
        {
            speechParts = parts;
            break;
        }
    const int windows = (numSteps + stepsPerWindow - 1) / stepsPerWindow;

    // Butterworth high-passes (Q = 1/sqrt 2), by the bilinear transform.
    auto highPass = [sampleRate] (double hz)
    {
        const double w0 = 2.0 * juce::MathConstants<double>::pi * juce::jmin (hz, 0.4 * sampleRate) / sampleRate;
        const double alpha = std::sin (w0) / std::sqrt (2.0), cosine = std::cos (w0), a0 = 1.0 + alpha;
        Biquad h;
        h.b0 = (1.0 + cosine) / 2.0 / a0;
        h.b1 = -(1.0 + cosine) / a0;
        h.b2 = h.b0;
        h.a1 = -2.0 * cosine / a0;
        h.a2 = (1.0 - alpha) / a0;
        return h;
    };
    const double edges[] = { speechBandHz, consonantBandHz };
    for (size_t b = 0; b < bands.size(); ++b)
        bands[b].assign ((size_t) numTracks, Band { highPass (edges[b]), {}, {}, std::vector<float> ((size_t) (windows * speechParts), 0.0f) });

    if (keepVoiceBands == VoiceBands::kept)
    {
        // Band-passes of constant peak gain, by the bilinear transform.
        for (int t = 0; t < numTracks; ++t)
            for (int b = 0; b < numVoiceBands; ++b)
            {
                const double hz = lowestVoiceBandHz * std::pow (highestVoiceBandHz / lowestVoiceBandHz, b / (double) (numVoiceBands - 1));
                const double w0 = 2.0 * juce::MathConstants<double>::pi * juce::jmin (hz, 0.4 * sampleRate) / sampleRate;
                const double alpha = std::sin (w0) / (2.0 * voiceBandQ), a0 = 1.0 + alpha;
                BandPass f;
                f.filter.b0 = alpha / a0;
                f.filter.b2 = -alpha / a0;
                f.filter.a1 = -2.0 * std::cos (w0) / a0;
                f.filter.a2 = (1.0 - alpha) / a0;
                bandPasses.push_back (f);
                voiceBands.emplace_back ((size_t) windows, -200.0f);
            }
        voiceWindows.assign ((size_t) numTracks, {});
    }
}

void RecordingEnvelope::add (int track, const float* const* channels, int numChannels, int numSamples)
{
    auto& acc = accumulators[(size_t) track];
    auto& steps = meanSquare[(size_t) track];
    const float perChannel = 1.0f / (float) juce::jmax (1, numChannels);

    for (int k = 0; k < numSamples; ++k)
    {
        // As the engine's detector does: the squares summed over the channels,
        // divided by their number.
        float sumSquares = 0.0f;
        for (int ch = 0; ch < numChannels; ++ch)
            sumSquares += channels[ch][k] * channels[ch][k];

        if (std::isfinite (sumSquares))
            acc.sum += (double) (sumSquares * perChannel);

        if (++acc.count == decimation)
        {
            if (acc.step < numSteps)
                steps[(size_t) acc.step] = (float) (acc.sum / decimation);
            ++acc.step;
            acc.sum = 0.0;
            acc.count = 0;
        }
    }

    // The recording's last, shorter step.
    if (acc.count > 0 && acc.step == numSteps - 1)
        steps[(size_t) acc.step] = (float) (acc.sum / acc.count);

    if (hasVoiceBands())
    {
        auto& window = voiceWindows[(size_t) track];
        auto* filters = bandPasses.data() + track * numVoiceBands;
        const int samplesPerWindow = getSamplesPerWindow();
        for (int k = 0; k < numSamples; ++k)
        {
            double x = 0.0;
            for (int ch = 0; ch < numChannels; ++ch)
                x += finiteOrSilent (channels[ch][k]);
            x *= perChannel;
            for (int b = 0; b < numVoiceBands; ++b)
            {
                auto& f = filters[b];
                const double y = f.filter.process (x, f.state);
                f.sum += y * y;
            }
            if (++window.count == samplesPerWindow)
            {
                for (int b = 0; b < numVoiceBands; ++b)
                {
                    auto& db = voiceBands[(size_t) (track * numVoiceBands + b)];
                    if (window.step < (int) db.size())
                        db[(size_t) window.step] = toDb ((float) (filters[b].sum / decimation));
                    filters[b].sum = 0.0;
                }
                ++window.step;
                window.count = 0;
            }
        }
    }

    // The bands, summed per part of a window as the steps' mean squares would be.
    const int samplesPerPart = decimation * stepsPerWindow / speechParts;
    for (auto& perTrack : bands)
    {
        auto& band = perTrack[(size_t) track];
        band.state.resize ((size_t) numChannels, { 0.0, 0.0 });
        auto& acc = band.accumulator;
        auto& parts = band.parts;
        for (int k = 0; k < numSamples; ++k)
        {
            double sumSquares = 0.0;
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const double y = band.filter.process (finiteOrSilent (channels[ch][k]), band.state[(size_t) ch]);
                sumSquares += y * y;
            }
            acc.sum += sumSquares * perChannel;

            if (++acc.count == samplesPerPart)
            {
                if (acc.step < (int) parts.size())
                    parts[(size_t) acc.step] = (float) (acc.sum / decimation);
                ++acc.step;
                acc.sum = 0.0;
                acc.count = 0;
            }
        }
        if (acc.count > 0 && acc.step == (int) parts.size() - 1)
            parts[(size_t) acc.step] = (float) (acc.sum / decimation);
    }
}
}
