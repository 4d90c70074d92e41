#pragma once

#include "AutomixSettings.h"
#include "LockedMixTable.h"

namespace mutebrook::baseline
{
/** The automix engine as it was on the locked table (publish and share under
    the lock every sample), kept as the benchmark's baseline.
*/
class LockedAutomixEngine
{
public:
    /** slot may be -1: the engine then passes audio through untouched. */
    LockedAutomixEngine (LockedMixTable& tableToJoin, int claimedSlot) noexcept : table (tableToJoin), slot (claimedSlot) {}

    /** exp (-1 / (fs * T * 0.001)), evaluated step by step in single precision. */
    static float smootherCoefficient (double sampleRate, float timeMs) noexcept;

    /** Resets the detector and the gain; the table keeps what the slot last held. */
    void prepare (double newSampleRate, const AutomixSettings& settings) noexcept;

    /** Processes the channels in place. Returns false (and touches nothing)
        when the engine has no slot. */
    bool process (float* const* channels, int numChannels, int numSamples, const AutomixSettings& settings) noexcept;

    int getSlot() const noexcept { return slot; }
    double getSampleRate() const noexcept { return sampleRate; }
    float getMeanSquare() const noexcept { return meanSquare; }
    float getSmoothedGain() const noexcept { return smoothedGain; }
    float getRmsCoeff() const noexcept { return rmsCoeff; }
    float getGainCoeff() const noexcept { return gainCoeff; }

private:
    // What the parameters give for one block.
    struct BlockValues
    {
        float bleedRejectDb, floorLevel, weight, gainFloor;
    };

    template <int fixedChannels>
    void processSamples (float* const* channels, int numChannels, int numSamples, const BlockValues&) noexcept;

    LockedMixTable& table;
    const int slot;

    double sampleRate = 44100.0;
    float meanSquare = 0.0f;
    float rmsCoeff = 0.0f;
    float smoothedGain = 1.0f;
    float gainCoeff = 0.0f;
};
}
