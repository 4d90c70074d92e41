#pragma once

#include "NXBleedAutomixerProcessor.h"

#include <memory>
#include <vector>

namespace mutebrook::test
{
inline void setParameter (NXBleedAutomixerProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float getParameter (const NXBleedAutomixerProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

/** A buffer of a steady (DC) signal: its RMS equals its amplitude on every channel. */
inline juce::AudioBuffer<float> steadyBlock (int numChannels, int numSamples, float amplitude)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), amplitude, numSamples);
    return buffer;
}

/** Several processors on one private table, fed block by block in turn as a
    DAW's single audio thread would. */
class Mix
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    explicit Mix (SharedMixTable& tableToUse) : table (tableToUse) {}

    NXBleedAutomixerProcessor& add (float amplitude)
    {
        tracks.push_back ({ std::make_unique<NXBleedAutomixerProcessor> (table), amplitude });
        return *tracks.back().processor;
    }

    void prepare()
    {
        for (auto& t : tracks)
            t.processor->prepareToPlay (sampleRate, blockSize);
    }

    void run (double seconds)
    {
        juce::MidiBuffer midi;
        const int blocks = (int) (seconds * sampleRate / blockSize);

        for (int b = 0; b < blocks; ++b)
        {
            for (auto& t : tracks)
            {
                auto buffer = steadyBlock (2, blockSize, t.amplitude);
                t.processor->processBlock (buffer, midi);
            }
        }
    }

    /** Prepares, then runs long enough for the 300 ms detector and the gain to settle. */
    void settle()
    {
        prepare();
        run (6.0);
    }

    float gainOf (size_t index) const { return tracks[index].processor->getEngine().getSmoothedGain(); }
    NXBleedAutomixerProcessor& operator[] (size_t index) { return *tracks[index].processor; }
    void setAmplitude (size_t index, float amplitude) { tracks[index].amplitude = amplitude; }

private:
    struct Track
    {
        std::unique_ptr<NXBleedAutomixerProcessor> processor;
        float amplitude;
    };

    SharedMixTable& table;
    std::vector<Track> tracks;
};
}
