#pragma once

#include "AutomixEngine.h"
#include "SharedMixTable.h"
#include "SteadySignal.h"

#include <memory>
#include <vector>

namespace mutebrook::test
{
/** Engines on one private table, fed block by block in turn as a DAW's single
    audio thread would; each holds its slot for as long as the mix lives. */
class EngineMix
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    struct Track
    {
        Track (SharedMixTable& sharedTable, float amplitudeToUse)
            : engine (sharedTable, sharedTable.claimSlot()), amplitude (amplitudeToUse), tableHeld (sharedTable)
        {
        }

        ~Track() { tableHeld.releaseSlot (engine.getSlot()); }

        /** One block of the track's steady input, processed in place. */
        juce::AudioBuffer<float> process (int numSamples = blockSize)
        {
            auto buffer = steadyBlock (2, numSamples, amplitude);
            engine.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), numSamples, settings);
            return buffer;
        }

        AutomixEngine engine;
        AutomixSettings settings;
        float amplitude;

    private:
        SharedMixTable& tableHeld;
    };

    explicit EngineMix (SharedMixTable& tableToUse) : table (tableToUse) {}

    /** A new track with a steady input. Its detector runs with the shortest window:
        in single precision a one-pole detector stops short of a steady level by about
        2^-25 / (1 - coefficient), which is 0.05 % with the default 300 ms at 48 kHz
        but only 0.002 % with 10 ms, so settled gains can be compared closely. */
    Track& add (float amplitude)
    {
        tracks.push_back (std::make_unique<Track> (table, amplitude));
        tracks.back()->settings.rmsWindowMs = 10.0f;
        return *tracks.back();
    }

    void prepare()
    {
        for (auto& t : tracks)
            t->engine.prepare (sampleRate, t->settings);
    }

    void run (double seconds)
    {
        const int blocks = (int) (seconds * sampleRate / blockSize);

        for (int b = 0; b < blocks; ++b)
            for (auto& t : tracks)
                t->process();
    }

    /** Prepares, then runs long enough for the detector and the gain to settle. */
    void settle()
    {
        prepare();
        run (1.0);
    }

    float gainOf (size_t index) const { return tracks[index]->engine.getSmoothedGain(); }
    Track& operator[] (size_t index) { return *tracks[index]; }

private:
    SharedMixTable& table;
    std::vector<std::unique_ptr<Track>> tracks;
};
}
