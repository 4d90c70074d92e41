#include "AutomixPass.h"

#include <cmath>

namespace mutebrook::render
{
namespace
{
/** The energy of one frame over all of the buffer's channels. */
double frameEnergy (const juce::AudioBuffer<float>& buffer, int frame)
{
    double e = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        e += (double) buffer.getSample (ch, frame) * buffer.getSample (ch, frame);
    return e;
}

/** A track's current history window: input and output energy, samples so far. */
struct Window
{
    double in = 0.0, out = 0.0;
    int count = 0;
    float lastGain = 1.0f;

    void closeInto (TrackHistory& history, int channels)
    {
        const double meanSquare = in / (double) (count * channels);
        history.inputDb.push_back (meanSquare > 1.0e-10 ? (float) (10.0 * std::log10 (meanSquare)) : -100.0f);
        if (in > 1.0e-9)
            lastGain = (float) std::sqrt (out / in);
        history.gain.push_back (lastGain);
        *this = { 0.0, 0.0, 0, lastGain };
    }
};

/** A file's current block, processed in place, and what in it was no number. */
struct FileBlock
{
    juce::AudioBuffer<float> samples;
    juce::int64 nonFinite = 0, firstNonFinite = -1;
};
}

AutomixPass::AutomixPass (RenderInputs& in, const std::vector<juce::AudioPluginInstance*>& trackInstances, std::vector<FileOutput> outputs,
                          MixOutput* mixOutput, int channelsOfMix, int block)
    : inputs (in), instances (trackInstances), files (std::move (outputs)), mix (mixOutput), mixChannels (channelsOfMix), blockSize (block)
{
    jassert (instances.size() == inputs.tracks.size() && files.size() == inputs.files.size());
}

void AutomixPass::run (RenderResult& result, const StopCheck& stopIfAsked, const RenderProgress& progress)
{
    const auto length = inputs.length;
    const auto sampleRate = inputs.sampleRate;
    const int window = juce::jmax (1, juce::roundToInt (sampleRate * windowMs / 1000.0));
    result.sampleRate = sampleRate;
    result.windowLength = window;
    result.lengthInSamples = length;
    for (const auto& t : inputs.tracks)
        result.tracks.push_back ({ t.name, {}, {} });

    juce::AudioBuffer<float> mixBlock (mixChannels, blockSize);
    LoudnessMeter mixMeter (mixChannels, sampleRate);
    juce::MidiBuffer midi;
    std::vector<double> inEnergy ((size_t) blockSize);
    std::vector<FileBlock> blocks (inputs.files.size());
    for (size_t f = 0; f < blocks.size(); ++f)
        blocks[f].samples.setSize (inputs.files[f].channels, blockSize);
    std::vector<Window> windows (inputs.tracks.size());

    for (juce::int64 start = 0; start < length; start += blockSize)
    {
        stopIfAsked();

        const int n = (int) juce::jmin ((juce::int64) blockSize, length - start);
        mixBlock.setSize (mixChannels, n, false, false, true);
        mixBlock.clear();

        for (size_t f = 0; f < blocks.size(); ++f)
        {
            auto& block = blocks[f];
            block.samples.setSize (inputs.files[f].channels, n, false, false, true);
            inputs.files[f].read (block.samples.getArrayOfWritePointers(), n);

            // A sample that is not a number would reach the output and the mix
            // as it is: it becomes silence, and the user is told.
            for (int ch = 0; ch < block.samples.getNumChannels(); ++ch)
            {
                auto* samples = block.samples.getWritePointer (ch);
                for (int k = 0; k < n; ++k)
                {
                    if (! std::isfinite (samples[k]))
                    {
                        samples[k] = 0.0f;
                        if (block.nonFinite++ == 0)
                            block.firstNonFinite = start + k;
                    }
                }
            }
        }

        for (size_t i = 0; i < inputs.tracks.size(); ++i)
        {
            const auto& t = inputs.tracks[i];
            juce::AudioBuffer<float> buffer (blocks[t.file].samples.getArrayOfWritePointers() + t.firstChannel, t.channels, n);

            for (int k = 0; k < n; ++k)
                inEnergy[(size_t) k] = frameEnergy (buffer, k);

            instances[i]->processBlock (buffer, midi);

            auto& w = windows[i];
            for (int k = 0; k < n; ++k)
            {
                w.in += inEnergy[(size_t) k];
                w.out += frameEnergy (buffer, k);
                if (++w.count == window)
                    w.closeInto (result.tracks[i], t.channels);
            }

            for (int ch = 0; ch < mixChannels; ++ch)
                mixBlock.addFrom (ch, 0, buffer, juce::jmin (ch, t.channels - 1), 0, n);
        }

        for (size_t f = 0; f < files.size(); ++f)
        {
            files[f].writer->write (blocks[f].samples.getArrayOfReadPointers(), n);
            files[f].output->throwIfFailed();
        }

        mixMeter.add (mixBlock.getArrayOfReadPointers(), n);
        if (mix != nullptr)
            mix->write (mixBlock);

        if (progress)
            progress (RenderPhase::automixing, (double) (start + n) / (double) length);
    }

    for (size_t i = 0; i < inputs.tracks.size(); ++i)
        if (windows[i].count > 0)
            windows[i].closeInto (result.tracks[i], inputs.tracks[i].channels);

    result.mixLoudnessLufs = mixMeter.integratedLufs();
    result.mixTruePeakDb = mixMeter.truePeakDb();

    for (size_t f = 0; f < blocks.size(); ++f)
        if (const auto count = blocks[f].nonFinite; count > 0)
            result.warnings.push_back ({ NoticeCode::inputNotANumber,
                                         inputs.files[f].file.getFileName() + ": " + juce::String (count) + " sample"
                                             + (count == 1 ? " is" : "s are") + " not a number (NaN or infinite), the first at "
                                             + juce::String ((double) blocks[f].firstNonFinite / sampleRate, 3) + " s; written as silence" });
}
}
