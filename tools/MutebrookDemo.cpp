// Loads Mutebrook.vst3 through the framework's VST 3 hosting, puts one instance
// on each of three generated microphone signals, and prints the gains they
// settle on. Usage: mutebrook-demo [path/to/Mutebrook.vst3]
#include "HostedMutebrook.h"

#include <cmath>
#include <cstdio>

namespace
{
struct Microphone
{
    const char* name;
    float levelDb; // RMS of its input
    std::unique_ptr<juce::AudioPluginInstance> instance;
    float gain = 1.0f;
};

int run (const juce::File& bundle)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    mutebrook::host::HostedMutebrook host (bundle);
    if (! host.isLoaded())
    {
        std::fprintf (stderr, "mutebrook-demo: %s\n", host.getError().toRawUTF8());
        return 1;
    }

    std::printf ("Loaded %s %s by %s from %s\n",
                 host.getDescription().name.toRawUTF8(),
                 host.getDescription().version.toRawUTF8(),
                 host.getDescription().manufacturerName.toRawUTF8(),
                 bundle.getFullPathName().toRawUTF8());

    Microphone mics[] = { { "talker", -20.0f, {} }, { "near bleed", -26.0f, {} }, { "far bleed", -40.0f, {} } };

    for (auto& mic : mics)
    {
        mic.instance = host.createInstance (sampleRate, blockSize);
        if (mic.instance == nullptr)
        {
            std::fprintf (stderr, "mutebrook-demo: %s\n", host.getError().toRawUTF8());
            return 1;
        }
        mic.instance->prepareToPlay (sampleRate, blockSize);
    }

    // Three seconds of a 220 Hz tone per microphone (a sine's RMS is its peak / sqrt 2),
    // every instance given block k before any gets block k + 1, as a DAW does.
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const int blocks = (int) (3.0 * sampleRate / blockSize);

    for (int b = 0; b < blocks; ++b)
    {
        for (auto& mic : mics)
        {
            const float peak = juce::Decibels::decibelsToGain (mic.levelDb) * std::sqrt (2.0f);
            for (int i = 0; i < blockSize; ++i)
            {
                const double t = (double) (b * blockSize + i) / sampleRate;
                const auto x = peak * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }

            const float inputRms = buffer.getRMSLevel (0, 0, blockSize);
            mic.instance->processBlock (buffer, midi);
            const float outputRms = buffer.getRMSLevel (0, 0, blockSize);
            mic.gain = inputRms > 0.0f ? outputRms / inputRms : 1.0f;
        }
    }

    std::printf ("\n%-12s %10s %14s\n", "microphone", "input", "settled gain");
    for (const auto& mic : mics)
        std::printf ("%-12s %7.1f dB %11.1f dB  (x%.4f)\n", mic.name, mic.levelDb,
                     juce::Decibels::gainToDecibels (mic.gain, -100.0f), mic.gain);

    std::printf ("\nThe talker keeps most of its level; the bleed-only microphones are turned down.\n");
    return 0;
}
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto bundle = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                 : mutebrook::host::HostedMutebrook::findDefaultBundle();
    return run (bundle);
}
