#pragma once

#include "AudioOutput.h"

#include <sndfile.h>

namespace mutebrook::render
{
/** A WAV, RF64 or AIFF file written back as its input was: its format chunk
    (channel mask and valid bits with it) and every other chunk copied as they
    were, in their order, only the sizes and frame counts that the processing
    changes rewritten, and a PEAK chunk's values measured anew. The samples
    are encoded by libsndfile, rounded and clipped at full scale. A WAV that
    would pass 4 GiB is written as RF64, and an RF64 stays RF64. */
class PcmOutput : public AudioOutput
{
public:
    /** Where libsndfile's encoded samples go: straight into the file after the header. */
    struct SoundSink
    {
        CheckedFileStream* stream;
        std::int64_t start;
    };

    PcmOutput (std::unique_ptr<CheckedFileStream>, const AudioFileLayout&, std::int64_t frames);
    ~PcmOutput() override;

    void finish() override;
    bool replaceBroadcastExtension (const juce::MemoryBlock&) override;
    bool isRf64() const noexcept override { return rf64; }

private:
    void writeSamples (const float* const* channels, int numFrames) override;

    std::unique_ptr<CheckedFileStream> stream;
    const std::int64_t frames, soundBytes;
    bool rf64 = false;
    std::int64_t soundStart = 0, peakPosition = -1, broadcastPosition = -1;
    juce::MemoryBlock finalBroadcast;

    SoundSink sink {};
    SF_VIRTUAL_IO io {};
    SNDFILE* sound = nullptr;
    juce::HeapBlock<float> interleaved;
    int interleavedFrames = 0;
};
}
