/*
 * Writes a FLAC file whose metadata the constructor lays down itself and whose audio libFLAC
 * encodes. The stream information and seek table are first written as placeholders of their final
 * size, because nothing behind them can move later. writeSamples() feeds the encoder, which passes
 * finished frames to writeCallback; that appends them and fills the seek points they cover.
 * finish() flushes the encoder, whose metadataCallback puts the real stream information in place,
 * and then rewrites the seek table.
 */
#include "FlacOutput.h"


#include <cmath>

namespace mutebrook::render
{
namespace
{
FlacOutput& self (void* user) { return *static_cast<FlacOutput*> (user); }

constexpr int streamInfoType = 0, seekTableType = 3;
// Payload sizes without the four-byte block header. A seek point is two 64-bit numbers and one
// 16-bit number, as writeSeekTable() writes them.
constexpr int streamInfoBytes = 34, seekPointBytes = 18;
constexpr double secondsPerSeekPoint = 10.0;
}

FlacOutput::FlacOutput (std::unique_ptr<CheckedFileStream> out, const AudioFileLayout& l, std::int64_t frames)
    : AudioOutput (l), stream (std::move (out))
{
    // At 44100 Hz this is 441000 frames. The minimum of 1 keeps the division below from being by
    // zero.
    seekSpacing = juce::jmax ((std::int64_t) 1, (std::int64_t) (layout.sampleRate * secondsPerSeekPoint));
    // Rounded up: 1000000 frames at a spacing of 441000 give three points, for samples 0, 441000
    // and 882000. An empty file still gets one, which stays a placeholder.
    seekPoints.resize ((size_t) juce::jmax ((std::int64_t) 1, (frames + seekSpacing - 1) / seekSpacing));

    // The metadata, written here rather than by the encoder: the stream
    // information and seek table as placeholders, the input's blocks as they were.
    stream->write (layout.leadingTag.getData(), layout.leadingTag.getSize());
    stream->write ("fLaC", 4);
    // The position of the block header, not of its payload; metadataCallback adds 4 to get past
    // it.
    streamInfoAt = stream->getPosition();
    writeBlockHeader (streamInfoType, streamInfoBytes, false);
    const juce::MemoryBlock blank ((size_t) streamInfoBytes, true);
    stream->write (blank.getData(), blank.getSize());

    seekTableAt = stream->getPosition();
    // Exactly one block may carry the last flag: the seek table when no copied blocks follow,
    // otherwise the final one of those.
    writeBlockHeader (seekTableType, (std::int64_t) seekPoints.size() * seekPointBytes, layout.flacBlocks.empty());
    writeSeekTable();

    for (size_t i = 0; i < layout.flacBlocks.size(); ++i)
    {
        const auto& block = layout.flacBlocks[i];
        writeBlockHeader (block.type, (std::int64_t) block.data.getSize(), i + 1 == layout.flacBlocks.size());
        stream->write (block.data.getData(), block.data.getSize());
    }

    encoder = FLAC__stream_encoder_new();
    if (encoder == nullptr)
        throw UnwritableFile ("cannot start the FLAC encoder");
    // libFLAC takes these settings only before the stream is initialised.
    FLAC__stream_encoder_set_channels (encoder, (uint32_t) layout.channels);
    FLAC__stream_encoder_set_bits_per_sample (encoder, (uint32_t) layout.bits);
    FLAC__stream_encoder_set_sample_rate (encoder, (uint32_t) layout.sampleRate);
    FLAC__stream_encoder_set_compression_level (encoder, 5);
    FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) frames);

    // No seek callback: the encoder cannot go back to its own header, and hands
    // the finished stream information to metadataCallback instead.
    if (FLAC__stream_encoder_init_stream (encoder, writeCallback, nullptr, nullptr, metadataCallback, this)
        != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    {
        FLAC__stream_encoder_delete (encoder); // no destructor follows a throwing constructor
        throw UnwritableFile ("cannot encode " + juce::String (layout.channels) + " channels of " + layout.describe());
    }
}

FlacOutput::~FlacOutput()
{
    // The members are destroyed after this body, so a callback made while the encoder is being
    // deleted still finds its stream.
    if (encoder != nullptr)
        FLAC__stream_encoder_delete (encoder);
}

void FlacOutput::writeBlockHeader (int type, std::int64_t size, bool last)
{
    // The flag shares a byte with the type, and the size is 24-bit big-endian: a seek table that
    // comes last starts with 0x83, and 34 bytes of stream information are 00 00 22.
    const juce::uint8 header[4] = { (juce::uint8) ((last ? 0x80 : 0) | type), (juce::uint8) (size >> 16), (juce::uint8) (size >> 8),
                                    (juce::uint8) size };
    stream->write (header, 4);
}

