#include "AudioFileLayout.h"

#include <array>
#include <cmath>
#include <cstring>

namespace mutebrook::render
{
namespace
{
constexpr int wavPcm = 1, wavFloat = 3, wavExtensible = 0xfffe;
constexpr std::int64_t maxCopiedChunk = 64 * 1024 * 1024; // bigger is no metadata but damage

juce::String hexTag (unsigned int tag) { return "0x" + juce::String::toHexString ((int) tag).paddedLeft ('0', 4); }

std::uint32_t littleEndian32 (const void* p) { return juce::ByteOrder::littleEndianInt (p); }
std::uint16_t littleEndian16 (const void* p) { return juce::ByteOrder::littleEndianShort (p); }
std::uint32_t bigEndian32 (const void* p) { return juce::ByteOrder::bigEndianInt (p); }
std::uint16_t bigEndian16 (const void* p) { return juce::ByteOrder::bigEndianShort (p); }
std::uint64_t littleEndian64 (const void* p) { return juce::ByteOrder::littleEndianInt64 (p); }

/** Reads exactly n bytes, or returns false. */
bool readExactly (juce::InputStream& in, void* into, size_t n) { return in.read (into, (int) n) == (int) n; }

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

constexpr std::int64_t stopWalking = -1, nextChunk = 0;

/** Walks the chunks of a RIFF or FORM file from where the stream stands:
    visit (id, size, payloadStart) for each returns nextChunk to go on after
    the chunk, stopWalking, or the position to go on from. Both containers
    pad a chunk of odd size with a byte. */
template <typename Visit>
void walkChunks (juce::InputStream& in, bool bigEndian, Visit&& visit)
{
    while (! in.isExhausted())
    {
        juce::uint8 header[8];
        if (! readExactly (in, header, 8))
            return;
        const juce::String id ((const char*) header, 4);
        const auto size = (std::int64_t) (bigEndian ? bigEndian32 (header + 4) : littleEndian32 (header + 4));
        const auto start = in.getPosition();
        const auto next = visit (id, size, start);
        if (next == stopWalking || ! in.setPosition (next == nextChunk ? start + size + (size & 1) : next))
            return;
    }
}

juce::MemoryBlock readChunk (juce::InputStream& in, std::int64_t start, std::int64_t size)
{
    juce::MemoryBlock data;
    if (size > maxCopiedChunk || ! in.setPosition (start))
        throw UnreadableFile ("a damaged file (a chunk of " + juce::String (size) + " bytes)");
    if (size > in.getTotalLength() - start)
        throw UnreadableFile ("a damaged file (a chunk runs past its end)");
    data.setSize ((size_t) size);
    if (! readExactly (in, data.getData(), (size_t) size))
        throw UnreadableFile ("a damaged file (a chunk runs past its end)");
    return data;
}

juce::String secondsOf (std::int64_t frames, double rate) { return juce::String ((double) frames / rate, 2) + " s"; }

/** Where the sound data ends before its header says, or has no size at all:
    the file is taken to its real end, and the user told. */
void takeToRealEnd (AudioFileLayout& layout, std::int64_t availableBytes, std::int64_t declaredBytes, bool sizeMissing)
{
    const auto frameBytes = (std::int64_t) layout.channels * layout.bytesPerSample();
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
    layout.frames = juce::jmin (layout.declaredFrames, available);
    if (layout.frames < layout.declaredFrames)
        layout.notes.add ("the file ends " + secondsOf (layout.declaredFrames - layout.frames, layout.sampleRate)
                          + " before its header says; the rest is padded with silence");
}

void checkEncoding (const AudioFileLayout& layout, const juce::String& what)
{
    if (layout.channels < 1 || layout.channels > 64)
        throw UnreadableFile ("a damaged " + what + " file (" + juce::String (layout.channels) + " channels)");
    if (! (layout.sampleRate >= 1000.0 && layout.sampleRate <= 1000000.0))
        throw UnreadableFile ("a damaged " + what + " file (sample rate " + juce::String (layout.sampleRate) + " Hz)");
    if (layout.isFloat ? layout.bits != 32 : (layout.bits != 8 && layout.bits != 16 && layout.bits != 24 && layout.bits != 32))
        throw UnreadableFile (layout.describe() + ", which this tool cannot read");
}

AudioFileLayout readWav (juce::InputStream& in, bool rf64)
{
    AudioFileLayout layout;
    layout.container = rf64 ? AudioFileLayout::Container::rf64 : AudioFileLayout::Container::wav;
    const auto fileSize = in.getTotalLength();

    int tag = -1;
    std::int64_t soundStart = -1, soundBytes = -1, ds64DataBytes = -1;
    bool seenFormat = false, sizeMissing = false;

    juce::uint8 riffSizeBytes[4];
    in.setPosition (4);
    readExactly (in, riffSizeBytes, 4);
    const auto riffSize = (std::int64_t) littleEndian32 (riffSizeBytes);

    in.setPosition (12);
    walkChunks (in, false, [&] (const juce::String& id, std::int64_t size, std::int64_t start) -> std::int64_t
    {
        if (id == "fmt ")
        {
            if (size < 16)
                throw UnreadableFile ("a damaged WAV file (its format chunk is short)");
            layout.formatChunk = readChunk (in, start, size);
            const auto* f = static_cast<const juce::uint8*> (layout.formatChunk.getData());
            tag = littleEndian16 (f);
            layout.channels = littleEndian16 (f + 2);
            layout.sampleRate = littleEndian32 (f + 4);
            const int blockAlign = littleEndian16 (f + 12);
            layout.bits = littleEndian16 (f + 14);
            if (tag == wavExtensible)
            {
                if (size < 40)
                    throw UnreadableFile ("a damaged WAV file (its extensible format chunk is short)");
                tag = littleEndian16 (f + 24); // the sub-format's leading number is the format tag
            }
            if (layout.channels > 0 && blockAlign != layout.channels * ((layout.bits + 7) / 8))
                throw UnreadableFile ("a WAV file whose samples are packed in an unusual way, which this tool cannot read");
            seenFormat = true;
        }
        else if (id == "ds64")
        {
            // The 64-bit sizes: an output has its own, when it needs them.
            const auto ds64 = readChunk (in, start, size);
            if (size >= 16)
                ds64DataBytes = (std::int64_t) littleEndian64 (static_cast<const char*> (ds64.getData()) + 8);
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
                return stopWalking;
            return start + soundBytes + (soundBytes & 1);
        }
        else if (id == "fact")
            layout.hasFact = true;
        else if (id == "PEAK")
            layout.hasPeak = true;
        else
            layout.chunks.push_back ({ id, readChunk (in, start, size), soundStart >= 0, ! seenFormat });

        return nextChunk;
    });

    if (! seenFormat || soundStart < 0)
        throw UnreadableFile ("a damaged WAV file (no format or no sound data)");

    if (tag == wavFloat)
        layout.isFloat = true;
    else if (tag != wavPcm)
        throw UnreadableFile ("a WAV file with compressed sound (format " + hexTag ((unsigned) tag) + "), which this tool cannot read");

    checkEncoding (layout, "WAV");
    layout.soundOffset = soundStart;
    takeToRealEnd (layout, fileSize - soundStart, soundBytes, sizeMissing);
    return layout;
}

AudioFileLayout readAiff (juce::InputStream& in, bool aifc)
{
    AudioFileLayout layout;
    layout.container = aifc ? AudioFileLayout::Container::aifc : AudioFileLayout::Container::aiff;
    layout.littleEndian = false;
    const auto fileSize = in.getTotalLength();

    juce::String compression = "NONE";
    std::int64_t soundStart = -1, soundBytes = -1, commFrames = 0;

    in.setPosition (12);
    walkChunks (in, true, [&] (const juce::String& id, std::int64_t size, std::int64_t start) -> std::int64_t
    {
        if (id == "COMM")
        {
            if (size < 18)
                throw UnreadableFile ("a damaged AIFF file (its COMM chunk is short)");
            layout.formatChunk = readChunk (in, start, size);
            const auto* c = static_cast<const juce::uint8*> (layout.formatChunk.getData());
            layout.channels = bigEndian16 (c);
            commFrames = bigEndian32 (c + 2);
            layout.bits = bigEndian16 (c + 6);
            layout.sampleRate = extendedToDouble (c + 8);
            if (aifc && size >= 22)
                compression = juce::String ((const char*) c + 18, 4);
        }
        else if (id == "SSND")
        {
            if (size < 8)
                throw UnreadableFile ("a damaged AIFF file (its SSND chunk is short)");
            juce::uint8 head[8];
            if (! in.setPosition (start) || ! readExactly (in, head, 8))
                throw UnreadableFile ("a damaged AIFF file (its SSND chunk is cut short)");
            layout.soundChunkOffset = bigEndian32 (head);
            layout.soundChunkBlockSize = bigEndian32 (head + 4);
            if ((juce::int64) layout.soundChunkOffset > size - 8)
                throw UnreadableFile ("a damaged AIFF file (its SSND chunk's offset points past its end)");
            // An offset into a chunk that the file cuts short: the offset, which
            // is written back, would make a few bytes of damage gigabytes of output.
            if (start + 8 + (juce::int64) layout.soundChunkOffset > fileSize)
                throw UnreadableFile ("a damaged AIFF file (its SSND chunk's offset points past the file's end)");
            soundStart = start + 8 + layout.soundChunkOffset;
            soundBytes = size - 8 - layout.soundChunkOffset;
            if (start + size >= fileSize)
                return stopWalking;
        }
        else if (id == "FVER")
            layout.versionChunk = readChunk (in, start, size);
        else if (id == "PEAK")
            layout.hasPeak = true;
        else
            layout.chunks.push_back ({ id, readChunk (in, start, size), soundStart >= 0, layout.formatChunk.isEmpty() });

        return nextChunk;
    });

    if (layout.formatChunk.isEmpty() || soundStart < 0)
        throw UnreadableFile ("a damaged AIFF file (no format or no sound data)");

    if (compression == "fl32" || compression == "FL32")
        layout.isFloat = true;
    else if (compression == "sowt")
        layout.littleEndian = true;
    else if (compression != "NONE" && compression != "twos")
        throw UnreadableFile ("an AIFF-C file with '" + compression + "' compression, which this tool cannot read");

    checkEncoding (layout, "AIFF");
    layout.soundOffset = soundStart;
    const auto frameBytes = (std::int64_t) layout.channels * layout.bytesPerSample();
    takeToRealEnd (layout, fileSize - soundStart, juce::jmin (soundBytes, commFrames * frameBytes), false);
    return layout;
}

AudioFileLayout readFlac (juce::InputStream& in, std::int64_t start)
{
    AudioFileLayout layout;
    layout.container = AudioFileLayout::Container::flac;
    in.setPosition (start + 4);

    bool streamInfo = false;
    for (bool last = false; ! last;)
    {
        juce::uint8 header[4];
        if (! readExactly (in, header, 4))
            throw UnreadableFile ("a damaged FLAC file (its metadata is cut short)");
        last = (header[0] & 0x80) != 0;
        const int type = header[0] & 0x7f;
        const auto size = (std::int64_t) ((header[1] << 16) | (header[2] << 8) | header[3]);
        const auto data = readChunk (in, in.getPosition(), size);

        if (type == 0 && size >= 18)
        {
            const auto* s = static_cast<const juce::uint8*> (data.getData());
            layout.sampleRate = (s[10] << 12) | (s[11] << 4) | (s[12] >> 4);
            layout.channels = ((s[12] >> 1) & 0x07) + 1;
            layout.bits = (((s[12] & 0x01) << 4) | (s[13] >> 4)) + 1;
            layout.declaredFrames = ((std::int64_t) (s[13] & 0x0f) << 32) | (std::int64_t) bigEndian32 (s + 14);
            streamInfo = true;
        }
        else if (type == 3 || type == 1 || type == 127)
        {
            // The seek table, padding and a reserved type: the encoder makes its own.
        }
        else
        {
            layout.flacBlocks.push_back ({ type, data });
        }
    }

    if (! streamInfo)
        throw UnreadableFile ("a damaged FLAC file (no stream information)");
    if (layout.bits != 16 && layout.bits != 24)
        throw UnreadableFile (juce::String (layout.bits) + "-bit FLAC, which this tool cannot write back as it came; convert it to WAV first");
    checkEncoding (layout, "FLAC");

    // A FLAC file says how long it is; whether it is, only decoding tells.
    layout.frames = layout.declaredFrames > 0 ? layout.declaredFrames : 0;
    return layout;
}
}

AudioFileLayout AudioFileLayout::forNewFile (Container container, int channels, double sampleRate, int bits, bool isFloat)
{
    AudioFileLayout layout;
    layout.container = container;
    layout.channels = channels;
    layout.sampleRate = sampleRate;
    layout.bits = bits;
    layout.isFloat = isFloat;
    layout.littleEndian = container == Container::wav || container == Container::rf64;

    juce::MemoryOutputStream format (layout.formatChunk, false);
    const int blockAlign = channels * bits / 8;
    if (layout.littleEndian)
    {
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
        layout.hasFact = isFloat;
    }
    else if (container != Container::flac)
    {
        layout.container = isFloat ? Container::aifc : container;
        format.writeShortBigEndian ((short) channels);
        format.writeIntBigEndian (0); // frames: written with the file
        format.writeShortBigEndian ((short) bits);
        format.write (doubleToExtended (sampleRate).data(), 10);
        if (layout.container == Container::aifc)
        {
            // The compression's name as a Pascal string, padded to an even length.
            const juce::String name = isFloat ? "32-bit floating point" : "not compressed";
            format.write (isFloat ? "fl32" : "NONE", 4);
            format.writeByte ((char) name.length());
            format.write (name.toRawUTF8(), (size_t) name.length());
            if ((name.length() & 1) == 0)
                format.writeByte (0);
        }
    }
    format.flush();
    return layout;
}

juce::String AudioFileLayout::describe() const
{
    const char* kinds[] = { "WAV", "RF64", "AIFF", "AIFF-C", "FLAC" };
    auto kind = juce::String (kinds[(int) container]);
    if (container == Container::aiff && (isFloat || littleEndian))
        kind = "AIFF-C";
    return juce::String (bits) + "-bit " + (isFloat ? "float " : "") + kind;
}

AudioFileLayout AudioFileLayout::withLevelChanged() const
{
    // The loudness fields of a version 2 'bext': LoudnessValue, LoudnessRange,
    // MaxTruePeakLevel, MaxMomentaryLoudness, MaxShortTermLoudness, each a
    // 16-bit little-endian number of hundredths, 0x7fff where not known.
    constexpr size_t version = 346, loudness = 412, loudnessFields = 5;
    auto changed = *this;
    for (auto& c : changed.chunks)
    {
        if (c.id != "bext" || c.data.getSize() < loudness + 2 * loudnessFields)
            continue;
        auto* b = static_cast<juce::uint8*> (c.data.getData());
        if ((b[version] | (b[version + 1] << 8)) < 2)
            continue;
        for (size_t field = 0; field < loudnessFields; ++field)
        {
            b[loudness + 2 * field] = 0xff;
            b[loudness + 2 * field + 1] = 0x7f;
        }
    }
    return changed;
}

const juce::MemoryBlock* AudioFileLayout::chunk (const juce::String& id) const
{
    for (const auto& c : chunks)
        if (c.id == id)
            return &c.data;
    return nullptr;
}

std::int64_t AudioFileLayout::channelMask() const
{
    if ((container != Container::wav && container != Container::rf64) || formatChunk.getSize() < 24
        || littleEndian16 (formatChunk.getData()) != wavExtensible)
        return -1;
    return littleEndian32 (static_cast<const char*> (formatChunk.getData()) + 20);
}

int AudioFileLayout::validBits() const
{
    if (channelMask() < 0)
        return bits;
    const int valid = littleEndian16 (static_cast<const char*> (formatChunk.getData()) + 18);
    return valid >= 8 && valid <= bits ? valid : bits; // 0, or more than the samples hold, says nothing
}

AudioFileLayout readLayout (juce::InputStream& in)
{
    char magic[12] = {};
    in.setPosition (0);
    in.read (magic, sizeof (magic));
    auto is = [&magic] (int offset, const char* text) { return std::memcmp (magic + offset, text, std::strlen (text)) == 0; };

    if ((is (0, "RIFF") || is (0, "RF64")) && is (8, "WAVE"))
        return readWav (in, is (0, "RF64"));
    if (is (0, "RIFX") && is (8, "WAVE"))
        throw UnreadableFile ("a big-endian WAV file (RIFX), which this tool cannot read");
    if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
        return readAiff (in, is (8, "AIFC"));
    if (is (0, "fLaC"))
        return readFlac (in, 0);

    if (is (0, "ID3"))
    {
        // An ID3 tag before a FLAC stream, as some taggers write: its size is in four 7-bit bytes.
        const auto* b = reinterpret_cast<const juce::uint8*> (magic);
        const std::int64_t tagSize = 10 + ((b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f));
        char flac[4] = {};
        if (in.setPosition (tagSize) && in.read (flac, 4) == 4 && std::memcmp (flac, "fLaC", 4) == 0)
        {
            auto layout = readFlac (in, tagSize);
            layout.leadingTag = readChunk (in, 0, tagSize);
            return layout;
        }
        throw UnreadableFile ("an MP3 file, which this tool cannot read");
    }

    if (is (0, "OggS"))
        throw UnreadableFile ("an Ogg file, which this tool cannot read");
    if ((juce::uint8) magic[0] == 0xff && ((juce::uint8) magic[1] & 0xe0) == 0xe0)
        throw UnreadableFile ("an MP3 file, which this tool cannot read");
    if (is (4, "ftyp"))
        throw UnreadableFile ("an MP4 or M4A file, which this tool cannot read");

    throw UnreadableFile ("not a WAV, AIFF or FLAC file");
}
}
