#pragma once

#include "AutomixSettings.h"
#include "RecordingEnvelope.h"

#include <vector>

namespace mutebrook::fit
{
/** The automix engine run over a recording's envelope, one engine per track on
    a private table, block by block in turn as a DAW's audio thread runs the
    plug-in. What comes out is, per track and per analysis window, the energy
    of the input and of the automixed output.
*/
class EnvelopeMix
{
public:
    /** samplesPerBlock: the samples per block the plug-in will be given at the
        recording's rate, so that the engines see each other as often. */
    EnvelopeMix (const RecordingEnvelope&, int stepsPerWindow, int samplesPerBlock);

    /** Stretches of one track over which the gain is averaged exactly, at the rate of the steps. */
    struct Span
    {
        int track, firstStep, endStep;
    };

    struct Output
    {
        std::vector<std::vector<float>> windows; // per track and window, as getInputEnergy's
        std::vector<double> spans;               // per span asked for: the mean square of the gain
    };

    /** Runs the engine with the given settings, one per track, and returns the
        output energy per track and window, and the gain over each span. */
    Output run (const std::vector<AutomixSettings>& settings, const std::vector<Span>& spans = {}) const;

    /** The input energy per track and window: the mean square summed over the window's steps. */
    const std::vector<std::vector<float>>& getInputEnergy() const noexcept { return inputEnergy; }

    /** What the engine's detector holds per step (a mean square), for a track and an RMS window. */
    std::vector<float> detectorMeanSquare (int track, float rmsWindowMs) const;

    int getNumWindows() const noexcept { return numWindows; }
    int getStepsPerWindow() const noexcept { return stepsPerWindow; }
    const RecordingEnvelope& getEnvelope() const noexcept { return envelope; }

private:
    const RecordingEnvelope& envelope;
    const int stepsPerWindow;
    const int numWindows;
    const int blockSize; // in samples of the recording
    std::vector<std::vector<float>> amplitude;   // per track and step: the square root of the mean square
    std::vector<std::vector<float>> inputEnergy; // per track and window
};
}
