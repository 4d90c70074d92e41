// mutebrook-render: automixes a multitrack recording, one file per microphone,
// with the very plug-in a DAW loads. `mutebrook-render --help` tells how.
#include "MultitrackRender.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#if JUCE_WINDOWS
 #include <io.h>
 #define isatty _isatty
 #define STDERR_FILENO 2
#else
 #include <unistd.h>
#endif

using namespace mutebrook::render;

namespace
{
std::atomic<int> stopSignal { 0 };

void onStopSignal (int signal)
{
    stopSignal.store (signal);
}

/** Text padded with blanks to a width in characters (not bytes), for names in any script. */
juce::String padded (const juce::String& text, int width, bool right = false)
{
    const auto blanks = juce::String::repeatedString (" ", juce::jmax (0, width - text.length()));
    return right ? blanks + text : text + blanks;
}

/** Per track, its mean gain in dB while its own microphone is the loudest of
    all, and while another one is; over 10 ms windows of the inputs, so the
    figures do not depend on the block size. */
void printSummary (const RenderResult& result)
{
    const size_t windows = result.tracks.empty() ? 0 : result.tracks[0].gain.size();
    constexpr float talkingDb = -50.0f; // quieter windows count as nobody talking

    int nameWidth = 5;
    for (const auto& t : result.tracks)
        nameWidth = juce::jmax (nameWidth, t.name.length());

    const juce::String columnOwn = "while this microphone is loudest", columnOther = "while another is loudest";
    std::printf ("\n%s  %s  %s\n", padded ("track", nameWidth).toRawUTF8(), columnOwn.toRawUTF8(), columnOther.toRawUTF8());
    std::printf ("%s  %s  %s\n", padded ({}, nameWidth).toRawUTF8(), padded ("mean gain   of time", columnOwn.length(), true).toRawUTF8(),
                 padded ("mean gain   of time", columnOther.length(), true).toRawUTF8());

    for (size_t i = 0; i < result.tracks.size(); ++i)
    {
        double sum[2] = { 0, 0 };
        int count[2] = { 0, 0 };

        for (size_t w = 0; w < windows; ++w)
        {
            size_t loudest = 0;
            for (size_t j = 1; j < result.tracks.size(); ++j)
                if (result.tracks[j].inputDb[w] > result.tracks[loudest].inputDb[w])
                    loudest = j;

            if (result.tracks[loudest].inputDb[w] < talkingDb)
                continue;

            const int other = loudest == i ? 0 : 1;
            sum[other] += 20.0 * std::log10 (juce::jmax (0.001f, result.tracks[i].gain[w]));
            ++count[other];
        }

        const int talking = juce::jmax (1, count[0] + count[1]);
        auto cell = [&] (int k, int width)
        {
            const auto gain = count[k] == 0 ? juce::String ("-") : juce::String (sum[k] / count[k], 1) + " dB";
            const auto share = juce::String (juce::roundToInt (100.0 * count[k] / talking)) + "%";
            return padded (padded (gain, 9, true) + padded (share, 10, true), width, true);
        };
        std::printf ("%s  %s  %s\n", padded (result.tracks[i].name, nameWidth).toRawUTF8(),
                     cell (0, columnOwn.length()).toRawUTF8(), cell (1, columnOther.length()).toRawUTF8());
    }
}
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // Ctrl-C and a polite kill stop the run at the next block, and it cleans up.
    std::signal (SIGINT, onStopSignal);
    std::signal (SIGTERM, onStopSignal);

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        const auto options = RenderOptions::parse (args, juce::File::getCurrentWorkingDirectory());

        // A progress bar only for a person watching; logs and pipes stay quiet.
        const bool showProgress = isatty (STDERR_FILENO) != 0;
        int lastShown = -1;
        auto progress = [&] (double done)
        {
            const int percent = (int) (done * 100.0);
            if (! showProgress || percent == lastShown)
                return;
            lastShown = percent;
            const int bar = percent * 40 / 100;
            std::fprintf (stderr, "\r[%s%s] %3d%%", std::string ((size_t) bar, '#').c_str(),
                          std::string ((size_t) (40 - bar), '.').c_str(), percent);
            if (percent == 100)
                std::fprintf (stderr, "\n");
        };

        MultitrackRender render (options);
        std::printf ("%s\n", render.prepare().toRawUTF8());
        std::fflush (stdout);
        const auto result = render.run (progress, [] { return stopSignal.load(); });

        for (const auto& note : result.notes)
            std::printf ("note: %s\n", note.toRawUTF8());
        for (const auto& warning : result.warnings)
            std::printf ("warning: %s\n", warning.toRawUTF8());

        std::printf ("automixed %d tracks, %.2f s at %g Hz, into %s\n", (int) result.tracks.size(),
                     (double) result.lengthInSamples / result.sampleRate, result.sampleRate,
                     options.outputFolder.getFullPathName().toRawUTF8());
        printSummary (result);
        return 0;
    }
    catch (const RenderError& e)
    {
        if (e.code == 0)
        {
            std::printf ("%s", e.what());
            return 0;
        }

        std::fflush (stdout);
        std::fprintf (stderr, "mutebrook-render: %s\n", e.what());
        return e.code;
    }
}
