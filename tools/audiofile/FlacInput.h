#pragma once

#include "AudioInput.h"

#include <FLAC/stream_decoder.h>

#include <deque>
#include <vector>

namespace mutebrook::render
{
/** The samples of a FLAC file, decoded by libFLAC. A frame that fails its
    check (CRC) or a stream that loses its sync is replaced with silence by
    the decoder, which keeps the timeline; a file that ends before its
    stream information says is padded with silence. Both are told, with
    where and how long. */
class FlacInput : public AudioInput
{
public:
    FlacInput (std::unique_ptr<juce::InputStream>, AudioFileLayout);
    ~FlacInput() override;

    void read (float* const* channels, int numFrames) override;
    void rewind() override;

    /** Decodes the whole stream once, to find its real length and any damage. */
    void scan();

private:
    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte*, size_t*, void*);
    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64, void*);
    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64*, void*);
    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64*, void*);
    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void*);
    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*);
    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*);

    void start();
    void noteEnd();

    std::unique_ptr<juce::InputStream> stream;
    FLAC__StreamDecoder* decoder = nullptr;
    std::vector<std::deque<float>> pending; // decoded, not yet read, per channel
    std::int64_t decoded = 0;               // frames the decoder has given so far
    bool ended = false, scanned = false;

    // Damage: the position of the last error, and the silence the decoder put in its place.
    const char* errorKind = nullptr;
    std::int64_t errorAt = -1, filledSince = -1, filled = 0;
    juce::StringArray found;
};
}
