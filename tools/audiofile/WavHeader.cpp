#include "WavHeader.h"

#include "ChunkFile.h"

namespace mutebrook::render::wav
{
namespace
{
constexpr int wavPcm = 1, wavFloat = 3, wavALaw = 6, wavMuLaw = 7, wavExtensible = 0xfffe;
constexpr std::int64_t largestRiff = 0xffffffffLL;

juce::String hexTag (unsigned int tag) { return "0x" + juce::String::toHexString ((int) tag).paddedLeft ('0', 4); }
std::uint32_t le32 (const void* p) { return juce::ByteOrder::littleEndianInt (p); }
std::uint16_t le16 (const void* p) { return juce::ByteOrder::littleEndianShort (p); }
}

AudioFileLayout read (juce::InputStream& in, bool rf64)
{
    AudioFileLayout layout;
    layout.container = rf64 ? AudioFileLayout::Container::rf64 : AudioFileLayout::Container::wav;
    const auto fileSize = in.getTotalLength();

    int tag = -1;
    std::int64_t soundStart = -1, soundBytes = -1, ds64DataBytes = -1;
    bool seenFormat = false, sizeMissing = false;

    juce::uint8 riffSizeBytes[4];
    in.setPosition (4);
    chunks::readExactly (in, riffSizeBytes, 4);
    const auto riffSize = (std::int64_t) le32 (riffSizeBytes);

    in.setPosition (12);
    chunks::walk (in, false, [&] (const juce::String& id, std::int64_t size, std::int64_t start) -> std::int64_t
    {
        if (id == "fmt ")
        {
            if (size < 16)
                throw UnreadableFile ("a damaged WAV file (its format chunk is short)");
            layout.formatChunk = chunks::readPayload (in, start, size);
            const auto* f = static_cast<const juce::uint8*> (layout.formatChunk.getData());
            tag = le16 (f);
            layout.channels = le16 (f + 2);
            layout.sampleRate = le32 (f + 4);
            const int blockAlign = le16 (f + 12);
            layout.bits = le16 (f + 14);
            if (tag == wavExtensible)
            {
                if (size < 40)
                    throw UnreadableFile ("a damaged WAV file (its extensible format chunk is short)");
                tag = le16 (f + 24); // the sub-format's leading number is the format tag
            }
            if (layout.channels > 0 && blockAlign != layout.channels * ((layout.bits + 7) / 8))
                throw UnreadableFile ("a WAV file whose samples are packed in an unusual way, which this tool cannot read");
            seenFormat = true;
        }
        else if (id == "ds64")
        {
            // The 64-bit sizes: an output has its own, when it needs them.
            const auto ds64 = chunks::readPayload (in, start, size);
            if (size >= 16)
                ds64DataBytes = (std::int64_t) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (ds64.getData()) + 8);
        }
        else if (id == "data")
        {
            soundStart = start;
            if (rf64 && size == 0xffffffff && ds64DataBytes > 0)
                soundBytes = ds64DataBytes;
            else if (rf64 && size == 0xffffffff && ds64DataBytes == 0 && fileSize > start)
                sizeMissing = true; // a recorder's RF64 header, never finished
            else if (size == 0xffffffff || (size == 0 && fileSize > start && (riffSize == 0 || riffSize + 8 <= start)))
                sizeMissing = true; // streamed, or a header never finished (a power loss)
            else
                soundBytes = size;

            // Without a size (or past the end) the sound runs to the file's end: nothing follows it.
            if (sizeMissing || start + soundBytes >= fileSize)
                return chunks::stopWalking;
            return start + soundBytes + (soundBytes & 1);
        }
        else if (id == "fact")
            layout.hasFact = true;
        else if (id == "PEAK")
            layout.hasPeak = true;
        else
            layout.chunks.push_back ({ id, chunks::readPayload (in, start, size), soundStart >= 0, ! seenFormat });

        return chunks::nextChunk;
    });

    if (! seenFormat || soundStart < 0)
        throw UnreadableFile ("a damaged WAV file (no format or no sound data)");

    if (tag == wavFloat)
        layout.isFloat = true;
    else if (tag == wavALaw || tag == wavMuLaw)
        throw chunks::convertFirst (tag == wavALaw ? "an A-law WAV file" : "a mu-law WAV file", "-e signed -b 16");
    else if (tag != wavPcm)
        throw UnreadableFile ("a WAV file with compressed sound (format " + hexTag ((unsigned) tag) + "), which this tool cannot read");

    chunks::checkEncoding (layout, "WAV");
    layout.soundOffset = soundStart;
    chunks::takeToRealEnd (layout, fileSize - soundStart, soundBytes, sizeMissing);
    return layout;
}

