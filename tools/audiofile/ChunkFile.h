#pragma once

#include "AudioFileLayout.h"

#include <cstdint>

namespace mutebrook::render::chunks
{
/** What RIFF (WAV, RF64) and FORM (AIFF) files share: chunks of a
    four-character id, a 32-bit size in the container's byte order, and a pad
    byte after a payload of odd size. */

std::uint32_t read32 (const void* p, bool bigEndian);
std::uint16_t read16 (const void* p, bool bigEndian);

/** Reads exactly n bytes, or returns false. */
inline bool readExactly (juce::InputStream& in, void* into, size_t n) { return in.read (into, (int) n) == (int) n; }

constexpr std::int64_t stopWalking = -1, nextChunk = 0;

/** Walks the chunks from where the stream stands: visit (id, size,
    payloadStart) for each returns nextChunk to go on after the chunk,
    stopWalking, or the position to go on from. */
template <typename Visit>
void walk (juce::InputStream& in, bool bigEndian, Visit&& visit)
{
    while (! in.isExhausted())
    {
        juce::uint8 header[8];
        if (! readExactly (in, header, 8))
            return;
        const juce::String id ((const char*) header, 4);
        const auto size = (std::int64_t) read32 (header + 4, bigEndian);
        const auto start = in.getPosition();
        const auto next = visit (id, size, start);
        if (next == stopWalking || ! in.setPosition (next == nextChunk ? start + size + (size & 1) : next))
            return;
    }
}

/** A chunk's payload; throws UnreadableFile where it runs past the file's end
    or is too big to be metadata. */
juce::MemoryBlock readPayload (juce::InputStream&, std::int64_t start, std::int64_t size);

/** The bytes a chunk takes in the file: its header, payload and pad byte. */
inline std::int64_t bytesOf (std::int64_t payload) { return 8 + payload + (payload & 1); }

/** The bytes the copied chunks take. */
std::int64_t bytesOf (const std::vector<AudioFileLayout::Chunk>&);

void write (juce::OutputStream&, const juce::String& id, const void* data, size_t size, bool bigEndian);

/** Where in the file a copied chunk goes, as the input had it. */
enum class Place { beforeFormat, beforeSound, afterSound };

/** The input's copied chunks at one place in the file, in their order;
    where the payload of the chunk with id payloadOf goes, into payloadAt. */
void writeCopied (juce::OutputStream&, const AudioFileLayout&, Place, bool bigEndian, const char* payloadOf = nullptr,
                  std::int64_t* payloadAt = nullptr);

/** A PEAK chunk of zeros, to be filled when the sound is written; returns
    where its values start. */
std::int64_t reservePeak (juce::OutputStream&, int channels, bool bigEndian);

/** The PEAK chunk's values: each channel's largest magnitude and its frame. */
void writePeakValues (juce::OutputStream&, const std::vector<float>& peak, const std::vector<std::int64_t>& frame, bool bigEndian);

/** Where the sound data ends before its header says, or has no size at all:
    the file is taken to its real end, and the user told. */
void takeToRealEnd (AudioFileLayout&, std::int64_t availableBytes, std::int64_t declaredBytes, bool sizeMissing);

/** The refusal of an encoding that the tool cannot write back as it came,
    with what to do: "an A-law WAV file, which ...; convert it first ...". */
UnreadableFile convertFirst (const juce::String& what, const juce::String& soxOptions);

/** Refuses channel counts, rates and encodings that no real file has, or that
    the tool cannot read. */
void checkEncoding (const AudioFileLayout&, const juce::String& what);
}
