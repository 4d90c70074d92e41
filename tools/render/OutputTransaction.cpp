/*
 * Moves a run's files from hidden names to their real ones, and undoes the work when that fails.
 * Outputs are added first, then prepare() checks them, makes their folders and locks them; the
 * writers fill the hidden files, and commit() renames them. discard(), which the destructor also
 * calls, works from the lists of outputs, scratch files, locks and folders made; commit() empties
 * the first and the last, so a later discard() leaves the results alone. The names built by
 * temporaryFileFor are read back by parseHiddenName, which is how a run recognises what a killed
 * one left.
 */
#include "OutputTransaction.h"

#include "FileIdentity.h"
#include "FolderLock.h"
#include "RenderOptions.h"

#include <optional>

namespace mutebrook::render
{
namespace
{
// Every kind given to temporaryFileFor or scratchFileFor belongs here: a leftover of a kind not
// listed is not recognised, and stays in the folder.
const char* const hiddenKinds[] = { "partial", "mix", "replaced" };

/** A hidden file of some run of this tool, as temporaryFileFor names them:
    its run, its kind and, where the name holds it, the output's name. */
struct HiddenFile
{
    juce::String runId, kind, outputName;
};

bool isRunId (const juce::String& s) { return s.length() == 8 && s.containsOnly ("0123456789abcdef"); }

// Takes the name apart from its end, since an output's name may hold dots itself:
// ".a.b.wav.0123abcd.partial" gives the run "0123abcd" and the output "a.b.wav". Anything that
// does not fit exactly gives nothing, which keeps other hidden files from being deleted as
// leftovers.
std::optional<HiddenFile> parseHiddenName (const juce::String& name)
{
    if (! name.startsWithChar ('.'))
        return {};
    for (const auto* kind : hiddenKinds)
    {
        const auto suffix = juce::String (".") + kind;
        if (! name.endsWith (suffix))
            continue;
        const auto stem = name.substring (1, name.length() - suffix.length());
        if (stem.startsWith ("mutebrook-")) // ".mutebrook-RUNID-INDEX.kind", for names too long to keep
        {
            const auto run = stem.fromFirstOccurrenceOf ("-", false, false).upToFirstOccurrenceOf ("-", false, false);
            const auto index = stem.fromLastOccurrenceOf ("-", false, false);
            // An output may itself be called "mutebrook-take.wav"; its hidden name fails this test
            // and goes on to the general form below.
            if (isRunId (run) && index.isNotEmpty() && index.containsOnly ("0123456789"))
                return HiddenFile { run, kind, {} };
        }
        const auto run = stem.fromLastOccurrenceOf (".", false, false);
        const auto output = stem.upToLastOccurrenceOf (".", false, false);
        if (isRunId (run) && output.isNotEmpty() && stem.containsChar ('.'))
            return HiddenFile { run, kind, output };
    }
    return {};
}
}

void OutputTransaction::Output::throwIfFailed() const
{
    if (status->failed())
        throw RenderError (target.getFullPathName() + ": " + status->error);
}

std::unique_ptr<AudioOutput> OutputTransaction::Output::openWriter (const AudioFileLayout& layout, std::int64_t frames) const
{
    temp.deleteFile();
    auto stream = std::make_unique<CheckedFileStream> (temp, status);
    // The stream reports through the shared status, so a file that could not be opened shows up
    // here.
    throwIfFailed();
    try
    {
        auto writer = AudioOutput::create (std::move (stream), layout, frames);
        // Asked again because setting up a writer can already write: PcmFileWriter puts out its
        // header in its constructor.
        throwIfFailed();
        return writer;
    }
    catch (const UnwritableFile& e)
    {
        throw RenderError (target.getFullPathName() + ": " + e.what());
    }
}

juce::String OutputTransaction::newRunId()
{
    // Padded before it is cut, so that a small number still gives the eight lowercase hex digits
    // isRunId asks for.
    return juce::String::toHexString (juce::Random().nextInt64()).paddedLeft ('0', 16).substring (0, 8);
}

juce::File OutputTransaction::temporaryFileFor (const juce::File& output, const juce::String& runId, int index, const char* kind)
{
    const auto name = "." + output.getFileName() + "." + runId + "." + kind;
    // Counted in bytes, not characters. With an eight-digit run id, "partial" adds 18 bytes, so
    // output names of up to 237 bytes are kept; "replaced" adds 19, so one of 237 bytes gets the
    // numbered form for its backup alone.
    if ((int) name.getNumBytesAsUTF8() <= longestFileName)
        return output.getSiblingFile (name);
    // This form loses the output's name, so a later run can report such a backup but cannot put it
    // back.
    return output.getSiblingFile (".mutebrook-" + runId + "-" + juce::String (index) + "." + kind);
}

OutputTransaction::OutputTransaction (bool replaceExisting, juce::String id)
    : overwrite (replaceExisting), runId (std::move (id))
{
}

OutputTransaction::~OutputTransaction()
{
    discard();
}

OutputTransaction::Output& OutputTransaction::add (const juce::File& target)
{
    const int index = (int) outputs.size();
    outputs.push_back (std::make_unique<Output>());
    outputs.back()->target = target;
    outputs.back()->temp = temporaryFileFor (target, runId, index, "partial");
    outputs.back()->backup = temporaryFileFor (target, runId, index, "replaced");
    return *outputs.back();
}

juce::File OutputTransaction::scratchFileFor (const Output& output, const char* kind)
{
    // Numbered on from the outputs added so far, and listed so that discard() deletes it, after a
    // commit too.
    scratchFiles.add (temporaryFileFor (output.target, runId, (int) outputs.size() + scratchFiles.size(), kind));
    return scratchFiles.getLast();
}

void OutputTransaction::prepare (const juce::Array<juce::File>& inputs, const juce::File& outputFolder)
{
    // Inputs are never touched, however the paths are written: an output or its
    // temporary file that exists is compared with every input on disk.
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const auto& o = *outputs[i];

#if ! JUCE_WINDOWS
        // A hidden name that is too long has the numbered form to fall back on; the target's own
        // name has none.
        if ((int) o.target.getFileName().getNumBytesAsUTF8() > longestFileName)
            throw RenderError (o.target.getFullPathName() + ": the file name is too long (" + juce::String ((int) o.target.getFileName().getNumBytesAsUTF8())
                               + " bytes; " + juce::String (longestFileName) + " at most)");
#endif

        for (const auto& input : inputs)
            if (isSameFile (o.target, input) || isSameFile (o.temp, input))
                throw RenderError (o.target.getFullPathName() + ": the output would overwrite an input");

        for (size_t j = 0; j < i; ++j)
            if (resolvedPath (o.target) == resolvedPath (outputs[j]->target))
                throw RenderError (o.target.getFullPathName() + ": two outputs would have this name");

        if (o.target.isDirectory())
            throw RenderError (o.target.getFullPathName() + ": is a folder");
    }

