// mutebrook-render end to end: small generated files in, automixed files out,
// and every case a user or a disk can bring about, run through the built tool,
// with its exit code and message, the inputs untouched and nothing left behind.
#include "RenderToolFixture.h"

#include "FolderLock.h"

#include <sys/stat.h>

#include <algorithm>
#include <regex>

namespace
{
// Steady signals make the expected gains simple fractions. The loud track's share is 0.1 / (0.1 +
// 0.01) = 10/11. The quiet one's share is 0.01 / 0.11 = 1/11, which bleed rejection cuts to a
// third: 1/33. The tolerance of 0.001 is well below the gap between 1/33 and 1/11, so a run
// without bleed rejection would fail.
TEST_F (RenderTool, TwoTracksTwentyDecibelsApartGetTheirShares)
{
    // Four seconds give the gains time to settle, because finalGain reads just the last sample of
    // the output and divides it by the amplitude written here.
    writeSteady ("loud.wav", 2, 24, 0.1f, 4.0);
    writeSteady ("quiet.wav", 2, 24, 0.01f, 4.0);

    // render works in this process, not through the built tool, because the test needs the
    // returned result as well as the files.
    const auto result = render ({ "loud.wav", "quiet.wav", "out", "--mix", "out/mix.wav", "--plot", "out/plot.png" });

    EXPECT_NEAR (finalGain ("loud.wav", 0.1f), 10.0f / 11.0f, 1.0e-3f);
    EXPECT_NEAR (finalGain ("quiet.wav", 0.01f), 1.0f / 33.0f, 1.0e-3f);
    EXPECT_TRUE (output.getChildFile ("mix.wav").existsAsFile());
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (output.getChildFile ("plot.png")).isValid());
    ASSERT_EQ (result.tracks.size(), 2u);
    // The history must end on the gain that was applied to the file, so its last entry is held to
    // the same 1/33 as the samples.
    EXPECT_NEAR (result.tracks[1].gain.back(), 1.0f / 33.0f, 1.0e-3f);

    // The history has one entry per 10 ms of the inputs, whatever the block size.
    EXPECT_EQ (result.windowLength, 480);
    // 10 ms at 48000 Hz is 480 samples, and 4 s hold 192000 samples, which makes 192000 / 480 =
    // 400 entries.
    EXPECT_EQ (result.tracks[0].gain.size(), 400u);

