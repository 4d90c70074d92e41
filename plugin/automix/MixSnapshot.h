#pragma once

#include "AutomixConstants.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace mutebrook
{
/** What one instance sees of the other slots of the shared table, taken once
    at the start of its block (SharedMixTable::snapshotOthers), so that its
    share for every sample of the block needs no shared data.
*/
class MixSnapshot
{
public:
    /** The share of the instance when it publishes ownLevel and ownWeight,
        bleed rejection included. */
    float shareOf (float ownLevel, float ownWeight) const noexcept
    {
        const float ownWeighted = ownLevel * ownWeight;

        // The weighted total is summed in slot order, as float addition is not
        // associative and every instance must get the same total from the same
        // levels: the slots before the own one were summed up front, the own
        // level goes in its place, then the ones after it, in order.
        float total = totalBefore + ownWeighted;
        for (int i = 0; i < numTermsAfter; ++i)
            total = total + termsAfter[(size_t) i];

        if (total < kSilenceLevel)
            return 1.0f;

        float share = ownWeighted / total;

        // The loudest track itself is never turned down by bleed rejection (its
        // level difference is 0 dB), which spares the logarithm for it.
        const float loudest = juce::jmax (loudestOther, ownLevel);
        if (loudest > kSilenceLevel && ownLevel > kSilenceLevel && ownLevel < loudest)
        {
            const float ratio = ownLevel / loudest;

            // Far enough above the bleed threshold or below the ramp's end the
            // outcome is certain, and the logarithm is spared there too.
            if (ratio >= ratioSurelyAboveThreshold)
                return share;
            if (ratio <= ratioSurelyBelowRamp)
                return share * 0.0f;

            const float diffDb = juce::Decibels::gainToDecibels (ratio);

            if (diffDb < bleedRejectDb)
                share = share * juce::jlimit (0.0f, 1.0f, (diffDb - (bleedRejectDb - kBleedRampDb)) / kBleedRampDb);
        }

        return share;
    }

private:
    friend class SharedMixTable;

    explicit MixSnapshot (float bleedRejectDbToUse) noexcept;

    float totalBefore = 0.0f;                       // ordered sum of the slots before the own one
    std::array<float, kMaxInstances> termsAfter {}; // weighted levels of the sounding slots after it
    int numTermsAfter = 0;
    float loudestOther = 0.0f;                      // unweighted

    float bleedRejectDb;
    float ratioSurelyAboveThreshold; // level ratios at which the logarithm cannot change the result
    float ratioSurelyBelowRamp;
};
}
