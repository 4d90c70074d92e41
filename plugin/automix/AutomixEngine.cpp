#include "AutomixEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <type_traits>

namespace mutebrook
{
float AutomixEngine::smootherCoefficient (double sampleRate, float timeMs) noexcept
{
    // Kept as separate single-precision steps so that every build rounds alike.
    const float fs = (float) sampleRate;
    float p = fs * timeMs;
    p = p * 0.001f;
    const float q = -1.0f / p;
    return std::exp (q);
}

void AutomixEngine::prepare (double newSampleRate, const AutomixSettings& settings) noexcept
{
    // Prepared again at the same rate, the instance stays on its pass over
    // the timeline; at another, positions are counted in other samples.
    running = running && newSampleRate == sampleRate;
    skippedSamples = 0;
    sampleRate = newSampleRate;
    rmsCoeff = smootherCoefficient (sampleRate, settings.rmsWindowMs);
    meanSquare = 0.0f;
    smoothedGain = 1.0f;
    gainCoeff = smootherCoefficient (sampleRate, settings.smoothingMs);
}

TimelinePosition AutomixEngine::follow (const HostPosition& host, int numSamples) noexcept
{
    // A stopped transport, or a host without positions: nothing to meet on.
    if (! host.playing)
    {
        // Published where and in which pass the transport stopped, but
        // covering nothing, so the others' readings stay in order.
        running = false;
        return lastPosition = { false, expectedStart, epoch };
    }

    // A start, or a move back (a loop, a locate) begins a new pass over the
    // timeline. A move forward while playing stays in the pass: a host that
    // stopped calling this instance on silence and calls it again, or a
    // locate ahead; the blocks skipped count as silence.
    if (! running)
    {
        // Called first after the others started: silent until here.
        const auto pass = table.startPass (epoch, host.timeInSamples);
        epoch = pass.epoch;
        skippedSamples = host.timeInSamples - pass.start;
    }
    else if (host.timeInSamples < expectedStart)
    {
        epoch = table.enterEpoch (epoch, host.timeInSamples);
    }
    else
    {
        skippedSamples = host.timeInSamples - expectedStart;
    }

    running = true;
    expectedStart = host.timeInSamples + numSamples;
    return lastPosition = { true, host.timeInSamples, epoch };
}

namespace
{
/** What an instance publishes for its detector's mean square: the RMS, or silence below the floor. */
float publishedLevel (float meanSquare, float floorLevel) noexcept
{
    const float rms = std::sqrt (meanSquare);
    return floorLevel > rms ? kSilenceLevel : rms;
}
}

void AutomixEngine::skipSilence (const BlockValues& block, const MixSnapshot* others) noexcept
{
    // Where the instance was not called, the detector and the gain move on
    // as they would have over silence, so the blocks after the gap start
    // where a host calling throughout would have them.
    const auto skipped = (float) skippedSamples;
    skippedSamples = 0;
    meanSquare = meanSquare * std::pow (rmsCoeff, skipped);

    if (others != nullptr)
    {
        const float target = juce::jmax (block.gainFloor, others->shareOf (publishedLevel (meanSquare, block.floorLevel), block.weight));
        smoothedGain = target + (smoothedGain - target) * std::pow (gainCoeff, skipped);
    }
}

AutomixEngine::BlockValues AutomixEngine::prepareBlock (const AutomixSettings& settings) noexcept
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

        return publishedLevel (meanSquare, floorLevel);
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

bool AutomixEngine::process (float* const* channels, int numChannels, int numSamples, const AutomixSettings& settings,
                             const HostPosition& host) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    if (slot < 0)
        return false;

    const auto block = prepareBlock (settings);
    const auto at = follow (host, numSamples);
    countSilentEnd (channels, numChannels, numSamples);
    withFixedChannelCount (numChannels, [&] (auto fixed)
    {
        processSamples<decltype (fixed)::value> (channels, numChannels, numSamples, block, at);
    });
    return true;
}

bool AutomixEngine::processBypassed (const float* const* channels, int numChannels, int numSamples, const AutomixSettings& settings,
                                     const HostPosition& host) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    if (slot < 0)
        return false;

    const auto block = prepareBlock (settings);
    const auto at = follow (host, numSamples);
    countSilentEnd (channels, numChannels, numSamples);
    withFixedChannelCount (numChannels, [&] (auto fixed)
    {
        measureSamples<decltype (fixed)::value> (channels, numChannels, numSamples, block, at);
    });
    smoothedGain = 1.0f;
    return true;
}

void AutomixEngine::countSilentEnd (const float* const* channels, int numChannels, int numSamples) noexcept
{
    // Back from the block's end while every channel is exactly zero: hosts
    // stop calling on digital silence, which no microphone's own noise gives.
    int zeros = 0;
    for (int k = numSamples - 1; k >= 0; --k, ++zeros)
    {
        bool silent = true;
        for (int ch = 0; ch < numChannels; ++ch)
            silent = silent && channels[ch][k] == 0.0f;
        if (! silent)
            break;
    }
    silentEnd = zeros == numSamples ? juce::jmin (silentEnd + zeros, kSilentEndSamples) : zeros;
}

LevelFall AutomixEngine::fallAfter (const BlockValues& block) const noexcept
{
    if (silentEnd < kSilentEndSamples)
        return {};
    return { std::sqrt (rmsCoeff), block.floorLevel };
}

void AutomixEngine::release (const AutomixSettings& settings) noexcept
{
    table.publish (slot, 0.0f, settings.weightPercent / 100.0f);
}

template <int fixedChannels>
void AutomixEngine::processSamples (float* const* channels, int numChannels, int numSamples, const BlockValues& block,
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
    if (skippedSamples > 0)
        skipSilence (block, &others);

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
        table.publish (slot, level, block.weight, at, numSamples, fallAfter (block));
}

template <int fixedChannels>
void AutomixEngine::measureSamples (const float* const* channels, int numChannels, int numSamples, const BlockValues& block,
                                    const TimelinePosition& at) noexcept
{
    if (skippedSamples > 0)
        skipSilence (block, nullptr);

    LevelDetector detector { meanSquare, rmsCoeff, block.floorLevel };
    float level = 0.0f;

    for (int k = 0; k < numSamples; ++k)
        level = detector.step<fixedChannels> (channels, numChannels, k);

    meanSquare = detector.meanSquare;

    if (numSamples > 0)
        table.publish (slot, level, block.weight, at, numSamples, fallAfter (block));
}
}