juce::MemoryBlock formatChunkFor (int channels, double sampleRate, int bits, bool isFloat)
{
    juce::MemoryBlock chunk;
    juce::MemoryOutputStream format (chunk, false);
    const int blockAlign = channels * bits / 8;

    // The plain format chunk for PCM up to 16 bits and for float (with its
    // empty extension); the extensible one for deeper PCM, as readers expect.
    const bool extensible = ! isFloat && (bits > 16 || channels > 2);
    format.writeShort ((short) (extensible ? wavExtensible : isFloat ? wavFloat : wavPcm));
    format.writeShort ((short) channels);
    format.writeInt ((int) sampleRate);
    format.writeInt ((int) sampleRate * blockAlign);
    format.writeShort ((short) blockAlign);
    format.writeShort ((short) bits);
    if (extensible)
    {
        const juce::uint8 subFormatTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        format.writeShort (22);
        format.writeShort ((short) bits);                                // valid bits
        format.writeInt (channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0); // centre; left and right
        format.writeShort ((short) wavPcm);
        format.write (subFormatTail, sizeof (subFormatTail));
    }
    else if (isFloat)
    {
        format.writeShort (0);
    }
    format.flush();
    return chunk;
}

std::int64_t channelMask (const juce::MemoryBlock& formatChunk)
{
    if (formatChunk.getSize() < 24 || le16 (formatChunk.getData()) != wavExtensible)
        return -1;
    return le32 (static_cast<const char*> (formatChunk.getData()) + 20);
}

int validBits (const juce::MemoryBlock& formatChunk, int bits)
{
    if (channelMask (formatChunk) < 0)
        return bits;
    const int valid = le16 (static_cast<const char*> (formatChunk.getData()) + 18);
    return valid >= 8 && valid <= bits ? valid : bits; // 0, or more than the samples hold, says nothing
}

WrittenHeader writeHeader (juce::OutputStream& out, const AudioFileLayout& layout, std::int64_t frames, std::int64_t soundBytes)
{
    // A float WAV needs its format chunk's (empty) extension and a fact chunk:
    // where the input left them out, they are added, and nothing else changes.
    auto format = layout.formatChunk;
    const bool needsFact = layout.isFloat || layout.hasFact;
    if (format.getSize() == 16 && layout.isFloat)
        format.append ("\0\0", 2);

    const std::int64_t factBytes = needsFact ? chunks::bytesOf (4) : 0;
    const std::int64_t peakBytes = layout.hasPeak ? chunks::bytesOf (8 + 8 * layout.channels) : 0;
    const std::int64_t ds64Bytes = chunks::bytesOf (28);
    const auto riffSize = [&] (bool withDs64)
    {
        return 4 + (withDs64 ? ds64Bytes : 0) + chunks::bytesOf ((std::int64_t) format.getSize()) + factBytes + peakBytes
             + chunks::bytesOf (layout.chunks) + chunks::bytesOf (soundBytes);
    };

    WrittenHeader written;
    written.rf64 = layout.container == AudioFileLayout::Container::rf64 || riffSize (false) > largestRiff - 8;
    const bool rf64 = written.rf64;
    const auto size = riffSize (rf64);

    out.write (rf64 ? "RF64" : "RIFF", 4);
    out.writeInt (rf64 ? -1 : (int) (juce::uint32) size);
    out.write ("WAVE", 4);

    if (rf64)
    {
        // The 64-bit sizes: the whole file, the sound, the frames; no table.
        out.write ("ds64", 4);
        out.writeInt (28);
        out.writeInt64 (size);
        out.writeInt64 (soundBytes);
        out.writeInt64 (frames);
        out.writeInt (0);
    }

    chunks::writeCopied (out, layout, chunks::Place::beforeFormat, false, "bext", &written.broadcastPosition);
    chunks::write (out, "fmt ", format.getData(), format.getSize(), false);

    if (needsFact)
    {
        const auto count = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (rf64 && frames > largestRiff ? largestRiff : frames));
        chunks::write (out, "fact", &count, 4, false);
    }

    if (layout.hasPeak)
        written.peakPosition = chunks::reservePeak (out, layout.channels, false);

    chunks::writeCopied (out, layout, chunks::Place::beforeSound, false, "bext", &written.broadcastPosition);

    // An RF64's data size lives in ds64; but an empty one says 0 here too, as
    // readers take "see ds64" with no sound there for a header never finished.
    out.write ("data", 4);
    out.writeInt (rf64 && soundBytes > 0 ? -1 : (int) (juce::uint32) soundBytes);
    return written;
}
}
