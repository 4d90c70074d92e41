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

InputInspection inspectWav (juce::FileInputStream& in, juce::int64 fileSize, bool rf64)
{
    int tag = -1, bits = 0;
    juce::int64 dataStart = -1, dataBytes = -1;

    in.setPosition (12);
    while (! in.isExhausted() && (tag < 0 || dataStart < 0))
    {
        char id[4];
        if (in.read (id, 4) != 4)
            break;
        const auto size = (juce::int64) (juce::uint32) in.readInt();
        const auto start = in.getPosition();

        if (std::memcmp (id, "fmt ", 4) == 0 && size >= 16)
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
        else if (std::memcmp (id, "data", 4) == 0)
        {
            dataStart = start;
            dataBytes = size;
        }

        in.setPosition (start + size + (size & 1));
    }

    if (tag < 0 || dataStart < 0)
        return unsupported ("a damaged WAV file (no format or no sound data)");

    InputInspection result;
    result.encoding.container = PcmEncoding::Container::wav;
    result.encoding.bits = bits;

    if (tag == 3)
    {
        result.encoding.isFloat = true;
        if (bits != 32)
            return unsupported (juce::String (bits) + "-bit float WAV, which this tool cannot read");
    }
    else if (tag != 1)
    {
        return unsupported ("a WAV file with compressed sound (format " + hexTag ((unsigned) tag) + "), which this tool cannot read");
    }
    else if (! PcmFileWriter::canWrite (result.encoding))
    {
        return unsupported (juce::String (bits) + "-bit WAV, which this tool cannot read");
    }

    // RF64 keeps the real size elsewhere; the file's end is taken as the data's.
    if (rf64 && dataBytes == 0xffffffff)
        dataBytes = fileSize - dataStart;

    result.kind = InputInspection::Kind::pcm;
    result.declaredBytes = dataBytes;
    result.availableBytes = juce::jlimit ((juce::int64) 0, dataBytes, fileSize - dataStart);
    return result;
}

InputInspection inspectAiff (juce::FileInputStream& in, juce::int64 fileSize, bool aifc)
{
    int bits = 0;
    char compression[5] = "NONE";
    juce::int64 dataStart = -1, dataBytes = -1;
    bool haveComm = false;

    in.setPosition (12);
    while (! in.isExhausted() && (! haveComm || dataStart < 0))
    {
        char id[4];
        if (in.read (id, 4) != 4)
            break;
        const auto size = (juce::int64) (juce::uint32) in.readIntBigEndian();
        const auto start = in.getPosition();

        if (std::memcmp (id, "COMM", 4) == 0 && size >= 18)
        {
            haveComm = true;
            in.skipNextBytes (2 + 4);
            bits = (juce::uint16) in.readShortBigEndian();
            in.skipNextBytes (10);
            if (aifc && size >= 22)
                in.read (compression, 4);
        }
        else if (std::memcmp (id, "SSND", 4) == 0 && size >= 8)
        {
            const auto offset = (juce::int64) (juce::uint32) in.readIntBigEndian();
            dataStart = start + 8 + offset;
            dataBytes = size - 8 - offset;
        }

        in.setPosition (start + size + (size & 1));
    }

    if (! haveComm || dataStart < 0)
        return unsupported ("a damaged AIFF file (no format or no sound data)");

    InputInspection result;
    result.encoding.container = PcmEncoding::Container::aiff;
    result.encoding.bits = bits;

    const juce::String type (compression, 4);
    if (type == "fl32" || type == "FL32")
        result.encoding.isFloat = true;
    else if (type == "sowt")
        result.encoding.littleEndian = true;
    else if (type != "NONE" && type != "twos")
        return unsupported ("an AIFF-C file with '" + type + "' compression, which this tool cannot read");

    if (! PcmFileWriter::canWrite (result.encoding))
        return unsupported (result.encoding.describe() + ", which this tool cannot read");

    result.kind = InputInspection::Kind::pcm;
    result.declaredBytes = dataBytes;
    result.availableBytes = juce::jlimit ((juce::int64) 0, dataBytes, fileSize - dataStart);
    return result;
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
