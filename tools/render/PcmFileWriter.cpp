#include "PcmFileWriter.h"

#include <cstring>

namespace mutebrook::render
{
namespace
{
constexpr int wavFormatPcm = 1, wavFormatFloat = 3, wavFormatExtensible = 0xfffe;

void writeBigEndianExtended (juce::OutputStream& out, double value)
{
    // The 80-bit IEEE extended number AIFF uses for the sample rate.
    juce::uint8 bytes[10] = {};
    if (value > 0.0)
    {
        int exponent;
        const double mantissa = std::frexp (value, &exponent); // value = mantissa * 2^exponent, 0.5 <= mantissa < 1
        const auto biased = (juce::uint16) (exponent - 1 + 16383);
        const auto fraction = (juce::uint64) std::ldexp (mantissa, 64);
        bytes[0] = (juce::uint8) (biased >> 8);
        bytes[1] = (juce::uint8) biased;
        for (int i = 0; i < 8; ++i)
            bytes[2 + i] = (juce::uint8) (fraction >> (56 - 8 * i));
    }
    out.write (bytes, sizeof (bytes));
}
}

juce::String PcmEncoding::describe() const
{
    const auto kind = container == Container::wav ? juce::String ("WAV") : (isFloat || littleEndian ? "AIFF-C" : "AIFF");
    return juce::String (bits) + "-bit " + (isFloat ? "float " : "") + kind;
}

bool PcmFileWriter::canWrite (const PcmEncoding& e)
{
    if (e.isFloat)
        return e.bits == 32;
    return e.bits == 8 || e.bits == 16 || e.bits == 24 || e.bits == 32;
}

PcmFileWriter::PcmFileWriter (juce::OutputStream* stream, const PcmEncoding& e, double rate, int channels)
    : AudioFormatWriter (stream, e.describe(), rate, (unsigned int) channels, (unsigned int) e.bits), encoding (e)
{
    jassert (canWrite (e));
    usesFloatingPointData = e.isFloat;
    writeHeader();
}

PcmFileWriter::~PcmFileWriter()
{
    // An odd-sized sound chunk gets its pad byte; then the sizes go into the header.
    if ((soundDataBytes() & 1) != 0)
        output->writeByte (0);

    if (output->setPosition (0))
        writeHeader();
    output->flush();
}

juce::int64 PcmFileWriter::soundDataBytes() const noexcept
{
    return framesWritten * (juce::int64) numChannels * (encoding.bits / 8);
}

void PcmFileWriter::writeHeader()
{
    auto& out = *output;
    const int bytesPerSample = encoding.bits / 8;
    const auto dataBytes = (juce::uint32) soundDataBytes();
    const auto pad = dataBytes & 1;

    if (encoding.container == PcmEncoding::Container::wav)
    {
        // PCM up to 16 bits in the plain format chunk; deeper integers in the
        // extensible one; float with the (empty) extension. All but plain PCM
        // get the fact chunk that readers expect of them.
        const bool extensible = ! encoding.isFloat && encoding.bits > 16;
        const bool withFact = extensible || encoding.isFloat;
        const juce::uint32 fmtSize = extensible ? 40 : (encoding.isFloat ? 18 : 16);
        const juce::uint32 factSize = withFact ? 12 : 0;

        out.write ("RIFF", 4);
        out.writeInt ((int) (4 + (8 + fmtSize) + factSize + 8 + dataBytes + pad));
        out.write ("WAVE", 4);
        out.write ("fmt ", 4);
        out.writeInt ((int) fmtSize);
        out.writeShort ((short) (extensible ? wavFormatExtensible : (encoding.isFloat ? wavFormatFloat : wavFormatPcm)));
        out.writeShort ((short) numChannels);
        out.writeInt ((int) sampleRate);
        out.writeInt ((int) (sampleRate * numChannels * bytesPerSample));
        out.writeShort ((short) ((int) numChannels * bytesPerSample));
        out.writeShort ((short) encoding.bits);

        if (extensible)
        {
            out.writeShort (22);
            out.writeShort ((short) encoding.bits);                       // valid bits
            out.writeInt (numChannels == 1 ? 0x4 : (numChannels == 2 ? 0x3 : 0)); // front centre / left and right
            static const juce::uint8 pcmGuid[16] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
            out.write (pcmGuid, sizeof (pcmGuid));
        }
        else if (encoding.isFloat)
        {
            out.writeShort (0); // no extension
        }

        if (withFact)
        {
            out.write ("fact", 4);
            out.writeInt (4);
            out.writeInt ((int) framesWritten);
        }

        out.write ("data", 4);
        out.writeInt ((int) dataBytes);
        return;
    }

    // AIFF, or AIFF-C for float and little-endian samples.
    const bool aifc = encoding.isFloat || encoding.littleEndian;
    const juce::uint32 commSize = aifc ? 18 + 4 + 2 : 18; // compression type, then an empty name
    const juce::uint32 fverSize = aifc ? 12 : 0;

    out.write ("FORM", 4);
    out.writeIntBigEndian ((int) (4 + fverSize + (8 + commSize) + (8 + 8 + dataBytes + pad)));
    out.write (aifc ? "AIFC" : "AIFF", 4);

    if (aifc)
    {
        out.write ("FVER", 4);
        out.writeIntBigEndian (4);
        out.writeIntBigEndian ((int) 0xA2805140); // AIFF-C version 1
    }

    out.write ("COMM", 4);
    out.writeIntBigEndian ((int) commSize);
    out.writeShortBigEndian ((short) numChannels);
    out.writeIntBigEndian ((int) framesWritten);
    out.writeShortBigEndian ((short) encoding.bits);
    writeBigEndianExtended (out, sampleRate);
    if (aifc)
    {
        out.write (encoding.isFloat ? "fl32" : "sowt", 4);
        out.writeShort (0); // an empty name, padded to an even length
    }

    out.write ("SSND", 4);
    out.writeIntBigEndian ((int) (8 + dataBytes));
    out.writeIntBigEndian (0); // offset
    out.writeIntBigEndian (0); // block size
}

bool PcmFileWriter::write (const int** samples, int numSamples)
{
    const int bytesPerSample = encoding.bits / 8;
    const size_t needed = (size_t) numSamples * (size_t) numChannels * (size_t) bytesPerSample;
    if (frameBufferSize < needed)
    {
        frameBuffer.malloc (needed);
        frameBufferSize = needed;
    }

    // Samples arrive as full-scale 32-bit integers (or the floats' bits):
    // keep the top bytes, in the container's byte order.
    const bool bigEndian = encoding.container == PcmEncoding::Container::aiff && ! encoding.littleEndian;
    auto* out = reinterpret_cast<juce::uint8*> (frameBuffer.get());

    for (int i = 0; i < numSamples; ++i)
    {
        for (int ch = 0; ch < (int) numChannels; ++ch)
        {
            auto value = samples[ch] != nullptr ? (juce::uint32) samples[ch][i] : 0u;

            if (encoding.bits == 8 && encoding.container == PcmEncoding::Container::wav)
                value += 0x80000000u; // 8-bit WAV is unsigned

            for (int b = 0; b < bytesPerSample; ++b)
            {
                const int byteIndex = bigEndian ? b : bytesPerSample - 1 - b; // most significant first when big-endian
                out[byteIndex] = (juce::uint8) (value >> (24 - 8 * b));
            }
            out += bytesPerSample;
        }
    }

    framesWritten += numSamples;
    return output->write (frameBuffer.get(), needed);
}
}
