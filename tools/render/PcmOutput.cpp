#include "PcmOutput.h"

#include "RawSoundFormat.h"
#include "RenderOptions.h"

#include <cmath>
#include <cstring>

namespace mutebrook::render
{
namespace
{
constexpr std::int64_t largestRiff = 0xffffffffLL;

using SoundSink = PcmOutput::SoundSink;

SoundSink& sinkOf (void* user) { return *static_cast<SoundSink*> (user); }
sf_count_t sinkLength (void* user) { return sinkOf (user).stream->getPosition() - sinkOf (user).start; }
sf_count_t sinkSeek (sf_count_t, int, void* user) { return sinkLength (user); } // raw sound is written straight through
sf_count_t sinkRead (void*, sf_count_t, void*) { return 0; }
sf_count_t sinkWrite (const void* data, sf_count_t count, void* user)
{
    return sinkOf (user).stream->write (data, (size_t) count) ? count : 0;
}
sf_count_t sinkTell (void* user) { return sinkLength (user); }

std::int64_t chunkBytes (std::int64_t payload) { return 8 + payload + (payload & 1); }
}

PcmOutput::PcmOutput (std::unique_ptr<CheckedFileStream> out, const AudioFileLayout& l, std::int64_t frameCount)
    : AudioOutput (l),
      stream (std::move (out)),
      frames (frameCount),
      soundBytes (frameCount * layout.channels * layout.bytesPerSample())
{
    const bool aiff = layout.container == AudioFileLayout::Container::aiff || layout.container == AudioFileLayout::Container::aifc;
    aiff ? writeAiffHeader() : writeWavHeader();
    soundStart = stream->getPosition();

    SF_INFO info {};
    info.samplerate = (int) layout.sampleRate;
    info.channels = layout.channels;
    info.format = rawSoundFormat (layout);
    io = { sinkLength, sinkSeek, sinkRead, sinkWrite, sinkTell };
    sink = { stream.get(), soundStart };
    sound = sf_open_virtual (&io, SFM_WRITE, &info, &sink);
    if (sound == nullptr)
        throw RenderError (juce::String ("cannot encode ") + layout.describe() + " (" + sf_strerror (nullptr) + ")");

    // Float samples beyond full scale become full scale, not wrap round; and
    // the scale is 2^(bits-1) both ways, so samples that pass unchanged keep every bit.
    sf_command (sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

PcmOutput::~PcmOutput()
{
    if (sound != nullptr)
        sf_close (sound);
}

void PcmOutput::writeChunk (const juce::String& id, const void* data, size_t size, bool bigEndian)
{
    stream->write (id.toRawUTF8(), 4);
    bigEndian ? stream->writeIntBigEndian ((int) size) : stream->writeInt ((int) size);
    stream->write (data, size);
    if ((size & 1) != 0)
        stream->writeByte (0);
}

void PcmOutput::writeWavHeader()
{
    // A float WAV needs its format chunk's (empty) extension and a fact chunk:
    // where the input left them out, they are added, and nothing else changes.
    auto format = layout.formatChunk;
    const bool needsFact = layout.isFloat || layout.hasFact;
    if (format.getSize() == 16 && layout.isFloat)
        format.append ("\0\0", 2);
    std::int64_t chunks = 0;
    for (const auto& c : layout.chunks)
        chunks += chunkBytes ((std::int64_t) c.data.getSize());

    const std::int64_t factBytes = needsFact ? chunkBytes (4) : 0;
    const std::int64_t peakBytes = layout.hasPeak ? chunkBytes (8 + 8 * layout.channels) : 0;
    const std::int64_t ds64Bytes = chunkBytes (28);
    const auto riffSize = [&] (bool withDs64)
    {
        return 4 + (withDs64 ? ds64Bytes : 0) + chunkBytes ((std::int64_t) format.getSize()) + factBytes + peakBytes + chunks
             + chunkBytes (soundBytes);
    };

    rf64 = layout.container == AudioFileLayout::Container::rf64 || riffSize (false) > largestRiff - 8;
    const auto size = riffSize (rf64);

    stream->write (rf64 ? "RF64" : "RIFF", 4);
    stream->writeInt (rf64 ? -1 : (int) (juce::uint32) size);
    stream->write ("WAVE", 4);

    if (rf64)
    {
        // The 64-bit sizes: the whole file, the sound, the frames; no table.
        stream->write ("ds64", 4);
        stream->writeInt (28);
        stream->writeInt64 (size);
        stream->writeInt64 (soundBytes);
        stream->writeInt64 (frames);
        stream->writeInt (0);
    }

    writeCopiedChunks (Place::beforeFormat, false);

    writeChunk ("fmt ", format.getData(), format.getSize(), false);

    if (needsFact)
    {
        const auto count = (juce::uint32) (rf64 && frames > largestRiff ? largestRiff : frames);
        writeChunk ("fact", &count, 4, false);
    }

    if (layout.hasPeak)
    {
        peakPosition = stream->getPosition() + 8;
        juce::MemoryBlock empty ((size_t) (8 + 8 * layout.channels), true);
        writeChunk ("PEAK", empty.getData(), empty.getSize(), false);
    }

    writeCopiedChunks (Place::beforeSound, false);

    // An RF64's data size lives in ds64; but an empty one says 0 here too, as
    // readers take "see ds64" with no sound there for a header never finished.
    stream->write ("data", 4);
    stream->writeInt (rf64 && soundBytes > 0 ? -1 : (int) (juce::uint32) soundBytes);
}

void PcmOutput::writeAiffHeader()
{
    std::int64_t chunks = 0;
    for (const auto& c : layout.chunks)
        chunks += chunkBytes ((std::int64_t) c.data.getSize());

    const std::int64_t soundChunk = 8 + (std::int64_t) layout.soundChunkOffset + soundBytes;
    const bool aifc = layout.container == AudioFileLayout::Container::aifc;
    const auto versionBytes = ! layout.versionChunk.isEmpty() ? chunkBytes ((std::int64_t) layout.versionChunk.getSize()) : aifc ? chunkBytes (4) : 0;
    const std::int64_t peakBytes = layout.hasPeak ? chunkBytes (8 + 8 * layout.channels) : 0;
    const auto size = 4 + versionBytes
                    + chunkBytes ((std::int64_t) layout.formatChunk.getSize()) + peakBytes + chunks + chunkBytes (soundChunk);
    if (size > largestRiff - 8 || frames > largestRiff)
        throw RenderError ("too long for one AIFF file (4 GiB at most); give WAV or FLAC inputs for recordings this long");

    stream->write ("FORM", 4);
    stream->writeIntBigEndian ((int) (juce::uint32) size);
    stream->write (layout.container == AudioFileLayout::Container::aifc ? "AIFC" : "AIFF", 4);

    // AIFF-C requires its version chunk: where the input has none, it gets the one version there is.
    const juce::uint8 version1[4] = { 0xa2, 0x80, 0x51, 0x40 };
    if (! layout.versionChunk.isEmpty())
        writeChunk ("FVER", layout.versionChunk.getData(), layout.versionChunk.getSize(), true);
    else if (layout.container == AudioFileLayout::Container::aifc)
        writeChunk ("FVER", version1, 4, true);

    writeCopiedChunks (Place::beforeFormat, true);

    // The COMM chunk as it came, with the new length.
    auto comm = layout.formatChunk;
    const auto count = juce::ByteOrder::swapIfLittleEndian ((juce::uint32) frames);
    std::memcpy (static_cast<char*> (comm.getData()) + 2, &count, 4);
    writeChunk ("COMM", comm.getData(), comm.getSize(), true);

    if (layout.hasPeak)
    {
        peakPosition = stream->getPosition() + 8;
        juce::MemoryBlock empty ((size_t) (8 + 8 * layout.channels), true);
        writeChunk ("PEAK", empty.getData(), empty.getSize(), true);
    }

    writeCopiedChunks (Place::beforeSound, true);

    stream->write ("SSND", 4);
    stream->writeIntBigEndian ((int) (juce::uint32) soundChunk);
    stream->writeIntBigEndian ((int) layout.soundChunkOffset);
    stream->writeIntBigEndian ((int) layout.soundChunkBlockSize);
    stream->writeRepeatedByte (0, layout.soundChunkOffset);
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
    const float steps = (float) ((std::int64_t) 1 << (valid - 1));
    for (int ch = 0; ch < count; ++ch)
        for (int k = 0; k < numFrames; ++k)
            interleaved[(size_t) (k * count + ch)] = valid < layout.bits ? std::nearbyint (channels[ch][k] * steps) / steps : channels[ch][k];

    sf_writef_float (sound, interleaved.get(), numFrames);
}

void PcmOutput::writeCopiedChunks (Place place, bool bigEndian)
{
    for (const auto& c : layout.chunks)
    {
        const auto at = c.afterSound ? Place::afterSound : c.beforeFormat ? Place::beforeFormat : Place::beforeSound;
        if (at == place)
            writeChunk (c.id, c.data.getData(), c.data.getSize(), bigEndian);
    }
}

void PcmOutput::finish()
{
    if (sound != nullptr)
    {
        sf_close (sound); // flushes what libsndfile holds
        sound = nullptr;
    }

    // A sound chunk of odd size gets its pad byte.
    if (((soundBytes + layout.soundChunkOffset) & 1) != 0)
        stream->writeByte (0);

    const bool aiff = layout.container == AudioFileLayout::Container::aiff || layout.container == AudioFileLayout::Container::aifc;
    writeCopiedChunks (Place::afterSound, aiff);

    // The PEAK chunk's values are this file's: each channel's largest
    // magnitude and where, in the container's byte order.
    if (peakPosition >= 0 && stream->setPosition (peakPosition))
    {
        auto put = [this, aiff] (juce::uint32 word)
        {
            if (aiff)
                stream->writeIntBigEndian ((int) word);
            else
                stream->writeInt ((int) word);
        };
        put (1); // the version
        put (0); // no time stamp
        for (int ch = 0; ch < layout.channels; ++ch)
        {
            juce::uint32 bits;
            std::memcpy (&bits, &channelPeak[(size_t) ch], 4);
            put (bits);
            put ((juce::uint32) channelPeakFrame[(size_t) ch]);
        }
    }
    stream->flush();
}
}