    // Nothing is left under a temporary name.
    EXPECT_EQ (output.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

// A field recorder or podcast console writes one file with a microphone per channel.
TEST_F (RenderTool, RecorderFileChannelsAreTracksAndComeBackInOneFile)
{
    // The four amplitudes are one talker, two equal bleeds and a silent microphone. The two bleeds
    // differ later only by the setting given to channel 3, so any difference between their gains
    // comes from that setting.
    writeChannels ("take.wav", 24, { 0.1f, 0.01f, 0.01f, 0.0f }, 4.0);

    // The number before the colon counts from 1, so "3:" is the third channel, which is index 2 in
    // the buffers below.
    const auto run = runTool ({ "--channels-as-tracks", "take.wav", "out", "--set", "3:maxAtten=-20", "--mix", "out/mix.wav",
                                "--plot", "out/plot.png" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto out = output.getChildFile ("take.wav");
    // A recorder file has to come back in the encoding it had, so the layouts are compared as
    // text; a mismatch then prints both descriptions.
    EXPECT_EQ (layoutOf (out).describe(), layoutOf (folder.getChildFile ("take.wav")).describe());
    auto reader = readerFor (out);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 4u);
    EXPECT_EQ (reader->lengthInSamples, (juce::int64) (4.0 * rate));

    // Channel 1 talks; channel 2 hears it 20 dB down; channel 3 too, but may
    // not close below -20 dB; channel 4 is silent and closes.
    juce::AudioBuffer<float> last (4, 1);
    // One sample per channel, taken from the very end, where the gains have settled. Dividing it
    // by the amplitude written for that channel gives the gain.
    reader->read (&last, 0, 1, reader->lengthInSamples - 1, true, true);
    // The sum is 0.1 + 0.01 + 0.01 + 0 = 0.12. Channel 1 gets 0.1 / 0.12 = 10/12, and channel 2
    // gets 0.01 / 0.12 = 1/12, a third of which is 1/36. Channel 3 would get 1/36 too, about -31
    // dB, but its limit of -20 dB holds it at a gain of 0.1.
    EXPECT_NEAR (last.getSample (0, 0) / 0.1f, 10.0f / 12.0f, 1.0e-3f);
    EXPECT_NEAR (last.getSample (1, 0) / 0.01f, 1.0f / 36.0f, 1.0e-3f);
    EXPECT_NEAR (last.getSample (2, 0) / 0.01f, 0.1f, 1.0e-3f);
    // Compared exactly and without a division: the input is digital zero, so there is no amplitude
    // to divide by, and the output must hold no trace of the other channels.
    EXPECT_EQ (last.getSample (3, 0), 0.0f);

    // The summary and the plot count the channels as tracks; the mix is their sum.
    for (const auto* name : { "channel 1", "channel 2", "channel 3", "channel 4" })
        EXPECT_TRUE (run.out.contains (juce::String ("\n") + name + " ")) << run.out;
    // Each channel counts as a mono track, so the mix has one channel although the file has four.
    EXPECT_EQ (readerFor (output.getChildFile ("mix.wav"))->numChannels, 1u);
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (output.getChildFile ("plot.png")).isValid());
}

// --channels picks the microphones among a recorder's channels: the others
// (its own stereo mix, a timecode track) come through as they were and stay out of the mix.
TEST_F (RenderTool, PickedChannelsAreTracksAndTheOthersPassThrough)
{
    // Four different amplitudes, so that a channel written to the wrong place shows up as a wrong
    // value.
    writeChannels ("take.wav", 24, { 0.1f, 0.02f, 0.01f, 0.05f }, 2.0);
    const auto run = runTool ({ "--channels-as-tracks", "take.wav", "out", "--channels", "1,3", "--mix", "out/mix.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // The input is read back from its file and not rebuilt from the amplitudes, so both sides of
    // the comparison have gone through the same 24-bit rounding.
    auto in = readerFor (folder.getChildFile ("take.wav")), out = readerFor (output.getChildFile ("take.wav"));
    ASSERT_EQ (out->numChannels, 4u);
    juce::AudioBuffer<float> original (4, (int) in->lengthInSamples), processed (4, (int) out->lengthInSamples);
    in->read (&original, 0, original.getNumSamples(), 0, true, true);
    out->read (&processed, 0, processed.getNumSamples(), 0, true, true);
    // These are buffer indices counted from 0: 1 and 3 are channels 2 and 4, the two that
    // "--channels 1,3" leaves out. They must match sample for sample, with no tolerance, since no
    // gain may touch them. ASSERT_EQ stops at the first difference, so a failure does not print
    // thousands of lines.
    for (const int ch : { 1, 3 })
        for (int i = 0; i < original.getNumSamples(); ++i)
            ASSERT_EQ (processed.getSample (ch, i), original.getSample (ch, i)) << "channel " << ch + 1;
    // A loose bound on purpose: it asks that the gain has fallen below one half. With channels 1
    // and 3 alone sharing, the settled gain would be near 1/33, as for the two tracks of the first
    // test.
    EXPECT_LT (processed.getSample (2, processed.getNumSamples() - 1), 0.01f * 0.5f); // channel 3 hears channel 1, and closes

    // Only the picked channels are tracks: in the summary, and in the mix.
    EXPECT_TRUE (run.out.contains ("\nchannel 1 ")) << run.out;
    EXPECT_TRUE (run.out.contains ("\nchannel 3 ")) << run.out;
    // The line break before the name and the space after it tie the match to the start of a
    // summary row, so a mention elsewhere in the output does not count.
    EXPECT_FALSE (run.out.contains ("\nchannel 2 ")) << run.out;
    auto mix = readerFor (output.getChildFile ("mix.wav"));
    juce::AudioBuffer<float> last (1, 1);
    mix->read (&last, 0, 1, mix->lengthInSamples - 1, true, true);
    // The mix is checked against the processed channels, not against computed shares, so this
    // holds whatever the gains are. If channels 2 and 4 had been mixed in, the sum would be off by
    // 0.02 + 0.05 = 0.07, far more than the tolerance.
    EXPECT_NEAR (last.getSample (0, 0), processed.getSample (0, processed.getNumSamples() - 1) + processed.getSample (2, processed.getNumSamples() - 1),
                 1.0e-5f);
}

// Two equal bleed tracks, one with a setting of its own: the one without it serves as the control
// and must keep the gain it would have had anyway.
TEST_F (RenderTool, PerTrackSettingReachesOnlyThatTrack)
{
    writeSteady ("talker.wav", 1, 24, 0.1f, 4.0);
    writeSteady ("bleedA.wav", 1, 24, 0.01f, 4.0);
    writeSteady ("bleedB.wav", 1, 24, 0.01f, 4.0);

    // Tracks are numbered from 1 in the order of the arguments, so "2:" is bleedA.wav.
    render ({ "talker.wav", "bleedA.wav", "bleedB.wav", "out", "--set", "2:maxAtten=-20" });

    // -20 dB is a gain of 0.1. It lies above the 1/36 the track would get otherwise, so the limit
    // is what decides here.
    EXPECT_NEAR (finalGain ("bleedA.wav", 0.01f), 0.1f, 1.0e-3f);
    // 0.01 of 0.12 in all, a third of it after bleed rejection.
    EXPECT_NEAR (finalGain ("bleedB.wav", 0.01f), 1.0f / 36.0f, 1.0e-3f);
}

// maxAtten's range starts at "-inf", no limit, as its value text and the
// README's table say; -60 is that same bottom of the range.
TEST_F (RenderTool, MaxAttenTakesMinusInfinityAndEveryNumberOfItsRange)
{
    writeSteady ("talker.wav", 1, 24, 0.1f, 4.0);
    writeSteady ("bleedA.wav", 1, 24, 0.01f, 4.0);
    writeSteady ("bleedB.wav", 1, 24, 0.01f, 4.0);

    // The expected gain is the larger of the track's share, 1/36, and the limit. At "-60" the
    // limit is 0.001, below the share, so the result equals "-inf". At "-20" the limit of 0.1
    // wins, and at "0" the track may not be turned down at all, which leaves a gain of 1.
    const struct { const char* value; float bleedAGain; } cases[] = {
        { "-inf", 1.0f / 36.0f }, { "-60", 1.0f / 36.0f }, { "-20", 0.1f }, { "0", 1.0f },
    };

    for (const auto& c : cases)
    {
        // Each round writes the same names into the same folder, so from the second round on the
        // run would be refused without --overwrite.
        render ({ "talker.wav", "bleedA.wav", "bleedB.wav", "out", "--overwrite", "--set", juce::String ("2:maxAtten=") + c.value });
        EXPECT_NEAR (finalGain ("bleedA.wav", 0.01f), c.bleedAGain, 1.0e-3f) << c.value;
        // The other bleed track keeps 1/36 in each round: letting bleedA stay more open does not
        // take anything from its neighbours' shares.
        EXPECT_NEAR (finalGain ("bleedB.wav", 0.01f), 1.0f / 36.0f, 1.0e-3f) << c.value;
    }
}

//==============================================================================
// Every encoding the tool reads comes out as it went in, with a header that
// common readers (sox, libsndfile) take without a warning.
TEST_F (RenderTool, EveryEncodingIsKeptAndPaddedToTheLongest)
{
    using R = RawAudioFile;
    // 24000 frames at 48000 Hz are 0.5 s, the same length as the writeSteady files here, except
    // the 0.75 s one.
    writeRaw ("i8.wav", { R::wavInt, 8, 1, 24000 });
    writeSteady ("i16.wav", 2, 16, 0.1f, 0.5);
    writeSteady ("i24.wav", 1, 24, 0.1f, 0.5);
    writeRaw ("i32.wav", { R::wavInt, 32, 2, 24000 });
    writeRaw ("f32.wav", { R::wavFloat, 32, 1, 24000 });
    writeSteady ("i16.aiff", 1, 16, 0.1f, 0.5);
    writeRaw ("i24.aiff", { R::aiffInt, 24, 1, 24000 });
    writeRaw ("i32.aiff", { R::aiffInt, 32, 1, 24000 });
    writeRaw ("sowt.aifc", { R::aifcLittleEndian, 16, 1, 24000 });
    writeRaw ("f32.aifc", { R::aifcFloat, 32, 1, 24000 });
    writeSteady ("i16.flac", 1, 16, 0.1f, 0.5);
    // The one file of 0.75 s. It has to stay in the second group of names below, because the
    // checks on padding and on length rely on where it stands.
    writeSteady ("i24.flac", 2, 24, 0.1f, 0.75);
    // A WAV file under an .aiff name: the last argument picks the writer, overriding the
    // extension. The output must be a WAV file as well, which the layout comparison below shows.
    writeSteady ("wav-named.aiff", 1, 16, 0.1f, 0.5, rate, "wav"); // recognised by its content

    // The order matters. Indices 0 to 6 form the first run and 7 to 12 the second, and the length
    // check further down uses the same split.
    const juce::StringArray names { "i8.wav", "i16.wav", "i24.wav", "i32.wav", "f32.wav", "i16.aiff", "i24.aiff", "i32.aiff",
                                    "sowt.aifc", "f32.aifc", "i16.flac", "i24.flac", "wav-named.aiff" };
    // Two runs (at most 16 tracks a run); the second holds the longest file, 0.75 s.
    for (int first = 0; first < names.size(); first += 7)
    {
        // 13 names in steps of 7 give runs of 7 and then 13 - 7 = 6 files; jmin keeps the second
        // slice inside the list.
        auto args = juce::StringArray (names.begin() + first, juce::jmin (7, names.size() - first));
        // The start index goes into the mix's name, giving mix0.wav and mix7.wav. Both runs share
        // one folder, and a second mix.wav would be refused as an existing file.
        args.addArray ({ "out", "--mix", "out/mix" + juce::String (first) + ".wav" });
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        // The note must appear in the second run and be absent from the first, whose files all
        // last 0.5 s. Comparing with first > 0 checks both directions.
        EXPECT_EQ (run.out.contains ("padded with silence to the longest file (0.75 s)"), first > 0) << run.out;
    }

    for (const auto& name : names)
    {
        const auto in = layoutOf (folder.getChildFile (name));
        const auto out = layoutOf (output.getChildFile (name));
        EXPECT_EQ (out.describe(), in.describe()) << name;
        // Byte order is compared on its own, so that a mismatch is reported separately. It matters
        // for sowt.aifc, an AIFF-C file with little-endian samples where AIFF is normally
        // big-endian.
        EXPECT_EQ (out.littleEndian, in.littleEndian) << name;

        // A second opinion through the framework's readers: layoutOf looks at how the file is
        // built, while these have to open it and agree on its format.
        auto inReader = readerFor (folder.getChildFile (name)), outReader = readerFor (output.getChildFile (name));
        ASSERT_NE (outReader, nullptr) << name;
        EXPECT_EQ (outReader->bitsPerSample, inReader->bitsPerSample) << name;
        EXPECT_EQ (outReader->usesFloatingPointData, inReader->usesFloatingPointData) << name;
        EXPECT_EQ (outReader->numChannels, inReader->numChannels) << name;
        // Padding reaches to the longest file of the same run, not of all the files: 0.5 s is
        // 24000 samples for the first seven, and 0.75 s is 36000 for the rest, short inputs
        // included.
        EXPECT_EQ (outReader->lengthInSamples, (juce::int64) ((names.indexOf (name) < 7 ? 0.5 : 0.75) * rate)) << name;
    }

    // The mix of the first run holds a float input, so it is float too.
    EXPECT_TRUE (layoutOf (output.getChildFile ("mix0.wav")).isFloat);

    // The pattern covers the two mixes as well as the tracks. FLAC files are left out of this pass
    // over the WAV and AIFF headers.
    for (const auto& entry : juce::RangedDirectoryIterator (output, false, "*.wav;*.aiff;*.aifc"))
    {
        // The path is handed over as the shell's $0 and not pasted into the command, so its
        // characters need no quoting.
        for (const auto& command : { juce::String ("sox -V2 \"$0\" -n"), juce::String ("sndfile-info \"$0\"") })
        {
            juce::ChildProcess reader;
            ASSERT_TRUE (reader.start (juce::StringArray { "/bin/sh", "-c", command + " 2>&1", entry.getFile().getFullPathName() }));
            const auto said = reader.readAllProcessOutput();
            // sox marks its complaints with WARN, and libsndfile's log marks oddities in a header
            // with asterisks. Both end up in the text because the command joins stderr to stdout.
            EXPECT_FALSE (said.contains ("WARN") || said.contains ("***")) << entry.getFile().getFileName() << ": " << said;
        }
    }
}

TEST_F (RenderTool, ShortFileIsNotedAndPadded)
{
    // The last two values are the sample and the declared length: the header promises 48000 frames
    // and the file holds 12000. The missing 36000 / 48000 = 0.75 s is the figure expected in the
    // note.
    writeRaw ("short.wav", { RawAudioFile::wavInt, 16, 1, 12000, 0.1f, 48000 });
    writeSteady ("full.wav", 1, 16, 0.1f, 1.0);

    const auto run = runTool ({ "short.wav", "full.wav", "out" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("short.wav: the file ends 0.75 s before its header says; the rest is padded with silence")) << run.out;
    // The output has the length the header declared, which is also that of full.wav, so both
    // reasons for padding ask for the same 48000 samples.
    EXPECT_EQ (readerFor (output.getChildFile ("short.wav"))->lengthInSamples, 48000);
}

// Compares two whole runs: one on a take with broken samples, one on the same take with zeros in
// those places. Equal output bytes show that a NaN or an infinity leaks neither into the gains nor
// into the other track or the mix.
TEST_F (RenderTool, SamplesThatAreNotNumbersBecomeSilenceAndNothingElseChanges)
{
    RawAudioFile clean { RawAudioFile::wavFloat, 32, 1, 48000, 0.05f };
    clean.writeTo (folder.getChildFile ("clean.wav"));
    writeSteady ("other.wav", 1, 24, 0.1f, 1.0);

    // The same file with three samples that are not numbers, from 0.25 s on, and
    // a copy of it with those samples silent.
    juce::MemoryBlock bytes;
    folder.getChildFile ("clean.wav").loadFileAsData (bytes);
    // The sound is the last thing in the file, one 4-byte float per mono frame, so its start is
    // found by counting back from the end. For the 44-byte header that RawAudioFile writes, this
    // gives 44.
    const auto dataStart = bytes.getSize() - 48000 * 4;
    auto poke = [&] (juce::MemoryBlock& b, int frame, float value)
    {
        std::memcpy (static_cast<char*> (b.getData()) + dataStart + (size_t) frame * 4, &value, 4);
    };
    // Both files start from the bytes of clean.wav, so they can differ nowhere but at the three
    // poked frames. clean.wav itself is not given to the tool.
    auto broken = bytes, silenced = bytes;
    // Frame 12000 is at 12000 / 48000 = 0.25 s, the time the warning must name. The two
    // neighbouring frames and the distant one check that the count covers the whole file, with
    // both signs of infinity and NaN.
    for (auto [frame, value] : { std::pair { 12000, std::numeric_limits<float>::quiet_NaN() },
                                 { 12001, std::numeric_limits<float>::infinity() },
                                 { 30000, -std::numeric_limits<float>::infinity() } })
    {
        poke (broken, frame, value);
        poke (silenced, frame, 0.0f);
    }
    folder.getChildFile ("take.wav").replaceWithData (broken.getData(), broken.getSize());
    folder.getChildFile ("silenced").createDirectory();
    // The reference inputs get the same file names in a folder of their own, so that the outputs
    // of both runs pair up by name.
    folder.getChildFile ("silenced/take.wav").replaceWithData (silenced.getData(), silenced.getSize());
    folder.getChildFile ("other.wav").copyFileTo (folder.getChildFile ("silenced/other.wav"));

    const auto run = runTool ({ "take.wav", "other.wav", "out", "--mix", "out/mix.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("warning: take.wav: 3 samples are not a number (NaN or infinite), the first at 0.250 s; written as silence"))
        << run.out;

    const auto reference = runTool ({ "silenced/take.wav", "silenced/other.wav", "silenced/out", "--mix", "silenced/out/mix.wav" });
    ASSERT_EQ (reference.exitCode, 0) << reference.err;
    // Whole files are compared, headers included, since both runs had inputs of the same names,
    // lengths and encodings.
    for (const auto* name : { "take.wav", "other.wav", "mix.wav" })
    {
        juce::MemoryBlock got, expected;
        output.getChildFile (name).loadFileAsData (got);
        folder.getChildFile ("silenced/out").getChildFile (name).loadFileAsData (expected);
        EXPECT_EQ (got, expected) << name;
    }
}

// The summary and the plot look at 10 ms windows of the inputs: which
// microphone is loudest, and for how long, does not depend on the block size.
TEST_F (RenderTool, HistoryWindowsDoNotDependOnTheBlockSize)
{
    // The lengths differ on purpose: a.wav is padded to the 1.5 s of b.wav, so both tracks must
    // have 72000 / 480 = 150 windows.
    writeSteady ("a.wav", 1, 16, 0.1f, 1.0);
    writeSteady ("b.wav", 1, 16, 0.01f, 1.5);

    // Neither size fits the 480-sample window: 480 / 64 is 7.5, so a window ends in the middle of
    // a block, and a block of 1000 holds two windows and part of a third.
    const auto small = render ({ "a.wav", "b.wav", "out", "--block", "64" });
    const auto large = render ({ "a.wav", "b.wav", "out", "--block", "1000", "--overwrite" });

    ASSERT_EQ (small.tracks.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ (small.tracks[i].inputDb.size(), 150u);
        // The input levels must be identical to the last bit, so each window has to gather the
        // same samples in both runs. For the gains, just the number of entries is compared.
        EXPECT_EQ (small.tracks[i].inputDb, large.tracks[i].inputDb);
        EXPECT_EQ (small.tracks[i].gain.size(), large.tracks[i].gain.size());
    }
}

TEST_F (RenderTool, SummaryColumnsStayAlignedForLongAndNonAsciiNames)
{
    // The literal is split after \xa4 because a hex escape takes in as many hex digits as follow,
    // and the "c" of the next part is one. The two bytes c3 a4 form a single character, which is
    // what separates counting characters from counting bytes.
    const auto longName = juce::String::fromUTF8 ("Gespr\xc3\xa4" "chsleitung am Mittelpult");
    writeSteady (longName + ".wav", 1, 16, 0.1f, 2.0);
    writeSteady ("b.wav", 1, 16, 0.01f, 2.0);

    const auto run = runTool ({ longName + ".wav", "b.wav", "out" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // Every row puts its figures in the same character columns as the header.
    const auto rows = juce::StringArray::fromLines (run.out.fromFirstOccurrenceOf ("\n\n", false, false).trimEnd());
    // Two header rows and one row per track. The table is taken to be whatever follows the first
    // blank line of the output.
    ASSERT_EQ (rows.size(), 4) << run.out;
    EXPECT_TRUE (rows[0].contains ("while this microphone is loudest"));
    EXPECT_TRUE (rows[2].startsWith (longName)) << rows[2].toStdString();
    for (int r = 1; r < rows.size(); ++r)
        EXPECT_EQ (rows[r].length(), rows[0].length()) << rows[r];
    // Compares where the figures end, not where they start, since they are right-aligned: "%" is 1
    // character wide and "of time" is 7. The next line does the same with " dB", 3 wide, and
    // "gain", 4 wide.
    EXPECT_EQ (rows[2].indexOf ("%") + 1, rows[1].indexOf ("of time") + 7) << run.out;
    EXPECT_EQ (rows[2].indexOf (" dB") + 3, rows[1].indexOf ("gain") + 4) << run.out;
}

TEST_F (RenderTool, ExistingOutputsAreReplacedOnlyWhenAskedTo)
{
    writeSteady ("a.wav", 1, 16, 0.1f, 0.2);
    output.createDirectory();
    // Text in place of sound makes both outcomes easy to tell: the refused run must leave these
    // exact words, and after the second run the file must open as audio, which this text cannot.
    output.getChildFile ("a.wav").replaceWithText ("an older take");

    const auto refused = runTool ({ "a.wav", "out" });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_TRUE (refused.err.contains ("out/a.wav: exists already (give --overwrite to replace it)")) << refused.err;
    EXPECT_EQ (output.getChildFile ("a.wav").loadFileAsString(), "an older take");

    const auto replaced = runTool ({ "a.wav", "out", "--overwrite" });
    EXPECT_EQ (replaced.exitCode, 0) << replaced.err;
    EXPECT_NE (readerFor (output.getChildFile ("a.wav")), nullptr);
}

TEST_F (RenderTool, SaysWhatItRunsAndTakesDashedNamesAfterTheOptions)
{
    // The last argument keeps runTool from adding --plugin, so --version and --help have to work
    // without one.
    const auto version = runTool ({ "--version" }, {}, false);
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.out.trim(), "mutebrook-render " MUTEBROOK_VERSION);

    const auto help = runTool ({ "--help" }, {}, false);
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.out.startsWith ("usage: mutebrook-render"));

    writeSteady ("-dash.wav", 1, 16, 0.1f, 0.2);
    // After "--" everything is a file name, so the plug-in has to come before it. runTool appends
    // its own --plugin at the end, where it would be taken for a name, hence the false.
    const auto run = runTool ({ "--plugin", MUTEBROOK_TEST_BUNDLE, "--", "-dash.wav", "out" }, {}, false);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (output.getChildFile ("-dash.wav").existsAsFile());
    EXPECT_TRUE (run.out.startsWith ("mutebrook-render " MUTEBROOK_VERSION ": automixing with Mutebrook " MUTEBROOK_VERSION " from "))
        << run.out;
    EXPECT_TRUE (run.out.upToFirstOccurrenceOf ("\n", false, false).endsWith ("Mutebrook.vst3")) << run.out;
    // With one input the line must use the singular; the comma after "track" rules out "tracks".
    EXPECT_TRUE (run.out.contains ("\nautomixed 1 track, ")) << run.out;
}

TEST_F (RenderTool, InterruptedRunStopsAndCleansUp)
{
    // Long enough that the signal comes while the tracks are written.
    for (const auto* name : { "a.wav", "b.wav" })
        writeSteady (name, 1, 16, 0.1f, 1200.0, 8000.0);
    // Taken after the inputs are written and before the first signal, and compared after each one.
    // It holds every file's bytes, so it also proves that the inputs were not altered.
    const auto before = snapshot();

    // The exit codes follow the shell's convention of 128 plus the signal number: 128 + 15, 128 +
    // 2 and 128 + 1.
    for (auto [signal, code, name] : { std::tuple { SIGTERM, 143, "SIGTERM" }, { SIGINT, 130, "SIGINT" }, { SIGHUP, 129, "SIGHUP" } })
    {
        juce::ChildProcess shell;
        // The shell runs the tool in the background, waits until its log shows that automixing was
        // announced, sends the signal, and prints the tool's exit code. A shell without job
        // control starts background commands with SIGINT ignored, so the SIGINT round needs a tool
        // that sets its handler in spite of that.
        ASSERT_TRUE (shell.start (juce::StringArray {
            "/bin/sh", "-c",
            "cd \"$0\" && \"$1\" a.wav b.wav out --overwrite --plugin \"$2\" >log 2>err & pid=$!; "
            "while ! grep -q automixing \"$0/log\" 2>/dev/null; do sleep 0.05; done; "
            "kill -" + juce::String (name).fromFirstOccurrenceOf ("SIG", false, false) + " $pid; wait $pid; echo $?",
            folder.getFullPathName(), MUTEBROOK_RENDER_TOOL, MUTEBROOK_TEST_BUNDLE }));
        // Reading to the end of the output also waits for the shell, so the tool has ended before
        // its messages are read.
        const auto exitCode = shell.readAllProcessOutput().trim().getIntValue();
        const auto err = folder.getChildFile ("err").loadFileAsString();
        // The log files sit in the folder being compared, so they must go before the snapshot is
        // taken, or it would differ by them.
        folder.getChildFile ("log").deleteFile();
        folder.getChildFile ("err").deleteFile();

        EXPECT_EQ (exitCode, code) << name;
        EXPECT_EQ (err, "mutebrook-render: interrupted by " + juce::String (name) + "; nothing was written\n");
        EXPECT_EQ (snapshot(), before) << name;
        // Checked apart from the snapshot, which fails as a whole: this one says directly how many
        // files were left in the output folder.
        EXPECT_EQ (output.getNumberOfChildFiles (juce::File::findFiles, "*"), 0) << name;
    }
}

// A run killed outright (SIGKILL, a power cut) cannot clean up: the next run
// into the folder removes what it left, and says so.
TEST_F (RenderTool, TheNextRunClearsWhatAKilledRunLeft)
{
    for (const auto* name : { "a.wav", "b.wav" })
        writeSteady (name, 1, 16, 0.1f, 4000.0, 8000.0);

    // Killed once its hidden files are all there: the mix's first pass comes last.
    juce::ChildProcess shell;
    // The loop polls for a name ending in ".mix", which mix.wav does not match, and then kills the
    // tool. The --loudness option is there because that is what gives the mix a first pass with a
    // file of its own.
    ASSERT_TRUE (shell.start (juce::StringArray {
        "/bin/sh", "-c",
        "cd \"$0\" || exit; \"$1\" a.wav b.wav out --mix out/mix.wav --loudness -16 --plugin \"$2\" >log 2>err & pid=$!; "
        "while ! ls -a out 2>/dev/null | grep -q '[.]mix$'; do sleep 0.01; done; kill -KILL $pid; wait $pid; echo $?",
        folder.getFullPathName(), MUTEBROOK_RENDER_TOOL, MUTEBROOK_TEST_BUNDLE }, juce::ChildProcess::wantStdOut));
    // SIGKILL is 9, so the shell reports 137. Any other code would mean that the tool ended by
    // itself and the test did not set up what it is about.
    ASSERT_EQ (shell.readAllProcessOutput().trim().getIntValue(), 128 + SIGKILL);
    ASSERT_EQ (output.getNumberOfChildFiles (juce::File::findFiles, "*.partial"), 3); // the two tracks and the mix

    for (const auto* name : { "a.wav", "b.wav" })
        writeSteady (name, 1, 16, 0.1f, 0.5);
    // This run asks for no mix, yet it must also clear the mix's leftovers: the clean-up goes by
    // what lies in the folder, not by what the new run will write.
    const auto run = runTool ({ "a.wav", "b.wav", "out" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    // Four files are the three .partial ones counted above and the .mix file the loop waited for.
    EXPECT_TRUE (run.out.contains ("out: removed 4 unfinished files of a run that was stopped before it ended")) << run.out;
    EXPECT_EQ (output.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
    EXPECT_EQ (output.getNumberOfChildFiles (juce::File::findFiles, "*"), 2);
}

// Another run holds a folder: a run refused leaves no folder it made, and with
// --wait a run waits, says so, and goes on once the folder is free.
TEST_F (RenderTool, ARunRefusedLeavesNothingAndOneThatWaitsGoesOn)
{
    writeSteady ("a.wav", 1, 16, 0.1f, 1.0);
    const auto mixes = folder.getChildFile ("mixes");
    mixes.createDirectory();
    // The lock is held by this test process and stands in for another run. It sits in a unique_ptr
    // so that it can be released halfway through the test.
    auto otherRun = std::make_unique<FolderLock> (mixes);

    // The run writes to two folders, and the locked one is the mix's, not the output folder. That
    // makes it possible for new/out to have been created before the refusal.
    const auto refused = runTool ({ "a.wav", "new/out", "--mix", "mixes/mix.wav" });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_TRUE (refused.err.contains ("mixes: another mutebrook-render run")) << refused.err;
    // Asks for the parent "new" and not "new/out": each level the run made has to go, not just the
    // last.
    EXPECT_FALSE (folder.getChildFile ("new").exists());

    juce::ChildProcess shell;
    // start returns while the tool is still waiting, so the test can watch its log. The exit code
    // is echoed to stdout and collected at the end.
    ASSERT_TRUE (shell.start (juce::StringArray {
        "/bin/sh", "-c", "cd \"$0\" || exit; \"$1\" a.wav new/out --mix mixes/mix.wav --wait --plugin \"$2\" >log 2>err; echo $?",
        folder.getFullPathName(), MUTEBROOK_RENDER_TOOL, MUTEBROOK_TEST_BUNDLE }, juce::ChildProcess::wantStdOut));
    const auto log = folder.getChildFile ("log");
    // At most 500 rounds of 20 ms, about 10 s, so a tool that never prints the note fails the next
    // check and does not hang the test here.
    for (int i = 0; i < 500 && ! log.loadFileAsString().contains ("waiting until it has finished"); ++i)
        juce::Thread::sleep (20);
    EXPECT_TRUE (log.loadFileAsString().contains ("note: " + mixes.getFullPathName() + ": another mutebrook-render run")) << log.loadFileAsString();
    EXPECT_FALSE (mixes.getChildFile ("mix.wav").exists());

    // The lock has to be released before the output is read: readAllProcessOutput returns when the
    // shell is done, and the shell is waiting for a tool that waits for this lock.
    otherRun.reset();
    EXPECT_EQ (shell.readAllProcessOutput().trim(), "0") << folder.getChildFile ("err").loadFileAsString();
    EXPECT_TRUE (mixes.getChildFile ("mix.wav").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("new/out/a.wav").existsAsFile());
}

// A season of episodes in one command: each folder an episode (track files,
// or one recorder file), each into its own folder with its report; one that
// fails is named and does not stop the others; one table at the end.
TEST_F (RenderTool, ABatchRunsEveryEpisodeAndNamesTheOneThatFails)
{
    for (const auto* episode : { "one", "two", "three" })
        folder.getChildFile ("eps").getChildFile (episode).createDirectory();
    writeSteady ("eps/one/a.wav", 1, 16, 0.1f, 1.0);
    writeSteady ("eps/one/b.wav", 1, 16, 0.01f, 1.0);
    writeChannels ("eps/two/take.wav", 24, { 0.1f, 0.01f, 0.01f }, 1.0);
    // The broken episode has a .wav name but holds text, so it is found as an input and fails on
    // its content.
    folder.getChildFile ("eps/three/notes.wav").replaceWithText ("not audio");

    // The mix's name is relative, and in a batch it counts from each episode's own output folder,
    // as one/mix.wav and two/mix.wav below show.
    const auto run = runTool ({ "--batch", "eps", "out", "--mix", "mix.wav" });
    // One failed episode makes the whole batch exit with 1, although the other two were written.
    EXPECT_EQ (run.exitCode, 1) << run.out << run.err;
    EXPECT_TRUE (run.out.contains ("three: failed: " + folder.getChildFile ("eps/three/notes.wav").getFullPathName()
                                   + ": not a WAV, AIFF or FLAC file")) << run.out;

    for (const auto* name : { "one/a.wav", "one/b.wav", "one/mix.wav", "two/take.wav", "two/mix.wav" })
        EXPECT_TRUE (output.getChildFile (name).existsAsFile()) << name;
    EXPECT_EQ (readerFor (output.getChildFile ("two/take.wav"))->numChannels, 3u); // a recorder file: its channels are the tracks
    EXPECT_TRUE (output.getChildFile ("one/log.txt").loadFileAsString().contains ("\nautomixing ...\n")); // each phase, in the log

    for (const auto& [episode, status] : { std::pair { "one", "done" }, { "two", "done" }, { "three", "failed" } })
    {
        // A report is expected for the failed episode too, so a script can read the outcome of
        // each from its folder without parsing the table.
        const auto report = juce::JSON::parse (output.getChildFile (episode).getChildFile ("report.json"));
        EXPECT_EQ (report["status"].toString(), status) << episode;
        // The pattern wants the episode's name at the start of a line, then spaces, then its
        // status. This finds the row in the closing table and skips the line "three: failed: ...",
        // where a colon follows the name.
        EXPECT_TRUE (std::regex_search (run.out.toStdString(), std::regex (std::string ("\n") + episode + " +" + status + " ")))
            << episode << "\n" << run.out;
    }
}

// The outputs take their names all together at the end. If one of them
// cannot, those placed before it are undone and the files they replaced come back.
TEST_F (RenderTool, OutputsReplaceOlderOnesAllTogetherOrNotAtAll)
{
    writeSteady ("a.wav", 1, 16, 0.1f, 0.5);
    writeSteady ("b.wav", 1, 16, 0.01f, 0.5);
    output.createDirectory();
    for (const auto* name : { "a.wav", "b.wav" })
        output.getChildFile (name).replaceWithText ("an older take");

    // While the run goes on, something else puts a folder where the mix is to go.
    const auto blocker = output.getChildFile ("mix.wav");
    // The run calls this with its current phase. The isDirectory test makes it act once, at the
    // first call while automixing. The file inside the folder shows afterwards whether the run
    // touched something it did not create.
    auto blockTheMix = [&] (RenderPhase phase, double)
    {
        if (phase == RenderPhase::automixing && ! blocker.isDirectory())
        {
            blocker.createDirectory();
            blocker.getChildFile ("keep").replaceWithText ("not ours");
        }
    };

    try
    {
        // Run in this process so that the callback can step in at a known moment, which a separate
        // tool would leave to timing.
        MultitrackRender (RenderOptions::parse ({ "a.wav", "b.wav", "out", "--overwrite", "--mix", "out/mix.wav", "--plugin",
                                                  MUTEBROOK_TEST_BUNDLE }, folder)).run (blockTheMix);
        ADD_FAILURE() << "the run went through";
    }
    catch (const RenderError& e)
    {
        // Just the end of the message is compared, because it begins with the path of the
        // temporary folder.
        EXPECT_TRUE (juce::String (e.what()).endsWith ("out/mix.wav: is a folder; nothing was replaced")) << e.what();
    }

    for (const auto* name : { "a.wav", "b.wav" })
        EXPECT_EQ (output.getChildFile (name).loadFileAsString(), "an older take") << name;
    EXPECT_EQ (blocker.getChildFile ("keep").loadFileAsString(), "not ours");
    // The three entries are the two older takes and the blocking folder. A backup or a temporary
    // file left from the undoing would make it more.
    EXPECT_EQ (output.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 3);
}

// Whatever goes wrong, also what the tool does not expect, ends in one line
// and a non-zero exit, with the temporary files gone.
TEST_F (RenderTool, UnexpectedFailuresAreOneLineAndLeaveNothingBehind)
{
    writeSteady ("a.wav", 1, 16, 0.1f, 1.0);
    writeSteady ("b.wav", 1, 16, 0.01f, 1.0);
    const auto before = snapshot();

    // The three cases are the three kinds of throw a handler has to tell apart: an ordinary
    // std::exception with its text, std::bad_alloc with its own message, and a value that is no
    // exception class at all.
    const struct
    {
        std::function<void()> failure;
        const char* says;
    } cases[] = {
        { [] { throw std::runtime_error ("the disk controller is on fire"); }, "mutebrook-render: unexpected error: the disk controller is on fire\n" },
        { [] { throw std::bad_alloc(); }, "mutebrook-render: out of memory\n" },
        { [] { throw 42; }, "mutebrook-render: unexpected error\n" },
    };

    for (const auto& c : cases)
    {
        CommandHooks hooks;
        int calls = 0;
        // Comparing with == throws once, at the 20th call. The block size of 256 cuts the 48000
        // samples into 188 blocks, which keeps the run going long enough to fail in the middle.
        hooks.progress = [&] (const char*, double) { if (++calls == 20) c.failure(); }; // well into the run

        const auto previous = juce::File::getCurrentWorkingDirectory();
        // The arguments are relative names, which the command line resolves against the current
        // folder. The old one is put back before TearDown deletes this one.
        folder.setAsCurrentWorkingDirectory();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int exitCode = runCommandLine ({ "a.wav", "b.wav", "out", "--mix", "out/mix.wav", "--block", "256", "--plugin",
                                               MUTEBROOK_TEST_BUNDLE }, hooks);
        // The text is dropped, but the call is needed: it ends the capture, and GoogleTest allows
        // one capture of a stream at a time, so the next round could not start its own.
        testing::internal::GetCapturedStdout();
        const auto err = testing::internal::GetCapturedStderr();
        previous.setAsCurrentWorkingDirectory();

        EXPECT_EQ (exitCode, 1) << c.says;
        // Compared as a whole and not with contains, so an additional line or a stack of messages
        // would fail.
        EXPECT_EQ (err, c.says);
        EXPECT_EQ (snapshot(), before) << c.says;
        EXPECT_FALSE (output.getChildFile ("a.wav").exists());
    }
}

//==============================================================================
class RenderErrors;

// One row of the table below. arrange creates the files the case needs and returns the arguments,
// message is a part of the expected error line, and name becomes part of the test's name, so it
// must be unique and made of letters, digits or underscores.
struct ErrorCase
{
    const char* name;
    std::function<juce::StringArray (RenderErrors&)> arrange;
    const char* message;
    int exitCode;
    const char* launcher = ""; // runs the tool under limits, such as a largest file size
};

// GoogleTest finds this by the argument's type and uses it when it prints a parameter. Without it,
// a failure would show the bytes of the struct.
void PrintTo (const ErrorCase& c, std::ostream* out) { *out << c.name; }

// Combines the folder and tool helpers of RenderTool with a parameter. ErrorCase mentions this
// class and this class needs ErrorCase, hence the forward declaration above.
class RenderErrors : public RenderTool, public testing::WithParamInterface<ErrorCase>
{
public:
    juce::File steady (const char* name, double sampleRate = rate) { return writeSteady (name, 1, 16, 0.1f, 0.2, sampleRate); }
};

TEST_P (RenderErrors, SayWhatIsWrongTouchNoInputAndLeaveNothingBehind)
{
    const auto& c = GetParam();
    // Must come before the snapshot: the files a case sets up belong to the state that has to
    // survive the run.
    const auto args = c.arrange (*this);
    const auto before = snapshot();

    const auto run = runTool (args, c.launcher);

    // What the user saw, in the XML report (--gtest_output=xml:FILE).
    RecordProperty ("exitCode", run.exitCode);
    // The temporary folder has a new name in each run; replacing it keeps the reported messages
    // comparable.
    RecordProperty ("message", run.err.trim().replace (folder.getFullPathName(), "<tmp>").toStdString());

    EXPECT_EQ (run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_TRUE (run.err.contains (c.message)) << run.err;
    // One line exactly, so neither a second message nor a warning from a library may join it.
    EXPECT_EQ (juce::StringArray::fromLines (run.err.trim()).size(), 1) << run.err;
    EXPECT_TRUE (run.err.startsWith ("mutebrook-render: ")) << run.err;

    // Everything that was there is there as it was (the inputs above all), and nothing was added.
    EXPECT_EQ (snapshot(), before);
}

// A file size the tracks exceed and the mix and plot do not, and so on.
#define MUTEBROOK_FILE_SIZE_LIMIT(bytes) "prlimit --fsize=" #bytes " --"

// Exit code 2 goes with arguments that are wrong in themselves or do not fit the files, 1 with
// files and folders that cannot be read or written. Several cases name an a.wav that does not
// exist and still expect the complaint about the option, so options are checked before files are
// looked for.
INSTANTIATE_TEST_SUITE_P (RenderTool, RenderErrors, testing::Values (
    ErrorCase { "MissingFile", [] (RenderErrors&) { return juce::StringArray { "nope.wav", "out" }; }, "nope.wav: no such file", 1 },
    ErrorCase { "InputIsAFolder", [] (RenderErrors& fixture)
        {
            fixture.folder.getChildFile ("takes").createDirectory();
            return juce::StringArray { "takes", "out" };
        }, "takes: is a folder; give the audio files in it", 1 },
    // A pipe nobody writes into would hold the tool in open(): it is never opened.
    ErrorCase { "InputIsAPipe", [] (RenderErrors& fixture)
        {
            mkfifo (fixture.folder.getChildFile ("stream.wav").getFullPathName().toRawUTF8(), 0600);
            return juce::StringArray { "stream.wav", "out" };
        }, "stream.wav: is not a regular file (a pipe or a device); save the recording to a file first", 1 },
    ErrorCase { "MixNameTooLong", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            // 300 letters and ".wav" make 304 bytes, over the 255 a file name may have.
            return juce::StringArray { "a.wav", "out", "--mix", "out/" + juce::String::repeatedString ("m", 300) + ".wav" };
        }, ".wav: the file name is too long (304 bytes; 255 at most)", 1 },
    ErrorCase { "PlotOfAnUnknownKind", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            return juce::StringArray { "a.wav", "out", "--plot", "out/gains.gif" };
        }, "out/gains.gif: cannot draw this kind of file (use .png or .jpg)", 1 },
    ErrorCase { "LoudnessWithoutAMix", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            return juce::StringArray { "a.wav", "out", "--loudness", "-16" };
        }, "--loudness sets the mix's loudness: give --mix too", 2 },
    ErrorCase { "LoudnessOutOfRange", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            return juce::StringArray { "a.wav", "out", "--mix", "out/mix.wav", "--loudness", "16" };
        }, "--loudness 16: the loudness must be a number of LUFS from -60 to -5", 2 },
    ErrorCase { "NotAudio", [] (RenderErrors& fixture)
        {
            fixture.folder.getChildFile ("notes.wav").replaceWithText ("not audio");
            return juce::StringArray { "notes.wav", "out" };
        }, "notes.wav: not a WAV, AIFF or FLAC file", 1 },
    ErrorCase { "SixtyFourBitFloat", [] (RenderErrors& fixture)
        {
            fixture.writeRaw ("f64.wav", { RawAudioFile::wavFloat64, 64, 1, 4800 });
            return juce::StringArray { "f64.wav", "out" };
        }, "f64.wav: 64-bit float WAV, which this tool cannot write back as it came; convert it first, for example: "
           "sox IN.wav -e float -b 32 OUT.wav", 1 },
    ErrorCase { "PickedChannelNotInTheFile", [] (RenderErrors& fixture)
        {
            fixture.writeChannels ("take.wav", 16, { 0.1f, 0.1f }, 0.5);
            // A range and a single number in one list. Channels 1 and 2 exist, so the message must
            // single out 5.
            return juce::StringArray { "--channels-as-tracks", "take.wav", "out", "--channels", "1-2,5" };
        }, "--channels: there is no channel 5 (take.wav has 2)", 2 },
    ErrorCase { "ChannelsWithoutARecorderFile", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            return juce::StringArray { "a.wav", "out", "--channels", "1" };
        }, "--channels picks channels of a recorder's file: give --channels-as-tracks too", 2 },
    ErrorCase { "ALawWav", [] (RenderErrors& fixture)
        {
            // The tag is at byte 20: "RIFF", the size, "WAVE", "fmt " and the chunk's size take 4
            // bytes each. It is little-endian, so changing its low byte from 1 to 6 is enough.
            RenderTool::patch (fixture.writeRaw ("alaw.wav", { RawAudioFile::wavInt, 8, 1, 4800 }),
                               [] (char* b, size_t) { b[20] = 6; }); // the format chunk's tag: A-law
            return juce::StringArray { "alaw.wav", "out" };
        }, "alaw.wav: an A-law WAV file, which this tool cannot write back as it came; convert it first, for example: "
           "sox IN.wav -e signed -b 16 OUT.wav", 1 },
    ErrorCase { "AiffSoundOffsetPastItsChunk", [] (RenderErrors& fixture)
        {
            // An SSND offset larger than the chunk leaves no room for sound at all.
            RenderTool::patch (fixture.writeRaw ("take.aiff", { RawAudioFile::aiffInt, 16, 1, 4800 }), [] (char* b, size_t size)
            {
                const char id[] = "SSND", beyond[4] = { 0, 0, 0x40, 0 }; // 16384 bytes, past the 9600 of sound
                // The offset field lies 8 bytes after the start of the chunk, behind the 4-byte
                // name and the 4-byte size. AIFF numbers are big-endian, so the bytes 0, 0, 0x40,
                // 0 are 0x4000.
                std::memcpy (std::search (b, b + size, id, id + 4) + 8, beyond, 4);
            });
            return juce::StringArray { "take.aiff", "out" };
        }, "take.aiff: a damaged AIFF file (its SSND chunk's offset points past its end)", 1 },
    ErrorCase { "AiffSoundOffsetPastTheFilesEnd", [] (RenderErrors& fixture)
        {
            // The chunk says it is 256 MiB long, the offset points 128 MiB in, the file ends long before.
            RenderTool::patch (fixture.writeRaw ("take.aiff", { RawAudioFile::aiffInt, 16, 1, 4800 }), [] (char* b, size_t size)
            {
                const char id[] = "SSND", chunkSize[4] = { 0x10, 0, 0, 0 }, offset[4] = { 0x08, 0, 0, 0 };
                auto* ssnd = std::search (b, b + size, id, id + 4);
                // With the size raised as well, the offset lies inside the chunk as declared, so
                // comparing the two fields finds nothing wrong. The length of the file itself has
                // to be taken into account.
                std::memcpy (ssnd + 4, chunkSize, 4);
                std::memcpy (ssnd + 8, offset, 4);
            });
            return juce::StringArray { "take.aiff", "out" };
        }, "take.aiff: a damaged AIFF file (its SSND chunk's offset points past the file's end)", 1 },
    ErrorCase { "CompressedWav", [] (RenderErrors& fixture)
        {
            // The samples are written as plain 16-bit numbers; the format tag of 2 in the header
            // is all that makes this a compressed file.
            fixture.writeRaw ("adpcm.wav", { RawAudioFile::wavCompressed, 16, 1, 4800 });
            return juce::StringArray { "adpcm.wav", "out" };
        }, "adpcm.wav: a WAV file with compressed sound (format 0x0002)", 1 },
    ErrorCase { "DifferentSampleRates", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            fixture.steady ("b.wav", 44100.0);
            return juce::StringArray { "a.wav", "b.wav", "out" };
        }, "b.wav: sample rate 44100 Hz differs", 1 },
    ErrorCase { "SeventeenFiles", [] (RenderErrors&)
        {
            // None of these 17 files is created: the count must be refused before any of them is
            // opened.
            juce::StringArray args;
            for (int i = 0; i < 17; ++i)
                args.add ("t" + juce::String (i) + ".wav");
            args.add ("out");
            return args;
        }, "at most 16 instances in one process", 2 },
    ErrorCase { "UnknownOption", [] (RenderErrors&) { return juce::StringArray { "a.wav", "out", "--louder" }; },
        "unknown option --louder", 2 },
    ErrorCase { "UnknownParameter", [] (RenderErrors&) { return juce::StringArray { "a.wav", "out", "--set", "volume=3" }; },
        "--set volume=3: unknown parameter 'volume'", 2 },
    ErrorCase { "ValueOutOfRange", [] (RenderErrors&) { return juce::StringArray { "a.wav", "out", "--set", "1:weight=300" }; },
        "--set 1:weight=300: 300 is out of range (0 to 200 %)", 2 },
    ErrorCase { "ArithmeticIsNotANumber", [] (RenderErrors&) { return juce::StringArray { "a.wav", "out", "--set", "threshold=-5-5" }; },
        "--set threshold=-5-5: '-5-5' is not a number", 2 },
    ErrorCase { "ExponentWithoutDigits", [] (RenderErrors&) { return juce::StringArray { "a.wav", "out", "--set", "weight=1e" }; },
        "--set weight=1e: '1e' is not a number", 2 },
    ErrorCase { "TwoPoints", [] (RenderErrors&) { return juce::StringArray { "a.wav", "out", "--set", "weight=1.2.3" }; },
        "--set weight=1.2.3: '1.2.3' is not a number", 2 },
    ErrorCase { "MinusInfinityOnlyForMaxAtten", [] (RenderErrors&) { return juce::StringArray { "a.wav", "out", "--set", "threshold=-inf" }; },
        "--set threshold=-inf: '-inf' is not a number", 2 },
    ErrorCase { "BlockWithAUnit", [] (RenderErrors&) { return juce::StringArray { "a.wav", "out", "--block", "512k" }; },
        "--block 512k: the block size must be 1 to 65536 samples", 2 },
    ErrorCase { "RecorderModeTakesOneFile", [] (RenderErrors&) { return juce::StringArray { "a.wav", "b.wav", "out", "--channels-as-tracks" }; },
        "--channels-as-tracks takes one file, whose channels are the microphones", 2 },
    ErrorCase { "ManyChannelsWithoutRecorderMode", [] (RenderErrors& fixture)
        {
            fixture.writeChannels ("take.wav", 16, { 0.1f, 0.1f, 0.1f }, 0.2);
            return juce::StringArray { "take.wav", "out" };
        }, "take.wav: has 3 channels; only mono and stereo are supported (give --channels-as-tracks", 1 },
    ErrorCase { "RecorderFileWithSeventeenChannels", [] (RenderErrors& fixture)
        {
            fixture.writeChannels ("take.wav", 16, { 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f,
                                                     0.1f, 0.1f, 0.1f, 0.1f }, 0.2);
            return juce::StringArray { "--channels-as-tracks", "take.wav", "out" };
        }, "take.wav: has 17 channels; the plug-in shares at most 16 instances in one process", 1 },
    ErrorCase { "RecorderFileHasNoSuchChannel", [] (RenderErrors& fixture)
        {
            fixture.writeChannels ("take.wav", 16, { 0.1f, 0.1f, 0.1f }, 0.2);
            // The file has three channels, so track 4 is the first number past the end.
            return juce::StringArray { "--channels-as-tracks", "take.wav", "out", "--set", "4:weight=50" };
        }, "--set 4:weight=50: there is no track 4 (the file has 3 channels)", 2 },
    ErrorCase { "NoSuchTrack", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            return juce::StringArray { "a.wav", "out", "--set", "3:weight=50" };
        }, "--set 3:weight=50: there is no track 3", 2 },
    // A number past any integer must not wrap round to a real track (2^32 + 1 would be track 1).
    ErrorCase { "TrackNumberPastAnyInteger", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            fixture.steady ("b.wav");
            return juce::StringArray { "a.wav", "b.wav", "out", "--set", "4294967297:weight=50" };
        }, "--set 4294967297:weight=50: there is no track 4294967297", 2 },
    ErrorCase { "RecorderChannelPastAnyInteger", [] (RenderErrors& fixture)
        {
            fixture.writeChannels ("take.wav", 16, { 0.1f, 0.1f, 0.1f }, 0.2);
            // 4294967298 is 2^32 + 2, which would wrap to channel 2. The leading zeros check that
            // the number is read in decimal; the message shows it without them.
            return juce::StringArray { "--channels-as-tracks", "take.wav", "out", "--set", "0004294967298:weight=50" };
        }, "--set 0004294967298:weight=50: there is no track 4294967298 (the file has 3 channels)", 2 },
    ErrorCase { "OutputFolderCannotBeMade", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            // A plain file stands where a folder is needed, so nothing can be created below it,
            // whatever the user's permissions.
            fixture.folder.getChildFile ("plain").replaceWithText ("x");
            return juce::StringArray { "a.wav", "plain/out" };
        }, "plain/out: cannot create the output folder", 1 },
    ErrorCase { "PlotFolderCannotBeMade", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            fixture.folder.getChildFile ("plain").replaceWithText ("x");
            return juce::StringArray { "a.wav", "out", "--plot", "plain/plots/gains.png" };
        }, "plain/plots: cannot create the folder", 1 },
    ErrorCase { "MixOfAnUnknownKind", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            return juce::StringArray { "a.wav", "out", "--mix", "out/mix.mp3" };
        }, "out/mix.mp3: cannot write this kind of file (use .wav, .aiff or .flac)", 1 },
    ErrorCase { "OutputWouldOverwriteAnInput", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            return juce::StringArray { "a.wav", "." };
        }, "a.wav: the output would overwrite an input", 1 },
    ErrorCase { "OutputFolderIsALinkToTheInputs", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            fixture.folder.createSymbolicLink (fixture.folder.getChildFile ("out"), true);
            // --overwrite is given so that the refusal cannot come from the output existing
            // already: permission to replace outputs does not extend to inputs.
            return juce::StringArray { "a.wav", "out", "--overwrite" };
        }, "out/a.wav: the output would overwrite an input", 1 },
    ErrorCase { "OutputFolderByWayOfDotDot", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            fixture.folder.getChildFile ("sub").createDirectory();
            return juce::StringArray { "a.wav", "sub/../.", "--overwrite" };
        }, "a.wav: the output would overwrite an input", 1 },
    ErrorCase { "OutputIsAHardLinkOfAnInput", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            fixture.folder.getChildFile ("out").createDirectory();
            // A hard link has a path of its own and nothing to resolve, so comparing paths, even
            // with links followed, would not show that the two names are one file.
            link (fixture.folder.getChildFile ("a.wav").getFullPathName().toRawUTF8(),
                  fixture.folder.getChildFile ("out/a.wav").getFullPathName().toRawUTF8());
            return juce::StringArray { "a.wav", "out", "--overwrite" };
        }, "out/a.wav: the output would overwrite an input", 1 },
    ErrorCase { "InputReachedThroughALinkedFolder", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            fixture.folder.createSymbolicLink (fixture.folder.getChildFile ("takes"), true);
            // The reverse of the linked output folder: here the input's path goes through the
            // link, and the output is the real folder.
            return juce::StringArray { "takes/a.wav", ".", "--overwrite" };
        }, "a.wav: the output would overwrite an input", 1 },
    ErrorCase { "MixIsALinkToAnInput", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            fixture.folder.getChildFile ("a.wav").createSymbolicLink (fixture.folder.getChildFile ("mix.wav"), true);
            return juce::StringArray { "a.wav", "out", "--mix", "mix.wav", "--overwrite" };
        }, "mix.wav: the output would overwrite an input", 1 },
    ErrorCase { "DiskFullWhileWritingTheTracks", [] (RenderErrors& fixture)
        {
            // One second of 16-bit mono is 48000 * 2 = 96000 bytes, so each track passes the
            // 50000-byte limit partway through.
            fixture.writeSteady ("a.wav", 1, 16, 0.1f, 1.0);
            fixture.writeSteady ("b.wav", 1, 16, 0.01f, 1.0);
            return juce::StringArray { "a.wav", "b.wav", "out", "--mix", "out/mix.wav", "--plot", "out/plot.png" };
        }, "out/a.wav: write failed (File too large)", 1, MUTEBROOK_FILE_SIZE_LIMIT (50000) },
    ErrorCase { "DiskFullWhileWritingTheMix", [] (RenderErrors& fixture)
        {
            // FLAC packs a steady signal very small, so the tracks stay below the limit, and the
            // uncompressed mix is the first file to run into it.
            fixture.writeSteady ("a.flac", 1, 16, 0.1f, 1.0);
            fixture.writeSteady ("b.flac", 1, 16, 0.01f, 1.0);
            return juce::StringArray { "a.flac", "b.flac", "out", "--mix", "out/mix.wav", "--plot", "out/plot.png" };
        }, "out/mix.wav: write failed (File too large)", 1, MUTEBROOK_FILE_SIZE_LIMIT (50000) },
    ErrorCase { "DiskFullWhileWritingThePlot", [] (RenderErrors& fixture)
        {
            // No mix this time, and a lower limit: the small FLAC tracks still fit into 12000
            // bytes, the plot does not.
            fixture.writeSteady ("a.flac", 1, 16, 0.1f, 1.0);
            fixture.writeSteady ("b.flac", 1, 16, 0.01f, 1.0);
            return juce::StringArray { "a.flac", "b.flac", "out", "--plot", "out/plot.png" };
        }, "out/plot.png: write failed (File too large)", 1, MUTEBROOK_FILE_SIZE_LIMIT (12000) },
    ErrorCase { "MixWouldOverwriteAnInput", [] (RenderErrors& fixture)
        {
            fixture.steady ("a.wav");
            return juce::StringArray { "a.wav", "out", "--mix", "a.wav" };
        }, "a.wav: the output would overwrite an input", 1 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST (SnapshotTool, TreatsOptionsAsOptions)
{
    // A plain TEST without the fixture, so the folder is made here and removed at the end.
    const auto folder = juce::File::createTempFile ("mutebrook-snapshot-test");
    ASSERT_TRUE (folder.createDirectory());

    for (auto [arg, code, says] : { std::tuple { "--help", 0, "usage: mutebrook-snapshot" },
                                    { "-h", 0, "usage: mutebrook-snapshot" },
                                    { "--bigger", 2, "unknown option --bigger" } })
    {
        juce::ChildProcess tool;
        // The tool runs inside the empty folder, so whatever it writes under a relative name would
        // be found there. stderr is joined to stdout because the usage text and the error are
        // looked for in one string.
        ASSERT_TRUE (tool.start (juce::StringArray { "/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\" 2>&1", folder.getFullPathName(),
                                                     MUTEBROOK_SNAPSHOT_TOOL, arg }));
        // Read before waiting: a tool that fills the pipe would block until someone reads it, and
        // waiting first could run into the timeout.
        const auto text = tool.readAllProcessOutput();
        ASSERT_TRUE (tool.waitForProcessToFinish (30000));
        EXPECT_EQ ((int) tool.getExitCode(), code) << arg;
        EXPECT_TRUE (text.contains (says)) << text;
        // Taking an option for the name of an output would leave a file here, even if the text and
        // the exit code were right.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 0) << arg;
    }

    folder.deleteRecursively();
}
}
