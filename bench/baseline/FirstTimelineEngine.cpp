#include "FirstTimelineEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <type_traits>

namespace mutebrook::baseline
{
using mutebrook::AutomixSettings;
using mutebrook::HostPosition;
using mutebrook::kMaxInstances;
using mutebrook::kSilenceLevel;
using mutebrook::TimelinePosition;

float FirstTimelineEngine::smootherCoefficient (double sampleRate, float timeMs) noexcept
{
    // Kept as separate single-precision steps so that every build rounds alike.
    const float fs = (float) sampleRate;
    float p = fs * timeMs;
    p = p * 0.001f;
    const float q = -1.0f / p;
    return std::exp (q);
}

void FirstTimelineEngine::prepare (double newSampleRate, const AutomixSettings& settings) noexcept
{
    sampleRate = newSampleRate;
    rmsCoeff = smootherCoefficient (sampleRate, settings.rmsWindowMs);
    meanSquare = 0.0f;
    smoothedGain = 1.0f;
    gainCoeff = smootherCoefficient (sampleRate, settings.smoothingMs);
    running = false;
}

TimelinePosition FirstTimelineEngine::follow (const HostPosition& host, int numSamples) noexcept
{
    // A stopped transport, or a host without positions: nothing to meet on.
    if (! host.playing)
    {
        running = false;
        return {};
    }

    // A block that does not start where the last one ended is a jump: a
    // start, a loop, a move of the play position.
    if (! running || host.timeInSamples != expectedStart)
    {
        epoch = table.enterEpoch (epoch, host.timeInSamples);
        running = true;
    }

    expectedStart = host.timeInSamples + numSamples;
    return { true, host.timeInSamples, epoch };
}

FirstTimelineEngine::BlockValues FirstTimelineEngine::prepareBlock (const AutomixSettings& settings) noexcept
{
    rmsCoeff = smootherCoefficient (sampleRate, settings.rmsWindowMs);
    gainCoeff = smootherCoefficient (sampleRate, settings.smoothingMs);

    BlockValues block;
    block.bleedRejectDb = settings.bleedRejectDb;
    block.floorLevel = juce::Decibels::decibelsToGain (settings.thresholdDb);
    block.weight = settings.weightPercent / 100.0f;
    block.gainFloor = settings.maxAttenDb <= AutomixSettings::maxAttenNoLimitDb ? 0.0f : juce::Decibels::decibelsToGain (settings.maxAttenDb);
    return block;
}

namespace
{
/** The mean-square detector for one block, with the level it publishes. */
struct LevelDetector
{
    float meanSquare;
    const float coeff;
    const float floorLevel;

    template <int fixedChannels>
    float step (const float* const* channels, int numChannels, int k) noexcept
    {
        const int count = fixedChannels > 0 ? fixedChannels : numChannels;

        float sumSquares = 0.0f;
        for (int ch = 0; ch < count; ++ch)
            sumSquares = sumSquares + channels[ch][k] * channels[ch][k];

        // A non-finite sample (or a block without channels) must not poison the
        // detector: it would be published and break every instance's share.
        if (count > 0 && std::isfinite (sumSquares))
            meanSquare = coeff * meanSquare + (1.0f - coeff) * (sumSquares / (float) count);

        const float rms = std::sqrt (meanSquare);
        return floorLevel > rms ? kSilenceLevel : rms;
    }
};

// Mono and stereo, the only layouts hosts give us, get loops with a fixed
// channel count (0: any count); the arithmetic is the same in every variant.
template <typename Function>
void withFixedChannelCount (int numChannels, Function&& function)
{
    switch (numChannels)
    {
        case 1:  function (std::integral_constant<int, 1>()); break;
        case 2:  function (std::integral_constant<int, 2>()); break;
        default: function (std::integral_constant<int, 0>()); break;
    }
}
}

bool FirstTimelineEngine::process (float* const* channels, int numChannels, int numSamples, const AutomixSettings& settings,
                             const HostPosition& host) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    if (slot < 0)
        return false;

    const auto block = prepareBlock (settings);
    const auto at = follow (host, numSamples);
    withFixedChannelCount (numChannels, [&] (auto fixed)
    {
        processSamples<decltype (fixed)::value> (channels, numChannels, numSamples, block, at);
    });
    return true;
}

bool FirstTimelineEngine::processBypassed (const float* const* channels, int numChannels, int numSamples, const AutomixSettings& settings,
                                     const HostPosition& host) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    if (slot < 0)
        return false;

    const auto block = prepareBlock (settings);
    const auto at = follow (host, numSamples);
    withFixedChannelCount (numChannels, [&] (auto fixed)
    {
        measureSamples<decltype (fixed)::value> (channels, numChannels, numSamples, block, at);
    });
    smoothedGain = 1.0f;
    return true;
}

void FirstTimelineEngine::release (const AutomixSettings& settings) noexcept
{
    table.publish (slot, 0.0f, settings.weightPercent / 100.0f);
}

template <int fixedChannels>
void FirstTimelineEngine::processSamples (float* const* channels, int numChannels, int numSamples, const BlockValues& block,
                                    const TimelinePosition& at) noexcept
{
    const int count = fixedChannels > 0 ? fixedChannels : numChannels;

    // The others at this block's place on the timeline. On a host's single
    // audio thread that is what each published last, and nobody else
    // publishes during this block, so this is exactly what reading the table
    // every sample would give; on threads that run ahead of each other each
    // is seen as it was at the same moment of the recording, where it has
    // been there already.
    const auto others = table.snapshotOthers (slot, block.bleedRejectDb, at);

    // The state lives in locals for the block: the samples are floats too, so
    // the compiler would otherwise store and reload the members around every
    // sample written.
    LevelDetector detector { meanSquare, rmsCoeff, block.floorLevel };
    const float coeff = gainCoeff;
    float gain = smoothedGain;
    float level = 0.0f;

    for (int k = 0; k < numSamples; ++k)
    {
        level = detector.step<fixedChannels> (channels, numChannels, k);
        const float share = others.shareOf (level, block.weight);

        gain = coeff * gain + (1.0f - coeff) * juce::jmax (block.gainFloor, share);

        for (int ch = 0; ch < count; ++ch)
            channels[ch][k] = channels[ch][k] * gain;
    }

    meanSquare = detector.meanSquare;
    smoothedGain = gain;

    // Only the last sample's level can be seen by anyone: the others read the
    // table at the start of their blocks. Publishing it once keeps the slot's
    // cache line from travelling between cores every sample.
    if (numSamples > 0)
        table.publish (slot, level, block.weight, at, numSamples);
}

template <int fixedChannels>
void FirstTimelineEngine::measureSamples (const float* const* channels, int numChannels, int numSamples, const BlockValues& block,
                                    const TimelinePosition& at) noexcept
{
    LevelDetector detector { meanSquare, rmsCoeff, block.floorLevel };
    float level = 0.0f;

    for (int k = 0; k < numSamples; ++k)
        level = detector.step<fixedChannels> (channels, numChannels, k);

    meanSquare = detector.meanSquare;

    if (numSamples > 0)
        table.publish (slot, level, block.weight, at, numSamples);
}
}
