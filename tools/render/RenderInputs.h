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

        const AudioFileLayout& layout() const { return input->getLayout(); }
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
    juce::int64 length = 0; // the longest file's; the others are padded with silence
    Notices notes, warnings;

private:
    void add (const juce::File&);
};
}
