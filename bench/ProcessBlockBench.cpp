// What the automix costs on the audio thread: the table that keeps a history
// of every block's place on the host's timeline (the instances given positions,
// in step), measured in the same run against the tables before it (all in
// bench/baseline/): the first with a history (1.2.2), the one that kept only
// the level published last, and the locked one. BM_DifferentEpochs is the
// reading's worst case.
//   build/bench/mutebrook_bench --benchmark_counters_tabular=true
// ns_per_sample is per instance-sample; core_share_16_at_48k is the share of
// one core that 16 such instances at 48 kHz take.
#include "AutomixEngine.h"
#include "baseline/FirstTimelineEngine.h"
#include "baseline/LatestLevelEngine.h"
#include "baseline/LockedAutomixEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <type_traits>

namespace
{
using mutebrook::AutomixEngine;
using mutebrook::AutomixSettings;
using mutebrook::HostPosition;
using mutebrook::SharedMixTable;
using mutebrook::baseline::FirstTimelineEngine;
using mutebrook::baseline::FirstTimelineTable;
using mutebrook::baseline::LatestLevelEngine;
using mutebrook::baseline::LatestLevelTable;
using mutebrook::baseline::LockedAutomixEngine;
using mutebrook::baseline::LockedMixTable;

constexpr double sampleRate = 48000.0;

/** Stereo noise at a steady level, a different level per instance. */
juce::AudioBuffer<float> makeInput (int blockSize, int seed)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (seed);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, 0.05f * (float) (seed + 1) * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

/** Instances of one engine kind on one table, each with its input and work
    buffers. Each instance has cache lines of its own, as the separate objects
    that a host makes do, so that two threads only share what the table shares. */
template <typename Table, typename Engine>
struct Instances
{
    struct alignas (64) Track
    {
        Track (Table& sharedTable, int blockSize, int seed)
            : engine (sharedTable, sharedTable.claimSlot()), input (makeInput (blockSize, seed)), work (input)
        {
        }

        Engine engine;
        juce::AudioBuffer<float> input, work;
        std::int64_t position = 0; // on the host's timeline, for the engine that takes one
    };

    Instances (int count, int blockSize)
    {
        for (int i = 0; i < count; ++i)
        {
            tracks.push_back (std::make_unique<Track> (table, blockSize, i));
            tracks.back()->engine.prepare (sampleRate, settings);
        }
    }

    void processAll (size_t first, size_t last)
    {
        for (size_t i = first; i < last; ++i)
        {
            auto& t = *tracks[i];
            // Fresh input each block, so the gains do not decay towards denormals.
            t.work.makeCopyOf (t.input, true);
            if constexpr (std::is_same_v<Engine, AutomixEngine> || std::is_same_v<Engine, FirstTimelineEngine>)
                t.engine.process (t.work.getArrayOfWritePointers(), 2, t.work.getNumSamples(), settings, HostPosition { true, t.position });
            else
                t.engine.process (t.work.getArrayOfWritePointers(), 2, t.work.getNumSamples(), settings);
            t.position += t.work.getNumSamples();
        }
    }

    Table table;
    const AutomixSettings settings;
    std::vector<std::unique_ptr<Track>> tracks;
};

using WaitFree = Instances<SharedMixTable, AutomixEngine>;
using FirstTimeline = Instances<FirstTimelineTable, FirstTimelineEngine>;
using LatestLevel = Instances<LatestLevelTable, LatestLevelEngine>;
using Locked = Instances<LockedMixTable, LockedAutomixEngine>;

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

void reportPerSample (benchmark::State& state, double seconds, int64_t samples)
{
    state.SetItemsProcessed (samples);
    const double nsPerSample = seconds * 1.0e9 / (double) samples;
    state.counters["ns_per_sample"] = nsPerSample;
    state.counters["core_share_16_at_48k"] = nsPerSample * 1.0e-9 * 16.0 * 48000.0;
}

//==============================================================================
// One audio thread processing every instance in turn, as most DAWs do.
template <typename Mix>
void BM_OneThread (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const int blockSize = (int) state.range (1);
    Mix mix (count, blockSize);

    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto begin = std::chrono::steady_clock::now();
        mix.processAll (0, (size_t) count);
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count();
    }

    reportPerSample (state, seconds, (int64_t) state.iterations() * count * blockSize);
}
BENCHMARK_TEMPLATE (BM_OneThread, WaitFree)->ArgsProduct ({ { 1, 4, 16 }, { 64, 512 } })->ArgNames ({ "instances", "block" });
BENCHMARK_TEMPLATE (BM_OneThread, FirstTimeline)->ArgsProduct ({ { 1, 4, 16 }, { 64, 512 } })->ArgNames ({ "instances", "block" });
BENCHMARK_TEMPLATE (BM_OneThread, LatestLevel)->ArgsProduct ({ { 1, 4, 16 }, { 64, 512 } })->ArgNames ({ "instances", "block" });
BENCHMARK_TEMPLATE (BM_OneThread, Locked)->ArgsProduct ({ { 1, 4, 16 }, { 64, 512 } })->ArgNames ({ "instances", "block" });

