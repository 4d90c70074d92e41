#include "EstimatedFigures.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mutebrook::fit
{
namespace
{
float ratioDb (double out, double in) { return in > 0.0 ? (float) (10.0 * std::log10 (std::max (out, 1.0e-30) / in)) : 0.0f; }
}

std::vector<EnvelopeMix::Span> EstimatedFigures::firstWordsOf (const LeadAnalysis& leads)
{
    std::vector<EnvelopeMix::Span> spans;
    for (const auto& onset : leads.onsets)
        spans.push_back ({ onset.track, onset.firstStep, std::max (onset.firstStep + 1, onset.endStep) });
    return spans;
}

float EstimatedFigures::firstWordsDbOf (double meanSquareGain)
{
    return std::max (lostDb, ratioDb (meanSquareGain, 1.0));
}

std::vector<float> EstimatedFigures::firstWordsPerOnset (const LeadAnalysis& leads, const EnvelopeMix::Output& output)
{
    std::vector<float> perOnset;
    for (size_t i = 0; i < leads.onsets.size(); ++i)
        perOnset.push_back (firstWordsDbOf (output.spans[i]));
    return perOnset;
}

EstimatedFigures EstimatedFigures::measure (const LeadAnalysis& leads, const EnvelopeMix& mix, const EnvelopeMix::Output& output)
{
    const auto& in = mix.getInputEnergy();
    const auto& out = output.windows;
    EstimatedFigures f;
    double talkIn = 0, talkOut = 0, bleedIn = 0, bleedOut = 0;
    std::vector<double> ownIn ((size_t) leads.numTracks, 0.0), ownOut ((size_t) leads.numTracks, 0.0);

    for (int w = 0; w < leads.numWindows; ++w)
    {
        const int lead = leads.leader[(size_t) w];
        for (int t = 0; t < leads.numTracks; ++t)
        {
            const double i = in[(size_t) t][(size_t) w], o = out[(size_t) t][(size_t) w];
            if (t == lead)
            {
                ownIn[(size_t) t] += i;
                ownOut[(size_t) t] += o;
            }
            else if (leads.bleed[(size_t) t][(size_t) w])
            {
                bleedIn += i;
                bleedOut += o;
            }
        }
    }

    for (int t = 0; t < leads.numTracks; ++t)
    {
        talkIn += ownIn[(size_t) t];
        talkOut += ownOut[(size_t) t];
        f.talkerDbPerTrack.push_back (ownIn[(size_t) t] > 0.0 ? ratioDb (ownOut[(size_t) t], ownIn[(size_t) t])
                                                              : std::numeric_limits<float>::quiet_NaN());
    }

    f.talkerDb = ratioDb (talkOut, talkIn);
    f.bleedDb = ratioDb (bleedOut, bleedIn);

    const auto perOnset = firstWordsPerOnset (leads, output);
    double sum = 0.0;
    for (float d : perOnset)
        sum += d;
    f.firstWordsDb = perOnset.empty() ? 0.0f : (float) (sum / (double) perOnset.size());
    return f;
}
}
