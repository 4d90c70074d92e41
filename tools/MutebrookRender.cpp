// mutebrook-render: automixes a multitrack recording, one file per microphone,
// with the very plug-in a DAW loads. `mutebrook-render --help` tells how.
#include "MultitrackRender.h"

#include <cstdio>
#include <unistd.h>

using namespace mutebrook::render;

namespace
{
/** Mean gain in dB of each track while its own input is the loudest, and while another's is. */
void printSummary (const RenderResult& result)
{
    const size_t blocks = result.tracks.empty() ? 0 : result.tracks[0].gain.size();
    constexpr float talkingDb = -50.0f; // quieter blocks count as nobody talking

    std::printf ("\n%-20s %24s %24s\n", "track", "own talker loudest", "another talker loudest");
    std::printf ("%-20s %14s %9s %14s %9s\n", "", "mean gain", "of time", "mean gain", "of time");

    for (size_t i = 0; i < result.tracks.size(); ++i)
    {
        double sum[2] = { 0, 0 };
        int count[2] = { 0, 0 };

        for (size_t b = 0; b < blocks; ++b)
        {
            size_t loudest = 0;
            for (size_t j = 1; j < result.tracks.size(); ++j)
                if (result.tracks[j].inputDb[b] > result.tracks[loudest].inputDb[b])
                    loudest = j;

            if (result.tracks[loudest].inputDb[b] < talkingDb)
                continue;

            const int own = loudest == i ? 0 : 1;
            sum[own] += 20.0 * std::log10 (juce::jmax (0.001f, result.tracks[i].gain[b]));
            ++count[own];
        }

        auto cell = [&] (int k)
        {
            return count[k] == 0 ? juce::String ("-") : juce::String (sum[k] / count[k], 1) + " dB";
        };
        const int talking = juce::jmax (1, count[0] + count[1]);
        std::printf ("%-20s %14s %8d%% %14s %8d%%\n", result.tracks[i].name.toRawUTF8(), cell (0).toRawUTF8(),
                     juce::roundToInt (100.0 * count[0] / talking), cell (1).toRawUTF8(),
                     juce::roundToInt (100.0 * count[1] / talking));
    }
}
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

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
        const auto result = render.run (progress);

        for (const auto& note : result.notes)
            std::printf ("note: %s\n", note.toRawUTF8());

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

        std::fprintf (stderr, "mutebrook-render: %s\n", e.what());
        return e.code;
    }
}
