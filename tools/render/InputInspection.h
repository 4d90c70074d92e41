#pragma once

#include "PcmFileWriter.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace mutebrook::render
{
/** What an input file holds, read from its content, not its name. */
struct InputInspection
{
    enum class Kind { pcm, flac, unsupported };

    Kind kind = Kind::unsupported;
    PcmEncoding encoding;              // for pcm
    juce::String problem;              // for unsupported: what the file is, as far as known
    juce::int64 declaredBytes = -1;    // pcm: the size of the sound data the header promises
    juce::int64 availableBytes = -1;   // pcm: what the file actually holds of it
};

/** Looks at the headers of a WAV, AIFF or FLAC file. */
InputInspection inspectInput (const juce::File&);
}
