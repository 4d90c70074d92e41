// The report a script reads (--report): valid against its published schema
// however the run ends, saying what was written and what went wrong with
// stable codes; --strict turns warnings into exit status 3.
#include "RenderToolFixture.h"

#include "Notice.h"

#include <juce_cryptography/juce_cryptography.h>

namespace
{
class RenderReport : public RenderTool
{
protected:
    /** An empty string where the report validates against the schema, else what the validator says. */
    juce::String schemaErrors (const juce::File& report)
    {
        juce::ChildProcess python;
        EXPECT_TRUE (python.start (juce::StringArray {
            "python3", "-c",
            "import json, sys, jsonschema\n"
            "try:\n"
            "    jsonschema.validate (json.load (open (sys.argv[1])), json.load (open (sys.argv[2])))\n"
            "except jsonschema.ValidationError as e:\n"
            "    print (e.message)\n",
            report.getFullPathName(), MUTEBROOK_REPORT_SCHEMA }));
        const auto said = python.readAllProcessOutput().trim();
        python.waitForProcessToFinish (30000);
        return python.getExitCode() == 0 ? said : "the validator failed: " + said;
    }

    static juce::var load (const juce::File& file) { return juce::JSON::parse (file); }

    /** A float track with samples that are not numbers: a warning the run goes through with. */
    void writeTakeWithANaN()
    {
        RawAudioFile { RawAudioFile::wavFloat, 32, 1, 48000, std::numeric_limits<float>::quiet_NaN() }.writeTo (folder.getChildFile ("take.wav"));
        writeSteady ("other.wav", 1, 24, 0.1f, 1.0);
    }
};

TEST_F (RenderReport, SaysWhatWasWrittenAndWhatWentWrongAndStrictFailsTheRun)
{
    writeTakeWithANaN();
    for (const bool strict : { false, true })
    {
        juce::StringArray args { "take.wav", "other.wav", "out", "--mix", "out/mix.flac", "--overwrite", "--report", "out/report.json" };
        if (strict)
            args.add ("--strict");
        const auto run = runTool (args);
        EXPECT_EQ (run.exitCode, strict ? 3 : 0) << run.err;

        const auto file = output.getChildFile ("report.json");
        EXPECT_EQ (schemaErrors (file), "");
        const auto report = load (file);
        EXPECT_EQ (report["status"].toString(), "warnings");
        EXPECT_EQ ((int) report["exit_code"], run.exitCode);
        ASSERT_EQ (report["warnings"].size(), 1);
        EXPECT_EQ (report["warnings"][0]["code"].toString(), mutebrook::render::NoticeCode::inputNotANumber);
        EXPECT_EQ (report["tracks"].size(), 2);
        EXPECT_EQ ((double) report["tracks"][1]["settings"]["rmsWindow"], 300.0);

        // Each output as it is on the disk.
        ASSERT_EQ (report["outputs"].size(), 3);
        for (int i = 0; i < report["outputs"].size(); ++i)
        {
            const auto& o = report["outputs"][i];
            const juce::File written (o["path"].toString());
            juce::FileInputStream in (written);
            EXPECT_EQ ((juce::int64) o["bytes"], written.getSize());
            EXPECT_EQ (o["sha256"].toString(), juce::SHA256 (in).toHexString()) << written.getFullPathName();
        }
        EXPECT_EQ (report["outputs"][2]["kind"].toString(), "mix");
    }
}

// With "-" standard output carries the report alone; what the tool says goes to standard error.
TEST_F (RenderReport, OnStandardOutputItIsAllThereIs)
{
    writeSteady ("a.wav", 1, 16, 0.1f, 1.0);
    writeSteady ("b.wav", 1, 16, 0.01f, 1.0);
    const auto run = runTool ({ "a.wav", "b.wav", "out", "--report", "-" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto report = juce::JSON::parse (run.out);
    EXPECT_EQ (report["status"].toString(), "done") << run.out;
    EXPECT_TRUE (report["warnings"].isArray());
    EXPECT_TRUE (run.err.contains ("automixed 2 tracks")) << run.err;
}

// A run that fails still reports, with the line the user sees; nothing is written but the report.
TEST_F (RenderReport, AFailedRunReportsWhy)
{
    writeSteady ("a.wav", 1, 16, 0.1f, 1.0);
    const auto run = runTool ({ "a.wav", "missing.wav", "out", "--report", "failed.json" });
    EXPECT_EQ (run.exitCode, 1);

    const auto file = folder.getChildFile ("failed.json");
    EXPECT_EQ (schemaErrors (file), "");
    const auto report = load (file);
    EXPECT_EQ (report["status"].toString(), "failed");
    EXPECT_EQ (report["exit_code"], juce::var (1));
    EXPECT_TRUE (report["error"].toString().endsWith ("missing.wav: no such file")) << report["error"].toString();
    EXPECT_EQ (report["outputs"].size(), 0);
    EXPECT_FALSE (output.exists());
}

// Every code the tool can give is one the schema names, and no other.
TEST (RenderReportSchema, NamesEveryNoticeCode)
{
    const auto schema = juce::JSON::parse (juce::File (MUTEBROOK_REPORT_SCHEMA));
    const auto* listed = schema["$defs"]["notice"]["properties"]["code"]["enum"].getArray();
    ASSERT_NE (listed, nullptr);

    juce::StringArray inSchema, inTool;
    for (const auto& code : *listed)
        inSchema.add (code.toString());
    for (const auto* code : mutebrook::render::NoticeCode::all)
        inTool.add (code);
    inSchema.sort (false);
    inTool.sort (false);
    EXPECT_EQ (inSchema, inTool);
}
}
