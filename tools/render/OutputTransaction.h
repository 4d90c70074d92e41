#pragma once

#include "AudioOutput.h"
#include "Notice.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace mutebrook::render
{
class FolderLock;

/** The files one run writes, placed all together or not at all.

    Each output is written under a hidden name beside its target, unique to
    the run. Before anything is written, the outputs are checked (no input
    overwritten, no two alike, folders made and writable) and their folders
    locked for the rest of the run; what earlier runs that were killed left
    in them is cleared away. commit() moves the files that are replaced aside,
    then gives every output its name; if any step fails, what was placed is
    taken back and what was moved aside put back. Whatever happens, no hidden
    file of the run stays behind. Throws RenderError. */
class OutputTransaction
{
public:
    struct Output
    {
        juce::File target, temp, backup; // backup: where a file it replaces waits until all outputs are in place
        std::shared_ptr<CheckedFileStream::Status> status = std::make_shared<CheckedFileStream::Status>();

        /** A writer into the hidden file for frames frames laid out as given. */
        std::unique_ptr<AudioOutput> openWriter (const AudioFileLayout&, std::int64_t frames) const;

        /** Throws RenderError, named after the target, once writing has failed. */
        void throwIfFailed() const;
    };

    explicit OutputTransaction (bool overwrite, juce::String runId = newRunId());
    ~OutputTransaction();

    /** A new output; the reference stays valid while the transaction lasts. */
    Output& add (const juce::File& target);

    /** A hidden file of the run beside an output, for work in between (the
        mix before its loudness is known); removed at the end. */
    juce::File scratchFileFor (const Output&, const char* kind);

    /** Checks every output, makes and locks its folder, clears what killed
        runs left there, and refuses outputs that exist (without overwrite). */
    void prepare (const juce::Array<juce::File>& inputs, const juce::File& outputFolder);

    /** Where another run holds a folder: wait until it lets it go instead of
        refusing, told once what it waits for, asking stop while it waits. */
    void waitForFolders (std::function<void()> stop, std::function<void (const juce::String&)> tell);

    /** Gives every output its name, or none. The hidden files must be closed. */
    void commit();

    /** Removes the run's hidden files and lets the folders go. The files must be closed. */
    void discard();

    /** What was found and done about killed runs' files, for the user. */
    const Notices& getNotes() const noexcept { return notes; }

    /** The hidden name a file of the run goes by: unique to the run, and
        short enough for any file system. */
    static juce::File temporaryFileFor (const juce::File& output, const juce::String& runId, int index, const char* kind);

    static juce::String newRunId();

    static constexpr int longestFileName = 255; // bytes, on the file systems a Linux machine meets

private:
    void lockFolders();
    void lock (const juce::File& folder);
    void removeFoldersMade();
    void clearLeftovers (const juce::File& folder);

    const bool overwrite;
    const juce::String runId;
    std::vector<std::unique_ptr<Output>> outputs;
    juce::Array<juce::File> scratchFiles;
    std::vector<std::unique_ptr<FolderLock>> locks;
    std::vector<juce::File> foldersMade; // by this run, deepest last: removed again, where empty, unless it commits
    std::function<void()> stopWaiting;
    std::function<void (const juce::String&)> tellWaiting;
    Notices notes;
};
}
