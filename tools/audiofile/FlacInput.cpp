/*
 * Decodes a FLAC stream through libFLAC and hands it out as float channels in the block size the
 * caller asks for. libFLAC pulls bytes through the static callbacks and pushes frames into
 * writeCallback, which queues them per channel in pending; read() drains those queues.
 * errorCallback marks damage and writeCallback measures the silence that follows, so the two share
 * errorKind. scan() decodes everything once to settle the length and the damage list, then start()
 * puts a new decoder at the beginning.
 */
#include "FlacInput.h"

#include <cmath>

namespace mutebrook::render
{
namespace
{
FlacInput& self (void* user) { return *static_cast<FlacInput*> (user); }
juce::String at (std::int64_t frame, double rate) { return juce::String ((double) frame / rate, 2) + " s"; }
}

FlacInput::FlacInput (std::unique_ptr<juce::InputStream> in, AudioFileLayout fileLayout) : stream (std::move (in))
{
    layout = std::move (fileLayout);
    // The layout has to be in place by now, since start() sizes the queues from its channel count.
    start();
}

FlacInput::~FlacInput()
{
    if (decoder != nullptr)
        FLAC__stream_decoder_delete (decoder);
}

void FlacInput::start()
{
    if (decoder != nullptr)
        FLAC__stream_decoder_delete (decoder);

    // The very start of the file, even where an ID3 tag comes before the stream: libFLAC skips
    // such a tag itself.
    stream->setPosition (0);
    decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr
        || FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback, lengthCallback, eofCallback, writeCallback,
                                             nullptr, errorCallback, this)
               != FLAC__STREAM_DECODER_INIT_STATUS_OK
        || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder))
    {
        // Thrown from the constructor too, where no destructor follows.
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
        // Cleared so that the destructor does not delete it again when a rewind, not the
        // constructor, fails here.
        decoder = nullptr;
        throw UnreadableFile ("a damaged FLAC file (the decoder cannot start)");
    }

    // Samples still queued from before a rewind are dropped here. The found notes and the scanned
    // flag are not reset, so they outlast it.
    pending.assign ((size_t) layout.channels, {});
    decoded = 0;
    ended = false;
    errorKind = nullptr;
    errorAt = filledSince = -1;
    filled = 0;
}

void FlacInput::rewind()
{
    start();
}

