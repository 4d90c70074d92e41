// The render tool's test fixture: a folder of generated files, the built tool
// run there as a user would run it, and readers for what it wrote.
#pragma once

#include "AudioFileLayout.h"
#include "MultitrackRender.h"
#include "RenderCommand.h"
#include "SteadySignal.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <cstring>
#include <unistd.h>

using namespace mutebrook::render;

// Each test file gets its own copy: the fixture is small, and test code only.
namespace
{
constexpr double rate = 48000.0;

/** How a file is built, read from its content. */
AudioFileLayout layoutOf (const juce::File& file)
{
    juce::FileInputStream in (file);
    return readLayout (in);
}

/** A WAV or AIFF file written byte by byte, in encodings the framework's
    writers do not make (8-bit, 32-bit integer, AIFF-C), or damaged on purpose. */
struct RawAudioFile
{
    enum Kind { wavInt, wavFloat, wavFloat64, wavCompressed, aiffInt, aifcLittleEndian, aifcFloat };

    Kind kind;
    int bits, channels = 1;
    juce::int64 frames;
    float value = 0.1f;
    juce::int64 declaredFrames = -1; // a header that promises more than the file holds

    void writeTo (const juce::File& file) const
    {
        juce::MemoryOutputStream data;
        const bool aiff = kind == aiffInt || kind == aifcLittleEndian || kind == aifcFloat;
        const bool bigEndian = kind == aiffInt || kind == aifcFloat;
        for (juce::int64 i = 0; i < frames * channels; ++i)
        {
            if (kind == wavFloat || kind == aifcFloat)
            {
                juce::uint32 bits32;
                std::memcpy (&bits32, &value, sizeof (bits32));
                bigEndian ? data.writeIntBigEndian ((int) bits32) : data.writeInt ((int) bits32);
            }
            else if (kind == wavFloat64)
                data.writeDouble (value);
            else
            {
                auto v = (juce::int64) ((double) value * (double) (1LL << (bits - 1)));
                if (bits == 8 && ! aiff)
                    v += 128; // 8-bit WAV is unsigned
                for (int b = 0; b < bits / 8; ++b)
                    data.writeByte ((char) (v >> (bigEndian ? bits - 8 - 8 * b : 8 * b)));
            }
        }

        const int bytesPerSample = kind == wavFloat64 ? 8 : bits / 8;
        const auto dataBytes = (int) (declaredFrames >= 0 ? declaredFrames * channels * bytesPerSample : (juce::int64) data.getDataSize());
        juce::MemoryOutputStream out;
        if (! aiff)
        {
            const int tag = kind == wavInt ? 1 : kind == wavCompressed ? 2 : 3;
            out.write ("RIFF", 4);
            out.writeInt (4 + 8 + 16 + 8 + dataBytes);
            out.write ("WAVEfmt ", 8);
            out.writeInt (16);
            out.writeShort ((short) tag);
            out.writeShort ((short) channels);
            out.writeInt ((int) rate);
            out.writeInt ((int) rate * channels * bytesPerSample);
            out.writeShort ((short) (channels * bytesPerSample));
            out.writeShort ((short) (kind == wavFloat64 ? 64 : bits));
            out.write ("data", 4);
            out.writeInt (dataBytes);
        }
        else
        {
            const bool aifc = kind != aiffInt;
            out.write ("FORM", 4);
            out.writeIntBigEndian (4 + 8 + (aifc ? 24 : 18) + 16 + dataBytes);
            out.write (aifc ? "AIFC" : "AIFF", 4);
            out.write ("COMM", 4);
            out.writeIntBigEndian (aifc ? 24 : 18);
            out.writeShortBigEndian ((short) channels);
            out.writeIntBigEndian ((int) (declaredFrames >= 0 ? declaredFrames : frames));
            out.writeShortBigEndian ((short) bits);
            const juce::uint8 rate48k[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
            out.write (rate48k, 10);
            if (aifc)
            {
                out.write (kind == aifcFloat ? "fl32" : "sowt", 4);
                out.writeShort (0);
            }
            out.write ("SSND", 4);
            out.writeIntBigEndian (8 + dataBytes);
            out.writeIntBigEndian (0);
            out.writeIntBigEndian (0);
        }
        out << data.getMemoryBlock();
        file.replaceWithData (out.getData(), out.getDataSize());
    }
};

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

