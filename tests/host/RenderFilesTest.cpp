// mutebrook-render with broadcast and field-recorder files: what a file carries
// besides its sound comes back as it came, damaged and unfinished files are read
// to their real end and told, two runs never share a folder, a mix that clips
// or is too loud says so, and a stop in any phase leaves nothing behind.
#include "FolderLock.h"
#include "GainPlot.h"
#include "RenderToolFixture.h"

#include <sys/stat.h>

#include <regex>

namespace
{
//==============================================================================
// Files built byte by byte, with the metadata recorders and editors write.

void put16 (juce::MemoryOutputStream& out, int v, bool big) { big ? out.writeShortBigEndian ((short) v) : out.writeShort ((short) v); }
void put32 (juce::MemoryOutputStream& out, juce::int64 v, bool big) { big ? out.writeIntBigEndian ((int) v) : out.writeInt ((int) v); }

juce::MemoryBlock text (const juce::String& s, size_t size = 0)
{
    juce::MemoryBlock b (juce::jmax (size, (size_t) s.getNumBytesAsUTF8()), true);
    b.copyFrom (s.toRawUTF8(), 0, s.getNumBytesAsUTF8());
    return b;
}

/** A Broadcast Wave chunk: description, originator, date and time, and the time reference in samples. */
juce::MemoryBlock bext (const juce::String& description, juce::int64 timeReference)
{
    juce::MemoryOutputStream b;
    b << text (description, 256) << text ("FieldRec 8", 32) << text ("FR8-0042", 32) << text ("2026-12-17", 10) << text ("10:11:12", 8);
    b.writeInt ((int) (timeReference & 0xffffffff));
    b.writeInt ((int) (timeReference >> 32));
    b.writeShort (1);
    juce::MemoryBlock umid (64);
    for (size_t i = 0; i < 64; ++i)
        umid[i] = (char) (i + 1);
    b << umid << juce::MemoryBlock (10 + 180, true) << text ("A=PCM,F=48000,W=24,M=mono\r\n");
    return b.getMemoryBlock();
}

struct Chunk
{
    juce::String id;
    juce::MemoryBlock data;
};

/** A sine in each channel, a different frequency each, as the container stores it. */
juce::MemoryBlock sineSamples (int channels, juce::int64 frames, int bits, int validBits, bool isFloat, bool bigEndian)
{
    juce::MemoryOutputStream out;
    for (juce::int64 i = 0; i < frames; ++i)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            const double x = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * ch) * (double) i / rate);
            if (isFloat)
            {
                const float f = (float) x;
                juce::uint32 u;
                std::memcpy (&u, &f, 4);
                put32 (out, u, bigEndian);
                continue;
            }
            // Whole steps of the valid bits, left-justified in the sample.
            const auto v = (juce::int64) std::lround (x * (double) (1LL << (validBits - 1))) * (1LL << (bits - validBits));
            for (int b = 0; b < bits / 8; ++b)
                out.writeByte ((char) (v >> (bigEndian ? bits - 8 - 8 * b : 8 * b)));
        }
    }
    return out.getMemoryBlock();
}

/** A WAV (or RF64) with an extensible format chunk and chunks before and after its sound. */
juce::MemoryBlock wavFile (bool rf64, int channels, int bits, int validBits, juce::int64 channelMask, juce::int64 frames,
                           const std::vector<Chunk>& before, const std::vector<Chunk>& after,
                           const std::vector<Chunk>& beforeFormat = {})
{
    juce::MemoryOutputStream fmt;
    fmt.writeShort ((short) 0xfffe);
    fmt.writeShort ((short) channels);
    fmt.writeInt ((int) rate);
    fmt.writeInt ((int) rate * channels * bits / 8);
    fmt.writeShort ((short) (channels * bits / 8));
    fmt.writeShort ((short) bits);
    fmt.writeShort (22);
    fmt.writeShort ((short) validBits);
    fmt.writeInt ((int) channelMask);
    const juce::uint8 pcm[16] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
    fmt.write (pcm, 16);

    const auto sound = sineSamples (channels, frames, bits, validBits, false, false);
    juce::MemoryOutputStream body;
    auto chunk = [&body] (const juce::String& id, const juce::MemoryBlock& data, juce::int64 declared = -1)
    {
        body.write (id.toRawUTF8(), 4);
        body.writeInt ((int) (declared >= 0 ? declared : (juce::int64) data.getSize()));
        body << data;
        if ((data.getSize() & 1) != 0)
            body.writeByte (0);
    };
    if (rf64)
    {
        juce::MemoryOutputStream ds64;
        ds64.writeInt64 (0); // the RIFF size: filled below
        ds64.writeInt64 ((juce::int64) sound.getSize());
        ds64.writeInt64 (frames);
        ds64.writeInt (0);
        chunk ("ds64", ds64.getMemoryBlock());
    }
    for (const auto& c : beforeFormat)
        chunk (c.id, c.data);
    chunk ("fmt ", fmt.getMemoryBlock());
    for (const auto& c : before)
        chunk (c.id, c.data);
    chunk ("data", sound, rf64 ? 0xffffffff : -1);
    for (const auto& c : after)
        chunk (c.id, c.data);

    juce::MemoryOutputStream file;
    file.write (rf64 ? "RF64" : "RIFF", 4);
    file.writeInt (rf64 ? -1 : (int) (4 + body.getDataSize()));
    file.write ("WAVE", 4);
    file << body.getMemoryBlock();
    auto bytes = file.getMemoryBlock();
    if (rf64)
    {
        const auto riffSize = (juce::int64) bytes.getSize() - 8;
        std::memcpy (static_cast<char*> (bytes.getData()) + 20, &riffSize, 8);
    }
    return bytes;
}

