// A file read and written back unchanged, as an automixed track at full gain
// would be, must come out byte for byte as it must: the same file where
// nothing asks for a change, and where something does (a float WAV's missing
// fact chunk, stale level metadata), exactly the change. The files are built
// here byte by byte from what the formats say, apart from the code under test.
#include "AudioInput.h"
#include "AudioOutput.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace mutebrook::render;

namespace
{
enum class Container { wav, rf64, aiff, aifc };
enum class Encoding { int8, int16, int24, int32, float32 };
// Places are relative to the format chunk and the sound chunk. The builders put a fact or PEAK
// chunk straight after the format, so a beforeSound piece follows those as well.
enum class Where { beforeFormat, beforeSound, afterSound };

// An extra chunk for the builders to place. The payload has neither header nor pad byte, because
// chunk() adds both.
struct Piece
{
    // Needs four characters, since chunk() copies exactly four bytes from it; hence the trailing
    // space in "cue ".
    const char* id;
    std::string bytes;
    Where where;
};

bool isAiff (Container c) { return c == Container::aiff || c == Container::aifc; }

// Stored width of one sample. int32 and float32 share 32, so the width cannot tell them apart and
// the builders test for float32 separately.
int bitsOf (Encoding e)
{
    switch (e)
    {
        case Encoding::int8:    return 8;
        case Encoding::int16:   return 16;
        case Encoding::int24:   return 24;
        case Encoding::int32:
        case Encoding::float32: return 32;
    }
    return 0;
}

/** A few frames with each encoding's edges: zero, the smallest steps, both
    ends of full scale; a float file's samples past full scale, which it keeps. */
std::vector<double> edgeValues (Encoding e)
{
    // Integer values count in the encoding's own steps and are held as doubles, which represent
    // each of them exactly.
    switch (e)
    {
        case Encoding::int8:    return { 0, 1, -1, 127, -128 };
        case Encoding::int16:   return { 0, 1, -1, 32767, -32768, 12345 };
        case Encoding::int24:   return { 0, 1, -1, 8388607, -8388608, 1193046 };
        // Samples travel through a float buffer with 24 significant bits, so the small steps and
        // 305419776 (0x12345600) are multiples of 256 and survive exactly. 2147483647 does not
        // fit: as a float it becomes 2147483648, full scale, and only limiting to the largest
        // integer brings it back.
        case Encoding::int32:   return { 0, 256, -256, 2147483647.0, -2147483648.0, 305419776 };
        case Encoding::float32: return { 0, 0.5, -1.0, 1.0, 1.5, -2.0, 1.0e-30 };
    }
    return {};
}

/** A channel's sample: each channel has the edge values in another order. */
double sampleAt (Encoding e, size_t frame, int channel)
{
    const auto values = edgeValues (e);
    // The list is rotated by the channel number, so swapped or duplicated channels show up. With
    // int8's five values, channel 1 starts at 1 and its last frame wraps round to 0.
    return values[(frame + (size_t) channel) % values.size()];
}

/** Interleaved samples as the file stores them: WAV's 8-bit is unsigned. */
std::string soundBytes (Encoding e, bool bigEndian, bool unsigned8, int channels)
{
    juce::MemoryOutputStream out;
    for (size_t frame = 0; frame < edgeValues (e).size(); ++frame)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            const double value = sampleAt (e, frame, ch);
            if (e == Encoding::float32)
            {
                const auto f = (float) value;
                juce::uint32 word;
                // Copies the bit pattern, so the float is stored exactly and only its byte order
                // depends on the container.
                std::memcpy (&word, &f, 4);
                bigEndian ? out.writeIntBigEndian ((int) word) : out.writeInt ((int) word);
                continue;
            }
            const auto n = (std::int64_t) value;
            const int bytes = bitsOf (e) / 8;
            // Unsigned 8-bit shifts the range up by 128: -128 becomes 0, 0 becomes 128 and 127
            // becomes 255. Converting a negative number to unsigned gives its two's complement, so
            // the shifts below pick out the right bytes at any width.
            const auto word = (std::uint64_t) (unsigned8 && bytes == 1 ? n + 128 : n);
            // Big-endian starts with the top byte, little-endian with the lowest. The 24-bit value
            // 1193046 (0x123456) is stored as 12 34 56 or as 56 34 12.
            for (int b = 0; b < bytes; ++b)
                out.writeByte ((char) (word >> (8 * (bigEndian ? bytes - 1 - b : b))));
        }
    }
    return std::string ((const char*) out.getData(), out.getDataSize());
}

