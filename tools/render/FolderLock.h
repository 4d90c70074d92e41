#pragma once

#include "RenderOptions.h"

namespace mutebrook::render
{
/** Holds an output folder for the length of a run, so that two runs never
    write into one folder at once: a hidden lock file there, locked while the
    run lasts and removed at its end. A second run is refused at once, told
    which process holds the folder. Where the file system cannot lock, the
    run goes on without. */
class FolderLock
{
public:
    /** Another run holds the folder: the message, and the part of it that says who. */
    struct Held : RenderError
    {
        explicit Held (const juce::String& whoHolds) : RenderError (whoHolds + "; wait until it has finished"), holder (whoHolds) {}
        juce::String holder; // "FOLDER: another mutebrook-render run (process N, started T) is writing into this folder"
    };

    /** Throws Held when another run holds the folder. */
    explicit FolderLock (const juce::File& folder);
    ~FolderLock();

    /** False where the file system cannot lock, and the run goes on without. */
    bool isHeld() const noexcept
    {
       #if JUCE_WINDOWS
        return handle != nullptr;
       #else
        return descriptor >= 0;
       #endif
    }

    static constexpr const char* fileName = ".mutebrook-render.lock";

private:
    juce::File file;
   #if JUCE_WINDOWS
    void* handle = nullptr;
   #else
    int descriptor = -1;
   #endif

    JUCE_DECLARE_NON_COPYABLE (FolderLock)
};
}