void FlacOutput::writeSeekTable()
{
    // Runs once for the placeholders and once for the real values. The number of points must not
    // change in between, or the second run would not fit the space of the first. Points that no
    // frame reached keep the all-ones sample number, which FLAC defines as a placeholder.
    for (const auto& point : seekPoints)
    {
        stream->writeInt64BigEndian ((juce::int64) point.sample);
        stream->writeInt64BigEndian ((juce::int64) point.offset);
        stream->writeShortBigEndian ((short) point.samples);
    }
}

void FlacOutput::writeStreamInfo (const FLAC__StreamMetadata_StreamInfo& info)
{
    stream->writeShortBigEndian ((short) info.min_blocksize);
    stream->writeShortBigEndian ((short) info.max_blocksize);
    // Frame sizes take three bytes each, which the stream has no call for, so they are split by
    // hand.
    for (const auto size : { info.min_framesize, info.max_framesize })
    {
        const juce::uint8 bytes[3] = { (juce::uint8) (size >> 16), (juce::uint8) (size >> 8), (juce::uint8) size };
        stream->write (bytes, 3);
    }
    // From the top: 20 bits of rate, 3 of channels less one, 5 of sample size less one and 36 of
    // length, the same fields flac::read() takes apart. Stereo at 24 bits stores 1 and 23.
    const auto packed = ((std::uint64_t) info.sample_rate << 44) | ((std::uint64_t) (info.channels - 1) << 41)
                      | ((std::uint64_t) (info.bits_per_sample - 1) << 36) | (info.total_samples & 0xfffffffffULL);
    stream->writeInt64BigEndian ((juce::int64) packed);
    stream->write (info.md5sum, 16);
}

void FlacOutput::writeSamples (const float* const* channels, int numFrames)
{
    const int count = layout.channels;
    interleaved.resize ((size_t) numFrames * (size_t) count);

    // Rounded to the nearest step and held at full scale: a sample that passes
    // unchanged keeps every bit.
    const double scale = (double) (1 << (layout.bits - 1));
    // At 16 bits, 0.5 becomes 16384 and -1.0 becomes -32768, while 1.0 would be 32768 and is held
    // at 32767.
    for (int ch = 0; ch < count; ++ch)
        for (int k = 0; k < numFrames; ++k)
            interleaved[(size_t) (k * count + ch)] = (FLAC__int32) juce::jlimit (-scale, scale - 1.0, std::nearbyint ((double) channels[ch][k] * scale));

    // A failed write also makes the encoder return false. The stream's status then holds the
    // error, and nothing is thrown here.
    if (! FLAC__stream_encoder_process_interleaved (encoder, interleaved.data(), (uint32_t) numFrames) && ! stream->getStatus().failed())
        throw UnwritableFile (juce::String ("the FLAC encoder failed (") + FLAC__stream_encoder_get_resolved_state_string (encoder) + ")");
}

void FlacOutput::finish()
{
    // The encoder's last frames; then its stream information and the seek
    // points take their places in the header.
    FLAC__stream_encoder_finish (encoder);
    // Only after the encoder has finished: its last frames are still appended at the end of the
    // file and may fill seek points.
    if (stream->setPosition (seekTableAt + 4))
        writeSeekTable();
}

FLAC__StreamEncoderWriteStatus FlacOutput::writeCallback (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                          uint32_t samples, uint32_t, void* user)
{
    auto& out = self (user);

    // The encoder's own header (samples 0, before the first frame) is not
    // written: the file has the tool's.
    if (samples == 0 && out.audioStart < 0)
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;

    // Seek offsets count from the first frame, so its position is noted once, before it is
    // written.
    if (out.audioStart < 0)
        out.audioStart = out.stream->getPosition();

    // Each seek point goes to the frame that holds its sample.
    const auto first = out.encodedFrames;
    // With frames of 4096 and a spacing of 441000, the second point lands in the frame that starts
    // at 438272 and ends before 442368, and records 438272. The size check covers more audio than
    // was announced: it gets no further points.
    while (out.nextSeekPoint < out.seekPoints.size() && (std::int64_t) out.nextSeekPoint * out.seekSpacing < first + samples)
    {
        auto& point = out.seekPoints[out.nextSeekPoint++];
        point.sample = (std::uint64_t) first;
        point.offset = (std::uint64_t) (out.stream->getPosition() - out.audioStart);
        point.samples = (std::uint16_t) samples;
    }
    out.encodedFrames += samples;

    return out.stream->write (buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

void FlacOutput::metadataCallback (const FLAC__StreamEncoder*, const FLAC__StreamMetadata* metadata, void* user)
{
    auto& out = self (user);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;

    // The position is put back after the patch, so that anything written next goes to the end and
    // not over the header.
    const auto end = out.stream->getPosition();
    if (out.stream->setPosition (out.streamInfoAt + 4))
        out.writeStreamInfo (metadata->data.stream_info);
    out.stream->setPosition (end);
}
}
