#pragma once

#include "AudioFileLayout.h"

#include <memory>

namespace mutebrook::render
{
/** An audio file read from the start, block after block, as floats in -1..1:
    WAV, RF64 and AIFF through libsndfile, FLAC through libFLAC. Frames past
    the file's end read as silence. */
class AudioInput
{
public:
    virtual ~AudioInput() = default;

    /** Reads the layout and opens the file's sound; throws UnreadableFile. */
    static std::unique_ptr<AudioInput> open (std::unique_ptr<juce::InputStream>);

    const AudioFileLayout& getLayout() const noexcept { return layout; }

    /** The next numFrames frames, one array per channel. */
    virtual void read (float* const* channels, int numFrames) = 0;

    /** Back to the first frame. */
    virtual void rewind() = 0;

    /** What reading found wrong with the sound (a damaged frame, the file
        ending early), once; where and how long, for the user. */
    juce::StringArray takeDamage() { auto d = damage; damage.clear(); return d; }

protected:
    AudioFileLayout layout;
    juce::StringArray damage;
};
}
