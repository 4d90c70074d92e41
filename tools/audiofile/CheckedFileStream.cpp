/*
 * Writes a file through stdio and keeps the first failure of any step in a Status shared with the
 * caller. The caller has to hold on to that Status and look at it after the stream is gone, as the
 * destructor's flush, sync and close can still fail.
 */
#include "CheckedFileStream.h"

#include <cerrno>
#include <cstring>

#if JUCE_WINDOWS
 #include <io.h>
#else
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace mutebrook::render
{
namespace
{
std::FILE* openForWriting (const juce::File& f)
{
   #if JUCE_WINDOWS
    return _wfopen (f.getFullPathName().toWideCharPointer(), L"wb");
   #else
    return std::fopen (f.getFullPathName().toRawUTF8(), "wb");
   #endif
}

bool syncToDisk (std::FILE* f)
{
   #if JUCE_WINDOWS
    return _commit (_fileno (f)) == 0;
   #else
    return fsync (fileno (f)) == 0;
   #endif
}

bool seek (std::FILE* f, juce::int64 position)
{
   #if JUCE_WINDOWS
    return _fseeki64 (f, position, SEEK_SET) == 0;
   #else
    return fseeko (f, (off_t) position, SEEK_SET) == 0;
   #endif
}
}

CheckedFileStream::CheckedFileStream (const juce::File& f, std::shared_ptr<Status> statusToFill)
    : file (openForWriting (f)), status (std::move (statusToFill))
{
    // The status must not be null, as fail writes into it. Without a file, later writes and seeks
    // return false and this first message stays.
    if (file == nullptr)
        fail ("cannot create it");
}

CheckedFileStream::~CheckedFileStream()
{
    if (file == nullptr)
        return;

    // The flush comes first because a sync covers only what has left stdio's buffer. A failed
    // flush skips the sync, but the file is closed either way.
    if (std::fflush (file) != 0)
        fail ("write failed");
    else if (! syncToDisk (file))
        fail ("write failed");

    if (std::fclose (file) != 0)
        fail ("write failed");
}

void CheckedFileStream::fail (const char* what)
{
    // Later failures are usually consequences of the first, so they do not replace it.
    if (status->error.isEmpty())
        status->error = juce::String (what) + (errno != 0 ? " (" + juce::String (std::strerror (errno)) + ")" : juce::String());
}

void CheckedFileStream::flush()
{
    if (file != nullptr && std::fflush (file) != 0)
        fail ("write failed");
}

bool CheckedFileStream::setPosition (juce::int64 newPosition)
{
    // Flushing before the seek puts buffered bytes at the old position and shows their failure
    // here; position changes only when both succeed.
    if (file == nullptr || std::fflush (file) != 0 || ! seek (file, newPosition))
    {
        fail ("write failed");
        return false;
    }

    position = newPosition;
    return true;
}

bool CheckedFileStream::write (const void* data, size_t numBytes)
{
    // Cleared so that a failure below is not explained by an error left from an earlier call.
    errno = 0;
    if (file == nullptr || std::fwrite (data, 1, numBytes, file) != numBytes)
    {
        fail ("write failed");
        return false;
    }

    position += (juce::int64) numBytes;
    writtenSinceWriteBack += (juce::int64) numBytes;
    startWriteBack();
    return true;
}

void CheckedFileStream::startWriteBack()
{
   #if JUCE_LINUX
    // Every 32 MiB: the disk starts on this stretch, and the one before has to
    // be on it first. Without this a long render ends in seconds of flushing
    // that no progress shows and no Ctrl-C can cut short.
    constexpr juce::int64 stretch = 32 * 1024 * 1024;
    // The flush hands stdio's buffer to the kernel, since sync_file_range sees nothing before
    // that.
    if (writtenSinceWriteBack < stretch || std::fflush (file) != 0)
        return;

    const int fd = fileno (file);
    // Writing in sequence, the pass at 32 MiB has no earlier stretch (-1) and only starts 0 to 32;
    // the pass at 64 MiB waits for that one, then starts 32 to 64. So unwritten data stays at
    // about two stretches.
    if (previousWriteBackFrom >= 0)
        sync_file_range (fd, previousWriteBackFrom, writeBackFrom - previousWriteBackFrom,
                         SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    sync_file_range (fd, writeBackFrom, position - writeBackFrom, SYNC_FILE_RANGE_WRITE);
    previousWriteBackFrom = writeBackFrom;
    writeBackFrom = position;
    writtenSinceWriteBack = 0;
   #endif
}
}
