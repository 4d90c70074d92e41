#include "EnvelopeMix.h"

#include "AutomixEngine.h"
#include "SharedMixTable.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace mutebrook::fit
{
EnvelopeMix::EnvelopeMix (const RecordingEnvelope& e, int windowSteps, int samplesPerBlock)
    : envelope (e),
      stepsPerWindow (juce::jmax (1, windowSteps)),
      numWindows ((e.getNumSteps() + stepsPerWindow - 1) / stepsPerWindow),
      blockSize (juce::jmax (1, samplesPerBlock))
{
    for (int t = 0; t < e.getNumTracks(); ++t)
    {
        const auto& ms = e.getMeanSquare (t);
        std::vector<float> a (ms.size());
        std::vector<float> energy ((size_t) numWindows, 0.0f);
        for (size_t k = 0; k < ms.size(); ++k)
        {
            // A signal whose square is the step's mean square gives the engine's
            // detector the same input as the samples of that step.
            a[k] = std::sqrt (ms[k]);
            energy[k / (size_t) stepsPerWindow] += ms[k];
        }
        amplitude.push_back (std::move (a));
        inputEnergy.push_back (std::move (energy));
    }
}

EnvelopeMix::Output EnvelopeMix::run (const std::vector<AutomixSettings>& settings, const std::vector<Span>& spans) const
{
    const int tracks = envelope.getNumTracks();
    const int steps = envelope.getNumSteps();
    // Each block starts at the step that holds the plug-in's block start, so
    // the engines exchange levels at the same moments as in the render: a
    // rounded block length would drift by whole blocks over a minute.
    const int decimation = envelope.getDecimation();
    const int block = (blockSize + decimation - 1) / decimation + 1;

    SharedMixTable table;
    std::vector<std::unique_ptr<AutomixEngine>> engines;
    for (int t = 0; t < tracks; ++t)
    {
        engines.push_back (std::make_unique<AutomixEngine> (table, table.claimSlot()));
        engines.back()->prepare (envelope.getStepRate(), settings[(size_t) t]);
    }

    Output output;
    output.windows.assign ((size_t) tracks, std::vector<float> ((size_t) numWindows, 0.0f));
    output.spans.assign (spans.size(), 0.0);
    std::vector<float> buffer ((size_t) block), squaredGain ((size_t) block);
    std::vector<float> previousGain ((size_t) tracks, 1.0f);

    std::vector<std::vector<size_t>> spansOfTrack ((size_t) tracks);
    for (size_t i = 0; i < spans.size(); ++i)
        spansOfTrack[(size_t) spans[i].track].push_back (i);
    for (auto& ofTrack : spansOfTrack)
        std::stable_sort (ofTrack.begin(), ofTrack.end(), [&] (size_t a, size_t b) { return spans[a].firstStep < spans[b].firstStep; });
    std::vector<size_t> firstOpenSpan ((size_t) tracks, 0);

    for (juce::int64 sample = 0; sample / decimation < steps; sample += blockSize)
    {
        const int start = (int) (sample / decimation);
        const int n = juce::jmin ((int) ((sample + blockSize) / decimation) - start, steps - start);
        if (n <= 0)
            continue;

        for (int t = 0; t < tracks; ++t)
        {
            const auto* in = amplitude[(size_t) t].data() + start;
            std::copy (in, in + n, buffer.begin());
            float* channel = buffer.data();
            engines[(size_t) t]->process (&channel, 1, n, settings[(size_t) t]);

            // A step's samples get the gain the engine held as the step began:
            // at full rate the gain follows a rise only sample by sample, while
            // here the whole step's level reaches the engine at once. Taking the
            // step's own gain flatters the first words by up to 2 dB.
            auto& gain = previousGain[(size_t) t];
            for (int j = 0; j < n; ++j)
            {
                const float a = in[j], g = a > 0.0f ? buffer[(size_t) j] / a : gain;
                squaredGain[(size_t) j] = gain * gain;
                buffer[(size_t) j] = a * a * squaredGain[(size_t) j];
                gain = g;
            }

            // Summed window by window: the search runs this loop for every
            // candidate, so it must cost less than the engine.
            auto& out = output.windows[(size_t) t];
            for (int k = 0; k < n;)
            {
                const int step = start + k;
                const int end = juce::jmin (n, k + stepsPerWindow - step % stepsPerWindow);
                float sum = 0.0f;
                for (int j = k; j < end; ++j)
                    sum += buffer[(size_t) j];
                out[(size_t) (step / stepsPerWindow)] += sum;
                k = end;
            }

            // The spans are sorted by their start, so only those from the
            // first one still open can overlap this block.
            auto& open = firstOpenSpan[(size_t) t];
            const auto& ofTrack = spansOfTrack[(size_t) t];
            while (open < ofTrack.size() && spans[ofTrack[open]].endStep <= start)
                ++open;
            for (size_t i = open; i < ofTrack.size() && spans[ofTrack[i]].firstStep < start + n; ++i)
            {
                const auto& span = spans[ofTrack[i]];
                for (int k = std::max (span.firstStep, start); k < std::min (span.endStep, start + n); ++k)
                    output.spans[ofTrack[i]] += (double) squaredGain[(size_t) (k - start)];
            }
        }
    }

    for (int t = 0; t < tracks; ++t)
        table.releaseSlot (engines[(size_t) t]->getSlot());

    for (size_t i = 0; i < spans.size(); ++i)
        output.spans[i] /= (double) juce::jmax (1, spans[i].endStep - spans[i].firstStep);
    return output;
}

std::vector<float> EnvelopeMix::detectorMeanSquare (int track, float rmsWindowMs) const
{
    // The engine's own detector: a one-pole smoother of the mean square.
    const float coeff = AutomixEngine::smootherCoefficient (envelope.getStepRate(), rmsWindowMs);
    const auto& ms = envelope.getMeanSquare (track);
    std::vector<float> level (ms.size());
    float state = 0.0f;
    for (size_t k = 0; k < ms.size(); ++k)
    {
        state = coeff * state + (1.0f - coeff) * ms[k];
        level[k] = state;
    }
    return level;
}
}
