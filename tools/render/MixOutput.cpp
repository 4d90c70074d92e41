#include "MixOutput.h"

#include <cmath>
#include <cstring>

namespace mutebrook::render
{
namespace
{
/** A new Broadcast Wave chunk for the mix: the first input's description,
    date and time reference, so that the mix lands where its tracks do; not
    its identity (UMID) or loudness, which belong to that track alone. */
juce::MemoryBlock broadcastExtensionForMix (const juce::MemoryBlock& input)
{
    constexpr size_t description = 256, dateAndTimeReference = 320, versionField = 346, length = 602;
    if (input.getSize() < versionField)
        return {};

    juce::MemoryBlock bext (length, true);
    auto* b = static_cast<char*> (bext.getData());
    std::memcpy (b, input.getData(), description);
    std::memcpy (b + description, "Mutebrook", 9); // the originator
    std::memcpy (b + dateAndTimeReference, static_cast<const char*> (input.getData()) + dateAndTimeReference, versionField - dateAndTimeReference);
    b[versionField] = 1;
    return bext;
}
}

AudioFileLayout MixOutput::layoutFor (const juce::File& target, const RenderInputs& inputs, int channels)
{
    // The mix takes the finest encoding of the inputs that its format can hold.
    int bits = 16;
    bool anyFloat = false;
    for (const auto& source : inputs.files)
    {
        bits = juce::jmax (bits, source.layout().bits);
        anyFloat = anyFloat || source.layout().isFloat;
    }

    using Container = AudioFileLayout::Container;
    if (target.hasFileExtension ("flac"))
        return AudioFileLayout::forNewFile (Container::flac, channels, inputs.sampleRate, bits > 16 ? 24 : 16, false);

    const auto container = target.hasFileExtension ("aifc") ? Container::aifc : target.hasFileExtension ("aif;aiff") ? Container::aiff : Container::wav;
    auto layout = AudioFileLayout::forNewFile (container, channels, inputs.sampleRate, anyFloat ? 32 : bits, anyFloat);

    if (container == Container::wav)
        if (const auto* bext = inputs.files.front().layout().chunk ("bext"))
            if (auto forMix = broadcastExtensionForMix (*bext); ! forMix.isEmpty())
                layout.chunks.push_back ({ "bext", forMix, false });
    return layout;
}

MixOutput::MixOutput (OutputTransaction& transaction, OutputTransaction::Output& o, const RenderInputs& inputs, int channelCount,
                      std::optional<double> loudness)
    : output (o), channels (channelCount), sampleRate (inputs.sampleRate), length (inputs.length), targetLufs (loudness),
      written (channelCount, inputs.sampleRate)
{
    const auto layout = layoutFor (output.target, inputs, channels);
    writer = output.openWriter (layout, length);
    clipsAtFullScale = ! layout.isFloat;

    if (targetLufs)
    {
        scratchFile = transaction.scratchFileFor (output, "mix");
        scratch = std::make_unique<CheckedFileStream> (scratchFile, output.status);
        output.throwIfFailed();
    }
}

void MixOutput::write (const juce::AudioBuffer<float>& mix)
{
    const int n = mix.getNumSamples();
    if (scratch != nullptr)
    {
        interleaved.resize ((size_t) (n * channels));
        for (int ch = 0; ch < channels; ++ch)
            for (int k = 0; k < n; ++k)
                interleaved[(size_t) (k * channels + ch)] = mix.getSample (ch, k);
        scratch->write (interleaved.data(), interleaved.size() * sizeof (float));
    }
    else
    {
        writeAndMeasure (mix);
    }
    output.throwIfFailed();
}

void MixOutput::writeAndMeasure (const juce::AudioBuffer<float>& mix)
{
    const int n = mix.getNumSamples();
    writer->write (mix.getArrayOfReadPointers(), n);
    if (! clipsAtFullScale)
    {
        written.add (mix.getArrayOfReadPointers(), n);
        return;
    }
    clipped.makeCopyOf (mix, true);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::clip (clipped.getWritePointer (ch), clipped.getReadPointer (ch), -1.0f, 1.0f, n);
    written.add (clipped.getArrayOfReadPointers(), n);
}

void MixOutput::normalise (RenderResult& result, const StopCheck& stopIfAsked, const RenderProgress& progress)
{
    const auto normalisation = LoudnessMeter::normalise (result.mixLoudnessLufs, result.mixTruePeakDb, *targetLufs,
                                                         RenderOptions::truePeakCeiling);
    result.normalised = normalisation;
    const auto gain = (float) juce::Decibels::decibelsToGain (normalisation.gainDb, -1000.0);

    scratch.reset(); // closed, and so written whole
    output.throwIfFailed();

    // The mix from the floats, with its gain; measured again as it is written.
    juce::FileInputStream in (scratchFile);
    if (in.failedToOpen())
        throw RenderError (output.target.getFullPathName() + ": its first pass cannot be read back ("
                           + in.getStatus().getErrorMessage() + ")");

    const int block = 1 << 14;
    interleaved.resize ((size_t) (block * channels));
    juce::AudioBuffer<float> mix (channels, block);
    for (juce::int64 start = 0; start < length; start += block)
    {
        stopIfAsked();
        const int n = (int) juce::jmin ((juce::int64) block, length - start);
        const auto bytes = (int) (n * channels * (int) sizeof (float));
        if (in.read (interleaved.data(), bytes) != bytes)
            throw RenderError (output.target.getFullPathName() + ": its first pass cannot be read back");

        mix.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            for (int k = 0; k < n; ++k)
                mix.setSample (ch, k, interleaved[(size_t) (k * channels + ch)] * gain);

        writeAndMeasure (mix);
        output.throwIfFailed();

        if (progress)
            progress (RenderPhase::normalising, (double) (start + n) / (double) length);
    }

    result.mixLoudnessLufs = written.integratedLufs();
    result.mixTruePeakDb = written.truePeakDb();
    scratchFile.deleteFile();

    if (normalisation.heldByPeak && std::isfinite (result.mixLoudnessLufs))
        result.warnings.push_back ({ NoticeCode::loudnessTargetMissed,
                                     output.target.getFileName() + ": " + juce::String (result.mixLoudnessLufs, 1) + " LUFS, short of the "
                                         + juce::String (*targetLufs, 1) + " LUFS asked for: its peaks would pass the "
                                         + juce::String (RenderOptions::truePeakCeiling, 1) + " dBTP ceiling" });
}

void MixOutput::close()
{
    writer.reset();
    scratch.reset();
}
}
