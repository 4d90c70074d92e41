#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace mutebrook::render
{
/** How an audio file is built: its container, how its samples are stored, and
    everything else it carries, so that a processed copy can be written back
    the way it came. Read from the file's content, not its name. */
struct AudioFileLayout
{
    enum class Container { wav, rf64, aiff, aifc, flac };

    /** A chunk the tool copies as it is: its four-character id and its bytes,
        in the order the file holds them: before or after the sound data, and
        before or after the format chunk (a recorder's early 'bext', the
        'JUNK' a WAV keeps for a later RF64 header). */
    struct Chunk
    {
        juce::String id;
        juce::MemoryBlock data;
        bool afterSound = false;
        bool beforeFormat = false;
    };

    /** A FLAC metadata block the tool copies as it is (tags, pictures, cue
        sheets, application data, padding that taggers fill in place): its
        type and its bytes. */
    struct FlacBlock
    {
        int type = 0;
        juce::MemoryBlock data;
    };

    /** Where the fields of a Broadcast Wave chunk ('bext', EBU Tech 3285) are. */
    struct Bext
    {
        static constexpr size_t description = 0, originator = 256, dateAndTime = 320, timeReference = 338, version = 346,
                                loudness = 412, // LoudnessValue, LoudnessRange, MaxTruePeakLevel, MaxMomentaryLoudness,
                                                // MaxShortTermLoudness: 16-bit little-endian hundredths, 0x7fff where not known
                                loudnessFields = 5, codingHistory = 602;
        static constexpr int notKnown = 0x7fff;

        /** Writes loudness field (0 to loudnessFields - 1) of a chunk's payload. */
        static void setLoudness (void* payload, size_t field, int hundredths)
        {
            auto* b = static_cast<juce::uint8*> (payload) + loudness + 2 * field;
            b[0] = (juce::uint8) hundredths;
            b[1] = (juce::uint8) (hundredths >> 8);
        }
    };

    Container container = Container::wav;
    int channels = 0;
    double sampleRate = 0.0;
    int bits = 16;              // per sample as stored (the container's size)
    bool isFloat = false;
    bool littleEndian = true;   // WAV; AIFF-C 'sowt'

    std::int64_t frames = 0;          // what the file holds, to its real end
    std::int64_t declaredFrames = -1; // what its header says, where it says
    std::int64_t soundOffset = 0;     // WAV, RF64, AIFF: where the samples start

    juce::MemoryBlock formatChunk;    // WAV 'fmt ', AIFF 'COMM': written back as they came, sizes updated
    juce::MemoryBlock versionChunk;   // AIFF-C 'FVER'
    std::uint32_t soundChunkOffset = 0, soundChunkBlockSize = 0; // AIFF 'SSND'
    bool hasFact = false, hasPeak = false;
    std::vector<Chunk> chunks;
    std::vector<FlacBlock> flacBlocks;
    juce::MemoryBlock leadingTag;     // an ID3 tag before a FLAC stream, as some taggers write

    /** Things worth telling the user about the file: a header that says less
        or more than the file holds. */
    juce::StringArray notes;

    /** The layout of a file the tool makes anew (the mix): the plainest header
        common readers take for the encoding, float as AIFF-C in an AIFF. */
    static AudioFileLayout forNewFile (Container, int channels, double sampleRate, int bits, bool isFloat);

    /** "24-bit WAV", "32-bit float AIFF-C", "16-bit FLAC", ... */
    juce::String describe() const;

    int bytesPerSample() const noexcept { return bits / 8; }

    /** A chunk's bytes, or nullptr. */
    const juce::MemoryBlock* chunk (const juce::String& id) const;

    /** The WAV channel mask, where the format chunk is WAVE_FORMAT_EXTENSIBLE, else -1. */
    std::int64_t channelMask() const;

    /** The WAV valid bits per sample (24 of 32), where the format chunk gives them, else bits. */
    int validBits() const;

    /** The layout for the same file with its level changed (an automixed
        track): a Broadcast Wave chunk's loudness fields (version 2 on) say
        "not known", as what they measured is gone and the tool does not
        measure each track again. (A PEAK chunk is measured anew by the writer.) */
    AudioFileLayout withLevelChanged() const;

    /** A Broadcast Wave chunk's time reference: where the file starts, in
        samples since midnight; nothing without one. */
    std::optional<std::int64_t> timeReference() const;

    /** The same file starting elsewhere on the timeline: its Broadcast Wave
        chunk's time reference changed (where it has one). */
    AudioFileLayout withTimeReference (std::int64_t samplesSinceMidnight) const;
};

/** Why a file cannot be read: a message for the user after its name. */
struct UnreadableFile : std::runtime_error
{
    explicit UnreadableFile (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

/** Why a file cannot be written: a message for the user after its name. */
struct UnwritableFile : std::runtime_error
{
    explicit UnwritableFile (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

/** Reads a WAV, RF64, AIFF, AIFF-C or FLAC file's layout from a stream (the
    stream is left anywhere); throws UnreadableFile with what the file is, as
    far as known. Sound data cut short, a streamed WAV's missing sizes and a
    header left empty by a power loss are noted, and the file is taken to its
    real end. */
AudioFileLayout readLayout (juce::InputStream&);
}
