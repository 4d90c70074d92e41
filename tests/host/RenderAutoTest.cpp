// mutebrook-render --auto and --suggest as a user meets them: settings fitted to
// a generated panel, printed as options and as knob values, rendered through
// the plug-in with exactly what was printed, and the same every time.
#include "RenderToolFixture.h"

namespace
{
class RenderAuto : public RenderTool
{
public:
    /** Talkers taking turns, three seconds each (noise shaped into syllables),
        each microphone hearing the others bleedDb down over a noise floor. */
    juce::StringArray writePanel (int tracks, float bleedDb, double seconds)
    {
        juce::Random random (7);
        const int length = (int) (seconds * rate);
        juce::AudioBuffer<float> mics (tracks, length);
        for (int k = 0; k < length; ++k)
        {
            const double t = k / rate;
            const int turn = (int) (t / 3.0) % tracks;
            const bool speaking = std::fmod (t, 3.0) < 2.5;
            const double syllable = 0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 4.0 * t);
            const float voice = speaking ? (float) (0.1 * syllable * (2.0 * random.nextDouble() - 1.0)) : 0.0f;
            for (int m = 0; m < tracks; ++m)
                mics.setSample (m, k, voice * (m == turn ? 1.0f : juce::Decibels::decibelsToGain (bleedDb))
                                          + 0.0005f * (2.0f * random.nextFloat() - 1.0f));
        }

        juce::StringArray names;
        for (int m = 0; m < tracks; ++m)
        {
            names.add ("mic" + juce::String (m + 1) + ".wav");
            const auto file = folder.getChildFile (names[m]);
            file.deleteFile(); // the framework's stream would append
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (juce::AudioBuffer<float> (mics.getArrayOfWritePointers() + m, 1, length), 0, length);
        }
        return names;
    }

    /** The fitted settings as printed: the --set options to give again. */
    static juce::StringArray printedOptions (const juce::String& out)
    {
        const auto line = out.fromFirstOccurrenceOf ("settings fitted to the recording", false, false)
                              .fromFirstOccurrenceOf ("\n", false, false)
                              .upToFirstOccurrenceOf ("\n", false, false)
                              .trim();
        return juce::StringArray::fromTokens (line, " ", "");
    }

    /** Every output file's bytes, by name. */
    std::map<juce::String, juce::MemoryBlock> outputsIn (const juce::File& f)
    {
        std::map<juce::String, juce::MemoryBlock> files;
        for (const auto& entry : juce::RangedDirectoryIterator (f, false, "*", juce::File::findFiles))
            entry.getFile().loadFileAsData (files[entry.getFile().getFileName()]);
        return files;
    }
};

// --suggest prints the settings, as options and per track as the plug-in's
// knobs show them, and writes nothing at all; it tells its progress.
TEST_F (RenderAuto, SuggestPrintsTheSettingsAndWritesNothing)
{
    auto args = writePanel (4, -15.0f, 24.0);
    const auto before = snapshot();
    args.insert (0, "--suggest");
    const auto run = runTool (args);

    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (snapshot(), before);
    const auto options = printedOptions (run.out);
    ASSERT_FALSE (options.isEmpty()) << run.out;
    EXPECT_EQ (options[0], "--set") << run.out;
    for (const auto* knob : { "RMS Window", "Bleed Rejection", "Noise Floor", "Smoothing", "Weight", "Max Attenuation" })
        EXPECT_TRUE (run.out.contains (knob)) << run.out;
    for (const auto* track : { "\nmic1 ", "\nmic4 " })
        EXPECT_TRUE (run.out.contains (track)) << run.out;
    EXPECT_TRUE (run.out.contains ("expected, from the recording: talker ")) << run.out;

    // Where nobody watches (standard error is a file here), the search says how far it is in plain lines, to the end.
    EXPECT_TRUE (run.err.contains ("searching settings: ")) << run.err;
    EXPECT_TRUE (run.err.contains ("searching settings: 100 %")) << run.err;
}

// --auto renders with exactly the settings it prints: giving them as options
// makes the same files. And the same recording gives the same files again.
TEST_F (RenderAuto, RendersWithWhatItPrintsAndTheSameEveryTime)
{
    const auto names = writePanel (4, -15.0f, 24.0);

    auto args = names;
    args.addArray ({ "out", "--auto", "--mix", "out/mix.wav" });
    const auto first = runTool (args);
    ASSERT_EQ (first.exitCode, 0) << first.err;
    const auto options = printedOptions (first.out);
    ASSERT_GE (options.size(), 2) << first.out;

    args.set (names.size(), "again");
    args.set (args.indexOf ("out/mix.wav"), "again/mix.wav");
    const auto second = runTool (args);
    ASSERT_EQ (second.exitCode, 0) << second.err;
    EXPECT_EQ (printedOptions (second.out), options);

    auto byHand = names;
    byHand.addArray ({ "byhand", "--mix", "byhand/mix.wav" });
    byHand.addArray (options);
    const auto third = runTool (byHand);
    ASSERT_EQ (third.exitCode, 0) << third.err;

    const auto automixed = outputsIn (output);
    EXPECT_EQ (automixed.size(), 5u);
    EXPECT_TRUE (outputsIn (folder.getChildFile ("again")) == automixed);
    EXPECT_TRUE (outputsIn (folder.getChildFile ("byhand")) == automixed);
}

// What the user sets stays set, on the tracks it is set on; the search fills in the rest.
TEST_F (RenderAuto, HoldsWhatTheUserSets)
{
    auto args = writePanel (3, -15.0f, 18.0);
    args.addArray ({ "--suggest", "--set", "rmsWindow=20", "--set", "2:threshold=-35", "--set", "3:weight=150" });
    const auto run = runTool (args);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto options = printedOptions (run.out).joinIntoString (" ");
    EXPECT_TRUE (options.contains ("--set rmsWindow=20")) << options;
    EXPECT_TRUE (options.contains ("--set 2:threshold=-35")) << options;
    EXPECT_TRUE (options.contains ("--set 3:weight=150")) << options;
    EXPECT_FALSE (options.contains ("1:weight") || options.contains ("2:weight")) << options;
    EXPECT_TRUE (options.contains ("threshold")) << options; // the other floors, searched
}

// Too little talk to fit anything to: the tool says so, and renders with the settings given.
TEST_F (RenderAuto, TooLittleTalkIsToldAndTheSettingsStayAsGiven)
{
    const auto names = writePanel (2, -15.0f, 0.8);
    auto args = names;
    args.addArray ({ "out", "--auto", "--set", "threshold=-50" });
    const auto run = runTool (args);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("note: too little clear talk in the recording to fit settings to; the settings stay as given")) << run.out;

    auto plain = names;
    plain.addArray ({ "plain", "--set", "threshold=-50" });
    ASSERT_EQ (runTool (plain).exitCode, 0);
    EXPECT_TRUE (outputsIn (folder.getChildFile ("plain")) == outputsIn (output));
}
}
