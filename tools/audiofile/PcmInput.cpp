/*
 * Reads a file's sound data through libsndfile as headerless samples and splits them into float
 * channels. The virtual io functions shift positions by the start of the sound, so libsndfile
 * counts from 0 at the first sample. openSound() serves both the constructor and rewind(); read()
 * then moves position on and stops at layout.frames, so that chunks behind the sound are not
 * played as samples.
 */
#include "PcmInput.h"

#include "RawSoundFormat.h"

namespace mutebrook::render
{
namespace
{
// libsndfile sees the sound data alone, as if the file began where it does.
using SoundSource = PcmInput::SoundSource;
SoundSource& sourceOf (void* user) { return *static_cast<SoundSource*> (user); }

sf_count_t lengthOf (void* user) { return sourceOf (user).stream->getTotalLength() - sourceOf (user).start; }

sf_count_t seekTo (sf_count_t offset, int whence, void* user)
{
    auto& source = sourceOf (user);
    const auto base = whence == SEEK_SET ? source.start : whence == SEEK_CUR ? source.stream->getPosition() : source.stream->getTotalLength();
    // With the sound at byte 44, a seek to 100 from the start goes to byte 144 and reports 100.
    source.stream->setPosition (base + offset);
    return source.stream->getPosition() - source.start;
}

sf_count_t readFrom (void* into, sf_count_t count, void* user) { return juce::jmax (0, sourceOf (user).stream->read (into, (int) count)); }
sf_count_t neverWrite (const void*, sf_count_t, void*) { return 0; }
sf_count_t tellOf (void* user) { return sourceOf (user).stream->getPosition() - sourceOf (user).start; }
}

PcmInput::PcmInput (std::unique_ptr<juce::InputStream> in, AudioFileLayout fileLayout) : stream (std::move (in))
{
    layout = std::move (fileLayout);
    io = { lengthOf, seekTo, readFrom, neverWrite, tellOf };
    openSound();
}

PcmInput::~PcmInput()
{
    if (sound != nullptr)
        sf_close (sound);
}

void PcmInput::openSound()
{
    if (sound != nullptr)
        sf_close (sound);

    SF_INFO info {};
    info.samplerate = (int) layout.sampleRate;
    info.channels = layout.channels;
    info.format = rawSoundFormat (layout);
    // A member, not a local: libsndfile keeps its address and passes it to the callbacks while the
    // sound is open.
    source = { stream.get(), layout.soundOffset };
    stream->setPosition (layout.soundOffset);
    sound = sf_open_virtual (&io, SFM_READ, &info, &source);
    if (sound == nullptr)
        throw UnreadableFile (juce::String ("cannot be read (") + sf_strerror (nullptr) + ")");
    position = 0;
}

void PcmInput::rewind()
{
    openSound();
}

void PcmInput::read (float* const* channels, int numFrames)
{
    const int count = layout.channels;
    // With 300 frames left and 1024 asked for, 300 are read and the other 724 become silence
    // below.
    const auto available = (int) juce::jlimit ((std::int64_t) 0, (std::int64_t) numFrames, layout.frames - position);

    if (interleavedFrames < available)
    {
        // The buffer only grows; its old contents need no copying, as each read fills it anew.
        interleaved.malloc ((size_t) available * (size_t) count);
        interleavedFrames = available;
    }

    const auto got = available > 0 ? (int) sf_readf_float (sound, interleaved.get(), available) : 0;
    position += got;

    for (int ch = 0; ch < count; ++ch)
    {
        for (int k = 0; k < got; ++k)
            channels[ch][k] = interleaved[(size_t) (k * count + ch)];
        std::fill (channels[ch] + got, channels[ch] + numFrames, 0.0f);
    }

    // The layout promised frames the stream no longer gives (the file shrank under us).
    if (got < available)
        layout.frames = position;
}
}
