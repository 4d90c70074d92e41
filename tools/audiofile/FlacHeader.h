#pragma once

#include "AudioFileLayout.h"

namespace mutebrook::render::flac
{
/** The layout of a FLAC stream from its metadata blocks, the stream starting
    at start (after an ID3 tag, where one comes first). The encoder writes the
    blocks back (FlacOutput). */
AudioFileLayout read (juce::InputStream&, std::int64_t start);
}
