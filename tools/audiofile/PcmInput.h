#pragma once

#include "AudioInput.h"

#include <sndfile.h>

namespace mutebrook::render
{
/** The samples of a WAV, RF64 or AIFF file, decoded by libsndfile: told where
    they start, how they are stored and how many there are (the layout), it
    reads them as raw sound, so that a header with missing or wrong sizes is
    read the way the layout found it. */
class PcmInput : public AudioInput
{
public:
    /** Where libsndfile reads from: the file, from the first sample on. */
    struct SoundSource
    {
        juce::InputStream* stream;
        std::int64_t start;
    };

    PcmInput (std::unique_ptr<juce::InputStream>, AudioFileLayout);
    ~PcmInput() override;

    void read (float* const* channels, int numFrames) override;
    void rewind() override;

private:
    void openSound();

    std::unique_ptr<juce::InputStream> stream;
    SoundSource source {};
    SF_VIRTUAL_IO io {};
    SNDFILE* sound = nullptr;
    std::int64_t position = 0;
    juce::HeapBlock<float> interleaved;
    int interleavedFrames = 0;
};
}
