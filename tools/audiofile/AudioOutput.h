#pragma once

#include "AudioFileLayout.h"
#include "CheckedFileStream.h"

#include <memory>

namespace mutebrook::render
{
/** A processed file written the way its input came: the same container,
    encoding and channel layout, and everything else the input carried, copied
    as it was. WAV, RF64 and AIFF samples are encoded by libsndfile, FLAC by
    libFLAC. Integer samples beyond full scale are clipped, and counted. */
class AudioOutput
{
public:
    virtual ~AudioOutput() = default;

    /** A writer into the stream for frames frames of a file laid out as given;
        throws UnwritableFile when the file cannot be. */
    static std::unique_ptr<AudioOutput> create (std::unique_ptr<CheckedFileStream>, const AudioFileLayout&, std::int64_t frames);

    /** The next numFrames frames, one array per channel, in -1..1. */
    void write (const float* const* channels, int numFrames);

    /** Completes the file; the stream is closed (and synced) when the writer goes. */
    virtual void finish() = 0;

    /** A Broadcast Wave chunk the file carries ahead of its sound, to be
        written again over it when the file is finished (with what only the
        sound tells, such as its loudness): the same size. False where the
        file has no such chunk. */
    virtual bool replaceBroadcastExtension (const juce::MemoryBlock&) { return false; }

    /** Samples that did not fit an integer encoding, and the largest magnitude written. */
    std::int64_t getClippedSamples() const noexcept { return clipped; }
    float getPeak() const noexcept { return peak; }

    /** Whether the file is written as RF64 (it would pass 4 GiB as a WAV). */
    virtual bool isRf64() const noexcept { return false; }

protected:
    AudioOutput (const AudioFileLayout&);
    virtual void writeSamples (const float* const* channels, int numFrames) = 0;

    const AudioFileLayout layout;
    std::vector<float> channelPeak;
    std::vector<std::int64_t> channelPeakFrame;
    std::int64_t written = 0;

private:
    std::int64_t clipped = 0;
    float peak = 0.0f;
    float clipAbove = 0.0f, clipBelow = 0.0f;
};
}
