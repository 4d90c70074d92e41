#include "MixOutput.h"

#include "TruePeakLimiter.h"

#include <cmath>
#include <cstring>

namespace mutebrook::render
{
namespace
{
constexpr int paddingType = 1, vorbisCommentType = 4;
constexpr size_t mixPaddingBytes = 8192; // room for tags added later in place

using Bext = AudioFileLayout::Bext;

/** A new Broadcast Wave chunk for the mix (version 2): the first input's
    description, date and time reference, so that the mix lands where its
    tracks do; not its identity (UMID) or loudness, which belong to that
    track alone. Its own loudness is filled in once measured. Its coding
    history is the first input's, and a line for the mix. */
juce::MemoryBlock broadcastExtensionForMix (const juce::MemoryBlock& input, const AudioFileLayout& mix)
{
    if (input.getSize() < Bext::version)
        return {};

    juce::MemoryBlock bext (Bext::codingHistory, true);
    auto* b = static_cast<char*> (bext.getData());
    std::memcpy (b, input.getData(), Bext::originator);
    std::memcpy (b + Bext::originator, "Mutebrook", 9);
    std::memcpy (b + Bext::dateAndTime, static_cast<const char*> (input.getData()) + Bext::dateAndTime, Bext::version - Bext::dateAndTime);
    b[Bext::version] = 2;
    for (size_t field = 0; field < Bext::loudnessFields; ++field)
        Bext::setLoudness (b, field, Bext::notKnown);

    if (input.getSize() > Bext::codingHistory)
    {
        // Up to its first NUL: a recorder may pad the chunk after the text.
        const auto history = juce::String::fromUTF8 (static_cast<const char*> (input.getData()) + Bext::codingHistory,
                                                     (int) (input.getSize() - Bext::codingHistory));
        bext.append (history.toRawUTF8(), history.getNumBytesAsUTF8());
    }
    const auto line = "A=PCM,F=" + juce::String ((int) mix.sampleRate) + ",W=" + juce::String (mix.bits) + ",M="
                    + (mix.channels == 1 ? "mono" : mix.channels == 2 ? "stereo" : "multitrack") + ",T=mutebrook-render " + toolVersion() + "\r\n";
    bext.append (line.toRawUTF8(), line.getNumBytesAsUTF8());
    if (bext.getSize() % 2 != 0)
        bext.append ("", 1); // an even size: nothing moves when it is written again
    return bext;
}

/** The mix's Broadcast Wave chunk with its loudness as measured. */
juce::MemoryBlock withLoudness (juce::MemoryBlock bext, const LoudnessMeter& meter)
{
    const double values[] = { meter.integratedLufs(), meter.loudnessRangeLu(), meter.truePeakDb(), meter.maxMomentaryLufs(), meter.maxShortTermLufs() };
    for (size_t field = 0; field < Bext::loudnessFields; ++field)
        Bext::setLoudness (bext.getData(), field,
                           std::isfinite (values[field]) ? juce::jlimit (-32767, 32766, (int) std::lround (values[field] * 100.0)) : Bext::notKnown);
    return bext;
}

/** The mix's FLAC tags: the first track's, where it is a FLAC file with
    some (the episode's title, artist, date), and the tool that made it. */
juce::MemoryBlock vorbisCommentForMix (const AudioFileLayout& first)
{
    juce::StringArray comments;
    for (const auto& block : first.flacBlocks)
    {
        if (block.type != vorbisCommentType)
            continue;
        juce::MemoryInputStream in (block.data, false);
        const auto vendorLength = (juce::uint32) in.readInt();
        in.skipNextBytes ((juce::int64) vendorLength);
        const auto count = (juce::uint32) in.readInt();
        for (juce::uint32 i = 0; i < count && ! in.isExhausted(); ++i)
        {
            const auto length = (size_t) (juce::uint32) in.readInt();
            juce::MemoryBlock text;
            if (length > block.data.getSize() || in.readIntoMemoryBlock (text, (ssize_t) length) != length)
                break;
            const auto comment = juce::String::fromUTF8 (static_cast<const char*> (text.getData()), (int) length);
            if (! comment.startsWithIgnoreCase ("ENCODER="))
                comments.add (comment);
        }
    }
    comments.add ("ENCODER=mutebrook-render " + toolVersion());

    juce::MemoryOutputStream out;
    const juce::String vendor = "mutebrook-render " + toolVersion();
    out.writeInt ((int) vendor.getNumBytesAsUTF8());
    out.write (vendor.toRawUTF8(), vendor.getNumBytesAsUTF8());
    out.writeInt (comments.size());
    for (const auto& c : comments)
    {
        out.writeInt ((int) c.getNumBytesAsUTF8());
        out.write (c.toRawUTF8(), c.getNumBytesAsUTF8());
    }
    return out.getMemoryBlock();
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
    {
        auto flac = AudioFileLayout::forNewFile (Container::flac, channels, inputs.sampleRate, bits > 16 ? 24 : 16, false);
        flac.flacBlocks.push_back ({ vorbisCommentType, vorbisCommentForMix (inputs.files.front().layout()) });
        flac.flacBlocks.push_back ({ paddingType, juce::MemoryBlock (mixPaddingBytes, true) });
        return flac;
    }

    const auto container = target.hasFileExtension ("aifc") ? Container::aifc : target.hasFileExtension ("aif;aiff") ? Container::aiff : Container::wav;
    auto layout = AudioFileLayout::forNewFile (container, channels, inputs.sampleRate, anyFloat ? 32 : bits, anyFloat);

    if (container == Container::wav)
        if (const auto* bext = inputs.files.front().layout().chunk ("bext"))
            if (auto forMix = broadcastExtensionForMix (*bext, layout); ! forMix.isEmpty())
                layout.chunks.push_back ({ "bext", forMix, false });
    return inputs.timelineStart ? layout.withTimeReference (*inputs.timelineStart) : layout;
}

MixOutput::MixOutput (OutputTransaction& transaction, OutputTransaction::Output& o, const RenderInputs& inputs, int channelCount,
                      std::optional<double> loudness)
    : output (o), channels (channelCount), sampleRate (inputs.sampleRate), length (inputs.length), targetLufs (loudness),
      written (channelCount, inputs.sampleRate, true)
{
    layout = layoutFor (output.target, inputs, channels);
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

MixOutput::Pass MixOutput::runPass (double gainDb, double ceilingDb, bool write, const StopCheck& stopIfAsked, const RenderProgress& progress)
{
    juce::FileInputStream in (scratchFile);
    if (in.failedToOpen())
        throw RenderError (output.target.getFullPathName() + ": its first pass cannot be read back ("
                           + in.getStatus().getErrorMessage() + ")");

    // The floats with their gain, through the limiter, whose delay is made
    // up for: its first output frames are dropped and silence pushes out its last.
    const auto gain = (float) juce::Decibels::decibelsToGain (gainDb, -1000.0);
    TruePeakLimiter limiter (channels, sampleRate, ceilingDb);
    LoudnessMeter meter (channels, sampleRate);
    const int block = 1 << 14;
    interleaved.resize ((size_t) (block * channels));
    juce::AudioBuffer<float> mix (channels, block), out (channels, block);
    juce::int64 toSkip = limiter.getLatency();

    for (juce::int64 start = 0; start < length + limiter.getLatency(); start += block)
    {
        stopIfAsked();
        const int n = (int) juce::jmin ((juce::int64) block, length + limiter.getLatency() - start);
        const int fromFile = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, length - start);
        const auto bytes = (int) (fromFile * channels * (int) sizeof (float));
        if (in.read (interleaved.data(), bytes) != bytes)
            throw RenderError (output.target.getFullPathName() + ": its first pass cannot be read back");

        mix.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            for (int k = 0; k < n; ++k)
                mix.setSample (ch, k, k < fromFile ? interleaved[(size_t) (k * channels + ch)] * gain : 0.0f);
        limiter.process (mix);

        const int skipped = (int) juce::jmin ((juce::int64) n, toSkip);
        toSkip -= skipped;
        if (skipped == n)
            continue;
        out.setSize (channels, n - skipped, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            out.copyFrom (ch, 0, mix, ch, skipped, n - skipped);

        if (write)
        {
            writeAndMeasure (out);
            output.throwIfFailed();
        }
        else
        {
            meter.add (out.getArrayOfReadPointers(), out.getNumSamples());
        }

        if (progress)
            progress (RenderPhase::normalising, (double) (start + n) / (double) (length + limiter.getLatency()));
    }

    const auto& measured = write ? written : meter;
    return { measured.integratedLufs(), measured.truePeakDb(), limiter.largestReductionDb(), limiter.meanReductionDb() };
}

void MixOutput::normalise (RenderResult& result, const StopCheck& stopIfAsked, const RenderProgress& progress)
{
    scratch.reset(); // closed, and so written whole
    output.throwIfFailed();

    // Silence stays silence.
    if (! std::isfinite (result.mixLoudnessLufs))
    {
        const auto pass = runPass (0.0, 0.0, true, stopIfAsked, progress);
        result.normalised = RenderResult::Normalisation {};
        result.mixLoudnessLufs = pass.loudnessLufs;
        result.mixTruePeakDb = pass.truePeakDb;
        scratchFile.deleteFile();
        return;
    }

    // The gain that reaches the target, the limiter holding the peaks a
    // little under the ceiling; what the limiter takes off the loudness is
    // measured and given back, and the ceiling lowered where the measured
    // true peak passes it, until both hold.
    const auto ceiling = RenderOptions::truePeakCeiling;
    double gainDb = *targetLufs - result.mixLoudnessLufs, limiterCeiling = ceiling - limiterMarginDb;
    std::optional<std::pair<double, double>> previous; // (gain, loudness) of the pass before, for the slope
    for (int attempt = 0; attempt < maxMeasuringPasses; ++attempt)
    {
        if (attempt == 0 && result.mixTruePeakDb + gainDb < limiterCeiling - limiterMarginDb)
            break; // nothing to limit: the gain alone reaches the target

        const auto pass = runPass (gainDb, limiterCeiling, false, stopIfAsked, progress);
        const bool reached = std::abs (pass.loudnessLufs - *targetLufs) <= loudnessToleranceLu, underCeiling = pass.truePeakDb <= ceiling;
        if (reached && underCeiling)
            break;

        // Where the limiter works hard, a dB more gain brings less than a dB
        // more loudness: the step follows the slope the passes measured.
        double slope = 1.0;
        if (previous && std::abs (gainDb - previous->first) > 1.0e-6)
            slope = juce::jlimit (0.1, 1.0, (pass.loudnessLufs - previous->second) / (gainDb - previous->first));
        previous = std::make_pair (gainDb, pass.loudnessLufs);
        gainDb += (*targetLufs - pass.loudnessLufs) / slope;
        if (! underCeiling)
        {
            limiterCeiling -= pass.truePeakDb - ceiling + limiterMarginDb;
            previous.reset(); // another ceiling, another slope
        }
    }

    const auto pass = runPass (gainDb, limiterCeiling, true, stopIfAsked, progress);
    result.normalised = RenderResult::Normalisation { gainDb, pass.largestReductionDb, pass.meanReductionDb };
    result.mixLoudnessLufs = pass.loudnessLufs;
    result.mixTruePeakDb = pass.truePeakDb;
    scratchFile.deleteFile();

    if (std::abs (pass.loudnessLufs - *targetLufs) > 2.0 * loudnessToleranceLu || pass.truePeakDb > ceiling)
        result.warnings.push_back ({ NoticeCode::loudnessTargetMissed,
                                     output.target.getFileName() + ": " + juce::String (pass.loudnessLufs, 1) + " LUFS, true peak "
                                         + juce::String (pass.truePeakDb, 1) + " dBTP, where " + juce::String (*targetLufs, 1)
                                         + " LUFS under " + juce::String (ceiling, 1) + " dBTP was asked for" });
}

void MixOutput::stampLoudness()
{
    if (const auto* bext = layout.chunk ("bext"); bext != nullptr && writer != nullptr)
        writer->replaceBroadcastExtension (withLoudness (*bext, written));
}

void MixOutput::close()
{
    writer.reset();
    scratch.reset();
}
}
