#pragma once

#include "AudioFileLayout.h"

namespace mutebrook::render::aiff
{
/** Everything the tool knows of an AIFF or AIFF-C file's header, reading and writing. */

/** The layout of a FORM AIFF/AIFC file, the stream after its first 12 bytes. */
AudioFileLayout read (juce::InputStream&, bool aifc);

/** The COMM chunk for a new file (its frame count written with the file);
    float needs AIFF-C, so container may change to it. */
juce::MemoryBlock formatChunkFor (AudioFileLayout::Container& container, int channels, double sampleRate, int bits, bool isFloat);

/** Everything up to the sound: the input's chunks in their places, its COMM
    chunk with the new length, the SSND header and its offset. Returns where
    the PEAK chunk's values go (-1 without one); throws UnwritableFile for a
    file past 4 GiB. */
std::int64_t writeHeader (juce::OutputStream&, const AudioFileLayout&, std::int64_t frames, std::int64_t soundBytes);
}
