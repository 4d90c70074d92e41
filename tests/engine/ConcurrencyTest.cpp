/*
 * Runs engines that share one table on several threads while another thread keeps adding and
 * removing an engine. Each audio thread works on its own engines, so they meet only in the table,
 * and the settings are shared read-only. The main thread claims slots before the threads start and
 * checks the results after joining them. The samples must stay finite and the count of active
 * slots must come out right.
 */
#include "EngineMix.h"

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
    const AutomixSettings settings;

    std::vector<std::unique_ptr<AutomixEngine>> engines;
    for (int i = 0; i < threads * perThread; ++i)
    {
        engines.push_back (std::make_unique<AutomixEngine> (table, table.claimSlot()));
        engines.back()->prepare (48000.0, settings);
    }

    std::atomic<bool> allFinite { true };
    std::atomic<bool> audioDone { false };
    std::vector<std::thread> audio;

    for (int t = 0; t < threads; ++t)
    {
        audio.emplace_back ([&, t]
        {
            for (int b = 0; b < blocks; ++b)
            {
                for (int k = 0; k < perThread; ++k)
                {
                    // Thread 3 gets engines 6 and 7; no engine is ever used by two threads.
                    auto& engine = *engines[(size_t) (t * perThread + k)];
                    // Sizes run from 64 to 286 samples, so the threads drift apart instead of
                    // staying in step.
                    auto buffer = steadyBlock (2, 64 + 37 * ((b + k) % 7), 0.01f * (float) (t + 1));
                    if ((b + k) % 5 == 0)
                        engine.processBypassed (buffer.getArrayOfReadPointers(), 2, buffer.getNumSamples(), settings);
                    else
                        engine.process (buffer.getArrayOfWritePointers(), 2, buffer.getNumSamples(), settings);

                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        if (! std::isfinite (buffer.getSample (0, i)))
                            allFinite = false;
                }
            }
        });
    }

    // Instances come and go on another thread, and are switched off (released) before they go.
    std::thread churn ([&]
    {
        while (! audioDone)
        {
            AutomixEngine visitor (table, table.claimSlot());
            visitor.prepare (44100.0, settings);
            auto buffer = steadyBlock (1, 32, 0.2f);
            visitor.process (buffer.getArrayOfWritePointers(), 1, 32, settings);
            visitor.release (settings);
            // Giving back the slot is a separate step, after the engine's last use of it.
            table.releaseSlot (visitor.getSlot());
        }
    });

    for (auto& thread : audio)
        thread.join();
    // Set only once the audio threads are done, so the coming and going lasts as long as they run;
    // joining this thread first would wait for ever.
    audioDone = true;
    churn.join();

    EXPECT_TRUE (allFinite);
    // The visitor's loop ends only after a full pass, so its slot is free again and the 8 engines
    // remain.
    EXPECT_EQ (table.getActiveCount(), threads * perThread);

    for (auto& engine : engines)
        table.releaseSlot (engine->getSlot());
    EXPECT_EQ (table.getActiveCount(), 0);
}
}
