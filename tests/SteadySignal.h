#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace mutebrook::test
{
/** A buffer of a steady (DC) signal: its RMS equals its amplitude on every channel. */
inline juce::AudioBuffer<float> steadyBlock (int numChannels, int numSamples, float amplitude)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), amplitude, numSamples);
    return buffer;
}
}