    // Every folder the outputs go to exists before the long work starts.
    for (const auto& o : outputs)
    {
        const auto parent = o->target.getParentDirectory();
        std::vector<juce::File> missing;
        // Collects the folders that do not exist yet, outermost first: for /a/b/c where only /a
        // exists, /a/b and then /a/b/c. The second condition ends the walk at the root, which is
        // its own parent.
        for (auto f = parent; ! f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
            missing.insert (missing.begin(), f);
        if (! parent.isDirectory())
        {
            if (const auto made = createFolder (parent); made.failed())
                throw RenderError (parent.getFullPathName() + (parent == outputFolder ? ": cannot create the output folder ("
                                                                                      : ": cannot create the folder (")
                                   + made.getErrorMessage() + ")");
            foldersMade.insert (foldersMade.end(), missing.begin(), missing.end());
        }
        if (! parent.hasWriteAccess())
            throw RenderError (parent.getFullPathName() + ": the folder cannot be written");
    }

    // Held from here to the end, so that what exists now is what the end finds.
    lockFolders();
    // Asked only after locking, because the wait for another run, or a leftover put back by
    // clearLeftovers, can have brought a target into being.
    for (const auto& o : outputs)
        if (o->target.exists() && ! overwrite)
            throw RenderError (o->target.getFullPathName() + ": exists already (give --overwrite to replace it)");
}

void OutputTransaction::lockFolders()
{
    juce::StringArray folders;
    for (const auto& o : outputs)
        folders.addIfNotAlreadyThere (resolvedPath (o->target.getParentDirectory()));
    // One order for all runs: otherwise one could hold the first folder and wait for the second
    // while another holds the second and waits for the first.
    folders.sort (false);

    for (const auto& f : folders)
        lock (juce::File (f));
}

// Has to be called before prepare(), which takes the locks. Giving stop is what turns waiting on,
// and stop ends the wait by throwing, as its return type carries no answer.
void OutputTransaction::waitForFolders (std::function<void()> stop, std::function<void (const juce::String&)> tell)
{
    stopWaiting = std::move (stop);
    tellWaiting = std::move (tell);
}

void OutputTransaction::lock (const juce::File& folder)
{
    for (bool told = false;; )
    {
        try
        {
            locks.push_back (std::make_unique<FolderLock> (folder));
            break;
        }
        catch (const FolderLock::Held& e)
        {
            // Without a stop function there is no waiting: the caller gets the refusal at once.
            if (! stopWaiting)
                throw;
            if (! told && tellWaiting)
                tellWaiting (e.holder + "; waiting until it has finished");
            told = true;
            stopWaiting();
            juce::Thread::sleep (200);
        }
    }
    // Where the lock is not held, hidden files may belong to a run that is still going, so they
    // are left alone.
    if (locks.back()->isHeld())
        clearLeftovers (folder);
}

void OutputTransaction::clearLeftovers (const juce::File& folder)
{
    // Every run holds the folders it writes into while it lives: in a folder
    // held now, the hidden files of another run are those of one that was
    // killed (or lost its power) before it could remove them.
    auto found = folder.findChildFiles (juce::File::findFiles, false, ".*");
    found.sort();

    int removed = 0;
    for (const auto& file : found)
    {
        const auto hidden = parseHiddenName (file.getFileName());
        if (! hidden || hidden->runId == runId)
            continue;

        // Partial and mix files are unfinished work and can go. A "replaced" file holds what the
        // user had before, so it is put back or reported, but not deleted.
        if (hidden->kind != "replaced")
        {
            removed += file.deleteFile() ? 1 : 0;
            continue;
        }

        const auto original = hidden->outputName.isNotEmpty() ? folder.getChildFile (hidden->outputName) : juce::File();
        // Put back only where the name is free; a file that has the name by now is not
        // overwritten.
        if (original != juce::File() && ! original.exists() && replaceFile (file, original).wasOk())
            notes.push_back ({ NoticeCode::leftoverRestored,
                               original.getFullPathName() + ": put back; a run that was stopped before it ended had moved it aside" });
        else
            notes.push_back ({ NoticeCode::leftoverKept,
                               file.getFullPathName() + ": what " + (hidden->outputName.isNotEmpty() ? hidden->outputName : juce::String ("an output"))
                                   + " held before a run that was stopped while its outputs took their names; left for you to keep or delete" });
    }

    if (removed > 0)
        notes.push_back ({ NoticeCode::leftoverRemoved, folder.getFullPathName() + ": removed " + juce::String (removed) + " unfinished file"
                                                            + (removed == 1 ? "" : "s") + " of a run that was stopped before it ended" });
}

void OutputTransaction::commit()
{
    // Files that are replaced move aside first, and are put back if any later
    // step fails: the outputs take their names all together or not at all.
    std::vector<Output*> movedAside, placed;

    auto rollBackAndThrow = [&] (const juce::String& message)
    {
        juce::String lost;
        // The new files leave the target names first, so that the old ones can return to them. If
        // A and B were moved aside and placing B fails, A's new file goes back to its hidden name,
        // then both backups return.
        for (auto* o : placed)
            replaceFile (o->target, o->temp); // discarded with the other temporary files
        for (auto* o : movedAside)
            if (replaceFile (o->backup, o->target).failed())
                lost << "; " << o->target.getFullPathName() << " is kept as " << o->backup.getFileName();
        throw RenderError (message + "; nothing was replaced" + lost);
    };

    for (const auto& o : outputs)
    {
        if (o->target.isDirectory()) // made while the run went on
            rollBackAndThrow (o->target.getFullPathName() + ": is a folder");
        if (! o->target.exists())
            continue;
        // prepare() refused targets that existed then, so this one has appeared since.
        if (! overwrite) // made while the run went on, by something other than a run of this tool
            rollBackAndThrow (o->target.getFullPathName() + ": exists already (give --overwrite to replace it)");
        if (const auto moved = replaceFile (o->target, o->backup); moved.failed())
            rollBackAndThrow (o->target.getFullPathName() + ": cannot be replaced (" + moved.getErrorMessage() + ")");
        movedAside.push_back (o.get());
    }

    for (const auto& o : outputs)
    {
        if (const auto named = replaceFile (o->temp, o->target); named.failed())
            rollBackAndThrow (o->target.getFullPathName() + ": cannot be written (" + named.getErrorMessage() + ")");
        placed.push_back (o.get());
    }

    // Only now are the old files given up. A run killed before this leaves them as "replaced"
    // files for clearLeftovers to find.
    for (auto* o : movedAside)
        o->backup.deleteFile();
    // This destroys the Output objects, so references and pointers obtained from add() must not be
    // used after a commit.
    outputs.clear();
    foldersMade.clear();
}

void OutputTransaction::discard()
{
    // The files go before the folders, as removeFoldersMade passes over a folder that still holds
    // something.
    for (const auto& o : outputs)
        o->temp.deleteFile();
    for (const auto& f : scratchFiles)
        f.deleteFile();
    outputs.clear();
    scratchFiles.clear();
    locks.clear();
    removeFoldersMade();
}

void OutputTransaction::removeFoldersMade()
{
    // A run that wrote nothing leaves no folder of its own making behind.
    for (auto f = foldersMade.rbegin(); f != foldersMade.rend(); ++f)
        if (f->isDirectory() && f->getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") == 0)
            f->deleteFile();
    foldersMade.clear();
}
}