/** An AIFF or little-endian AIFF-C with markers, a name and notes, before and after its sound. */
juce::MemoryBlock aiffFile (bool aifc, int channels, juce::int64 frames, const std::vector<Chunk>& before, const std::vector<Chunk>& after,
                            const std::vector<Chunk>& beforeFormat = {})
{
    juce::MemoryOutputStream comm;
    put16 (comm, channels, true);
    put32 (comm, frames, true);
    put16 (comm, 16, true);
    const juce::uint8 rate48k[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
    comm.write (rate48k, 10);
    if (aifc)
    {
        comm.write ("sowt", 4);
        comm.writeByte (0);
        comm.writeByte (0);
    }

    juce::MemoryOutputStream ssnd;
    put32 (ssnd, 0, true);
    put32 (ssnd, 0, true);
    ssnd << sineSamples (channels, frames, 16, 16, false, ! aifc);

    juce::MemoryOutputStream body;
    auto chunk = [&body] (const juce::String& id, const juce::MemoryBlock& data)
    {
        body.write (id.toRawUTF8(), 4);
        body.writeIntBigEndian ((int) data.getSize());
        body << data;
        if ((data.getSize() & 1) != 0)
            body.writeByte (0);
    };
    if (aifc)
        chunk ("FVER", juce::MemoryBlock ("\xa2\x80\x51\x40", 4));
    for (const auto& c : beforeFormat)
        chunk (c.id, c.data);
    chunk ("COMM", comm.getMemoryBlock());
    for (const auto& c : before)
        chunk (c.id, c.data);
    chunk ("SSND", ssnd.getMemoryBlock());
    for (const auto& c : after)
        chunk (c.id, c.data);

    juce::MemoryOutputStream file;
    file.write ("FORM", 4);
    file.writeIntBigEndian ((int) (4 + body.getDataSize()));
    file.write (aifc ? "AIFC" : "AIFF", 4);
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

/** The pieces of a file in their order, read here independently of the tool:
    a RIFF, RF64 or FORM file's chunks, or a FLAC file's metadata blocks
    ("flac0" is the stream information). Sound data is listed by its size only. */
std::vector<Chunk> piecesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* b = static_cast<const juce::uint8*> (bytes.getData());
    const auto size = (juce::int64) bytes.getSize();
    std::vector<Chunk> pieces;

    if (size >= 4 && std::memcmp (b, "fLaC", 4) == 0)
    {
        for (juce::int64 at = 4; at + 4 <= size;)
        {
            const int type = b[at] & 0x7f;
            const auto length = (juce::int64) ((b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]);
            pieces.push_back ({ "flac" + juce::String (type), juce::MemoryBlock (b + at + 4, (size_t) juce::jmin (length, size - at - 4)) });
            if ((b[at] & 0x80) != 0)
                break;
            at += 4 + length;
        }
        return pieces;
    }

    const bool big = size >= 4 && std::memcmp (b, "FORM", 4) == 0;
    for (juce::int64 at = 12; at + 8 <= size;)
    {
        const juce::String id ((const char*) b + at, 4);
        auto length = (juce::int64) (big ? juce::ByteOrder::bigEndianInt (b + at + 4) : juce::ByteOrder::littleEndianInt (b + at + 4));
        if (length == 0xffffffff || at + 8 + length > size)
            length = size - at - 8;
        const bool sound = id == "data" || id == "SSND";
        pieces.push_back ({ id, sound ? juce::MemoryBlock() : juce::MemoryBlock (b + at + 8, (size_t) length) });
        at += 8 + length + (length & 1);
    }
    return pieces;
}

/** Byte for byte; empty blocks too (the framework's comparison hands memcmp a null pointer for them). */
bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.isEmpty() || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

juce::StringArray idsOf (const std::vector<Chunk>& pieces)
{
    juce::StringArray ids;
    for (const auto& p : pieces)
        ids.add (p.id);
    return ids;
}

const juce::MemoryBlock* find (const std::vector<Chunk>& pieces, const juce::String& id)
{
    for (const auto& p : pieces)
        if (p.id == id)
            return &p.data;
    return nullptr;
}

class RenderFiles : public RenderTool
{
public:
    juce::File writeBytes (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    /** A FLAC file made by sox, with tags, and an application block put in after them by hand. */
    juce::File flacWithTags (const juce::String& name, int channels, int bits)
    {
        const auto file = folder.getChildFile (name);
        juce::ChildProcess sox;
        EXPECT_TRUE (sox.start (juce::StringArray { "sox", "-n", "-r", "48000", "-b", juce::String (bits), "-c", juce::String (channels),
                                                    "--comment", "TITLE=Panel, take 3", "--add-comment", "ARTIST=Mutebrook tests",
                                                    file.getFullPathName(), "synth", "2", "sine", "330", "vol", "0.3" }));
        sox.readAllProcessOutput();
        EXPECT_TRUE (sox.waitForProcessToFinish (30000));

        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        auto* b = static_cast<juce::uint8*> (bytes.getData());
        juce::MemoryOutputStream out;
        out.write ("fLaC", 4);
        juce::int64 at = 4;
        for (bool last = false; ! last;)
        {
            last = (b[at] & 0x80) != 0;
            const auto length = (juce::int64) ((b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]);
            out.writeByte ((char) (b[at] & 0x7f));
            out.write (b + at + 1, (size_t) (3 + length));
            if ((b[at] & 0x7f) == 4) // after the tags: an application's block
            {
                const juce::String app = "mbrk some application data";
                out.writeByte (2);
                out.writeByte (0);
                out.writeByte (0);
                out.writeByte ((char) app.length());
                out.write (app.toRawUTF8(), (size_t) app.length());
            }
            at += 4 + length;
        }
        // The last block carries the flag.
        auto header = out.getMemoryBlock();
        juce::int64 lastAt = 4;
        for (juce::int64 p = 4; p < (juce::int64) header.getSize();)
        {
            lastAt = p;
            const auto* h = static_cast<const juce::uint8*> (header.getData()) + p;
            p += 4 + ((h[1] << 16) | (h[2] << 8) | h[3]);
        }
        static_cast<juce::uint8*> (header.getData())[lastAt] |= 0x80;
        header.append (b + at, (size_t) ((juce::int64) bytes.getSize() - at));
        file.replaceWithData (header.getData(), header.getSize());
        return file;
    }

    /** The figure after a label in the tool's summary: "the mix: -23.0 LUFS ..." */
    static double figureAfter (const juce::String& textToSearch, const juce::String& label)
    {
        return textToSearch.fromFirstOccurrenceOf (label, false, false).trimStart().getDoubleValue();
    }
};

//==============================================================================
struct MetadataCase
{
    const char* name;
    const char* file;
    std::function<juce::MemoryBlock()> make;
    std::vector<const char*> extraArgs;
};

std::vector<Chunk> broadcastChunks()
{
    const auto ixml = text ("<?xml version=\"1.0\"?><BWFXML><SCENE>12A</SCENE><TAKE>3</TAKE><TRACK_LIST><TRACK><NAME>Boom</NAME>"
                            "</TRACK></TRACK_LIST></BWFXML>!"); // an odd length: padded in the file
    juce::MemoryOutputStream cue;
    cue.writeInt (2);
    for (int i = 0; i < 2; ++i)
    {
        cue.writeInt (i + 1);
        cue.writeInt (12000 * (i + 1));
        cue.write ("data", 4);
        cue.writeInt (0);
        cue.writeInt (0);
        cue.writeInt (12000 * (i + 1));
    }
    return { { "bext", bext ("Panel, take 3", 1730000000LL) }, { "iXML", ixml }, { "cue ", cue.getMemoryBlock() },
             { "axml", text ("<ebucore:ebuCoreMain/>") } };
}

std::vector<Chunk> listInfo()
{
    juce::MemoryOutputStream list;
    list.write ("INFO", 4);
    list.write ("INAM", 4);
    list.writeInt (8);
    list.write ("Panel 3\0", 8);
    return { { "LIST", list.getMemoryBlock() } };
}

std::vector<Chunk> aiffMetadata()
{
    juce::MemoryOutputStream mark;
    mark.writeShortBigEndian (1);
    mark.writeShortBigEndian (1);
    mark.writeIntBigEndian (24000);
    mark.writeByte (5);
    mark.write ("Start", 5); // a Pascal string of even length with its count
    return { { "MARK", mark.getMemoryBlock() }, { "NAME", text ("Panel 3") }, { "ANNO", text ("Recorded in hall B") } };
}

class RenderMetadata : public RenderFiles, public testing::WithParamInterface<MetadataCase>
{
};

void PrintTo (const MetadataCase& c, std::ostream* out) { *out << c.name; }

// Every chunk and metadata block the tool does not understand comes out as it
// went in, byte for byte and in its place; the format chunk (channel mask,
// valid bits) too; and an RF64 stays an RF64.
TEST_P (RenderMetadata, EverythingButTheSoundComesBackAsItWent)
{
    const auto& c = GetParam();
    const auto input = c.make ? writeBytes (c.file, c.make()) : flacWithTags (c.file, 2, 24);

    juce::StringArray args;
    for (const auto* a : c.extraArgs)
        args.add (a);
    args.addArray ({ c.file, "out" });
    const auto run = runTool (args);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto in = piecesOf (input), out = piecesOf (output.getChildFile (c.file));
    ASSERT_FALSE (in.empty());

    // What the processing changes: the sizes and counts, which the tool writes
    // anew (ds64, fact, PEAK, COMM's frame count, FLAC's stream information
    // and seek table). The rest, in order, byte for byte.
    auto kept = [] (const std::vector<Chunk>& pieces)
    {
        std::vector<Chunk> k;
        for (const auto& p : pieces)
            if (! juce::StringArray { "ds64", "fact", "PEAK", "flac0", "flac1", "flac3" }.contains (p.id))
                k.push_back (p);
        return k;
    };
    const auto keptIn = kept (in), keptOut = kept (out);
    ASSERT_EQ (idsOf (keptOut).joinIntoString (","), idsOf (keptIn).joinIntoString (",")) << c.name;
    for (size_t i = 0; i < keptIn.size(); ++i)
        EXPECT_TRUE (sameBytes (keptOut[i].data, keptIn[i].data)) << c.name << ": " << keptIn[i].id;

    // The container and the encoding.
    const auto inLayout = layoutOf (input), outLayout = layoutOf (output.getChildFile (c.file));
    EXPECT_EQ (outLayout.describe(), inLayout.describe());
    EXPECT_EQ (outLayout.channelMask(), inLayout.channelMask());
    EXPECT_EQ (outLayout.validBits(), inLayout.validBits());
    EXPECT_EQ (outLayout.frames, inLayout.frames);
    if (inLayout.container == AudioFileLayout::Container::rf64)
        EXPECT_TRUE (find (out, "ds64") != nullptr);

    // A common reader finds nothing in it to complain of that it did not find in the input.
    auto complaints = [] (const juce::File& f)
    {
        juce::ChildProcess reader;
        EXPECT_TRUE (reader.start (juce::StringArray { "sndfile-info", f.getFullPathName() }));
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines (reader.readAllProcessOutput()))
            if (line.startsWith ("*") || line.containsIgnoreCase ("error"))
                lines.add (line.replace (f.getFullPathName(), "FILE"));
        return lines;
    };
    const auto before = complaints (input);
    for (const auto& line : complaints (output.getChildFile (c.file)))
        EXPECT_TRUE (before.contains (line)) << c.name << ": " << line;
}

INSTANTIATE_TEST_SUITE_P (RenderTool, RenderMetadata, testing::Values (
    // A field recorder's 8 channels of 24 bits in 32, with its channel mask.
    MetadataCase { "RecorderWav", "rec.wav", []
        {
            return wavFile (false, 8, 32, 24, 0x63f, 24000, broadcastChunks(), listInfo());
        }, { "--channels-as-tracks" } },
    MetadataCase { "RecorderRf64", "rec.wav", []
        {
            return wavFile (true, 8, 32, 24, 0x63f, 24000, broadcastChunks(), listInfo());
        }, { "--channels-as-tracks" } },
    MetadataCase { "StereoWav", "boom.wav", [] { return wavFile (false, 2, 24, 24, 0x3, 24000, broadcastChunks(), listInfo()); }, {} },
    // A broadcast recorder's order: the placeholder for a later RF64 header
    // and the 'bext' before the format chunk, and an odd-sized one between.
    MetadataCase { "WavWithChunksBeforeTheFormat", "boom.wav", []
        {
            return wavFile (false, 1, 24, 24, 0x4, 24000, listInfo(), {},
                            { { "JUNK", juce::MemoryBlock (28, true) }, { "bext", bext ("Panel, take 3", 1730000000LL) },
                              { "odd ", text ("odd!!") } });
        }, {} },
    MetadataCase { "Aiff", "boom.aiff", [] { return aiffFile (false, 1, 24000, aiffMetadata(), { { "ANNO", text ("after the sound") } }); }, {} },
    MetadataCase { "AiffC", "boom.aifc", [] { return aiffFile (true, 2, 24000, aiffMetadata(), {}); }, {} },
    MetadataCase { "AiffWithChunksBeforeTheFormat", "boom.aiff", []
        {
            return aiffFile (false, 1, 24000, {}, {}, aiffMetadata());
        }, {} },
    MetadataCase { "Flac", "boom.flac", nullptr, {} }),
    [] (const auto& info) { return std::string (info.param.name); });

// 24 valid bits in 32: what the tool writes has its low byte empty too.
// A recorder's iXML names its channels: those names are the tracks' names; a
// channel it leaves out, or a name it gives a channel the file does not have, changes nothing.
TEST_F (RenderFiles, ARecordersIxmlNamesItsChannels)
{
    const juce::String ixml = "<?xml version=\"1.0\"?><BWFXML><TRACK_LIST><TRACK_COUNT>3</TRACK_COUNT>"
                              "<TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>Host</NAME></TRACK>"
                              "<TRACK><CHANNEL_INDEX>7</CHANNEL_INDEX><INTERLEAVE_INDEX>3</INTERLEAVE_INDEX><NAME> Guest </NAME></TRACK>"
                              "<TRACK><CHANNEL_INDEX>9</CHANNEL_INDEX><NAME>Not in this file</NAME></TRACK>"
                              "</TRACK_LIST></BWFXML>";
    const auto bytes = wavFile (false, 3, 24, 24, 0x7, 24000, { { "iXML", juce::MemoryBlock (ixml.toRawUTF8(), ixml.getNumBytesAsUTF8()) } }, {});
    folder.getChildFile ("take.wav").replaceWithData (bytes.getData(), bytes.getSize());

    const auto run = runTool ({ "--channels-as-tracks", "take.wav", "out" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    for (const auto* name : { "Host", "channel 2", "Guest" })
        EXPECT_TRUE (run.out.contains (juce::String ("\n") + name + " ")) << run.out;
    EXPECT_FALSE (run.out.contains ("Not in this file")) << run.out;
}

TEST_F (RenderFiles, ValidBitsAreAllTheOutputUses)
{
    writeBytes ("rec.wav", wavFile (false, 2, 32, 24, 0x3, 24000, {}, {}));
    writeBytes ("other.wav", wavFile (false, 2, 32, 24, 0x3, 24000, {}, {}));
    ASSERT_EQ (runTool ({ "rec.wav", "other.wav", "out" }).exitCode, 0);

    juce::MemoryBlock bytes;
    output.getChildFile ("rec.wav").loadFileAsData (bytes);
    const auto layout = layoutOf (output.getChildFile ("rec.wav"));
    const auto* samples = static_cast<const juce::uint8*> (bytes.getData()) + layout.soundOffset;
    int nonZeroLowBytes = 0, nonZeroSamples = 0;
    for (juce::int64 i = 0; i < layout.frames * 2; ++i)
    {
        nonZeroLowBytes += samples[i * 4] != 0 ? 1 : 0;
        nonZeroSamples += juce::ByteOrder::littleEndianInt (samples + i * 4) != 0 ? 1 : 0;
    }
    EXPECT_EQ (nonZeroLowBytes, 0);
    EXPECT_GT (nonZeroSamples, 40000); // the sound is there, turned down
}

// The mix lands where its tracks do: the first track's time reference and
// description, with an identity and an originator of its own.
TEST_F (RenderFiles, TheMixCarriesTheFirstTracksTimeReference)
{
    writeBytes ("boom.wav", wavFile (false, 1, 24, 24, 0x4, 24000, { { "bext", bext ("Panel, take 3", 1730000000LL) } }, {}));
    writeBytes ("lav.wav", wavFile (false, 1, 24, 24, 0x4, 24000, { { "bext", bext ("Lavalier", 1730000000LL + 99) } }, {}));

    const auto run = runTool ({ "boom.wav", "lav.wav", "out", "--mix", "out/mix.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto mix = piecesOf (output.getChildFile ("mix.wav"));
    const auto* mixBext = find (mix, "bext");
    ASSERT_NE (mixBext, nullptr);
    const auto* m = static_cast<const char*> (mixBext->getData());
    const auto first = bext ("Panel, take 3", 1730000000LL);
    const auto* f = static_cast<const char*> (first.getData());
    EXPECT_EQ (std::memcmp (m, f, 256), 0);                                   // description
    EXPECT_EQ (juce::String (m + 256, 9), "Mutebrook");                        // originator
    EXPECT_EQ (std::memcmp (m + 320, f + 320, 26), 0);                         // date, time and time reference
    EXPECT_EQ (juce::MemoryBlock (m + 348, 64), juce::MemoryBlock (64, true)); // no borrowed identity

    // Version 2: the mix's own loudness, as the summary gives it, and its coding history after the first track's.
    EXPECT_EQ (juce::ByteOrder::littleEndianShort (m + 346), 2);
    EXPECT_NEAR (juce::ByteOrder::littleEndianShort (m + 412) / 100.0 - (juce::ByteOrder::littleEndianShort (m + 412) > 32767 ? 655.36 : 0.0),
                 figureAfter (run.out, "the mix:"), 0.051);
    EXPECT_EQ (juce::String::fromUTF8 (m + 602, (int) mixBext->getSize() - 602),
               "A=PCM,F=48000,W=24,M=mono\r\nA=PCM,F=48000,W=24,M=mono,T=mutebrook-render " MUTEBROOK_VERSION "\r\n");
}

// A FLAC mix carries the first track's tags and says what made it, with room
// for more tags; a track keeps its padding, for the same reason.
TEST_F (RenderFiles, AFlacMixIsTagged)
{
    flacWithTags ("host.flac", 1, 24);
    flacWithTags ("guest.flac", 1, 24);
    ASSERT_EQ (runTool ({ "host.flac", "guest.flac", "out", "--mix", "out/mix.flac" }).exitCode, 0);

    const auto mix = layoutOf (output.getChildFile ("mix.flac"));
    juce::String tags;
    int padding = 0;
    for (const auto& block : mix.flacBlocks)
    {
        if (block.type == 4) // its length fields as blanks, to search the text
            for (size_t i = 0; i < block.data.getSize(); ++i)
                tags += block.data[i] >= 32 ? (juce::juce_wchar) (juce::uint8) block.data[i] : (juce::juce_wchar) ' ';
        if (block.type == 1)
            padding = (int) block.data.getSize();
    }
    for (const auto* tag : { "TITLE=Panel, take 3", "ARTIST=Mutebrook tests", "ENCODER=mutebrook-render " MUTEBROOK_VERSION })
        EXPECT_TRUE (tags.contains (tag)) << tag;
    EXPECT_GE (padding, 4096);

    const auto in = layoutOf (folder.getChildFile ("host.flac")), out = layoutOf (output.getChildFile ("host.flac"));
    ASSERT_EQ (in.flacBlocks.size(), out.flacBlocks.size());
    for (size_t i = 0; i < in.flacBlocks.size(); ++i)
        EXPECT_EQ (in.flacBlocks[i].type, out.flacBlocks[i].type) << i;
}

// Files from separate recorders meet where their Broadcast Wave time
// references put them: a later one starts with silence, every output starts
// where the first does and says so; files that share no moment are refused.
TEST_F (RenderFiles, SeparateRecordersMeetOnTheirTimeReferences)
{
    constexpr juce::int64 tenOClock = 10LL * 3600 * 48000;
    writeBytes ("boom.wav", wavFile (false, 1, 24, 24, 0x4, 48000, { { "bext", bext ("Boom", tenOClock) } }, {}));
    writeBytes ("lav.wav", wavFile (false, 1, 24, 24, 0x4, 48000, { { "bext", bext ("Lavalier", tenOClock + 24000) } }, {}));

    const auto run = runTool ({ "boom.wav", "lav.wav", "out" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("note: aligned by their Broadcast Wave time references: lav.wav by 0.50 s later than the first")) << run.out;

    for (const auto* name : { "boom.wav", "lav.wav" })
    {
        const auto pieces = piecesOf (output.getChildFile (name));
        const auto* b = find (pieces, "bext");
        ASSERT_NE (b, nullptr) << name;
        EXPECT_EQ ((juce::int64) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (b->getData()) + 338), tenOClock) << name;
    }
    auto lav = readerFor (output.getChildFile ("lav.wav"));
    ASSERT_EQ (lav->lengthInSamples, 72000);
    juce::AudioBuffer<float> samples (1, 72000);
    lav->read (&samples, 0, 72000, 0, true, true);
    EXPECT_EQ (samples.getMagnitude (0, 0, 24000), 0.0f);
    EXPECT_GT (samples.getMagnitude (0, 24000, 48000), 0.0f);

    writeBytes ("lav.wav", wavFile (false, 1, 24, 24, 0x4, 48000, { { "bext", bext ("Lavalier", tenOClock + 96000) } }, {}));
    const auto apart = runTool ({ "boom.wav", "lav.wav", "out", "--overwrite" });
    EXPECT_EQ (apart.exitCode, 1);
    EXPECT_TRUE (apart.err.contains ("boom.wav: ends before lav.wav starts, by their Broadcast Wave time references (1.00 s apart)")) << apart.err;
}

// What measured a track's level no longer holds once it is automixed: its
// PEAK chunk (WAV and AIFF) is measured anew, and a version 2 Broadcast Wave
// chunk's loudness fields say "not known"; the rest of that chunk stays.
TEST_F (RenderFiles, LevelMetadataIsMeasuredAnewOrSaidNotKnown)
{
    auto staleBext = bext ("Panel, take 3", 1730000000LL);
    auto* b = static_cast<juce::uint8*> (staleBext.getData());
    b[346] = 2; // version 2: loudness fields at 412-421
    for (int field = 0; field < 5; ++field)
    {
        b[412 + 2 * field] = (juce::uint8) (0x10 + field);
        b[413 + 2 * field] = 0xf7;
    }
    auto stalePeak = [] (bool bigEndian)
    {
        juce::MemoryOutputStream peak;
        for (const juce::uint32 word : { 1u, 12345u, 0x3f000000u /* 0.5 */, 7u })
            bigEndian ? peak.writeIntBigEndian ((int) word) : peak.writeInt ((int) word);
        return peak.getMemoryBlock();
    };
    writeBytes ("boom.wav", wavFile (false, 1, 24, 24, 0x4, 24000, { { "PEAK", stalePeak (false) }, { "bext", staleBext } }, {}));
    writeBytes ("lav.aiff", aiffFile (false, 1, 24000, { { "PEAK", stalePeak (true) } }, {}));

    const auto run = runTool ({ "boom.wav", "lav.aiff", "out" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto boom = piecesOf (output.getChildFile ("boom.wav"));
    const auto* outBext = find (boom, "bext");
    ASSERT_NE (outBext, nullptr);
    ASSERT_EQ (outBext->getSize(), staleBext.getSize());
    for (size_t i = 0; i < staleBext.getSize(); ++i)
    {
        const auto expected = i >= 412 && i < 422 ? (i % 2 == 0 ? 0xff : 0x7f) : b[i];
        ASSERT_EQ (static_cast<const juce::uint8*> (outBext->getData())[i], expected) << "byte " << i;
    }

    for (const auto* name : { "boom.wav", "lav.aiff" })
    {
        const auto file = output.getChildFile (name);
        const auto pieces = piecesOf (file);
        const auto* peak = find (pieces, "PEAK");
        ASSERT_NE (peak, nullptr) << name;
        ASSERT_EQ (peak->getSize(), 16u) << name;
        const bool bigEndian = juce::String (name).endsWith (".aiff");
        auto word = [&] (int i)
        {
            const auto* p = static_cast<const juce::uint8*> (peak->getData()) + 4 * i;
            return bigEndian ? juce::ByteOrder::bigEndianInt (p) : juce::ByteOrder::littleEndianInt (p);
        };
        float value;
        const auto valueBits = word (2);
        std::memcpy (&value, &valueBits, 4);

        // What the file holds: its largest magnitude, and where.
        auto reader = readerFor (file);
        ASSERT_NE (reader, nullptr) << name;
        juce::AudioBuffer<float> samples (1, (int) reader->lengthInSamples);
        reader->read (&samples, 0, samples.getNumSamples(), 0, true, false);
        const auto range = samples.findMinMax (0, 0, samples.getNumSamples());
        const float largest = juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));
        EXPECT_EQ (word (0), 1u) << name;
        EXPECT_NEAR (value, largest, 1.0e-4f) << name;
        EXPECT_NE (valueBits, 0x3f000000u) << name;
        ASSERT_LT ((int) word (3), samples.getNumSamples()) << name;
        EXPECT_NEAR (std::abs (samples.getSample (0, (int) word (3))), largest, 1.0e-4f) << name;
    }
}

//==============================================================================
struct UnfinishedCase
{
    const char* name;
    juce::int64 riffSize, dataSize;
};

class RenderUnfinished : public RenderFiles, public testing::WithParamInterface<UnfinishedCase>
{
};

void PrintTo (const UnfinishedCase& c, std::ostream* out) { *out << c.name; }

// A WAV written to a pipe has no sizes; one cut off by a power loss, sizes of
// zero. Its sound is all there: read to the file's end, with a note.
TEST_P (RenderUnfinished, IsReadToItsRealEnd)
{
    const auto& c = GetParam();
    auto bytes = wavFile (false, 1, 24, 24, 0x4, 48000, {}, {});
    auto* b = static_cast<char*> (bytes.getData());
    const auto dataSizeAt = bytes.getSize() - 48000 * 3 - 4;
    const auto riff = (juce::uint32) c.riffSize, data = (juce::uint32) c.dataSize;
    std::memcpy (b + 4, &riff, 4);
    std::memcpy (b + dataSizeAt, &data, 4);
    writeBytes ("take.wav", bytes);
    writeSteady ("other.wav", 1, 24, 0.01f, 1.0);

    const auto run = runTool ({ "take.wav", "other.wav", "out" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("note: take.wav: its header gives no size for the sound (a streamed file, or one cut off by a power loss): "
                                   "read to the file's end, 1.00 s")) << run.out;
    EXPECT_FALSE (run.out.contains ("padded")) << run.out;

    // What it writes has its sizes right.
    const auto out = layoutOf (output.getChildFile ("take.wav"));
    EXPECT_EQ (out.frames, 48000);
    EXPECT_EQ (out.declaredFrames, 48000);
    EXPECT_TRUE (out.notes.isEmpty());
}

INSTANTIATE_TEST_SUITE_P (RenderTool, RenderUnfinished, testing::Values (
    UnfinishedCase { "Streamed", 0xffffffff, 0xffffffff },
    UnfinishedCase { "PowerLoss", 0, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// A FLAC file cut short, or with a damaged frame, is told as a short WAV is:
// where, and how long.
TEST_F (RenderFiles, DamagedFlacIsTold)
{
    const auto good = flacWithTags ("good.flac", 1, 16);
    juce::MemoryBlock bytes;
    good.loadFileAsData (bytes);

    // Cut at 60 %: about 0.8 s of the 2 s are missing.
    writeBytes ("cut.flac", juce::MemoryBlock (bytes.getData(), bytes.getSize() * 6 / 10));
    // One byte in the middle of the sound changed.
    auto damaged = bytes;
    static_cast<char*> (damaged.getData())[damaged.getSize() / 2] ^= 0x55;
    writeBytes ("damaged.flac", damaged);

    const auto run = runTool ({ "cut.flac", "damaged.flac", "out" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    std::smatch m;
    const auto said = run.out.toStdString();
    ASSERT_TRUE (std::regex_search (said, m, std::regex ("note: cut\\.flac: the file ends ([0-9.]+) s before its header says; "
                                                         "the rest is padded with silence"))) << said;
    EXPECT_NEAR (std::stod (m[1]), 0.8, 0.15);

    ASSERT_TRUE (std::regex_search (said, m, std::regex ("warning: damaged\\.flac: at ([0-9.]+) s (a damaged frame \\(its check sum is wrong\\)|"
                                                         "the stream loses its sync \\(damaged data\\)): ([0-9.]+) s of silence in its place")))
        << said;
    EXPECT_NEAR (std::stod (m[1]), 1.0, 0.2);
    EXPECT_GT (std::stod (m[3]), 0.0);
    EXPECT_LT (std::stod (m[3]), 0.2);

    // Both come out whole, at the length their headers give.
    for (const auto* name : { "cut.flac", "damaged.flac" })
        EXPECT_EQ (readerFor (output.getChildFile (name))->lengthInSamples, 96000) << name;
}

//==============================================================================
// Two runs into one folder: the second is refused at once, naming the first,
// and the first finishes with its files whole. A lock file left by a run that
// was killed stops nobody.
TEST_F (RenderFiles, TwoRunsNeverShareAFolder)
{
    for (const auto* name : { "a.wav", "b.wav" })
        writeSteady (name, 1, 16, 0.1f, 600.0, 8000.0);
    output.createDirectory();
    output.getChildFile (FolderLock::fileName).replaceWithText ("process 1, started 01:02:03"); // from a run that was killed

    juce::ChildProcess first;
    ASSERT_TRUE (first.start (juce::StringArray {
        "/bin/sh", "-c", "cd \"$0\" && exec \"$1\" a.wav b.wav out --mix out/mix.wav --plugin \"$2\" >log 2>err",
        folder.getFullPathName(), MUTEBROOK_RENDER_TOOL, MUTEBROOK_TEST_BUNDLE }));
    while (! folder.getChildFile ("log").loadFileAsString().contains ("automixing"))
        juce::Thread::sleep (20);

    const auto second = runTool ({ "a.wav", "b.wav", "out", "--overwrite" });
    const auto elsewhere = runTool ({ "a.wav", "b.wav", "other" });
    ASSERT_TRUE (first.waitForProcessToFinish (120000));

    EXPECT_EQ (second.exitCode, 1);
    EXPECT_TRUE (std::regex_search (second.err.toStdString(), std::regex ("^mutebrook-render: .*/out: another mutebrook-render run "
                                                                          "\\(process [0-9]+, started [0-9:]+\\) is writing into this folder; "
                                                                          "wait until it has finished\n$")))
        << second.err;
    EXPECT_EQ (elsewhere.exitCode, 0) << elsewhere.err;

    EXPECT_EQ (first.getExitCode(), 0u) << folder.getChildFile ("err").loadFileAsString();
    for (const auto* name : { "a.wav", "b.wav", "mix.wav" })
        EXPECT_EQ (readerFor (output.getChildFile (name))->lengthInSamples, 600 * 8000) << name;
    // Nothing hidden stays: no partial file, no lock.
    EXPECT_EQ (output.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);

    // Once the first has finished, its files are there: "exists already".
    const auto after = runTool ({ "a.wav", "b.wav", "out" });
    EXPECT_TRUE (after.err.contains ("out/a.wav: exists already")) << after.err;
}

//==============================================================================
// EBU Tech 3341's minimum-requirement signals: a stereo 1 kHz sine at -23 and
// -33 dBFS reads -23.0 and -33.0 LUFS (within 0.1 LU); a sine at a quarter of
// the sample rate, 45 degrees off the samples, peaks 3.01 dB above them
// (true peak within +0.2 / -0.4 dB). One track alone keeps its level, so the
// mix is the signal.
juce::AudioBuffer<float> sine (int channels, double frequency, double amplitude, double phase, double seconds)
{
    juce::AudioBuffer<float> b (channels, (int) (seconds * rate));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate + phase)));
    return b;
}

/** A WAV of the buffer: 16 or 24-bit integers, or 32-bit float. */
juce::File writeBuffer (const juce::File& file, const juce::AudioBuffer<float>& b, int bits)
{
    file.deleteFile(); // the framework's stream would append
    if (bits == 32)
    {
        juce::MemoryOutputStream out;
        const auto channels = b.getNumChannels(), frames = b.getNumSamples();
        const auto dataBytes = frames * channels * 4;
        out.write ("RIFF", 4);
        out.writeInt (4 + 26 + 12 + 8 + dataBytes);
        out.write ("WAVEfmt ", 8);
        out.writeInt (18);
        out.writeShort (3);
        out.writeShort ((short) channels);
        out.writeInt ((int) rate);
        out.writeInt ((int) rate * channels * 4);
        out.writeShort ((short) (channels * 4));
        out.writeShort (32);
        out.writeShort (0);
        out.write ("fact", 4);
        out.writeInt (4);
        out.writeInt (frames);
        out.write ("data", 4);
        out.writeInt (dataBytes);
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch)
                out.writeFloat (b.getSample (ch, i));
        file.replaceWithData (out.getData(), out.getDataSize());
        return file;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate,
                                                                          (unsigned) b.getNumChannels(), bits, {}, 0));
    writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    return file;
}

TEST_F (RenderFiles, MixLoudnessAndTruePeakMatchTheStandardsFigures)
{
    const struct
    {
        const char* name;
        double frequency, amplitudeDb, phase, lufs, truePeak;
    } cases[] = {
        { "case 1", 1000.0, -23.0, 0.0, -23.0, -23.0 },
        { "case 2", 1000.0, -33.0, 0.0, -33.0, -33.0 },
        // The samples at 0 dBFS, the sine between them 3.01 dB higher.
        { "fs/4 at 45 degrees", 12000.0, 3.0103, juce::MathConstants<double>::pi / 4.0, std::nan (""), 3.01 },
    };

    for (const auto& c : cases)
    {
        writeBuffer (folder.getChildFile ("tone.wav"), sine (2, c.frequency, juce::Decibels::decibelsToGain (c.amplitudeDb), c.phase, 20.0), 32);
        const auto result = render ({ "tone.wav", "out", "--overwrite", "--mix", "out/mix.wav" });
        if (! std::isnan (c.lufs))
            EXPECT_NEAR (result.mixLoudnessLufs, c.lufs, 0.1) << c.name;
        EXPECT_GE (result.mixTruePeakDb, c.truePeak - 0.4) << c.name;
        EXPECT_LE (result.mixTruePeakDb, c.truePeak + 0.2) << c.name;
    }
}

// The loudness the mix's Broadcast Wave chunk carries, on EBU Tech 3342's
// first signal: a stereo 1 kHz sine, 20 s at -20 dBFS then 20 s at -30 dBFS,
// has a loudness range of 10 LU (within 1); its integrated loudness and
// largest short-term loudness follow from Tech 3341 (-20 dBFS reads -20 LUFS).
TEST_F (RenderFiles, TheMixsBroadcastChunkCarriesTheStandardsFigures)
{
    auto tone = sine (2, 1000.0, juce::Decibels::decibelsToGain (-20.0), 0.0, 40.0);
    tone.applyGain (20 * (int) rate, 20 * (int) rate, juce::Decibels::decibelsToGain (-10.0f));
    const auto file = folder.getChildFile ("tone.wav");
    {
        juce::WavAudioFormat wav;
        const auto bwav = juce::WavAudioFormat::createBWAVMetadata ("Tech 3342 case 1", "tests", "", juce::Time::getCurrentTime(), 0, {});
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, bwav, 0));
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }
    const auto run = runTool ({ "tone.wav", "out", "--mix", "out/mix.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto pieces = piecesOf (output.getChildFile ("mix.wav"));
    const auto* b = find (pieces, "bext");
    ASSERT_NE (b, nullptr);
    auto field = [b] (int index) { return (short) juce::ByteOrder::littleEndianShort (static_cast<const char*> (b->getData()) + 412 + 2 * index) / 100.0; };
    EXPECT_NEAR (field (0), -22.6, 0.2); // the integrated loudness: the two halves' mean energy
    EXPECT_NEAR (field (1), 10.0, 1.0);  // the loudness range
    EXPECT_NEAR (field (2), -20.0, 0.2); // the true peak
    EXPECT_NEAR (field (4), -20.0, 0.1); // the largest short-term loudness
}

// --loudness brings the mix to the target; where the true peak would pass
// -1 dBTP, a limiter holds the peaks under it and the target is still reached.
TEST_F (RenderFiles, LoudnessTargetIsReachedWithTheTruePeakUnderTheCeiling)
{
    writeBuffer (folder.getChildFile ("tone.wav"), sine (2, 1000.0, juce::Decibels::decibelsToGain (-23.0), 0.0, 20.0), 24);
    const auto podcast = runTool ({ "tone.wav", "out", "--mix", "out/mix.wav", "--loudness", "-16" });
    ASSERT_EQ (podcast.exitCode, 0) << podcast.err;
    EXPECT_NEAR (figureAfter (podcast.out, "the mix:"), -16.0, 0.1) << podcast.out;
    EXPECT_TRUE (podcast.out.contains ("; +7.0 dB to reach -16.0 LUFS")) << podcast.out;
    auto mix = readerFor (output.getChildFile ("mix.wav"));
    juce::AudioBuffer<float> samples (2, (int) mix->lengthInSamples);
    mix->read (&samples, 0, samples.getNumSamples(), 0, true, true);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (samples.getMagnitude (0, samples.getNumSamples())), -16.0, 0.05);

    // A quiet tone with a short burst of a quarter-rate sine, 45 degrees off the
    // samples: its samples peak at -6 dBFS, its true peak at -3 dBTP; the gain
    // that reaches the target would take it to +11 dBTP.
    auto tone = sine (2, 1000.0, juce::Decibels::decibelsToGain (-30.0), 0.0, 20.0);
    const auto burst = sine (2, 12000.0, juce::Decibels::decibelsToGain (-6.02 + 3.01), juce::MathConstants<double>::pi / 4.0, 0.1);
    const int burstAt = (int) (10.0 * rate);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < burst.getNumSamples(); ++i)
        {
            const float w = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / (float) burst.getNumSamples());
            tone.setSample (ch, burstAt + i, (1.0f - w) * tone.getSample (ch, burstAt + i) + w * burst.getSample (ch, i));
        }
    writeBuffer (folder.getChildFile ("tone.wav"), tone, 24);
    const auto limited = runTool ({ "tone.wav", "out", "--overwrite", "--mix", "out/mix.wav", "--loudness", "-16" });
    ASSERT_EQ (limited.exitCode, 0) << limited.err;
    EXPECT_FALSE (limited.out.contains ("warning")) << limited.out;
    EXPECT_NEAR (figureAfter (limited.out, "the mix:"), -16.0, 0.1) << limited.out;
    EXPECT_LE (figureAfter (limited.out, "true peak"), -1.0) << limited.out;
    EXPECT_TRUE (limited.out.contains ("its peaks limited by up to 1")) << limited.out;

    // The file read back and measured apart from the tool's passes: the target
    // and the ceiling hold; the tone, away from the burst, has just the gain
    // (the limiter touched only the burst).
    mix = readerFor (output.getChildFile ("mix.wav"));
    mix->read (&samples, 0, samples.getNumSamples(), 0, true, true);
    LoudnessMeter meter (2, rate);
    meter.add (samples.getArrayOfReadPointers(), samples.getNumSamples());
    EXPECT_NEAR (meter.integratedLufs(), -16.0, 0.1);
    EXPECT_LE (meter.truePeakDb(), -1.0);
    EXPECT_GT (meter.truePeakDb(), -1.5); // limited to the ceiling, not far below it
    const auto gain = figureAfter (limited.out, "dBTP;"); // as printed, to a tenth of a dB
    EXPECT_NEAR (juce::Decibels::gainToDecibels (samples.getMagnitude (0, (int) (2.0 * rate), (int) (6.0 * rate))), -30.0 + gain, 0.1)
        << limited.out;
}

// Three microphones hearing one loud source: their sum passes full scale. An
// integer mix clips and says how often and how far; a float one keeps the
// peak and says so.
TEST_F (RenderFiles, AMixThatPassesFullScaleSaysSo)
{
    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
        writeBuffer (folder.getChildFile (name), sine (1, 200.0, 0.7, 0.0, 2.0), 16);

    const auto run = runTool ({ "a.wav", "b.wav", "c.wav", "out", "--mix", "out/mix.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    std::smatch m;
    const auto said = run.out.toStdString();
    ASSERT_TRUE (std::regex_search (said, m, std::regex ("warning: mix\\.wav: ([0-9]+) samples clipped at full scale \\(the peak is \\+([0-9.]+) dBFS\\); "
                                                         "--loudness sets the mix's level with room for its peaks"))) << said;

    // As many samples as the file holds at full scale, and only in the mix.
    juce::MemoryBlock bytes;
    output.getChildFile ("mix.wav").loadFileAsData (bytes);
    const auto layout = layoutOf (output.getChildFile ("mix.wav"));
    int atFullScale = 0;
    for (juce::int64 i = 0; i < layout.frames; ++i)
    {
        const auto v = (short) juce::ByteOrder::littleEndianShort (static_cast<const char*> (bytes.getData()) + layout.soundOffset + i * 2);
        atFullScale += v == 32767 || v == -32768 ? 1 : 0;
    }
    EXPECT_EQ (std::stoi (m[1]), atFullScale);
    EXPECT_GT (atFullScale, 100);
    EXPECT_GT (std::stod (m[2]), 1.0);
    EXPECT_EQ (run.out.indexOf ("warning:"), run.out.lastIndexOf ("warning:")) << run.out;

    // The summary measures the mix as written, clipped: its true peak is not the peak before.
    ASSERT_TRUE (std::regex_search (said, m, std::regex ("the mix: -?[0-9.]+ LUFS integrated, true peak ([-+]?[0-9.]+) dBTP"))) << said;
    EXPECT_LT (std::stod (m[1]), 0.7) << said;

    // The same as float: nothing is lost, and the user still hears of it.
    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
        writeBuffer (folder.getChildFile (name), sine (1, 200.0, 0.7, 0.0, 2.0), 32);
    const auto asFloat = runTool ({ "a.wav", "b.wav", "c.wav", "out", "--overwrite", "--mix", "out/mix.wav" });
    EXPECT_TRUE (asFloat.out.contains ("dBFS, over full scale (kept in the float file; it clips wherever it becomes integer samples)"))
        << asFloat.out;
}

//==============================================================================
struct StopCase
{
    const char* phase;
    std::vector<const char*> args;
};

class RenderStops : public RenderFiles, public testing::WithParamInterface<StopCase>
{
};

void PrintTo (const StopCase& c, std::ostream* out) { *out << c.phase; }

// A stop asked for in any phase of the run ends it at once, with nothing
// written: no output, no temporary file, no lock.
TEST_P (RenderStops, InAnyPhaseLeaveNothingBehind)
{
    const auto& c = GetParam();
    writeSteady ("a.wav", 1, 16, 0.1f, 3.0);
    writeSteady ("b.wav", 1, 16, 0.01f, 3.0);
    const auto before = snapshot();

    juce::StringArray args { "a.wav", "b.wav", "out", "--block", "256", "--plugin", MUTEBROOK_TEST_BUNDLE };
    for (const auto* a : c.args)
        args.add (a);

    bool reached = false;
    juce::StringArray phases;
    CommandHooks hooks;
    hooks.progress = [&] (const char* phase, double)
    {
        phases.addIfNotAlreadyThere (phase);
        reached = reached || juce::String (phase) == c.phase;
    };
    hooks.stopRequest = [&] { return reached ? SIGINT : 0; };

    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int exitCode = runCommandLine (args, hooks);
    testing::internal::GetCapturedStdout();
    const auto err = testing::internal::GetCapturedStderr();
    previous.setAsCurrentWorkingDirectory();

    EXPECT_EQ (exitCode, 130) << phases.joinIntoString (", ");
    EXPECT_EQ (err, "mutebrook-render: interrupted by SIGINT; nothing was written\n");
    EXPECT_EQ (phases[phases.size() - 1], juce::String (c.phase));
    auto after = snapshot();
    after.erase ("out"); // the folder it made may stay, empty
    EXPECT_EQ (after, before);
    EXPECT_EQ (output.getNumberOfChildFiles (juce::File::findFiles, "*"), 0);
    EXPECT_EQ (output.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

INSTANTIATE_TEST_SUITE_P (RenderTool, RenderStops, testing::Values (
    StopCase { "opening", {} },
    StopCase { "reading", { "--auto" } },
    StopCase { "automixing", { "--mix", "out/mix.flac", "--plot", "out/plot.png" } },
    StopCase { "normalising", { "--mix", "out/mix.wav", "--loudness", "-16" } },
    StopCase { "saving", { "--mix", "out/mix.wav", "--plot", "out/plot.png" } }),
    [] (const auto& info) { return std::string (info.param.phase); });

//==============================================================================
// A file name as long as a file system allows: its temporary name would not
// be, so it takes a short one, and the output keeps the full name.
TEST_F (RenderFiles, TheLongestFileNameIsWrittenWhole)
{
    const auto name = juce::String::repeatedString ("x", 246) + ".wav"; // 250 bytes
    writeSteady (name, 1, 16, 0.1f, 0.5);
    writeSteady ("b.wav", 1, 16, 0.01f, 0.5);

    const auto run = runTool ({ name, "b.wav", "out" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (output.getChildFile (name).existsAsFile());
    EXPECT_EQ (output.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

// The plot of a long recording has its time marks in round steps, far enough
// apart to read; its format follows its name.
TEST (GainPlotTimeMarks, AreRoundAndSpacedForTheLength)
{
    const struct
    {
        double seconds, step;
        const char* last;
    } cases[] = {
        { 4.0, 0.5, "4.0 s" },  { 20.0, 2.0, "20 s" },    { 110.0, 10.0, "110 s" }, { 600.0, 60.0, "10:00" },
        { 2700.0, 300.0, "45:00" }, { 3600.0, 300.0, "1:00:00" }, { 4 * 3600.0 + 60.0, 1800.0, "4:00:00" },
    };
    for (const auto& c : cases)
    {
        const auto t = timeMarks (c.seconds);
        EXPECT_EQ (t.step, c.step) << c.seconds;
        EXPECT_LE (t.marks.size(), 13u) << c.seconds;
        EXPECT_EQ (t.marks.back().second, juce::String (c.last)) << c.seconds;
    }
}

TEST_F (RenderFiles, ThePlotIsWrittenInTheFormatItsNameSays)
{
    writeSteady ("a.wav", 1, 16, 0.1f, 0.5);
    ASSERT_EQ (runTool ({ "a.wav", "out", "--plot", "out/gains.jpg" }).exitCode, 0);
    juce::MemoryBlock bytes;
    output.getChildFile ("gains.jpg").loadFileAsData (bytes);
    ASSERT_GT (bytes.getSize(), 3u);
    EXPECT_EQ (std::memcmp (bytes.getData(), "\xff\xd8\xff", 3), 0);
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (output.getChildFile ("gains.jpg")).isValid());
}
}

// A WAV whose sound would pass 4 GiB starts as RF64 (a WAV's sizes stop at
// 4 GiB); one that fits stays a plain WAV. AIFF has no such form: refused.
TEST (RenderOutput, AWavThatWouldPass4GiBIsAnRf64)
{
    const auto file = juce::File::createTempFile ("mutebrook-rf64-test");
    const auto status = std::make_shared<CheckedFileStream::Status>();
    const std::int64_t fourGiB = 4LL << 30;
    using Container = AudioFileLayout::Container;

    const struct
    {
        Container container;
        std::int64_t bytes;
        const char* magic;
    } cases[] = { { Container::wav, fourGiB - 1024, "RIFF" }, { Container::wav, fourGiB, "RF64" }, { Container::aiff, fourGiB, nullptr } };

    for (const auto& c : cases)
    {
        const auto layout = AudioFileLayout::forNewFile (c.container, 2, rate, 16, false);
        try
        {
            auto writer = AudioOutput::create (std::make_unique<CheckedFileStream> (file, status), layout, c.bytes / 4);
            EXPECT_NE (c.magic, nullptr);
            EXPECT_EQ (writer->isRf64(), juce::String (c.magic) == "RF64");
        }
        catch (const UnwritableFile& e)
        {
            EXPECT_EQ (c.magic, nullptr);
            EXPECT_TRUE (juce::String (e.what()).startsWith ("too long for one AIFF file")) << e.what();
            continue;
        }
        juce::MemoryBlock head;
        file.loadFileAsData (head);
        EXPECT_EQ (juce::String (static_cast<const char*> (head.getData()), 4), c.magic);
    }
    file.deleteFile();
}