/** Each channel's largest magnitude and its first frame, as a PEAK chunk says them. */
std::string peakChunk (Encoding e, int channels, bool bigEndian, bool stale)
{
    const auto values = edgeValues (e);
    // Peaks are fractions of full scale: 32768 steps make 1.0 at 16 bits. Float samples already
    // are fractions and may exceed 1.0.
    const double scale = e == Encoding::float32 ? 1.0 : std::ldexp (1.0, bitsOf (e) - 1);
    juce::MemoryOutputStream out;
    auto put = [&] (juce::uint32 w) { bigEndian ? out.writeIntBigEndian ((int) w) : out.writeInt ((int) w); };
    // The chunk's version, then its time stamp. The stamp is zero in the expected file too, so the
    // output has to carry zero there.
    put (1);
    put (0);
    for (int ch = 0; ch < channels; ++ch)
    {
        float peak = 0.0f;
        juce::uint32 frame = 0;
        for (size_t i = 0; i < values.size(); ++i)
        {
            // Strictly greater, so the first of several equal peaks gives the frame. For 16-bit
            // stereo, channel 0 peaks at 1.0 in frame 4 (-32768), and channel 1, rotated by one,
            // in frame 3.
            if (const auto m = (float) std::abs (sampleAt (e, i, ch) / scale); m > peak)
            {
                peak = m;
                frame = (juce::uint32) i;
            }
        }
        // Values no row's samples could give: the true peaks are at least 1.0, and no list of edge
        // values reaches frame 99. A writer that copied the old chunk would be caught.
        if (stale)
        {
            peak = 0.25f;
            frame = 99;
        }
        juce::uint32 word;
        std::memcpy (&word, &peak, 4);
        put (word);
        put (frame);
    }
    return std::string ((const char*) out.getData(), out.getDataSize());
}

// One chunk with its header. The size field leaves out the pad byte that keeps the next chunk on
// an even offset: a payload of 27 bytes says 27 but takes 8 + 27 + 1 = 36 bytes.
std::string chunk (const char* id, const std::string& payload, bool bigEndian)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    bigEndian ? out.writeIntBigEndian ((int) payload.size()) : out.writeInt ((int) payload.size());
    out.write (payload.data(), payload.size());
    if (payload.size() % 2 != 0)
        out.writeByte (0);
    return std::string ((const char*) out.getData(), out.getDataSize());
}

// These helpers keep only the low bits of their argument. The wider ones take 64-bit values, so
// that sizes such as 0xffffffff arrive without turning negative.
std::string le16 (int v) { return std::string { (char) v, (char) (v >> 8) }; }
std::string le32 (std::int64_t v) { return le16 ((int) (v & 0xffff)) + le16 ((int) ((v >> 16) & 0xffff)); }
std::string le64 (std::int64_t v) { return le32 (v & 0xffffffff) + le32 (v >> 32); }
std::string be16 (int v) { return std::string { (char) (v >> 8), (char) v }; }
std::string be32 (std::int64_t v) { return be16 ((int) ((v >> 16) & 0xffff)) + be16 ((int) (v & 0xffff)); }

// Chunks for one place, in the order the row lists them, so a writer that reorders neighbours
// fails the comparison.
std::string piecesAt (const std::vector<Piece>& pieces, Where where, bool bigEndian)
{
    std::string out;
    for (const auto& p : pieces)
        if (p.where == where)
            out += chunk (p.id, p.bytes, bigEndian);
    return out;
}

