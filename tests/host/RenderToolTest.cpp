// mutebrook-render end to end: small generated files in, automixed files out,
// and every error a user can make, with its message and exit code.
#include "MultitrackRender.h"
#include "SteadySignal.h"

#include <gtest/gtest.h>

using namespace mutebrook::render;

namespace
{
constexpr double rate = 48000.0;

class RenderTool : public testing::Test
{
public:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("mutebrook-render-test");
        ASSERT_TRUE (folder.createDirectory());
        output = folder.getChildFile ("out");
    }

    void TearDown() override { folder.deleteRecursively(); }

    /** A steady (DC) signal: its RMS is its amplitude. */
    juce::File writeSteady (const juce::String& name, int channels, int bits, float amplitude,
                            double seconds, double sampleRate = rate)
    {
        const auto file = folder.getChildFile (name);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* format = formats.findFormatForFileExtension (file.getFileExtension());
        EXPECT_NE (format, nullptr) << name;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (new juce::FileOutputStream (file), sampleRate, (unsigned) channels, bits, {}, 0));
        EXPECT_NE (writer, nullptr);
        const auto buffer = mutebrook::test::steadyBlock (channels, (int) (seconds * sampleRate), amplitude);
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    RenderResult render (juce::StringArray args)
    {
        args.add ("--plugin");
        args.add (MUTEBROOK_TEST_BUNDLE);
        return MultitrackRender (RenderOptions::parse (args, folder)).run ({});
    }

    /** The gain of a track at the end of its output file: output over the steady input. */
    float finalGain (const juce::String& name, float amplitude)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (output.getChildFile (name)));
        EXPECT_NE (reader, nullptr) << name;
        juce::AudioBuffer<float> last ((int) reader->numChannels, 1);
        reader->read (&last, 0, 1, reader->lengthInSamples - 1, true, true);
        return last.getSample (0, 0) / amplitude;
    }

    juce::File folder, output;
};

TEST_F (RenderTool, TwoTracksTwentyDecibelsApartGetTheirShares)
{
    writeSteady ("loud.wav", 2, 32, 0.1f, 4.0);
    writeSteady ("quiet.wav", 2, 32, 0.01f, 4.0);

    const auto result = render ({ "loud.wav", "quiet.wav", "out", "--mix", "out/mix.wav", "--plot", "out/plot.png" });

    EXPECT_NEAR (finalGain ("loud.wav", 0.1f), 10.0f / 11.0f, 1.0e-3f);
    EXPECT_NEAR (finalGain ("quiet.wav", 0.01f), 1.0f / 33.0f, 1.0e-3f);
    EXPECT_TRUE (output.getChildFile ("mix.wav").existsAsFile());
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (output.getChildFile ("plot.png")).isValid());
    ASSERT_EQ (result.tracks.size(), 2u);
    EXPECT_NEAR (result.tracks[1].gain.back(), 1.0f / 33.0f, 1.0e-3f);

    // Nothing is left under a temporary name.
    EXPECT_EQ (output.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

TEST_F (RenderTool, MonoAndStereoKeepTheirFormatAndArePaddedToTheLongest)
{
    writeSteady ("mono.wav", 1, 16, 0.1f, 1.0);
    writeSteady ("stereo.wav", 2, 24, 0.05f, 1.5);
    writeSteady ("stereo.aiff", 2, 16, 0.02f, 1.5);
    writeSteady ("mono.flac", 1, 24, 0.01f, 1.2);

    const auto result = render ({ "mono.wav", "stereo.wav", "stereo.aiff", "mono.flac", "out", "--mix", "out/mix.wav" });
    ASSERT_EQ (result.notes.size(), 1);
    EXPECT_TRUE (result.notes[0].contains ("mono.wav"));
    EXPECT_TRUE (result.notes[0].contains ("mono.flac"));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    struct Expected
    {
        const char* name;
        unsigned channels;
        unsigned bits;
    };
    for (const auto& e : { Expected { "mono.wav", 1, 16 }, Expected { "stereo.wav", 2, 24 }, Expected { "stereo.aiff", 2, 16 },
                           Expected { "mono.flac", 1, 24 }, Expected { "mix.wav", 2, 24 } })
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (output.getChildFile (e.name)));
        ASSERT_NE (reader, nullptr) << e.name;
        EXPECT_EQ (reader->numChannels, e.channels) << e.name;
        EXPECT_EQ (reader->bitsPerSample, e.bits) << e.name;
        EXPECT_EQ (reader->sampleRate, rate) << e.name;
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) (1.5 * rate)) << e.name;
    }
}

