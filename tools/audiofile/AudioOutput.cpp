/*
 * Chooses the FLAC or PCM writer and does the metering both share. Each block goes through write,
 * which updates peaks and the clip count before the derived class encodes it; the frame total
 * grows last, so that peak positions count from the file's start.
 */
#include "AudioOutput.h"

#include "FlacOutput.h"
#include "PcmOutput.h"

#include <cmath>

namespace mutebrook::render
{
std::unique_ptr<AudioOutput> AudioOutput::create (std::unique_ptr<CheckedFileStream> stream, const AudioFileLayout& layout, std::int64_t frames)
{
    if (layout.container == AudioFileLayout::Container::flac)
        return std::make_unique<FlacOutput> (std::move (stream), layout, frames);
    return std::make_unique<PcmOutput> (std::move (stream), layout, frames);
}

AudioOutput::AudioOutput (const AudioFileLayout& l) : layout (l)
{
    channelPeak.assign ((size_t) layout.channels, 0.0f);
    channelPeakFrame.assign ((size_t) layout.channels, 0);

    // An integer sample rounds to full scale up to half a step above it.
    if (! layout.isFloat)
    {
        // At 16 bits the step is 1/32768: 32767.5 steps would already round to 32768, one too
        // many, while -32768.5 is the lowest value still let through.
        const float step = 1.0f / (float) ((std::int64_t) 1 << (layout.bits - 1));
        clipAbove = 1.0f - step * 0.5f;
        clipBelow = -1.0f - step * 0.5f;
    }
}

void AudioOutput::write (const float* const* channels, int numFrames)
{
    for (int ch = 0; ch < layout.channels; ++ch)
    {
        for (int k = 0; k < numFrames; ++k)
        {
            const float x = channels[ch][k];
            const float magnitude = std::abs (x);
            // Strictly greater, so a repeated peak keeps its earliest frame.
            if (magnitude > channelPeak[(size_t) ch])
            {
                channelPeak[(size_t) ch] = magnitude;
                channelPeakFrame[(size_t) ch] = written + k;
            }
            if (! layout.isFloat && (x >= clipAbove || x < clipBelow))
                ++clipped;
        }
        peak = juce::jmax (peak, channelPeak[(size_t) ch]);
    }

    writeSamples (channels, numFrames);
    written += numFrames;
}
}
