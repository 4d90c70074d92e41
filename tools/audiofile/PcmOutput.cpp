/*
 * Writes a WAV or AIFF style file in one pass: the header, the samples encoded by libsndfile as
 * raw sound, then the chunks that belong after the sound. The header's sizes come from the frame
 * count given to the constructor, so the samples written have to add up to it. finish() closes
 * libsndfile before it appends anything, and only then goes back to fill in peak values and a
 * replaced broadcast chunk.
 */
#include "PcmOutput.h"

#include "AiffHeader.h"
#include "ChunkFile.h"
#include "RawSoundFormat.h"
#include "WavHeader.h"

#include <cmath>
#include <cstring>

namespace mutebrook::render
{
namespace
{
using SoundSink = PcmOutput::SoundSink;

SoundSink& sinkOf (void* user) { return *static_cast<SoundSink*> (user); }
sf_count_t sinkLength (void* user) { return sinkOf (user).stream->getPosition() - sinkOf (user).start; }
sf_count_t sinkSeek (sf_count_t, int, void* user) { return sinkLength (user); } // raw sound is written straight through
sf_count_t sinkRead (void*, sf_count_t, void*) { return 0; }
sf_count_t sinkWrite (const void* data, sf_count_t count, void* user)
{
    // A count of 0 tells libsndfile that the write failed.
    return sinkOf (user).stream->write (data, (size_t) count) ? count : 0;
}
sf_count_t sinkTell (void* user) { return sinkLength (user); }
}

PcmOutput::PcmOutput (std::unique_ptr<CheckedFileStream> out, const AudioFileLayout& l, std::int64_t frameCount)
    : AudioOutput (l),
      stream (std::move (out)),
      frames (frameCount),
      soundBytes (frameCount * layout.channels * layout.bytesPerSample())
{
    const bool isAiff = layout.container == AudioFileLayout::Container::aiff || layout.container == AudioFileLayout::Container::aifc;
    if (isAiff)
    {
        peakPosition = aiff::writeHeader (*stream, layout, frames, soundBytes);
    }
    else
    {
        const auto header = wav::writeHeader (*stream, layout, frames, soundBytes);
        rf64 = header.rf64;
        peakPosition = header.peakPosition;
        broadcastPosition = header.broadcastPosition;
    }
    // Taken right after the header, so that the sink's length and position start at 0 for
    // libsndfile.
    soundStart = stream->getPosition();

    SF_INFO info {};
    info.samplerate = (int) layout.sampleRate;
    info.channels = layout.channels;
    info.format = rawSoundFormat (layout);
    io = { sinkLength, sinkSeek, sinkRead, sinkWrite, sinkTell };
    sink = { stream.get(), soundStart };
    sound = sf_open_virtual (&io, SFM_WRITE, &info, &sink);
    if (sound == nullptr)
        throw UnwritableFile (juce::String ("cannot encode ") + layout.describe() + " (" + sf_strerror (nullptr) + ")");

    // Float samples beyond full scale become full scale, not wrap round; and
    // the scale is 2^(bits-1) both ways, so samples that pass unchanged keep every bit.
    sf_command (sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

PcmOutput::~PcmOutput()
{
    // Closing may still flush samples into the sink; the stream is a member and outlives this
    // body.
    if (sound != nullptr)
        sf_close (sound);
}

void PcmOutput::writeSamples (const float* const* channels, int numFrames)
{
    const int count = layout.channels;
    if (interleavedFrames < numFrames)
    {
        interleaved.malloc ((size_t) numFrames * (size_t) count);
        interleavedFrames = numFrames;
    }

    // Fewer valid bits than the samples hold (24 in 32): the rest stay zero, as the format chunk says.
    const int valid = layout.isFloat ? layout.bits : layout.validBits();
    // With 24 valid bits in 32, steps is 8388608: samples are rounded to multiples of 1/8388608,
    // which leaves the lowest 8 bits zero. Float samples have valid equal to bits and pass
    // unrounded.
    const float steps = (float) ((std::int64_t) 1 << (valid - 1));
    for (int ch = 0; ch < count; ++ch)
        for (int k = 0; k < numFrames; ++k)
            interleaved[(size_t) (k * count + ch)] = valid < layout.bits ? std::nearbyint (channels[ch][k] * steps) / steps : channels[ch][k];

    sf_writef_float (sound, interleaved.get(), numFrames);
}

bool PcmOutput::replaceBroadcastExtension (const juce::MemoryBlock& bext)
{
    const auto* now = layout.chunk ("bext");
    // The new chunk is written over the old one in finish(), so it must have exactly the same
    // size; anything else is refused.
    if (broadcastPosition < 0 || now == nullptr || bext.getSize() != now->getSize())
        return false;
    finalBroadcast = bext;
    return true;
}

void PcmOutput::finish()
{
    if (sound != nullptr)
    {
        sf_close (sound); // flushes what libsndfile holds
        // Keeps the destructor from closing it a second time.
        sound = nullptr;
    }

    // A sound chunk of odd size gets its pad byte.
    if (((soundBytes + layout.soundChunkOffset) & 1) != 0)
        stream->writeByte (0);

    const bool isAiff = layout.container == AudioFileLayout::Container::aiff || layout.container == AudioFileLayout::Container::aifc;
    // These chunks are appended at the current position, so they come before the steps below,
    // which move back into the header.
    chunks::writeCopied (*stream, layout, chunks::Place::afterSound, isAiff);

    // The PEAK chunk's values are this file's, in the container's byte order.
    if (peakPosition >= 0 && stream->setPosition (peakPosition))
        chunks::writePeakValues (*stream, channelPeak, channelPeakFrame, isAiff);

    // Not empty only after replaceBroadcastExtension() accepted a chunk, which also means that its
    // position is known.
    if (! finalBroadcast.isEmpty() && stream->setPosition (broadcastPosition))
        stream->write (finalBroadcast.getData(), finalBroadcast.getSize());
    stream->flush();
}
}
