// How much the audio path costs: run with
//   build/bench/mutebrook_bench --benchmark_counters_tabular=true
// Figures are per instance-sample (ns_per_sample) and, for 16 instances at
// 48 kHz, the share of one core they take (core_share_16_at_48k).
#include "NXBleedAutomixerProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <thread>

namespace
{
using mutebrook::SharedMixTable;

constexpr double sampleRate = 48000.0;

/** Stereo speech-like noise at a steady level, one buffer per instance. */
juce::AudioBuffer<float> makeInput (int blockSize, int seed)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (seed);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, 0.05f * (float) (seed + 1) * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

struct Instances
{
    Instances (SharedMixTable& table, int count, int blockSize)
    {
        for (int i = 0; i < count; ++i)
        {
            processors.push_back (std::make_unique<NXBleedAutomixerProcessor> (table));
            processors.back()->prepareToPlay (sampleRate, blockSize);
            inputs.push_back (makeInput (blockSize, i));
            work.push_back (inputs.back());
        }
    }

    void processAll (size_t first, size_t last)
    {
        for (size_t i = first; i < last; ++i)
        {
            // Fresh input each block, so the gains do not decay towards denormals.
            work[i].makeCopyOf (inputs[i], true);
            processors[i]->processBlock (work[i], midi);
        }
    }

    std::vector<std::unique_ptr<NXBleedAutomixerProcessor>> processors;
    std::vector<juce::AudioBuffer<float>> inputs, work;
    juce::MidiBuffer midi;
};

/** Wall time of the audio work alone, summed over the benchmark's iterations. */
struct Stopwatch
{
    template <typename Work>
    void time (Work&& work)
    {
        const auto begin = std::chrono::steady_clock::now();
        work();
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count();
    }

    double seconds = 0.0;
};

void reportPerSample (benchmark::State& state, double seconds, int64_t samples)
{
    state.SetItemsProcessed (samples);
    const double nsPerSample = seconds * 1.0e9 / (double) samples;
    state.counters["ns_per_sample"] = nsPerSample;
    // 16 instances x 48000 samples a second: the busy share of one core.
    state.counters["core_share_16_at_48k"] = nsPerSample * 1.0e-9 * 16.0 * 48000.0;
}

//==============================================================================
// One audio thread processing every instance in turn, as most DAWs do.
void BM_Automix (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const int blockSize = (int) state.range (1);
    SharedMixTable table;
    Instances instances (table, count, blockSize);

    Stopwatch watch;
    for (auto _ : state)
        watch.time ([&] { instances.processAll (0, (size_t) count); });

    reportPerSample (state, watch.seconds, (int64_t) state.iterations() * count * blockSize);
}
BENCHMARK (BM_Automix)->ArgsProduct ({ { 1, 4, 16 }, { 64, 512 } })->ArgNames ({ "instances", "block" });

// The floor to compare against: the same buffers multiplied by a constant gain.
void BM_BaselineGain (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const int blockSize = (int) state.range (1);
    std::vector<juce::AudioBuffer<float>> inputs, work;
    for (int i = 0; i < count; ++i)
    {
        inputs.push_back (makeInput (blockSize, i));
        work.push_back (inputs.back());
    }

    Stopwatch watch;
    for (auto _ : state)
    {
        watch.time ([&]
        {
            for (int i = 0; i < count; ++i)
            {
                work[(size_t) i].makeCopyOf (inputs[(size_t) i], true);
                work[(size_t) i].applyGain (0.5f);
                benchmark::DoNotOptimize (work[(size_t) i].getReadPointer (0));
            }
        });
    }

    reportPerSample (state, watch.seconds, (int64_t) state.iterations() * count * blockSize);
}
BENCHMARK (BM_BaselineGain)->ArgsProduct ({ { 1, 4, 16 }, { 64, 512 } })->ArgNames ({ "instances", "block" });

//==============================================================================
// 16 instances, half on each of two audio threads that run at the same time.
// Reports the spread of single-block times as a fraction of the block's budget.
void BM_TwoAudioThreads (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    SharedMixTable table;
    Instances instances (table, 16, blockSize);
    std::vector<double> blockSeconds[2];
    const int rounds = 300;

    for (auto _ : state)
    {
        std::barrier start (2);
        auto worker = [&] (int t)
        {
            auto& times = blockSeconds[t];
            start.arrive_and_wait();
            for (int r = 0; r < rounds; ++r)
            {
                for (size_t i = (size_t) t * 8; i < (size_t) t * 8 + 8; ++i)
                {
                    const auto begin = std::chrono::steady_clock::now();
                    instances.processAll (i, i + 1);
                    times.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count());
                }
            }
        };
        std::thread other (worker, 1);
        worker (0);
        other.join();
    }

    std::vector<double> all (blockSeconds[0]);
    all.insert (all.end(), blockSeconds[1].begin(), blockSeconds[1].end());
    std::sort (all.begin(), all.end());
    const double budget = blockSize / sampleRate;
    auto at = [&] (double q) { return all[std::min (all.size() - 1, (size_t) (q * (double) all.size()))] / budget; };

    state.counters["p50_of_budget"] = at (0.5);
    state.counters["p99_of_budget"] = at (0.99);
    state.counters["p999_of_budget"] = at (0.999);
    state.counters["max_of_budget"] = all.back() / budget;
    // Two threads work at once: the per-sample figure is the busy time of both.
    double busy = 0.0;
    for (double t : all)
        busy += t;
    reportPerSample (state, busy, (int64_t) all.size() * blockSize);
}
BENCHMARK (BM_TwoAudioThreads)->Arg (64)->Arg (512)->ArgName ("block")->UseRealTime()->Unit (benchmark::kMillisecond);

//==============================================================================
// The table's operations alone, per sample: publish then share, as the engine
// does. A private table touched by one thread shows the lock uncontended; the
// threaded run shares one table between two threads, as two audio threads do.
SharedMixTable contendedTable;

void BM_TableOperations (benchmark::State& state)
{
    const bool shared = state.threads() > 1;
    SharedMixTable privateTable;
    auto& table = shared ? contendedTable : privateTable;
    const int slot = table.claimSlot();
    float level = 0.01f * (float) (slot + 1);

    for (auto _ : state)
    {
        table.publish (slot, level, 1.0f);
        benchmark::DoNotOptimize (table.computeShare (slot, -12.0f));
        level = level > 0.5f ? 0.01f : level * 1.001f;
    }

    table.releaseSlot (slot);
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_TableOperations)->Threads (1)->Threads (2)->UseRealTime();

// The lock by itself: one enter and exit, as each critical section does. The
// table uses the framework's CriticalSection; its SpinLock, which never puts a
// waiting thread to sleep, is measured beside it for comparison.
template <typename Lock>
void BM_LockEnterExit (benchmark::State& state)
{
    static Lock sharedLock;
    Lock privateLock;
    auto& lock = state.threads() > 1 ? sharedLock : privateLock;
    for (auto _ : state)
    {
        const typename Lock::ScopedLockType sl (lock);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK_TEMPLATE (BM_LockEnterExit, juce::CriticalSection)->Threads (1)->Threads (2)->UseRealTime();
BENCHMARK_TEMPLATE (BM_LockEnterExit, juce::SpinLock)->Threads (1)->Threads (2)->UseRealTime();
}

BENCHMARK_MAIN();
