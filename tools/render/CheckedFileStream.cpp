#include "CheckedFileStream.h"

#include <cerrno>
#include <cstring>

#if JUCE_WINDOWS
 #include <io.h>
#else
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
    if (file == nullptr)
        fail ("cannot create it");
}

CheckedFileStream::~CheckedFileStream()
{
    if (file == nullptr)
        return;

    if (std::fflush (file) != 0)
        fail ("write failed");
    else if (! syncToDisk (file))
        fail ("write failed");

    if (std::fclose (file) != 0)
        fail ("write failed");
}

void CheckedFileStream::fail (const char* what)
{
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
    errno = 0;
    if (file == nullptr || std::fwrite (data, 1, numBytes, file) != numBytes)
    {
        fail ("write failed");
        return false;
    }

    position += (juce::int64) numBytes;
    return true;
}
}
