#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <memory>

namespace mutebrook::render
{
/** A file output stream that checks every write, seek, flush and the close,
    and remembers the first failure, also those made by whoever owns it last
    (an audio writer finishes its file's header in its destructor). Closing
    syncs the data to the disk first, so a full disk shows here and not later;
    on Linux the data goes to the disk as it is written, so that closing even
    a file of gigabytes takes moments. */
class CheckedFileStream : public juce::OutputStream
{
public:
    /** What became of the stream; outlives it. */
    struct Status
    {
        juce::String error; // empty while all is well
        bool failed() const noexcept { return error.isNotEmpty(); }
    };

    CheckedFileStream (const juce::File& file, std::shared_ptr<Status> status);
    ~CheckedFileStream() override;

    void flush() override;
    bool setPosition (juce::int64) override;
    juce::int64 getPosition() override { return position; }
    bool write (const void*, size_t) override;

    const Status& getStatus() const noexcept { return *status; }

private:
    void fail (const char* what);

    void startWriteBack();

    std::FILE* file = nullptr;
    juce::int64 position = 0, writtenSinceWriteBack = 0, writeBackFrom = 0, previousWriteBackFrom = -1;
    std::shared_ptr<Status> status;

    JUCE_DECLARE_NON_COPYABLE (CheckedFileStream)
};
}
