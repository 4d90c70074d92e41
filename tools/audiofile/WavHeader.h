#pragma once

#include "AudioFileLayout.h"

namespace mutebrook::render::wav
{
/** Everything the tool knows of a WAV or RF64 file's header, reading and writing. */

/** The layout of a RIFF/RF64 WAVE file, the stream after its first 12 bytes. */
AudioFileLayout read (juce::InputStream&, bool rf64);

/** The plainest format chunk common readers take for a new file's encoding. */
juce::MemoryBlock formatChunkFor (int channels, double sampleRate, int bits, bool isFloat);

/** The channel mask where the format chunk is WAVE_FORMAT_EXTENSIBLE, else -1. */
std::int64_t channelMask (const juce::MemoryBlock& formatChunk);

/** The valid bits per sample where an extensible format chunk gives them sensibly, else bits. */
int validBits (const juce::MemoryBlock& formatChunk, int bits);

/** What writing a header settled: whether the file is RF64, and where the
    PEAK chunk's values go (-1 without one). */
struct WrittenHeader
{
    bool rf64 = false;
    std::int64_t peakPosition = -1;
    std::int64_t broadcastPosition = -1; // where the 'bext' chunk's payload is, to be written again at the end
};

/** Everything up to the sound: the input's chunks in their places, its format
    chunk, and the sizes for frames frames. A file that would pass 4 GiB, or
    an RF64 input, gets RF64 sizes. */
WrittenHeader writeHeader (juce::OutputStream&, const AudioFileLayout&, std::int64_t frames, std::int64_t soundBytes);
}