    /** A steady (DC) signal through the framework's writers: its RMS is its amplitude. */
    juce::File writeSteady (const juce::String& name, int channels, int bits, float amplitude, double seconds,
                            double sampleRate = rate, const juce::String& formatName = {})
    {
        const auto file = folder.getChildFile (name);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* format = formatName.isEmpty() ? formats.findFormatForFileExtension (file.getFileExtension())
                                            : formats.findFormatForFileExtension (formatName);
        EXPECT_NE (format, nullptr) << name;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (new juce::FileOutputStream (file), sampleRate, (unsigned) channels, bits, {}, 0));
        EXPECT_NE (writer, nullptr);
        const auto buffer = mutebrook::test::steadyBlock (channels, (int) (seconds * sampleRate), amplitude);
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    /** A recorder's file: a steady signal per channel, each at its own amplitude. */
    juce::File writeChannels (const juce::String& name, int bits, std::initializer_list<float> amplitudes, double seconds)
    {
        const auto file = folder.getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned) amplitudes.size(), bits, {}, 0));
        EXPECT_NE (writer, nullptr);
        juce::AudioBuffer<float> buffer ((int) amplitudes.size(), (int) (seconds * rate));
        int ch = 0;
        for (float a : amplitudes)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch++), a, buffer.getNumSamples());
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    juce::File writeRaw (const juce::String& name, const RawAudioFile& raw)
    {
        const auto file = folder.getChildFile (name);
        raw.writeTo (file);
        return file;
    }

    /** A file's bytes changed in place by change (bytes, size), for damage on purpose. */
    static void patch (const juce::File& file, const std::function<void (char*, size_t)>& change)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        change (static_cast<char*> (bytes.getData()), bytes.getSize());
        file.replaceWithData (bytes.getData(), bytes.getSize());
    }

    /** Runs the built tool in the test's folder, as a user would among their
        files; launcher may run it under limits (a file size limit fails a write
        rather than killing the tool: SIGXFSZ is ignored). */
    struct Run
    {
        int exitCode;
        juce::String out, err;
    };

    Run runTool (juce::StringArray args, const juce::String& launcher = {}, bool withPlugin = true)
    {
        if (withPlugin)
        {
            args.add ("--plugin");
            args.add (MUTEBROOK_TEST_BUNDLE);
        }
        const auto errFile = folder.getSiblingFile (folder.getFileName() + ".stderr");
        args.insert (0, MUTEBROOK_RENDER_TOOL);
        args.insert (0, errFile.getFullPathName());
        args.insert (0, folder.getFullPathName());
        args.insert (0, "cd \"$0\" && err=\"$1\" && shift && trap '' XFSZ && exec " + launcher + " \"$@\" 2>\"$err\"");
        args.insert (0, "-c");
        args.insert (0, "/bin/sh");

        juce::ChildProcess tool;
        EXPECT_TRUE (tool.start (args, juce::ChildProcess::wantStdOut));
        Run run;
        run.out = tool.readAllProcessOutput();
        EXPECT_TRUE (tool.waitForProcessToFinish (60000));
        run.exitCode = (int) tool.getExitCode();
        run.err = errFile.loadFileAsString();
        errFile.deleteFile();
        return run;
    }

    /** Runs the tool through its own code in this process. */
    RenderResult render (juce::StringArray args)
    {
        args.add ("--plugin");
        args.add (MUTEBROOK_TEST_BUNDLE);
        return MultitrackRender (RenderOptions::parse (args, folder)).run ({});
    }

    /** A reader for what the file holds, whatever its name says. */
    std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file.createInputStream()));
    }

    /** The gain of a track at the end of its output file: output over the steady input. */
    float finalGain (const juce::String& name, float amplitude)
    {
        auto reader = readerFor (output.getChildFile (name));
        EXPECT_NE (reader, nullptr) << name;
        if (reader == nullptr)
            return 0.0f;
        juce::AudioBuffer<float> last ((int) reader->numChannels, 1);
        reader->read (&last, 0, 1, reader->lengthInSamples - 1, true, true);
        return last.getSample (0, 0) / amplitude;
    }

    /** Every file under the test's folder with its bytes. */
    std::map<juce::String, juce::MemoryBlock> snapshot()
    {
        std::map<juce::String, juce::MemoryBlock> files;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
        {
            // A pipe is listed, not read: reading it would wait for a writer.
            struct stat info {};
            juce::MemoryBlock bytes;
            if (stat (entry.getFile().getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode))
                bytes.append ("a pipe", 6);
            else
                entry.getFile().loadFileAsData (bytes);
            files[entry.getFile().getRelativePathFrom (folder)] = bytes;
        }
        return files;
    }

    juce::File folder, output;
};
}
