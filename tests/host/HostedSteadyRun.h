#pragma once

#include "HostedMutebrook.h"
#include "SteadySignal.h"

#include <gtest/gtest.h>

namespace mutebrook::test
{
/** Steady signals through hosted instances, in whatever format they were loaded,
    at the rate and block size that the worked gains were settled at. */
struct HostedSteadyRun
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    static std::unique_ptr<juce::AudioPluginInstance> createPrepared (host::HostedMutebrook& host)
    {
        auto instance = host.createInstance (sampleRate, blockSize);
        EXPECT_NE (instance, nullptr) << host.getError();
        if (instance != nullptr)
            instance->prepareToPlay (sampleRate, blockSize);
        return instance;
    }

    static void processSteady (juce::AudioPluginInstance& instance, float amplitude, int numSamples = blockSize)
    {
        auto buffer = steadyBlock (2, numSamples, amplitude);
        juce::MidiBuffer midi;
        instance.processBlock (buffer, midi);
    }

    /** Six seconds of two steady inputs, the instances taking turns block by block. */
    static void runSteady (juce::AudioPluginInstance& a, float amplitudeA, juce::AudioPluginInstance& b, float amplitudeB)
    {
        for (int block = 0; block < (int) (6.0 * sampleRate / blockSize); ++block)
        {
            processSteady (a, amplitudeA);
            processSteady (b, amplitudeB);
        }
    }

    /** Output over input at the end of one more block: the settled gain. */
    static float gainOnSteadyInput (juce::AudioPluginInstance& instance, float amplitude)
    {
        auto probe = steadyBlock (2, blockSize, amplitude);
        juce::MidiBuffer midi;
        instance.processBlock (probe, midi);
        EXPECT_EQ (probe.getSample (0, blockSize - 1), probe.getSample (1, blockSize - 1));
        return probe.getSample (0, blockSize - 1) / amplitude;
    }
};
}
