// The outputs of a run take their names all together or not at all, and
// whatever happens no hidden file of the run stays; what a killed run left
// is cleared by the next run into that folder.
#include "FolderLock.h"
#include "OutputTransaction.h"
#include "RenderOptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace mutebrook::render;

namespace
{
class OutputTransactionTest : public testing::Test
{
protected:
    juce::File folder = juce::File::createTempFile ("transaction");
    juce::File takes = folder.getChildFile ("takes"), plots = folder.getChildFile ("plots");

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    /** Every file below the folder, hidden ones too, with its content. */
    std::map<juce::String, juce::String> contents() const
    {
        std::map<juce::String, juce::String> files;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
            files[f.getRelativePathFrom (folder)] = f.loadFileAsString();
        return files;
    }

    static void write (const OutputTransaction::Output& o, const juce::String& text) { ASSERT_TRUE (o.temp.replaceWithText (text)); }
};

TEST_F (OutputTransactionTest, PlacesEveryOutputAndReplacesWhatWasThere)
{
    takes.createDirectory();
    takes.getChildFile ("a.wav").replaceWithText ("an older take");
    {
        OutputTransaction transaction (true, "0123abcd");
        auto& a = transaction.add (takes.getChildFile ("a.wav"));
        auto& b = transaction.add (takes.getChildFile ("b.wav"));
        auto& plot = transaction.add (plots.getChildFile ("gains.png"));
        transaction.prepare ({}, takes);
        write (a, "new a");
        write (b, "new b");
        write (plot, "new plot");
        transaction.commit();
    }
    EXPECT_EQ (contents(), (std::map<juce::String, juce::String> { { "takes/a.wav", "new a" }, { "takes/b.wav", "new b" },
                                                                   { "plots/gains.png", "new plot" } }));
}

// Placing the outputs can fail part way (here a hidden file that something
// else removed): those placed before are taken back, and the files they
// and the others replaced come back as they were.
TEST_F (OutputTransactionTest, AFailedPlacementPutsBackWhatWasAlreadyPlaced)
{
    takes.createDirectory();
    takes.getChildFile ("a.wav").replaceWithText ("older a");
    takes.getChildFile ("c.wav").replaceWithText ("older c");
    const auto before = contents();
    {
        OutputTransaction transaction (true, "0123abcd");
        auto& a = transaction.add (takes.getChildFile ("a.wav"));
        auto& b = transaction.add (takes.getChildFile ("b.wav"));
        auto& c = transaction.add (takes.getChildFile ("c.wav"));
        transaction.prepare ({}, takes);
        write (a, "new a");
        write (b, "new b");
        write (c, "new c");
        c.temp.deleteFile();

        try
        {
            transaction.commit();
            ADD_FAILURE() << "committed without c";
        }
        catch (const RenderError& e)
        {
            EXPECT_TRUE (juce::String (e.what()).endsWith ("c.wav: cannot be written (No such file or directory); nothing was replaced")) << e.what();
        }
    }
    EXPECT_EQ (contents(), before);
}

// Without overwrite, a file that appeared while the run went on is not replaced, nor anything else.
TEST_F (OutputTransactionTest, AFileMadeWhileTheRunWentOnIsLeftAlone)
{
    {
        OutputTransaction transaction (false, "0123abcd");
        auto& a = transaction.add (takes.getChildFile ("a.wav"));
        auto& b = transaction.add (takes.getChildFile ("b.wav"));
        transaction.prepare ({}, takes);
        write (a, "new a");
        write (b, "new b");
        takes.getChildFile ("b.wav").replaceWithText ("someone else's");
        EXPECT_THROW (transaction.commit(), RenderError);
    }
    EXPECT_EQ (contents(), (std::map<juce::String, juce::String> { { "takes/b.wav", "someone else's" } }));
}

// A run that ends without committing leaves nothing, and lets its folders go;
// while it lasts, no other run writes into them.
TEST_F (OutputTransactionTest, DiscardingLeavesNothingAndLetsTheFoldersGo)
{
    {
        OutputTransaction transaction (false, "0123abcd");
        auto& mix = transaction.add (takes.getChildFile ("mix.wav"));
        transaction.prepare ({}, takes);
        write (mix, "half a mix");
        ASSERT_TRUE (transaction.scratchFileFor (mix, "mix").replaceWithText ("floats"));

        OutputTransaction second (false, "4567cdef");
        second.add (takes.getChildFile ("other.wav"));
        try
        {
            second.prepare ({}, takes);
            ADD_FAILURE() << "two runs in one folder";
        }
        catch (const RenderError& e)
        {
            EXPECT_TRUE (juce::String (e.what()).contains ("another mutebrook-render run")) << e.what();
        }
    }
    EXPECT_TRUE (contents().empty());

    OutputTransaction third (false, "89ab0123");
    third.add (takes.getChildFile ("mix.wav"));
    EXPECT_NO_THROW (third.prepare ({}, takes));
}

// What runs that were killed left: their unfinished files are removed, a file
// they had moved aside goes back where its name is free and is pointed out
// where it is not; nothing else is touched, in other folders neither.
TEST_F (OutputTransactionTest, ClearsWhatKilledRunsLeftInItsFolders)
{
    const std::map<juce::String, juce::String> left {
        { "takes/.a.wav.5e1f00aa.partial", "half a take" },
        { "takes/.mix.wav.5e1f00aa.mix", "floats" },
        { "takes/.mutebrook-5e1f00aa-7.partial", "a take with a long name" },
        { "takes/.b.wav.5e1f00aa.replaced", "b before the killed run" },
        { "takes/.c.wav.77aa00bb.replaced", "c before another killed run" },
        { "takes/c.wav", "c as the killed run placed it" },
        { "takes/.notes.txt", "the user's own" },
        { "takes/.x.wav.NOTAHEX!.partial", "not a name of ours" },
        { "plots/.a.wav.5e1f00aa.partial", "in a folder this run does not write" },
    };
    for (const auto& [path, text] : left)
    {
        folder.getChildFile (path).getParentDirectory().createDirectory();
        folder.getChildFile (path).replaceWithText (text);
    }

    OutputTransaction transaction (true, "0123abcd");
    transaction.add (takes.getChildFile ("a.wav"));
    transaction.prepare ({}, takes);

    auto expected = left;
    expected.erase ("takes/.a.wav.5e1f00aa.partial");
    expected.erase ("takes/.mix.wav.5e1f00aa.mix");
    expected.erase ("takes/.mutebrook-5e1f00aa-7.partial");
    expected.erase ("takes/.b.wav.5e1f00aa.replaced");
    expected["takes/b.wav"] = "b before the killed run";
    expected[juce::String ("takes/") + FolderLock::fileName] = contents()[juce::String ("takes/") + FolderLock::fileName];
    EXPECT_EQ (contents(), expected);

    juce::StringArray said;
    for (const auto& note : transaction.getNotes())
        said.add (juce::String (note.code) + ": " + note.text);
    const auto notes = said.joinIntoString ("\n");
    EXPECT_TRUE (notes.contains ("leftover-restored: " + takes.getChildFile ("b.wav").getFullPathName() + ": put back; a run that was stopped before it ended had moved it aside")) << notes;
    EXPECT_TRUE (notes.contains ("leftover-kept: " + takes.getChildFile (".c.wav.77aa00bb.replaced").getFullPathName() + ": what c.wav held before a run that was stopped")) << notes;
    EXPECT_TRUE (notes.contains ("leftover-removed: " + takes.getFullPathName() + ": removed 3 unfinished files of a run that was stopped before it ended")) << notes;
}

// The episodes of a batch run side by side, each into a folder of its own
// under one they all need: made by whichever comes first, it is no failure
// for the others that it appeared while they made it too.
TEST_F (OutputTransactionTest, RunsStartedTogetherMakeTheFolderTheyShare)
{
    for (int round = 0; round < 20; ++round)
    {
        const auto shared = folder.getChildFile ("season" + juce::String (round)).getChildFile ("out");
        std::atomic<int> ready { 0 }, failed { 0 };
        std::vector<std::thread> runs;
        for (int episode = 0; episode < 4; ++episode)
            runs.emplace_back ([&, episode]
            {
                const auto own = shared.getChildFile ("e" + juce::String (episode));
                OutputTransaction transaction (false, "run" + juce::String (round) + "x" + juce::String (episode));
                auto& take = transaction.add (own.getChildFile ("take.wav"));
                ++ready;
                while (ready < 4) {}
                try
                {
                    transaction.prepare ({}, own);
                    write (take, "episode");
                    transaction.commit();
                }
                catch (const RenderError&)
                {
                    ++failed;
                }
            });
        for (auto& r : runs)
            r.join();
        EXPECT_EQ (failed, 0) << "round " << round;
    }
}
}
