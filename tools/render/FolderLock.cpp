#include "FolderLock.h"

#include <cerrno>
#include <cstring>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace mutebrook::render
{
namespace
{
juce::String heldBy (const juce::File& folder, const juce::String& who)
{
    return folder.getFullPathName() + ": another mutebrook-render run" + (who.isEmpty() ? juce::String() : " (" + who + ")")
         + " is writing into this folder";
}
}

#if JUCE_WINDOWS
FolderLock::FolderLock (const juce::File& folder) : file (folder.getChildFile (fileName))
{
    // Open without sharing: a second run cannot open it while this one lives,
    // and Windows removes it when the handle closes, however the run ends.
    handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        handle = nullptr;
        if (GetLastError() == ERROR_SHARING_VIOLATION)
            throw Held (heldBy (folder, {}));
    }
}

FolderLock::~FolderLock()
{
    if (handle != nullptr)
        CloseHandle (handle);
}
#else
FolderLock::FolderLock (const juce::File& folder) : file (folder.getChildFile (fileName))
{
    const auto path = file.getFullPathName();
    for (;;)
    {
        descriptor = open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (descriptor < 0)
            return; // a folder that cannot hold the file fails soon enough on the outputs, with its own message

        if (flock (descriptor, LOCK_EX | LOCK_NB) != 0)
        {
            const bool held = errno == EWOULDBLOCK;
            char who[200] = {};
            if (held)
                (void) ! pread (descriptor, who, sizeof (who) - 1, 0);
            close (descriptor);
            descriptor = -1;
            if (held)
                throw Held (heldBy (folder, juce::String::fromUTF8 (who).trim()));
            return; // no locks on this file system
        }

        // The run before may have removed the file between our open and our
        // lock: then the lock is on a file nobody else sees, and it is tried again.
        struct stat opened {}, named {};
        if (fstat (descriptor, &opened) == 0 && stat (path.toRawUTF8(), &named) == 0 && opened.st_ino == named.st_ino
            && opened.st_dev == named.st_dev)
            break;
        close (descriptor);
    }

    const auto who = "process " + juce::String ((int) getpid()) + ", started " + juce::Time::getCurrentTime().formatted ("%H:%M:%S");
    if (ftruncate (descriptor, 0) == 0)
        (void) ! pwrite (descriptor, who.toRawUTF8(), who.getNumBytesAsUTF8(), 0);
}

FolderLock::~FolderLock()
{
    if (descriptor < 0)
        return;
    // Removed while still locked: a run that opened it meanwhile sees it gone and opens anew.
    unlink (file.getFullPathName().toRawUTF8());
    close (descriptor);
}
#endif
}