TEST_F (RenderTool, PerTrackSettingReachesOnlyThatTrack)
{
    writeSteady ("talker.wav", 1, 32, 0.1f, 4.0);
    writeSteady ("bleedA.wav", 1, 32, 0.01f, 4.0);
    writeSteady ("bleedB.wav", 1, 32, 0.01f, 4.0);

    render ({ "talker.wav", "bleedA.wav", "bleedB.wav", "out", "--set", "2:maxAtten=-20" });

    EXPECT_NEAR (finalGain ("bleedA.wav", 0.01f), 0.1f, 1.0e-3f);
    // 0.01 of 0.12 in all, a third of it after bleed rejection.
    EXPECT_NEAR (finalGain ("bleedB.wav", 0.01f), 1.0f / 36.0f, 1.0e-3f);
}

//==============================================================================
class RenderErrors;

struct ErrorCase
{
    const char* name;
    std::function<juce::StringArray (RenderErrors&)> arrange;
    const char* message;
    int exitCode;
};

class RenderErrors : public RenderTool, public testing::WithParamInterface<ErrorCase>
{
public:
    juce::File steady (const char* name, double sampleRate = rate) { return writeSteady (name, 1, 16, 0.1f, 0.2, sampleRate); }
};

TEST_P (RenderErrors, SayWhatIsWrongAndLeaveNothingBehind)
{
    const auto& c = GetParam();
    auto args = c.arrange (*this);
    args.add ("--plugin");
    args.add (MUTEBROOK_TEST_BUNDLE);

    // Run it in the test's folder, as a user would run it among their files.
    args.insert (0, MUTEBROOK_RENDER_TOOL);
    args.insert (0, folder.getFullPathName());
    args.insert (0, "cd \"$0\" && exec \"$@\"");
    args.insert (0, "-c");
    args.insert (0, "/bin/sh");

    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (args, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut));
    const auto text = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (60000));

    EXPECT_EQ ((int) tool.getExitCode(), c.exitCode);
    EXPECT_TRUE (text.contains (c.message)) << text;
    EXPECT_EQ (juce::StringArray::fromLines (text.trim()).size(), 1) << text;

    if (output.isDirectory())
    {
        EXPECT_EQ (output.getNumberOfChildFiles (juce::File::findFiles, "*"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (RenderTool, RenderErrors, testing::Values (
    ErrorCase { "MissingFile", [] (RenderErrors&) { return juce::StringArray { "nope.wav", "out" }; }, "nope.wav: no such file", 1 },
    ErrorCase { "UnsupportedFormat", [] (RenderErrors& fixture)
        {
            fixture.folder.getChildFile ("notes.wav").replaceWithText ("not audio");
            return juce::StringArray { "notes.wav", "out" };
        }, "notes.wav: not a readable WAV, AIFF or FLAC file", 1 },
    ErrorCase { "DifferentSampleRates", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            fixture.steady ("b.wav", 44100.0);
            return juce::StringArray { "a.wav", "b.wav", "out" };
        }, "b.wav: sample rate 44100 Hz differs", 1 },
    ErrorCase { "SeventeenFiles", [] (RenderErrors&)
        {
            juce::StringArray args;
            for (int i = 0; i < 17; ++i)
                args.add ("t" + juce::String (i) + ".wav");
            args.add ("out");
            return args;
        }, "at most 16 instances in one process", 2 },
    ErrorCase { "UnknownParameter", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            return juce::StringArray { "a.wav", "out", "--set", "volume=3" };
        }, "--set volume=3: unknown parameter 'volume'", 2 },
    ErrorCase { "ValueOutOfRange", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            return juce::StringArray { "a.wav", "out", "--set", "1:weight=300" };
        }, "--set 1:weight=300: 300 is out of range (0 to 200 %)", 2 },
    ErrorCase { "NoSuchTrack", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            return juce::StringArray { "a.wav", "out", "--set", "3:weight=50" };
        }, "--set 3:weight=50: there is no track 3", 2 },
    ErrorCase { "OutputFolderCannotBeMade", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            fixture.folder.getChildFile ("plain").replaceWithText ("x");
            return juce::StringArray { "a.wav", "plain/out" };
        }, "plain/out: cannot create the output folder", 1 },
    ErrorCase { "OutputWouldOverwriteAnInput", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            return juce::StringArray { "a.wav", "." };
        }, "a.wav: the output would overwrite an input", 1 },
    ErrorCase { "MixWouldOverwriteAnInput", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            return juce::StringArray { "a.wav", "out", "--mix", "a.wav" };
        }, "a.wav: the output would overwrite an input", 1 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
}
