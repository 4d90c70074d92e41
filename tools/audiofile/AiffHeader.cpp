#include "AiffHeader.h"

#include "ChunkFile.h"

#include <array>
#include <cmath>
#include <cstring>

namespace mutebrook::render::aiff
{
namespace
{
constexpr std::int64_t largestForm = 0xffffffffLL;

std::uint32_t be32 (const void* p) { return juce::ByteOrder::bigEndianInt (p); }
std::uint16_t be16 (const void* p) { return juce::ByteOrder::bigEndianShort (p); }

/** The 80-bit IEEE extended number AIFF gives its sample rate in. */
double extendedToDouble (const juce::uint8* b)
{
    const int exponent = ((b[0] & 0x7f) << 8) | b[1];
    std::uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | b[2 + i];
    if (exponent == 0 && mantissa == 0)
        return 0.0;
    const double value = std::ldexp ((double) mantissa, exponent - 16383 - 63);
    return (b[0] & 0x80) != 0 ? -value : value;
}

/** A sample rate as AIFF's 80-bit IEEE extended number. */
std::array<juce::uint8, 10> doubleToExtended (double value)
{
    std::array<juce::uint8, 10> b {};
    if (value <= 0.0)
        return b;
    int exponent = 0;
    const double fraction = std::frexp (value, &exponent); // value = fraction * 2^exponent, fraction in [0.5, 1)
    const auto mantissa = (std::uint64_t) std::ldexp (fraction, 64);
    const int biased = exponent - 1 + 16383;
    b[0] = (juce::uint8) (biased >> 8);
    b[1] = (juce::uint8) biased;
    for (size_t i = 0; i < 8; ++i)
        b[2 + i] = (juce::uint8) (mantissa >> (56 - 8 * i));
    return b;
}
}

AudioFileLayout read (juce::InputStream& in, bool aifc)
{
    AudioFileLayout layout;
    layout.container = aifc ? AudioFileLayout::Container::aifc : AudioFileLayout::Container::aiff;
    layout.littleEndian = false;
    const auto fileSize = in.getTotalLength();

    juce::String compression = "NONE";
    std::int64_t soundStart = -1, soundBytes = -1, commFrames = 0;

    in.setPosition (12);
    chunks::walk (in, true, [&] (const juce::String& id, std::int64_t size, std::int64_t start) -> std::int64_t
    {
        if (id == "COMM")
        {
            if (size < 18)
                throw UnreadableFile ("a damaged AIFF file (its COMM chunk is short)");
            layout.formatChunk = chunks::readPayload (in, start, size);
            const auto* c = static_cast<const juce::uint8*> (layout.formatChunk.getData());
            layout.channels = be16 (c);
            commFrames = be32 (c + 2);
            layout.bits = be16 (c + 6);
            layout.sampleRate = extendedToDouble (c + 8);
            if (aifc && size >= 22)
                compression = juce::String ((const char*) c + 18, 4);
        }
        else if (id == "SSND")
        {
            if (size < 8)
                throw UnreadableFile ("a damaged AIFF file (its SSND chunk is short)");
            juce::uint8 head[8];
            if (! in.setPosition (start) || ! chunks::readExactly (in, head, 8))
                throw UnreadableFile ("a damaged AIFF file (its SSND chunk is cut short)");
            layout.soundChunkOffset = be32 (head);
            layout.soundChunkBlockSize = be32 (head + 4);
            if ((juce::int64) layout.soundChunkOffset > size - 8)
                throw UnreadableFile ("a damaged AIFF file (its SSND chunk's offset points past its end)");
            // An offset into a chunk that the file cuts short: the offset, which
            // is written back, would make a few bytes of damage gigabytes of output.
            if (start + 8 + (juce::int64) layout.soundChunkOffset > fileSize)
                throw UnreadableFile ("a damaged AIFF file (its SSND chunk's offset points past the file's end)");
            soundStart = start + 8 + layout.soundChunkOffset;
            soundBytes = size - 8 - layout.soundChunkOffset;
            if (start + size >= fileSize)
                return chunks::stopWalking;
        }
        else if (id == "FVER")
            layout.versionChunk = chunks::readPayload (in, start, size);
        else if (id == "PEAK")
            layout.hasPeak = true;
        else
            layout.chunks.push_back ({ id, chunks::readPayload (in, start, size), soundStart >= 0, layout.formatChunk.isEmpty() });

        return chunks::nextChunk;
    });

    if (layout.formatChunk.isEmpty() || soundStart < 0)
        throw UnreadableFile ("a damaged AIFF file (no format or no sound data)");

    if (compression == "fl32" || compression == "FL32")
        layout.isFloat = true;
    else if (compression == "sowt")
        layout.littleEndian = true;
    else if (compression == "fl64" || compression == "FL64")
        throw chunks::convertFirst ("a 64-bit float AIFF-C file", "-e float -b 32");
    else if (compression == "alaw" || compression == "ALAW" || compression == "ulaw" || compression == "ULAW")
        throw chunks::convertFirst (compression.equalsIgnoreCase ("alaw") ? "an A-law AIFF-C file" : "a mu-law AIFF-C file", "-e signed -b 16");
    else if (compression != "NONE" && compression != "twos")
        throw UnreadableFile ("an AIFF-C file with '" + compression + "' compression, which this tool cannot read");

    chunks::checkEncoding (layout, "AIFF");
    layout.soundOffset = soundStart;
    const auto frameBytes = (std::int64_t) layout.channels * layout.bytesPerSample();
    chunks::takeToRealEnd (layout, fileSize - soundStart, juce::jmin (soundBytes, commFrames * frameBytes), false);
    return layout;
}

juce::MemoryBlock formatChunkFor (AudioFileLayout::Container& container, int channels, double sampleRate, int bits, bool isFloat)
{
    juce::MemoryBlock chunk;
    juce::MemoryOutputStream format (chunk, false);
    container = isFloat ? AudioFileLayout::Container::aifc : container;
    format.writeShortBigEndian ((short) channels);
    format.writeIntBigEndian (0); // frames: written with the file
    format.writeShortBigEndian ((short) bits);
    format.write (doubleToExtended (sampleRate).data(), 10);
    if (container == AudioFileLayout::Container::aifc)
    {
        // The compression's name as a Pascal string, padded to an even length.
        const juce::String name = isFloat ? "32-bit floating point" : "not compressed";
        format.write (isFloat ? "fl32" : "NONE", 4);
        format.writeByte ((char) name.length());
        format.write (name.toRawUTF8(), (size_t) name.length());
        if ((name.length() & 1) == 0)
            format.writeByte (0);
    }
    format.flush();
    return chunk;
}

std::int64_t writeHeader (juce::OutputStream& out, const AudioFileLayout& layout, std::int64_t frames, std::int64_t soundBytes)
{
    const std::int64_t soundChunk = 8 + (std::int64_t) layout.soundChunkOffset + soundBytes;
    const bool aifc = layout.container == AudioFileLayout::Container::aifc;
    const auto versionBytes = ! layout.versionChunk.isEmpty() ? chunks::bytesOf ((std::int64_t) layout.versionChunk.getSize())
                            : aifc                            ? chunks::bytesOf (4)
                                                              : 0;
    const std::int64_t peakBytes = layout.hasPeak ? chunks::bytesOf (8 + 8 * layout.channels) : 0;
    const auto size = 4 + versionBytes + chunks::bytesOf ((std::int64_t) layout.formatChunk.getSize()) + peakBytes
                    + chunks::bytesOf (layout.chunks) + chunks::bytesOf (soundChunk);
    if (size > largestForm - 8 || frames > largestForm)
        throw UnwritableFile ("too long for one AIFF file (4 GiB at most); give WAV or FLAC inputs for recordings this long");

    out.write ("FORM", 4);
    out.writeIntBigEndian ((int) (juce::uint32) size);
    out.write (aifc ? "AIFC" : "AIFF", 4);

    // AIFF-C requires its version chunk: where the input has none, it gets the one version there is.
    const juce::uint8 version1[4] = { 0xa2, 0x80, 0x51, 0x40 };
    if (! layout.versionChunk.isEmpty())
        chunks::write (out, "FVER", layout.versionChunk.getData(), layout.versionChunk.getSize(), true);
    else if (aifc)
        chunks::write (out, "FVER", version1, 4, true);

    chunks::writeCopied (out, layout, chunks::Place::beforeFormat, true);

    // The COMM chunk as it came, with the new length.
    auto comm = layout.formatChunk;
    const auto count = juce::ByteOrder::swapIfLittleEndian ((juce::uint32) frames);
    std::memcpy (static_cast<char*> (comm.getData()) + 2, &count, 4);
    chunks::write (out, "COMM", comm.getData(), comm.getSize(), true);

    const auto peakPosition = layout.hasPeak ? chunks::reservePeak (out, layout.channels, true) : (std::int64_t) -1;

    chunks::writeCopied (out, layout, chunks::Place::beforeSound, true);

    // The offset's bytes go out in one piece: they are as many as the input had.
    out.write ("SSND", 4);
    out.writeIntBigEndian ((int) (juce::uint32) soundChunk);
    out.writeIntBigEndian ((int) layout.soundChunkOffset);
    out.writeIntBigEndian ((int) layout.soundChunkBlockSize);
    if (layout.soundChunkOffset > 0)
    {
        juce::MemoryBlock offset (layout.soundChunkOffset, true);
        out.write (offset.getData(), offset.getSize());
    }
    return peakPosition;
}
}
