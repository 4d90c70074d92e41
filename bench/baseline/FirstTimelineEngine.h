#pragma once

// The engine of 1.2.2 on its table (FirstTimelineTable.h), for the benchmark.

#include "AutomixEngine.h"
#include "FirstTimelineTable.h"

#include <cstdint>

namespace mutebrook::baseline
{
using mutebrook::AutomixSettings;
using mutebrook::HostPosition;
using mutebrook::kMaxInstances;
using mutebrook::kSilenceLevel;
using mutebrook::TimelinePosition;

/** One instance's share of the automix: level detector, publishing to the
    shared table, gain smoother. Knows nothing of hosts or parameters, so it
    can be driven directly by tests, benchmarks and the plug-in alike.
*/
class FirstTimelineEngine
{
public:
    /** slot may be -1: the engine then passes audio through untouched. */
    FirstTimelineEngine (FirstTimelineTable& tableToJoin, int claimedSlot) noexcept : table (tableToJoin), slot (claimedSlot) {}

    /** exp (-1 / (fs * T * 0.001)), evaluated step by step in single precision. */
    static float smootherCoefficient (double sampleRate, float timeMs) noexcept;

    /** Resets the detector and the gain; the table keeps what the slot last held. */
    void prepare (double newSampleRate, const AutomixSettings& settings) noexcept;

    /** Processes the channels in place. Returns false (and touches nothing)
        when the engine has no slot. Wait-free: the other instances are read once,
        at the start of the block, each as it was at this block's place on the
        host's timeline (or, without one, as it was last). */
    bool process (float* const* channels, int numChannels, int numSamples, const AutomixSettings& settings,
                  const HostPosition& = {}) noexcept;

    /** While the host bypasses the instance its track is still heard at full
        level: keeps measuring and publishing the input, leaves the audio alone
        and holds the gain at 1, so that processing resumes from unity.
        Returns false when the engine has no slot. */
    bool processBypassed (const float* const* channels, int numChannels, int numSamples, const AutomixSettings& settings,
                          const HostPosition& = {}) noexcept;

    /** The host has deactivated the instance, so its track no longer reaches
        the mix: its slot goes back to level 0, as when it was claimed, and the
        next processed block publishes again. */
    void release (const AutomixSettings& settings) noexcept;

    /** Takes a slot claimed later (an instance that found the table full at
        first); only while the engine is not processing. */
    void joinSlot (int claimedSlot) noexcept { slot = claimedSlot; }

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

    BlockValues prepareBlock (const AutomixSettings&) noexcept;

    /** Where this block lies on the timeline: the host's position, in the epoch
        of the run of blocks that follow each other without a jump. */
    TimelinePosition follow (const HostPosition&, int numSamples) noexcept;

    template <int fixedChannels>
    void processSamples (float* const* channels, int numChannels, int numSamples, const BlockValues&, const TimelinePosition&) noexcept;

    template <int fixedChannels>
    void measureSamples (const float* const* channels, int numChannels, int numSamples, const BlockValues&, const TimelinePosition&) noexcept;

    FirstTimelineTable& table;
    int slot;

    double sampleRate = 44100.0;
    float meanSquare = 0.0f;
    float rmsCoeff = 0.0f;
    float smoothedGain = 1.0f;
    float gainCoeff = 0.0f;

    // The run of blocks on the timeline this instance is in.
    bool running = false;
    std::int64_t expectedStart = 0;
    std::uint32_t epoch = 0;
};
}