void FlacInput::scan()
{
    if (scanned)
        return;

    while (! ended)
    {
        // At the end of the stream the call itself still succeeds, so the state is checked too. A
        // false return is a fatal decoder error and ends the pass as well.
        if (! FLAC__stream_decoder_process_single (decoder)
            || FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
            ended = true;
        // The scan needs only the counts kept by writeCallback; clearing after each step keeps a
        // long file from piling up in memory.
        for (auto& channel : pending)
            channel.clear();
    }
    // Silence that runs to the end of the file has no good frame after it to close its note.
    noteEnd();
    scanned = true;

    // Its real length is what it decodes to, as far as the header promised and beyond.
    if (layout.declaredFrames > decoded)
        layout.notes.add ("the file ends " + at (layout.declaredFrames - decoded, layout.sampleRate)
                          + " before its header says; the rest is padded with silence");
    // With 441000 frames declared and 396900 decoded at 44100 Hz, the note says 1.00 s and the
    // length stays 441000. With nothing declared, the length is what was decoded.
    layout.frames = juce::jmax (decoded, layout.declaredFrames);
    damage = found;
    // The pass has used up the stream; the next read() must begin at frame 0 again.
    start();
}

void FlacInput::noteEnd()
{
    // Reading after a scan meets the same damage at the same places, so the texts match and each
    // is listed once.
    if (errorKind != nullptr && filled > 0)
        found.addIfNotAlreadyThere ("at " + at (filledSince, layout.sampleRate) + " " + errorKind + ": " + at (filled, layout.sampleRate)
                                    + " of silence in its place");
    errorKind = nullptr;
}

void FlacInput::read (float* const* channels, int numFrames)
{
    // Decodes until the request is covered. What a frame holds beyond it stays queued: one frame
    // of 4096 serves four reads of 1024. The first queue speaks for the others, as writeCallback
    // adds the same number of samples to each.
    while (! ended && (int) pending.front().size() < numFrames)
    {
        if (! FLAC__stream_decoder_process_single (decoder)
            || FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
        {
            ended = true;
            noteEnd();
        }
    }

    for (int ch = 0; ch < layout.channels; ++ch)
    {
        auto& queue = pending[(size_t) ch];
        const int got = juce::jmin (numFrames, (int) queue.size());
        std::copy (queue.begin(), queue.begin() + got, channels[ch]);
        queue.erase (queue.begin(), queue.begin() + got);
        // Once the stream has ended, the missing part is silence. This is what pads a file shorter
        // than its declared length.
        std::fill (channels[ch] + got, channels[ch] + numFrames, 0.0f);
    }
}

FLAC__StreamDecoderReadStatus FlacInput::readCallback (const FLAC__StreamDecoder*, FLAC__byte* buffer, size_t* bytes, void* user)
{
    const int got = self (user).stream->read (buffer, (int) *bytes);
    *bytes = (size_t) juce::jmax (0, got);
    // Zero bytes and a negative result are both reported as the end of the stream.
    return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus FlacInput::seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* user)
{
    return self (user).stream->setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus FlacInput::tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* user)
{
    *offset = (FLAC__uint64) self (user).stream->getPosition();
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus FlacInput::lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* user)
{
    *length = (FLAC__uint64) self (user).stream->getTotalLength();
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool FlacInput::eofCallback (const FLAC__StreamDecoder*, void* user)
{
    return self (user).stream->isExhausted();
}

FLAC__StreamDecoderWriteStatus FlacInput::writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                                                         void* user)
{
    auto& in = self (user);
    const int n = (int) frame->header.blocksize;
    // A frame carries its own channel count. Channels beyond the layout's are ignored and missing
    // ones get zeros below, so the queues stay equally long.
    const int channels = juce::jmin ((int) frame->header.channels, in.layout.channels);
    // At 16 bits this is 1/32768: -32768 becomes -1.0 and 32767 falls one step short of 1.0.
    const float scale = 1.0f / (float) (1 << (in.layout.bits - 1));

    // After a damaged frame the decoder gives silence in its place: empty frames
    // with no check sum. They are counted for the note; the first real one ends them.
    if (in.errorKind != nullptr)
    {
        // Zero samples alone do not count as filler: a silent frame whose footer has a check sum
        // is real audio and ends the gap.
        bool silent = frame->footer.crc == 0;
        for (int ch = 0; ch < channels && silent; ++ch)
            for (int k = 0; k < n && silent; ++k)
                silent = buffer[ch][k] == 0;

        if (silent)
        {
            // decoded has not moved past this frame yet, so it is the position where the gap
            // begins.
            if (in.filledSince < 0)
                in.filledSince = in.decoded;
            in.filled += n;
        }
        else
        {
            if (in.filled > 0)
                in.found.addIfNotAlreadyThere ("at " + at (in.filledSince, in.layout.sampleRate) + " " + in.errorKind + ": "
                                               + at (in.filled, in.layout.sampleRate) + " of silence in its place");
            // Cleared so that the next error starts a gap of its own.
            in.errorKind = nullptr;
            in.filledSince = -1;
            in.filled = 0;
        }
    }

    for (int ch = 0; ch < in.layout.channels; ++ch)
    {
        auto& queue = in.pending[(size_t) ch];
        for (int k = 0; k < n; ++k)
            queue.push_back (ch < channels ? (float) buffer[ch][k] * scale : 0.0f);
    }
    in.decoded += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacInput::errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* user)
{
    auto& in = self (user);
    // Only string literals are stored, so the bare pointer stays valid. A further error before the
    // next real frame changes the kind named in the note, while the count of silence runs on.
    in.errorKind = status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH ? "a damaged frame (its check sum is wrong)"
                 : status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC        ? "the stream loses its sync (damaged data)"
                                                                                : "the stream is damaged";
    in.errorAt = in.decoded;
}
}
