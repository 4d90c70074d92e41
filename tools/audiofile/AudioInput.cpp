#include "AudioInput.h"

#include "FlacInput.h"
#include "PcmInput.h"

namespace mutebrook::render
{
std::unique_ptr<AudioInput> AudioInput::open (std::unique_ptr<juce::InputStream> stream)
{
    auto layout = readLayout (*stream);
    if (layout.container != AudioFileLayout::Container::flac)
        return std::make_unique<PcmInput> (std::move (stream), std::move (layout));

    // A FLAC file's damage and real length show only in decoding: it is
    // decoded once first, so that both are known before the work starts.
    auto flac = std::make_unique<FlacInput> (std::move (stream), std::move (layout));
    flac->scan();
    return flac;
}
}
