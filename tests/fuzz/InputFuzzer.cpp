// libFuzzer target: any bytes given to mutebrook-render as a recording. The
// header and every chunk or metadata block are read, the sound opened, and a
// few blocks of it decoded from the start and again after a rewind; then what
// was decoded is written back through the writer with the file's own layout,
// as an automixed track is, and read again. A finding is a crash, a sanitizer
// report, a sample that is not finite, a layout that breaks what the rest of
// the tool relies on (frames and sound inside the file), a file written that
// cannot be read back as it was written, or an exception other than the one
// that says the file cannot be read (or, for the writer, cannot be written).
#include "AudioInput.h"
#include "AudioOutput.h"
#include "CheckedFileStream.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
using namespace mutebrook::render;

void checkInvariants (const AudioFileLayout& layout, size_t size)
{
    if (layout.channels < 1 || layout.bits < 1 || layout.frames < 0 || layout.declaredFrames < -1)
        std::abort();
    if (layout.container == AudioFileLayout::Container::flac)
        return;
    // Sound that the file says lies past its end is no sound (with a note).
    const auto bytes = (std::int64_t) size, frameBytes = (std::int64_t) layout.channels * layout.bytesPerSample();
    if (layout.soundOffset < 0 || frameBytes < 1)
        std::abort();
    if (layout.frames > 0 && (layout.soundOffset > bytes || layout.frames > (bytes - layout.soundOffset) / frameBytes))
        std::abort();
}

/** Writes the frames back with the layout, and reads the file again: the same container, channels and length. */
void writeBack (const AudioFileLayout& layout, const std::vector<std::vector<float>>& frames, int count)
{
    // One file for every input, gone when the fuzzer ends.
    static const struct Scratch
    {
        juce::File file = juce::File::createTempFile (".fuzzed");
        ~Scratch() { file.deleteFile(); }
    } scratchFile;
    const auto& scratch = scratchFile.file;
    std::vector<const float*> pointers;
    for (const auto& c : frames)
        pointers.push_back (c.data());

    auto status = std::make_shared<CheckedFileStream::Status>();
    try
    {
        auto output = AudioOutput::create (std::make_unique<CheckedFileStream> (scratch, status), layout.withLevelChanged(), count);
        output->write (pointers.data(), count);
        output->finish();
    }
    catch (const UnwritableFile&)
    {
        return; // said in one line, as the tool would
    }
    if (status->failed())
        return;

    try
    {
        auto again = AudioInput::open (std::make_unique<juce::FileInputStream> (scratch));
        const auto& written = again->getLayout();
        const bool sameContainer = written.container == layout.container
                                || (layout.container == AudioFileLayout::Container::wav && written.container == AudioFileLayout::Container::rf64);
        if (! sameContainer || written.channels != layout.channels || written.frames != count)
            std::abort();
    }
    catch (const UnreadableFile&)
    {
        std::abort(); // the tool wrote what it cannot read
    }
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    try
    {
        auto input = AudioInput::open (std::make_unique<juce::MemoryInputStream> (data, size, false));
        const auto& layout = input->getLayout();
        layout.describe();
        layout.channelMask();
        layout.validBits();
        checkInvariants (layout, size);

        constexpr int block = 256, blocks = 4;
        std::vector<std::vector<float>> decoded ((size_t) layout.channels, std::vector<float> (block * blocks));
        for (int pass = 0; pass < 2; ++pass)
        {
            for (int b = 0; b < blocks; ++b)
            {
                std::vector<float*> pointers;
                for (auto& c : decoded)
                    pointers.push_back (c.data() + b * block);
                input->read (pointers.data(), block);
                for (const auto& c : decoded)
                    for (int k = b * block; k < (b + 1) * block; ++k)
                        if (! layout.isFloat && ! std::isfinite (c[(size_t) k]))
                            std::abort();
            }
            input->rewind();
        }
        input->takeDamage();

        writeBack (layout, decoded, (int) std::min<std::int64_t> (layout.frames, block * blocks));
    }
    catch (const UnreadableFile&)
    {
    }
    return 0;
}
