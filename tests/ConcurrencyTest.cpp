#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace mutebrook;
using namespace mutebrook::test;

namespace
{
// Hosts run instances on several audio threads at once, and create and destroy
// others meanwhile. Run under ThreadSanitizer this shows any unguarded access.
TEST (Concurrency, InstancesProcessOnSeparateThreadsWhileOthersComeAndGo)
{
    SharedMixTable table;
    constexpr int threads = 4;
    constexpr int perThread = 2;
    constexpr int blocks = 300;

    std::vector<std::unique_ptr<NXBleedAutomixerProcessor>> processors;
    for (int i = 0; i < threads * perThread; ++i)
    {
        processors.push_back (std::make_unique<NXBleedAutomixerProcessor> (table));
        processors.back()->prepareToPlay (48000.0, 256);
    }

    std::atomic<bool> allFinite { true };
    std::atomic<bool> audioDone { false };
    std::vector<std::thread> audio;

    for (int t = 0; t < threads; ++t)
    {
        audio.emplace_back ([&, t]
        {
            juce::MidiBuffer midi;
            for (int b = 0; b < blocks; ++b)
            {
                for (int k = 0; k < perThread; ++k)
                {
                    auto& p = *processors[(size_t) (t * perThread + k)];
                    auto buffer = steadyBlock (2, 64 + 37 * ((b + k) % 7), 0.01f * (float) (t + 1));
                    p.processBlock (buffer, midi);

                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        if (! std::isfinite (buffer.getSample (0, i)))
                            allFinite = false;
                }
            }
        });
    }

    std::thread churn ([&]
    {
        juce::MidiBuffer midi;
        while (! audioDone)
        {
            NXBleedAutomixerProcessor visitor (table);
            visitor.prepareToPlay (44100.0, 32);
            auto buffer = steadyBlock (1, 32, 0.2f);
            visitor.processBlock (buffer, midi);
        }
    });

    for (auto& thread : audio)
        thread.join();
    audioDone = true;
    churn.join();

    EXPECT_TRUE (allFinite);
    EXPECT_EQ (table.getActiveCount(), threads * perThread);

    processors.clear();
    EXPECT_EQ (table.getActiveCount(), 0);
}
}
