/*
 * Works out what kind of audio file a stream holds and answers questions about the layout that
 * results. readLayout compares the first twelve bytes with known magic numbers and hands the
 * stream to the WAV, AIFF or FLAC reader, or throws UnreadableFile naming the kind it recognised.
 * For a file with no input to copy, forNewFile fills the layout from the encoding alone. The two
 * editing methods work on a copy and change bytes of 'bext' chunks in place, so chunk sizes and
 * order stay as they were.
 */
#include "AudioFileLayout.h"

#include "AiffHeader.h"
#include "ChunkFile.h"
#include "FlacHeader.h"
#include "WavHeader.h"

#include <cstring>

namespace mutebrook::render
{
AudioFileLayout AudioFileLayout::forNewFile (Container container, int channels, double sampleRate, int bits, bool isFloat)
{
    AudioFileLayout layout;
    layout.container = container;
    layout.channels = channels;
    layout.sampleRate = sampleRate;
    layout.bits = bits;
    layout.isFloat = isFloat;
    layout.littleEndian = container == Container::wav || container == Container::rf64;

    if (layout.littleEndian)
    {
        layout.formatChunk = wav::formatChunkFor (channels, sampleRate, bits, isFloat);
        layout.hasFact = isFloat;
    }
    else if (container != Container::flac)
    {
        // Passes the layout's own container, not the parameter: the call may turn it into AIFF-C
        // for float, and describe and the writer have to see that.
        layout.formatChunk = aiff::formatChunkFor (layout.container, channels, sampleRate, bits, isFloat);
    }
    return layout;
}

juce::String AudioFileLayout::describe() const
{
    // Indexed by the enum's value, so the order has to match Container.
    const char* kinds[] = { "WAV", "RF64", "AIFF", "AIFF-C", "FLAC" };
    auto kind = juce::String (kinds[(int) container]);
    if (container == Container::aiff && (isFloat || littleEndian))
        kind = "AIFF-C";
    return juce::String (bits) + "-bit " + (isFloat ? "float " : "") + kind;
}

AudioFileLayout AudioFileLayout::withLevelChanged() const
{
    // A version 2 'bext' has loudness fields.
    auto changed = *this;
    for (auto& c : changed.chunks)
    {
        // Needs 412 + 2 * 5 = 422 bytes, so that the writes below stay inside the payload.
        if (c.id != "bext" || c.data.getSize() < Bext::loudness + 2 * Bext::loudnessFields)
            continue;
        auto* b = static_cast<juce::uint8*> (c.data.getData());
        // The version is 16-bit little-endian: bytes 01 00 give 1 and leave the chunk as it came,
        // 02 00 give 2 and go on.
        if ((b[Bext::version] | (b[Bext::version + 1] << 8)) < 2)
            continue;
        for (size_t field = 0; field < Bext::loudnessFields; ++field)
            Bext::setLoudness (b, field, Bext::notKnown);
    }
    return changed;
}

std::optional<std::int64_t> AudioFileLayout::timeReference() const
{
    const auto* bext = chunk ("bext");
    if (bext == nullptr || bext->getSize() < Bext::timeReference + 8)
        return {};
    return (std::int64_t) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (bext->getData()) + Bext::timeReference);
}

AudioFileLayout AudioFileLayout::withTimeReference (std::int64_t samples) const
{
    // Shifts write the low byte first whatever the host's byte order: 48000 (0xBB80) becomes 80 BB
    // and six zeros. A 'bext' under 346 bytes has no room for the field and is copied unchanged.
    auto moved = *this;
    for (auto& c : moved.chunks)
        if (c.id == "bext" && c.data.getSize() >= Bext::timeReference + 8)
            for (size_t i = 0; i < 8; ++i)
                static_cast<juce::uint8*> (c.data.getData())[Bext::timeReference + i] = (juce::uint8) ((std::uint64_t) samples >> (8 * i));
    return moved;
}

const juce::MemoryBlock* AudioFileLayout::chunk (const juce::String& id) const
{
    // The first chunk with the id wins. The pointer goes into this layout's own vector, so it
    // lasts only as long as the layout and its chunks stay unchanged.
    for (const auto& c : chunks)
        if (c.id == id)
            return &c.data;
    return nullptr;
}

std::int64_t AudioFileLayout::channelMask() const
{
    if (container != Container::wav && container != Container::rf64)
        return -1;
    return wav::channelMask (formatChunk);
}

int AudioFileLayout::validBits() const
{
    if (container != Container::wav && container != Container::rf64)
        return bits;
    return wav::validBits (formatChunk, bits);
}

AudioFileLayout readLayout (juce::InputStream& in)
{
    // Zeroed, so that the bytes a very short stream lacks match none of the texts below.
    char magic[12] = {};
    in.setPosition (0);
    in.read (magic, sizeof (magic));
    auto is = [&magic] (int offset, const char* text) { return std::memcmp (magic + offset, text, std::strlen (text)) == 0; };

    if ((is (0, "RIFF") || is (0, "RF64")) && is (8, "WAVE"))
        return wav::read (in, is (0, "RF64"));
    if (is (0, "RIFX") && is (8, "WAVE"))
        throw UnreadableFile ("a big-endian WAV file (RIFX), which this tool cannot read");
    if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
        return aiff::read (in, is (8, "AIFC"));
    if (is (0, "fLaC"))
        return flac::read (in, 0);

    if (is (0, "ID3"))
    {
        // An ID3 tag before a FLAC stream, as some taggers write: its size is in four 7-bit bytes.
        const auto* b = reinterpret_cast<const juce::uint8*> (magic);
        // The tag's size leaves out its own 10-byte header: size bytes 00 00 02 01 give 2 * 128 +
        // 1 = 257, so the stream is looked for at 267.
        const std::int64_t tagSize = 10 + ((b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f));
        char flac[4] = {};
        // MP3 files start with the same tag, so only the marker behind it tells the two apart.
        if (in.setPosition (tagSize) && in.read (flac, 4) == 4 && std::memcmp (flac, "fLaC", 4) == 0)
        {
            auto layout = flac::read (in, tagSize);
            layout.leadingTag = chunks::readPayload (in, 0, tagSize);
            return layout;
        }
        throw UnreadableFile ("an MP3 file, which this tool cannot read");
    }

    if (is (0, "OggS"))
        throw UnreadableFile ("an Ogg file, which this tool cannot read");
    // Eleven set bits begin an MPEG audio frame, as in FF FB. The casts matter where char is
    // signed: 0xff would compare as -1.
    if ((juce::uint8) magic[0] == 0xff && ((juce::uint8) magic[1] & 0xe0) == 0xe0)
        throw UnreadableFile ("an MP3 file, which this tool cannot read");
    if (is (4, "ftyp"))
        throw UnreadableFile ("an MP4 or M4A file, which this tool cannot read");

    throw UnreadableFile ("not a WAV, AIFF or FLAC file");
}
}