/** One row: how the file is built, and what of it must change on the way through. */
struct RoundTrip
{
    // The rows below fill these fields by position, so a new field belongs at the end with a
    // default; put in between, it would shift the flags of existing rows.
    const char* name;
    Container container;
    Encoding encoding;
    // One or two: the extensible WAV format takes its speaker mask from this, 3 for two channels
    // and 4 otherwise.
    int channels;
    std::vector<Piece> pieces;
    bool extensible = false;   // WAV: WAVE_FORMAT_EXTENSIBLE
    bool floatExtras = true;   // float WAV: the format chunk's extension and a fact chunk in the input
    bool peak = false;         // a PEAK chunk
    bool stalePeak = false;    // the input's PEAK values are not its samples'
    bool littleEndianAiff = false; // AIFF-C 'sowt'
    juce::uint32 ssndOffset = 0;
    bool levelChanged = false; // written as a processed track: level metadata said not known
};

// Found by GoogleTest through the argument's namespace; without it a failing row would be printed
// as raw bytes.
void PrintTo (const RoundTrip& r, std::ostream* os) { *os << r.name; }

// Builds either the input (asInput true) or the file expected back. The two differ only in what
// the tool must change: a float file gains the format extension and fact chunk it lacked, and
// stale peaks become the measured ones.
std::string wavFile (const RoundTrip& r, bool asInput)
{
    const bool isFloat = r.encoding == Encoding::float32;
    // Bytes in one frame over all channels: 24-bit stereo gives 2 * 24 / 8 = 6, and so 288000
    // bytes a second at 48 kHz.
    const int bits = bitsOf (r.encoding), blockAlign = r.channels * bits / 8;
    const auto sound = soundBytes (r.encoding, false, true, r.channels);
    const auto frames = (std::int64_t) edgeValues (r.encoding).size();

    std::string format = le16 (r.extensible ? 0xfffe : isFloat ? 3 : 1) + le16 (r.channels) + le32 (48000) + le32 (48000 * blockAlign)
                       + le16 (blockAlign) + le16 (bits);
    // The extension is 22 bytes: valid bits, speaker mask, then the real format tag with a fixed
    // tail. The tail's length is passed because the literal contains zero bytes, which would
    // otherwise end the string.
    if (r.extensible)
        format += le16 (22) + le16 (bits) + le32 (r.channels == 2 ? 3 : 4) + le16 (isFloat ? 3 : 1)
                + std::string ("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    // The expected float file has these whatever the input had, while integer files never do.
    const bool extras = isFloat && (r.floatExtras || ! asInput);
    // An extension size of zero takes the format chunk from 16 to 18 bytes. The extensible form
    // already states its own size.
    if (isFloat && ! r.extensible && extras)
        format += le16 (0);

    std::string body = piecesAt (r.pieces, Where::beforeFormat, false) + chunk ("fmt ", format, false);
    if (extras)
        body += chunk ("fact", le32 (frames), false);
    if (r.peak)
        body += chunk ("PEAK", peakChunk (r.encoding, r.channels, false, asInput && r.stalePeak), false);
    body += piecesAt (r.pieces, Where::beforeSound, false);
    const bool rf64 = r.container == Container::rf64;
    // Written by hand instead of with chunk(), because in RF64 the 32-bit size is only a marker
    // and the real one stands in ds64. The pad byte is left out of the size in both forms.
    body += "data" + (rf64 ? le32 (0xffffffff) : le32 ((std::int64_t) sound.size())) + sound + (sound.size() % 2 ? std::string (1, '\0') : "");
    body += piecesAt (r.pieces, Where::afterSound, false);

    // The size covers "WAVE" and all that follows. Wav8MonoOddSound has a body of 24 (format) + 14
    // (5 sound bytes, padded) + 14 (LIST) = 52 bytes, so it says 56 in a file of 64.
    if (! rf64)
        return "RIFF" + le32 ((std::int64_t) body.size() + 4) + "WAVE" + body;
    // The extra 36 bytes are the ds64 chunk itself: a header of 8 and a payload of 8 + 8 + 8 + 4.
    // It is put in front of the body afterwards, so its size is added here by hand.
    const auto riff = (std::int64_t) body.size() + 4 + 36;
    return "RF64" + le32 (0xffffffff) + "WAVE" + chunk ("ds64", le64 (riff) + le64 ((std::int64_t) sound.size()) + le64 (frames) + le32 (0), false) + body;
}

std::string aiffFile (const RoundTrip& r, bool asInput)
{
    const bool aifc = r.container == Container::aifc, isFloat = r.encoding == Encoding::float32;
    // Unlike WAV, 8-bit sound is signed here, and only the 'sowt' variant stores the low byte
    // first.
    const auto sound = soundBytes (r.encoding, ! r.littleEndianAiff, false, r.channels);
    const auto frames = (std::int64_t) edgeValues (r.encoding).size();

    // The sample rate is an 80-bit extended float. Its length of 10 is given because of the zero
    // bytes inside.
    const std::string rate48k ("\x40\x0e\xbb\x80\x00\x00\x00\x00\x00\x00", 10);
    std::string comm = be16 (r.channels) + be32 (frames) + be16 (bitsOf (r.encoding)) + rate48k;
    if (aifc)
    {
        const std::string name = isFloat ? "32-bit floating point" : r.littleEndianAiff ? "little-endian" : "not compressed";
        comm += std::string (isFloat ? "fl32" : r.littleEndianAiff ? "sowt" : "NONE") + (char) name.size() + name;
        // The name follows a count byte, and the two together must take an even number of bytes.
        // "little-endian" has 13 letters and needs no filler; "not compressed" has 14 and does.
        // This filler counts in the COMM size, unlike a chunk's own pad byte.
        if (name.size() % 2 == 0)
            comm += '\0';
    }

    std::string body;
    if (aifc)
        body += chunk ("FVER", be32 (0xa2805140), true);
    body += piecesAt (r.pieces, Where::beforeFormat, true) + chunk ("COMM", comm, true);
    if (r.peak)
        body += chunk ("PEAK", peakChunk (r.encoding, r.channels, true, asInput && r.stalePeak), true);
    body += piecesAt (r.pieces, Where::beforeSound, true);
    const std::string offset (r.ssndOffset, '\0');
    // The sound starts after two 32-bit fields, offset and block size, and then offset filler
    // bytes. With an offset of 6, the 36 bytes of 24-bit stereo make a payload of 8 + 6 + 36 = 50.
    body += chunk ("SSND", be32 (r.ssndOffset) + be32 (0) + offset + sound, true);
    body += piecesAt (r.pieces, Where::afterSound, true);
    return "FORM" + be32 ((std::int64_t) body.size() + 4) + (aifc ? "AIFC" : "AIFF") + body;
}

std::string fileOf (const RoundTrip& r, bool asInput) { return isAiff (r.container) ? aiffFile (r, asInput) : wavFile (r, asInput); }

/** A Broadcast Wave chunk of version 2 with its loudness fields set, or (as
    a processed track must say) not known. */
std::string bextVersion2 (bool loudnessKnown)
{
    // The fixed part of the chunk without any coding history. Both variants have the same length,
    // so one can replace the other without touching a size field.
    std::string b (602, '\0');
    std::memcpy (b.data(), "interview, take 3", 17);
    b[346] = 2;
    for (int field = 0; field < 5; ++field)
    {
        // Loudness is stored in hundredths, so -2300 means -23.00. Each field gets its own value,
        // so mixed-up fields would show. The bytes are little-endian: -2300 is 04 F7.
        const int value = loudnessKnown ? -2300 + field : 0x7fff;
        b[412 + 2 * (size_t) field] = (char) value;
        b[413 + 2 * (size_t) field] = (char) (value >> 8);
    }
    return b;
}

/** Where two files first differ, for the failure message. */
std::string firstDifference (const std::string& a, const std::string& b)
{
    // If one file is the start of the other, this stops at the shorter one's size.
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return "sizes " + std::to_string (a.size()) + " and " + std::to_string (b.size()) + ", first difference at byte " + std::to_string (i);
}

// Each row gets its own fixture object and so its own folder, which keeps files of tests running
// side by side apart.
class AudioFileRoundTrip : public testing::TestWithParam<RoundTrip>
{
protected:
    // This only picks an unused name; SetUp() makes the folder.
    juce::File folder = juce::File::createTempFile ("round-trip");
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    /** The file read and written back as the tool writes a track. */
    std::string throughTheTool (const std::string& input, bool levelChanged)
    {
        const auto in = folder.getChildFile ("in");
        const auto out = folder.getChildFile ("out");
        in.replaceWithData (input.data(), input.size());

        auto reader = AudioInput::open (std::make_unique<juce::FileInputStream> (in));
        // A reference into the reader, which therefore has to live until the writer has been made.
        const auto& layout = reader->getLayout();
        const auto frames = (int) layout.frames;
        juce::AudioBuffer<float> samples (layout.channels, frames);
        reader->read (samples.getArrayOfWritePointers(), frames);

        // Shared with the stream, which the writer takes over, so the outcome can still be read
        // once both are gone.
        auto status = std::make_shared<CheckedFileStream::Status>();
        {
            // The inner scope destroys the writer, and the stream with it, before the status is
            // checked and the file is loaded.
            auto writer = AudioOutput::create (std::make_unique<CheckedFileStream> (out, status),
                                               levelChanged ? layout.withLevelChanged() : layout, frames);
            writer->write (samples.getArrayOfReadPointers(), frames);
            writer->finish();
        }
        EXPECT_FALSE (status->failed()) << status->error;

        juce::MemoryBlock written;
        out.loadFileAsData (written);
        return std::string ((const char*) written.getData(), written.getSize());
    }
};

TEST_P (AudioFileRoundTrip, ComesOutAsItMust)
{
    const auto& r = GetParam();
    const auto written = throughTheTool (fileOf (r, true), r.levelChanged);
    auto expected = fileOf (r, false);
    if (r.levelChanged)
    {
        // The expected file is built with the loudness known and then patched, which leaves every
        // other byte as it was. The assertion stops a row that asks for a level change but has no
        // such chunk.
        const auto known = bextVersion2 (true), unknown = bextVersion2 (false);
        const auto at = expected.find (known);
        ASSERT_NE (at, std::string::npos);
        expected.replace (at, known.size(), unknown);
    }
    // Compared inside EXPECT_TRUE so that a failure prints the place of the difference instead of
    // two binary files.
    EXPECT_TRUE (written == expected) << firstDifference (written, expected);
}

const std::string oddJunk (27, '\0');
// The length cuts the text to five bytes, "a not". All three payloads here have odd sizes (27, 5
// and 41), so each chunk made from them exercises the pad byte.
const std::string oddText ("a note", 5);
const std::string ixml ("<BWFXML><PROJECT>panel</PROJECT></BWFXML>");

// The values after the pieces follow the field order: extensible, floatExtras, peak, stalePeak,
// littleEndianAiff, ssndOffset, levelChanged. WavFloatGetsItsFactChunk ends in false, false: not
// extensible, and an input without the extras.
INSTANTIATE_TEST_SUITE_P (Formats, AudioFileRoundTrip, testing::Values (
    RoundTrip { "Wav16Plain", Container::wav, Encoding::int16, 2, {} },
    RoundTrip { "Wav24ChunksEverywhere", Container::wav, Encoding::int24, 2,
                { { "JUNK", oddJunk, Where::beforeFormat }, { "bext", bextVersion2 (true), Where::beforeFormat },
                  { "LIST", oddText, Where::beforeSound }, { "iXML", ixml, Where::afterSound } }, true },
    RoundTrip { "Wav32IntExtensible", Container::wav, Encoding::int32, 2, { { "cue ", oddText, Where::afterSound } }, true },
    RoundTrip { "Wav8MonoOddSound", Container::wav, Encoding::int8, 1, { { "LIST", oddText, Where::afterSound } } },
    RoundTrip { "WavFloatWithPeak", Container::wav, Encoding::float32, 2, { { "JUNK", oddJunk, Where::beforeFormat } }, false, true, true },
    RoundTrip { "WavFloatGetsItsFactChunk", Container::wav, Encoding::float32, 1, {}, false, false },
    RoundTrip { "WavStalePeakMeasuredAnew", Container::wav, Encoding::int16, 2, {}, false, true, true, true },
    RoundTrip { "WavBroadcastLoudnessNotKnown", Container::wav, Encoding::int24, 1,
                { { "bext", bextVersion2 (true), Where::beforeFormat } }, true, true, false, false, false, 0, true },
    RoundTrip { "Rf64ChunksBeforeAndAfter", Container::rf64, Encoding::int24, 2,
                { { "bext", bextVersion2 (true), Where::beforeSound }, { "iXML", ixml, Where::afterSound } }, true },
    RoundTrip { "Aiff16ChunksEverywhere", Container::aiff, Encoding::int16, 2,
                { { "COMT", oddText, Where::beforeFormat }, { "NAME", oddText, Where::beforeSound }, { "ANNO", ixml, Where::afterSound } } },
    RoundTrip { "Aiff24SoundOffset", Container::aiff, Encoding::int24, 2, {}, false, true, false, false, false, 6 },
    RoundTrip { "Aiff8MonoOddSound", Container::aiff, Encoding::int8, 1, { { "AUTH", oddText, Where::afterSound } } },
    RoundTrip { "Aiff32Int", Container::aiff, Encoding::int32, 1, {} },
    RoundTrip { "AiffStalePeakMeasuredAnew", Container::aiff, Encoding::int24, 2, {}, false, true, true, true },
    RoundTrip { "AifcLittleEndian", Container::aifc, Encoding::int16, 2, { { "NAME", oddText, Where::beforeFormat } },
                false, true, false, false, true },
    RoundTrip { "AifcFloat", Container::aifc, Encoding::float32, 2, { { "ANNO", oddText, Where::afterSound } }, false, true, true }),
    [] (const testing::TestParamInfo<RoundTrip>& row) { return std::string (row.param.name); });

// What cannot be written back as it came is refused when read, with a reason.
TEST (AudioFileRefusal, AnAiffSoundOffsetPastItsChunkOrTheFilesEnd)
{
    RoundTrip r { "", Container::aiff, Encoding::int16, 1, {} };
    auto pastChunk = aiffFile (r, true);
    // The position also holds for pastEnd below, which starts from the same bytes.
    const auto ssnd = pastChunk.find ("SSND");
    // Skips the id and the size, 4 bytes each. The chunk's 20 bytes are 8 of fields and 6 frames
    // of 2 bytes.
    pastChunk.replace (ssnd + 8, 4, be32 (4096)); // the offset, in a chunk of 20 bytes

    auto pastEnd = aiffFile (r, true);
    // Replaces size and offset together. The offset of 524288 lies inside the claimed 1048576
    // bytes, so the check against the chunk passes and only the one against the 66-byte file can
    // refuse it.
    pastEnd.replace (ssnd + 4, 8, be32 (1 << 20) + be32 (1 << 19)); // a chunk that says more than the file holds

    for (const auto& [bytes, reason] : { std::make_pair (pastChunk, "offset points past its end"),
                                         std::make_pair (pastEnd, "offset points past the file's end") })
    {
        juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
        try
        {
            readLayout (in);
            ADD_FAILURE() << "read as sound: " << reason;
        }
        catch (const UnreadableFile& e)
        {
            // Matching the reason shows that the intended check refused the file and not some
            // other one.
            EXPECT_NE (std::string (e.what()).find (reason), std::string::npos) << e.what();
        }
    }
}

// FLAC comes from the encoder, not byte by byte: a file it wrote is read back
// to the same samples and metadata, and written again to the same bytes.
TEST (AudioFileRoundTripFlac, WrittenReadAndWrittenAgainIsTheSame)
{
    const auto folder = juce::File::createTempFile ("flac-round-trip");
    ASSERT_TRUE (folder.createDirectory());

    for (const int bits : { 16, 24 })
    {
        auto layout = AudioFileLayout::forNewFile (AudioFileLayout::Container::flac, 2, 48000.0, bits, false);
        juce::MemoryBlock tags;
        // A comment block with little-endian lengths: the 4-byte vendor "test", one comment, and
        // its 11 bytes. That makes 4 + 4 + 4 + 4 + 11 = 27, passed explicitly because of the zeros
        // inside.
        tags.append ("\x04\x00\x00\x00test\x01\x00\x00\x00\x0b\x00\x00\x00TITLE=panel", 27);
        // The number is FLAC's block type: 4 is a comment block, 2 application data, 1 padding. An
        // application block begins with a four-byte id.
        layout.flacBlocks.push_back ({ 4, tags });
        juce::MemoryBlock application ("mbrk0123456789", 14);
        layout.flacBlocks.push_back ({ 2, application });
        layout.flacBlocks.push_back ({ 1, juce::MemoryBlock (4096, true) }); // padding

        const double full = std::ldexp (1.0, bits - 1);
        // Whole steps of the bit depth; divided by a power of two they are exact floats even at 24
        // bits, so the samples can be compared for equality below.
        const std::vector<double> values { 0.0, 1.0, -1.0, full - 1.0, -full, 12345.0 };
        juce::AudioBuffer<float> samples (2, (int) values.size());
        for (int k = 0; k < samples.getNumSamples(); ++k)
        {
            samples.setSample (0, k, (float) (values[(size_t) k] / full));
            // The second channel runs backwards, so swapped channels are noticed.
            samples.setSample (1, k, (float) (values[values.size() - 1 - (size_t) k] / full));
        }

        auto write = [&] (const juce::File& file, const AudioFileLayout& l, const juce::AudioBuffer<float>& b)
        {
            auto status = std::make_shared<CheckedFileStream::Status>();
            {
                auto writer = AudioOutput::create (std::make_unique<CheckedFileStream> (file, status), l, b.getNumSamples());
                writer->write (b.getArrayOfReadPointers(), b.getNumSamples());
                writer->finish();
            }
            EXPECT_FALSE (status->failed()) << status->error;
        };

        const auto first = folder.getChildFile ("first.flac"), second = folder.getChildFile ("second.flac");
        write (first, layout, samples);

        auto reader = AudioInput::open (std::make_unique<juce::FileInputStream> (first));
        // Refers into the reader, which stays open because the second file is written from this
        // layout.
        const auto& read = reader->getLayout();
        ASSERT_EQ (read.frames, samples.getNumSamples());
        // Has to hold before the loop indexes both lists. It also means the reader may list no
        // block beyond those given, such as the stream information.
        ASSERT_EQ (read.flacBlocks.size(), layout.flacBlocks.size());
        for (size_t b = 0; b < read.flacBlocks.size(); ++b)
            EXPECT_TRUE (read.flacBlocks[b].data == layout.flacBlocks[b].data) << "block " << b;

        juce::AudioBuffer<float> back (2, samples.getNumSamples());
        reader->read (back.getArrayOfWritePointers(), back.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < back.getNumSamples(); ++k)
                EXPECT_EQ (back.getSample (ch, k), samples.getSample (ch, k)) << bits << "-bit, channel " << ch << ", frame " << k;

        // Written from what was read, not from the original layout, so anything lost in reading
        // shows as a difference between the files.
        write (second, read, back);
        juce::MemoryBlock a, b;
        first.loadFileAsData (a);
        second.loadFileAsData (b);
        EXPECT_TRUE (a == b) << bits << "-bit FLAC written again differs";
    }
    folder.deleteRecursively();
}
}
