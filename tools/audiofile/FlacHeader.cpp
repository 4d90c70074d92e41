/*
 * Walks a FLAC stream's metadata blocks up to the one flagged last, takes rate, channels, sample
 * size and length from the stream information, and keeps the blocks that are to be copied as raw
 * bytes in file order. The audio is not decoded here, so the length is only what the header
 * declares.
 */
#include "FlacHeader.h"

#include "ChunkFile.h"

namespace mutebrook::render::flac
{
AudioFileLayout read (juce::InputStream& in, std::int64_t start)
{
    AudioFileLayout layout;
    layout.container = AudioFileLayout::Container::flac;
    in.setPosition (start + 4);

    bool streamInfo = false;
    for (bool last = false; ! last;)
    {
        juce::uint8 header[4];
        if (! chunks::readExactly (in, header, 4))
            throw UnreadableFile ("a damaged FLAC file (its metadata is cut short)");
        last = (header[0] & 0x80) != 0;
        const int type = header[0] & 0x7f;
        // A 24-bit big-endian length that leaves out these four header bytes: 00 01 02 gives 258.
        const auto size = (std::int64_t) ((header[1] << 16) | (header[2] << 8) | header[3]);
        const auto data = chunks::readPayload (in, in.getPosition(), size);

        // The fields below reach up to byte 17, hence the minimum of 18.
        if (type == 0 && size >= 18)
        {
            const auto* s = static_cast<const juce::uint8*> (data.getData());
            // Twenty bits across three bytes: 0A, C4 and a high nibble of 4 make 0xAC44, which is
            // 44100.
            layout.sampleRate = (s[10] << 12) | (s[11] << 4) | (s[12] >> 4);
            layout.channels = ((s[12] >> 1) & 0x07) + 1;
            // Stored as one less, split over two bytes: 1 and 0111 make 23, so 24 bits.
            layout.bits = (((s[12] & 0x01) << 4) | (s[13] >> 4)) + 1;
            layout.declaredFrames = ((std::int64_t) (s[13] & 0x0f) << 32) | (std::int64_t) juce::ByteOrder::bigEndianInt (s + 14);
            streamInfo = true;
        }
        else if (type == 3 || type == 127)
        {
            // The seek table and a reserved type: the writer makes its own seek table.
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
    chunks::checkEncoding (layout, "FLAC");

    // A FLAC file says how long it is; whether it is, only decoding tells.
    layout.frames = layout.declaredFrames > 0 ? layout.declaredFrames : 0;
    return layout;
}
}
