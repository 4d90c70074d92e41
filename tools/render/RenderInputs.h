#pragma once

#include "AudioInput.h"
#include "Notice.h"
#include "RenderOptions.h"
#include "RenderResult.h"

#include <memory>
#include <vector>

namespace mutebrook::render
{
/** The recording a run automixes: its files, opened and checked against each
    other, and the tracks in them (a file each, or with --channels-as-tracks
    a channel each of one recorder's file). Inputs are only ever read. Throws
    RenderError. */
class RenderInputs
{
public:
    struct File
    {
        juce::File file;
        std::unique_ptr<AudioInput> input;
        int channels = 0;
        juce::int64 offset = 0; // where it starts on the run's timeline: silence before

        const AudioFileLayout& layout() const { return input->getLayout(); }

        /** The next frames on the run's timeline, from its start on. */
        void read (float* const* into, int numFrames);
        void rewind();

    private:
        juce::int64 position = 0;
    };

    /** One microphone: some channels of a file. */
    struct Track
    {
        size_t file = 0;
        int firstChannel = 0, channels = 0;
        juce::String name;
    };

    void open (const RenderOptions&, const StopCheck&, const RenderProgress&);

    std::vector<File> files;
    std::vector<Track> tracks;
    double sampleRate = 0.0;
    juce::int64 length = 0; // to the end of the file that ends last; the others are padded with silence

    /** Where the run's timeline starts, in samples since midnight, where the
        files were aligned by their Broadcast Wave time references. */
    std::optional<juce::int64> timelineStart;
    Notices notes, warnings;

private:
    void add (const juce::File&);
    void alignByTimeReference();
};
}