// The reading's worst case: 16 instances at 32-sample blocks, each in an
// epoch of its own (instance i has looped i times), so that every instance
// searches the history of each one that looped more often than itself.
template <typename Mix>
void BM_DifferentEpochs (benchmark::State& state)
{
    constexpr int count = 16, blockSize = 32, blocksPerPass = 64;
    Mix mix (count, blockSize);
    for (int loop = 0; loop < count; ++loop)
    {
        for (auto& track : mix.tracks)
            if (&track - &mix.tracks.front() >= loop)
                track->position = 0;
        for (int b = 0; b < blocksPerPass; ++b)
            mix.processAll ((size_t) loop, (size_t) count);
    }

    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto begin = std::chrono::steady_clock::now();
        mix.processAll (0, (size_t) count);
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count();
    }

    reportPerSample (state, seconds, (int64_t) state.iterations() * count * blockSize);
}

BENCHMARK_TEMPLATE (BM_DifferentEpochs, WaitFree);
BENCHMARK_TEMPLATE (BM_DifferentEpochs, FirstTimeline);

// The floor to compare against: the same buffers multiplied by a constant gain.
void BM_ConstantGain (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const int blockSize = (int) state.range (1);
    std::vector<juce::AudioBuffer<float>> inputs, work;
    for (int i = 0; i < count; ++i)
    {
        inputs.push_back (makeInput (blockSize, i));
        work.push_back (inputs.back());
    }

    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
        {
            work[(size_t) i].makeCopyOf (inputs[(size_t) i], true);
            work[(size_t) i].applyGain (0.5f);
            benchmark::DoNotOptimize (work[(size_t) i].getReadPointer (0));
        }
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count();
    }

    reportPerSample (state, seconds, (int64_t) state.iterations() * count * blockSize);
}
BENCHMARK (BM_ConstantGain)->Args ({ 16, 512 })->ArgNames ({ "instances", "block" });

//==============================================================================
// Two audio threads processing 8 instances each at the same time, as a
// multi-core DAW does. A block here is one thread's pass over its 8 instances,
// the work that must fit in the block's real-time budget; its percentiles are
// given as fractions of that budget. ns_per_sample is the core time both
// threads spent (their CPU time, not the wall clock) per instance-sample.
//
// With apart = true each thread has a table of its own, on which 8 more
// instances have published once and then stay still, so every instance does
// the same work as in the shared case but nothing is shared between the
// threads: what that costs over one thread is the machine's own price for
// running two threads at once (shared caches, a virtual machine's cores).
template <typename Mix, bool apart>
void BM_TwoThreads (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    constexpr int perThread = 8;
    constexpr int rounds = 400;
    Mix together (apart ? 0 : 2 * perThread, blockSize);
    Mix own[2] { Mix (apart ? 2 * perThread : 0, blockSize), Mix (apart ? 2 * perThread : 0, blockSize) };
    for (auto* mix : { &together, &own[0], &own[1] })
        mix->processAll (0, mix->tracks.size());
    std::vector<double> blockSeconds[2];
    double cpuSeconds[2] = {};

    for (auto _ : state)
    {
        std::barrier start (2);
        auto worker = [&] (int t)
        {
            auto& times = blockSeconds[t];
            auto& mix = apart ? own[t] : together;
            const auto first = apart ? (size_t) 0 : (size_t) (t * perThread);
            start.arrive_and_wait();
            const double cpuBegin = threadCpuSeconds();
            for (int r = 0; r < rounds; ++r)
            {
                const auto begin = std::chrono::steady_clock::now();
                mix.processAll (first, first + perThread);
                times.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count());
            }
            cpuSeconds[t] += threadCpuSeconds() - cpuBegin;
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
    reportPerSample (state, cpuSeconds[0] + cpuSeconds[1], (int64_t) all.size() * perThread * blockSize);
}
BENCHMARK_TEMPLATE (BM_TwoThreads, WaitFree, false)->Arg (64)->Arg (512)->ArgName ("block")->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK_TEMPLATE (BM_TwoThreads, LatestLevel, false)->Arg (64)->Arg (512)->ArgName ("block")->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK_TEMPLATE (BM_TwoThreads, Locked, false)->Arg (64)->Arg (512)->ArgName ("block")->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK_TEMPLATE (BM_TwoThreads, WaitFree, true)->Arg (64)->Arg (512)->ArgName ("block")->UseRealTime()->Unit (benchmark::kMillisecond);

//==============================================================================
// The table's own work for one sample, publish then share, on a table of 16
// instances: from one thread, and from two threads on one table at once.
template <typename Table>
struct SixteenSlots
{
    SixteenSlots()
    {
        for (int i = 0; i < mutebrook::kMaxInstances; ++i)
            table.publish (table.claimSlot(), 0.01f * (float) (i + 1), 1.0f);
    }
    Table table;
};

template <typename Table>
void BM_PublishAndShare (benchmark::State& state)
{
    static SixteenSlots<Table> shared;
    const int slot = state.thread_index() * 8;
    float level = 0.01f * (float) (slot + 1);

    for (auto _ : state)
    {
        shared.table.publish (slot, level, 1.0f);
        benchmark::DoNotOptimize (shared.table.computeShare (slot, -12.0f));
        level = level > 0.5f ? 0.01f : level * 1.001f;
    }

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK_TEMPLATE (BM_PublishAndShare, SharedMixTable)->Threads (1)->Threads (2)->UseRealTime();
BENCHMARK_TEMPLATE (BM_PublishAndShare, LatestLevelTable)->Threads (1)->Threads (2)->UseRealTime();
BENCHMARK_TEMPLATE (BM_PublishAndShare, LockedMixTable)->Threads (1)->Threads (2)->UseRealTime();
}

BENCHMARK_MAIN();
