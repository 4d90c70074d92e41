#include "InputInspection.h"

namespace mutebrook::render
{
namespace
{
juce::String hexTag (unsigned int tag) { return "0x" + juce::String::toHexString ((int) tag).paddedLeft ('0', 4); }

InputInspection unsupported (const juce::String& what)
{
    InputInspection result;
    result.problem = what;
    return result;
}

/** Calls visit (id, size, start) for each chunk after the 12-byte file header,
    until visit returns false or the file ends. WAV's sizes are little-endian,
    AIFF's big-endian; both pad a chunk of odd size with one byte. */
template <typename Visit>
void walkChunks (juce::FileInputStream& in, bool bigEndian, Visit&& visit)
{
    in.setPosition (12);
    while (! in.isExhausted())
    {
        char id[4];
        if (in.read (id, 4) != 4)
            return;
        const auto size = (juce::int64) (juce::uint32) (bigEndian ? in.readIntBigEndian() : in.readInt());
        const auto start = in.getPosition();

        if (! visit (juce::String (id, 4), size, start))
            return;

        in.setPosition (start + size + (size & 1));
    }
}

/** The result for a readable file whose sound data starts at dataStart. */
InputInspection pcm (const PcmEncoding& encoding, juce::int64 fileSize, juce::int64 dataStart, juce::int64 dataBytes)
{
    InputInspection result;
    result.kind = InputInspection::Kind::pcm;
    result.encoding = encoding;
    result.declaredBytes = dataBytes;
    result.availableBytes = juce::jlimit ((juce::int64) 0, juce::jmax ((juce::int64) 0, dataBytes), fileSize - dataStart);
    return result;
}

InputInspection inspectWav (juce::FileInputStream& in, juce::int64 fileSize, bool rf64)
{
    int tag = -1, bits = 0;
    juce::int64 dataStart = -1, dataBytes = -1;

    walkChunks (in, false, [&] (const juce::String& id, juce::int64 size, juce::int64 start)
    {
        if (id == "fmt " && size >= 16)
        {
            tag = (juce::uint16) in.readShort();
            in.skipNextBytes (2 + 4 + 4 + 2);
            bits = (juce::uint16) in.readShort();
            if (tag == 0xfffe && size >= 40)
            {
                in.skipNextBytes (2 + 2 + 4);
                tag = (juce::uint16) in.readShort(); // the sub-format's leading number is the format tag
            }
        }
        else if (id == "data")
        {
            dataStart = start;
            dataBytes = size;
        }

        return tag < 0 || dataStart < 0;
    });

    if (tag < 0 || dataStart < 0)
        return unsupported ("a damaged WAV file (no format or no sound data)");

    PcmEncoding encoding;
    encoding.container = PcmEncoding::Container::wav;
    encoding.bits = bits;

    if (tag == 3)
    {
        encoding.isFloat = true;
        if (bits != 32)
            return unsupported (juce::String (bits) + "-bit float WAV, which this tool cannot read");
    }
    else if (tag != 1)
    {
        return unsupported ("a WAV file with compressed sound (format " + hexTag ((unsigned) tag) + "), which this tool cannot read");
    }
    else if (! PcmFileWriter::canWrite (encoding))
    {
        return unsupported (juce::String (bits) + "-bit WAV, which this tool cannot read");
    }

    // RF64 keeps the real size elsewhere; the file's end is taken as the data's.
    if (rf64 && dataBytes == 0xffffffff)
        dataBytes = fileSize - dataStart;

    return pcm (encoding, fileSize, dataStart, dataBytes);
}

InputInspection inspectAiff (juce::FileInputStream& in, juce::int64 fileSize, bool aifc)
{
    int bits = 0;
    char compression[5] = "NONE";
    juce::int64 dataStart = -1, dataBytes = -1;
    bool haveComm = false;

    walkChunks (in, true, [&] (const juce::String& id, juce::int64 size, juce::int64 start)
    {
        if (id == "COMM" && size >= 18)
        {
            haveComm = true;
            in.skipNextBytes (2 + 4);
            bits = (juce::uint16) in.readShortBigEndian();
            in.skipNextBytes (10);
            if (aifc && size >= 22)
                in.read (compression, 4);
        }
        else if (id == "SSND" && size >= 8)
        {
            const auto offset = (juce::int64) (juce::uint32) in.readIntBigEndian();
            dataStart = start + 8 + offset;
            dataBytes = size - 8 - offset;
        }

        return ! haveComm || dataStart < 0;
    });

    if (! haveComm || dataStart < 0)
        return unsupported ("a damaged AIFF file (no format or no sound data)");

    PcmEncoding encoding;
    encoding.container = PcmEncoding::Container::aiff;
    encoding.bits = bits;

    const juce::String type (compression, 4);
    if (type == "fl32" || type == "FL32")
        encoding.isFloat = true;
    else if (type == "sowt")
        encoding.littleEndian = true;
    else if (type != "NONE" && type != "twos")
        return unsupported ("an AIFF-C file with '" + type + "' compression, which this tool cannot read");

    if (! PcmFileWriter::canWrite (encoding))
        return unsupported (encoding.describe() + ", which this tool cannot read");

    return pcm (encoding, fileSize, dataStart, dataBytes);
}
}

InputInspection inspectInput (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return unsupported ("cannot be opened");

    char magic[12] = {};
    in.read (magic, sizeof (magic));
    const auto fileSize = file.getSize();
    auto is = [&magic] (int offset, const char* text) { return std::memcmp (magic + offset, text, std::strlen (text)) == 0; };

    if ((is (0, "RIFF") || is (0, "RF64")) && is (8, "WAVE"))
        return inspectWav (in, fileSize, is (0, "RF64"));
    if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
        return inspectAiff (in, fileSize, is (8, "AIFC"));

    if (is (0, "fLaC"))
    {
        InputInspection result;
        result.kind = InputInspection::Kind::flac;
        return result;
    }

    if (is (0, "OggS"))
        return unsupported ("an Ogg file, which this tool cannot read");
    if (is (0, "ID3") || ((juce::uint8) magic[0] == 0xff && ((juce::uint8) magic[1] & 0xe0) == 0xe0))
        return unsupported ("an MP3 file, which this tool cannot read");
    if (is (4, "ftyp"))
        return unsupported ("an MP4 or M4A file, which this tool cannot read");

    return unsupported ("not a WAV, AIFF or FLAC file");
}
}
