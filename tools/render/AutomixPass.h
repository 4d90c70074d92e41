#pragma once

#include "MixOutput.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace mutebrook::render
{
/** The automix itself: every block of the inputs through each track's
    instance, the processed blocks written back to each file's output and
    summed into the mix (measured, and written where there is a mix file),
    and each track's input level and gain kept window by window. Every
    instance gets block k before any gets block k + 1, as a DAW's single
    audio thread calls them, so a run is deterministic. */
class AutomixPass
{
public:
    /** Where a file's processed tracks go. */
    struct FileOutput
    {
        AudioOutput* writer = nullptr;
        const OutputTransaction::Output* output = nullptr;
    };

    /** instances: one per track of the inputs, prepared; files: one per input file. */
    AutomixPass (RenderInputs&, const std::vector<juce::AudioPluginInstance*>& instances, std::vector<FileOutput> files,
                 MixOutput* mix, int mixChannels, int blockSize);

    /** Fills the result's histories, the mix's figures and warnings on samples that are no numbers. */
    void run (RenderResult&, const StopCheck&, const RenderProgress&);

    /** Milliseconds of input summed into one history window. */
    static constexpr double windowMs = 10.0;

private:
    RenderInputs& inputs;
    const std::vector<juce::AudioPluginInstance*> instances;
    const std::vector<FileOutput> files;
    MixOutput* const mix;
    const int mixChannels, blockSize;
};
}
