#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace mutebrook::render
{
/** How the samples of an uncompressed file are stored. */
struct PcmEncoding
{
    enum class Container { wav, aiff };

    Container container = Container::wav;
    int bits = 16;
    bool isFloat = false;        // 32-bit IEEE float
    bool littleEndian = false;   // AIFF-C 'sowt' (WAV is little-endian anyway)

    bool operator== (const PcmEncoding& o) const noexcept
    {
        return container == o.container && bits == o.bits && isFloat == o.isFloat && littleEndian == o.littleEndian;
    }

    /** "24-bit WAV", "32-bit float AIFF-C", ... */
    juce::String describe() const;
};

/** Writes WAV and AIFF files in any of the encodings this tool reads, so an
    output keeps its input's: integer samples of 8 to 32 bits and 32-bit float
    (WAV, AIFF-C), with headers that common readers take without complaint
    (a float WAV has the extended format chunk and a fact chunk). The header's
    sizes are filled in when the writer is destroyed. */
class PcmFileWriter : public juce::AudioFormatWriter
{
public:
    /** Takes ownership of the stream. */
    PcmFileWriter (juce::OutputStream* stream, const PcmEncoding&, double rate, int channels);
    ~PcmFileWriter() override;

    bool write (const int** samplesToWrite, int numSamples) override;

    /** Whether the encoding can be written by this class. */
    static bool canWrite (const PcmEncoding&);

private:
    void writeHeader();
    juce::int64 soundDataBytes() const noexcept;

    const PcmEncoding encoding;
    juce::int64 framesWritten = 0;
    juce::HeapBlock<char> frameBuffer;
    size_t frameBufferSize = 0;
};
}
