#pragma once

#include "NXBleedAutomixerProcessor.h"
#include "SteadySignal.h"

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

/** A play head whose position the test moves, as a host's transport does. */
struct MovingPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (position);
        info.setIsPlaying (true);
        return info;
    }

    std::int64_t position = 0;
};

/** Several processors on one private table, fed block by block in turn as a
    DAW's single audio thread would. */
class Mix
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    explicit Mix (SharedMixTable& tableToUse) : table (tableToUse) {}

    /** A new track with a steady input. Its detector runs with the shortest window:
        in single precision a one-pole detector stops short of a steady level by about
        2^-25 / (1 - coefficient), which is 0.05 % with the default 300 ms at 48 kHz
        but only 0.002 % with 10 ms, so settled gains can be compared closely. */
    NXBleedAutomixerProcessor& add (float amplitude)
    {
        tracks.push_back ({ std::make_unique<NXBleedAutomixerProcessor> (table), amplitude });
        setParameter (*tracks.back().processor, "rmsWindow", 10.0f);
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
                if (t.bypassed)
                    t.processor->processBlockBypassed (buffer, midi);
                else
                    t.processor->processBlock (buffer, midi);
            }
        }
    }

    /** Prepares, then runs long enough for the detector and the gain to settle. */
    void settle()
    {
        prepare();
        run (1.0);
    }

    float gainOf (size_t index) const { return tracks[index].processor->getEngine().getSmoothedGain(); }
    NXBleedAutomixerProcessor& operator[] (size_t index) { return *tracks[index].processor; }
    void setAmplitude (size_t index, float amplitude) { tracks[index].amplitude = amplitude; }

    /** As a host's bypass does: the track's blocks go to processBlockBypassed. */
    void setBypassed (size_t index, bool shouldBeBypassed) { tracks[index].bypassed = shouldBeBypassed; }

private:
    struct Track
    {
        std::unique_ptr<NXBleedAutomixerProcessor> processor;
        float amplitude;
        bool bypassed = false;
    };

    SharedMixTable& table;
    std::vector<Track> tracks;
};
}
