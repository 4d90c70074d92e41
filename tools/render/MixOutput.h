#pragma once

#include "AudioOutput.h"
#include "OutputTransaction.h"
#include "RenderInputs.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace mutebrook::render
{
/** The mix: the sum of the processed tracks. Written as it comes; or, with a
    loudness to reach, kept as floats in a hidden file of the run until its
    loudness is known, then written with the gain that reaches it, its true
    peak held under the ceiling by a limiter. Throws RenderError. */
class MixOutput
{
public:
    MixOutput (OutputTransaction&, OutputTransaction::Output&, const RenderInputs&, int channels, std::optional<double> loudness);

    /** The next frames of the mix. */
    void write (const juce::AudioBuffer<float>&);

    /** With a loudness to reach: the floats written with the gain that
        reaches it, through a true-peak limiter that keeps them under the
        ceiling; the result gets the gain, the limiter's work and the figures
        of what was written. */
    void normalise (RenderResult&, const StopCheck&, const RenderProgress&);

    static constexpr double loudnessToleranceLu = 0.05, limiterMarginDb = 0.1;
    static constexpr int maxMeasuringPasses = 6;

    /** The loudness and true peak of what was written: an integer file's
        samples past full scale as they are clipped. */
    double writtenLoudnessLufs() const { return written.integratedLufs(); }
    double writtenTruePeakDb() const { return written.truePeakDb(); }

    /** Once all of it is written: the loudness of what was written goes into
        its Broadcast Wave chunk (where it has one). */
    void stampLoudness();

    /** The writer, to finish (null once closed). */
    std::unique_ptr<AudioOutput>& getWriter() noexcept { return writer; }
    OutputTransaction::Output& getOutput() noexcept { return output; }
    bool isNormalised() const noexcept { return targetLufs.has_value(); }

    /** Closes the files, so that they can be removed. */
    void close();

    /** The layout for a mix of the inputs: the target's container, the finest
        encoding of the inputs that it holds, and a WAV mix of Broadcast Wave
        tracks its own 'bext'. */
    static AudioFileLayout layoutFor (const juce::File& target, const RenderInputs&, int channels);

private:
    OutputTransaction::Output& output;
    const int channels;
    const double sampleRate;
    const juce::int64 length;
    const std::optional<double> targetLufs;
    AudioFileLayout layout;
    std::unique_ptr<AudioOutput> writer;
    std::unique_ptr<CheckedFileStream> scratch;
    juce::File scratchFile;
    std::vector<float> interleaved;
    LoudnessMeter written;
    bool clipsAtFullScale = false;
    juce::AudioBuffer<float> clipped;

    void writeAndMeasure (const juce::AudioBuffer<float>&);

    struct Pass
    {
        double loudnessLufs, truePeakDb, largestReductionDb, meanReductionDb;
    };
    Pass runPass (double gainDb, double ceilingDb, bool write, const StopCheck&, const RenderProgress&);
};
}
