#pragma once

#include "AudioOutput.h"

#include <FLAC/stream_encoder.h>

namespace mutebrook::render
{
/** A FLAC file written back as its input was: the same channels, rate and
    sample size, and every metadata block the input had (tags, pictures, cue
    sheets, application data) copied byte for byte, in its order. libFLAC
    encodes the audio; the metadata is the tool's own, so that nothing of the
    input's is rewritten: the stream information is filled in at the end,
    and a seek table with a point every ten seconds is made anew. */
class FlacOutput : public AudioOutput
{
public:
    FlacOutput (std::unique_ptr<CheckedFileStream>, const AudioFileLayout&, std::int64_t frames);
    ~FlacOutput() override;

    void finish() override;

private:
    struct SeekPoint
    {
        std::uint64_t sample = ~(std::uint64_t) 0; // a placeholder until filled
        std::uint64_t offset = 0;
        std::uint16_t samples = 0;
    };

    static FLAC__StreamEncoderWriteStatus writeCallback (const FLAC__StreamEncoder*, const FLAC__byte[], size_t, uint32_t, uint32_t, void*);
    static void metadataCallback (const FLAC__StreamEncoder*, const FLAC__StreamMetadata*, void*);

    void writeSamples (const float* const* channels, int numFrames) override;
    void writeBlockHeader (int type, std::int64_t size, bool last);
    void writeStreamInfo (const FLAC__StreamMetadata_StreamInfo&);
    void writeSeekTable();

    std::unique_ptr<CheckedFileStream> stream;
    FLAC__StreamEncoder* encoder = nullptr;
    std::int64_t streamInfoAt = 0, seekTableAt = 0, audioStart = -1, encodedFrames = 0;
    std::int64_t seekSpacing = 1;
    std::vector<SeekPoint> seekPoints;
    size_t nextSeekPoint = 0;
    std::vector<FLAC__int32> interleaved;
};
}
