/*
 * Holds the chunk reading, writing and checking that WAV and AIFF share, with the byte order
 * passed in. On reading, checkEncoding has to accept a layout before takeToRealEnd, which divides
 * by its frame size and sample rate. On writing, reservePeak leaves room ahead of the sound, and
 * writePeakValues fills it once the peaks are known, with the stream set to the position
 * reservePeak returned.
 */
#include "ChunkFile.h"

namespace mutebrook::render::chunks
{
namespace
{
constexpr std::int64_t maxCopiedChunk = 64 * 1024 * 1024; // bigger is no metadata but damage

juce::String secondsOf (std::int64_t frames, double rate) { return juce::String ((double) frames / rate, 2) + " s"; }
}

std::uint32_t read32 (const void* p, bool bigEndian)
{
    return bigEndian ? juce::ByteOrder::bigEndianInt (p) : juce::ByteOrder::littleEndianInt (p);
}

std::uint16_t read16 (const void* p, bool bigEndian)
{
    return bigEndian ? juce::ByteOrder::bigEndianShort (p) : juce::ByteOrder::littleEndianShort (p);
}

juce::MemoryBlock readPayload (juce::InputStream& in, std::int64_t start, std::int64_t size)
{
    juce::MemoryBlock data;
    // Both size checks come before the allocation, so a damaged size field cannot ask for
    // gigabytes; the limit also keeps the size within readExactly's int.
    if (size > maxCopiedChunk || ! in.setPosition (start))
        throw UnreadableFile ("a damaged file (a chunk of " + juce::String (size) + " bytes)");
    if (size > in.getTotalLength() - start)
        throw UnreadableFile ("a damaged file (a chunk runs past its end)");
    data.setSize ((size_t) size);
    if (! readExactly (in, data.getData(), (size_t) size))
        throw UnreadableFile ("a damaged file (a chunk runs past its end)");
    return data;
}

std::int64_t bytesOf (const std::vector<AudioFileLayout::Chunk>& copied)
{
    std::int64_t bytes = 0;
    for (const auto& c : copied)
        bytes += bytesOf ((std::int64_t) c.data.getSize());
    return bytes;
}

void write (juce::OutputStream& out, const juce::String& id, const void* data, size_t size, bool bigEndian)
{
    // Takes exactly four bytes, so the id must have that many.
    out.write (id.toRawUTF8(), 4);
    bigEndian ? out.writeIntBigEndian ((int) size) : out.writeInt ((int) size);
    out.write (data, size);
    // The pad byte is not counted in the size field: a payload of 5 is declared as 5 but takes 8 +
    // 5 + 1 = 14 bytes, as bytesOf reckons.
    if ((size & 1) != 0)
        out.writeByte (0);
}

void writeCopied (juce::OutputStream& out, const AudioFileLayout& layout, Place place, bool bigEndian, const char* payloadOf,
                  std::int64_t* payloadAt)
{
    for (const auto& c : layout.chunks)
    {
        // A chunk marked afterSound goes there even if beforeFormat is set too.
        const auto at = c.afterSound ? Place::afterSound : c.beforeFormat ? Place::beforeFormat : Place::beforeSound;
        if (at != place)
            continue;
        // Only the first match is recorded, so the caller has to start payloadAt below zero. The 8
        // skips the id and size, which are about to be written.
        if (payloadOf != nullptr && c.id == payloadOf && *payloadAt < 0)
            *payloadAt = out.getPosition() + 8;
        write (out, c.id, c.data.getData(), c.data.getSize(), bigEndian);
    }
}

std::int64_t reservePeak (juce::OutputStream& out, int channels, bool bigEndian)
{
    const auto position = out.getPosition() + 8;
    // Version and time stamp take 8 bytes and each channel 8 more, 24 for stereo. This has to
    // equal what writePeakValues writes, or it would run into the next chunk.
    juce::MemoryBlock empty ((size_t) (8 + 8 * channels), true);
    write (out, "PEAK", empty.getData(), empty.getSize(), bigEndian);
    return position;
}

void writePeakValues (juce::OutputStream& out, const std::vector<float>& peak, const std::vector<std::int64_t>& frame, bool bigEndian)
{
    auto put = [&out, bigEndian] (juce::uint32 word)
    {
        if (bigEndian)
            out.writeIntBigEndian ((int) word);
        else
            out.writeInt ((int) word);
    };
    put (1); // the version
    put (0); // no time stamp
    for (size_t ch = 0; ch < peak.size(); ++ch)
    {
        juce::uint32 bits;
        // Copies the float's bits into an integer, so that they go out in the container's byte
        // order like the other words.
        std::memcpy (&bits, &peak[ch], 4);
        put (bits);
        put ((juce::uint32) frame[ch]);
    }
}

void takeToRealEnd (AudioFileLayout& layout, std::int64_t availableBytes, std::int64_t declaredBytes, bool sizeMissing)
{
    const auto frameBytes = (std::int64_t) layout.channels * layout.bytesPerSample();
    // A sound start past the file's end counts as no bytes, and a frame cut in half is dropped:
    // 1000 bytes of 24-bit stereo (6 a frame) give 166 frames.
    const auto available = juce::jmax ((std::int64_t) 0, availableBytes) / frameBytes;

    if (sizeMissing)
    {
        layout.frames = available;
        layout.declaredFrames = -1;
        layout.notes.add ("its header gives no size for the sound (a streamed file, or one cut off by a power loss): read to the file's end, "
                          + secondsOf (available, layout.sampleRate));
        return;
    }

    layout.declaredFrames = declaredBytes / frameBytes;
    // The smaller count wins, so bytes after the declared sound are not taken for samples. With
    // 100 frames declared and 60 there, frames is 60 and the note tells of the missing 40.
    layout.frames = juce::jmin (layout.declaredFrames, available);
    if (layout.frames < layout.declaredFrames)
        layout.notes.add ("the file ends " + secondsOf (layout.declaredFrames - layout.frames, layout.sampleRate)
                          + " before its header says; the rest is padded with silence");
}

UnreadableFile convertFirst (const juce::String& what, const juce::String& soxOptions)
{
    // Only builds the exception; the caller throws it.
    return UnreadableFile (what + ", which this tool cannot write back as it came; convert it first, for example: sox IN.wav "
                           + soxOptions + " OUT.wav");
}

void checkEncoding (const AudioFileLayout& layout, const juce::String& what)
{
    if (layout.channels < 1 || layout.channels > 64)
        throw UnreadableFile ("a damaged " + what + " file (" + juce::String (layout.channels) + " channels)");
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (! (layout.sampleRate >= 1000.0 && layout.sampleRate <= 1000000.0))
        throw UnreadableFile ("a damaged " + what + " file (sample rate " + juce::String (layout.sampleRate) + " Hz)");
    // Tested ahead of the general check, which would refuse 64-bit float as well but without
    // saying how to convert it.
    if (layout.isFloat && layout.bits == 64)
        throw convertFirst (layout.describe(), "-e float -b 32");
    if (layout.isFloat ? layout.bits != 32 : (layout.bits != 8 && layout.bits != 16 && layout.bits != 24 && layout.bits != 32))
        throw UnreadableFile (layout.describe() + ", which this tool cannot read");
}
}
