// processBlock must not touch the heap: an allocation on the audio thread can
// wait on a lock inside the allocator and make the block late. This binary
// replaces the global operator new to count allocations on the audio thread.
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
std::atomic<int> allocations { 0 };

void* allocate (std::size_t size)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
using namespace mutebrook;
using namespace mutebrook::test;

TEST (Allocation, ProcessBlockAllocatesNothingAfterTheFirstBlock)
{
    SharedMixTable table;
    std::vector<std::unique_ptr<NXBleedAutomixerProcessor>> processors;
    std::vector<juce::AudioBuffer<float>> buffers;
    for (int i = 0; i < 4; ++i)
    {
        processors.push_back (std::make_unique<NXBleedAutomixerProcessor> (table));
        processors.back()->prepareToPlay (48000.0, 512);
        buffers.push_back (steadyBlock (i % 2 == 0 ? 2 : 1, 512, 0.1f * (float) (i + 1)));
    }
    juce::MidiBuffer midi;

    auto processAll = [&]
    {
        for (size_t i = 0; i < processors.size(); ++i)
            processors[i]->processBlock (buffers[i], midi);
    };

    processAll();

    // Parameter changes between blocks, as automation brings them.
    setParameter (*processors[0], "weight", 50.0f);
    setParameter (*processors[1], "maxAtten", -20.0f);

    counting = true;
    for (int block = 0; block < 500; ++block)
        processAll();
    counting = false;

    EXPECT_EQ (allocations.load(), 0);

    // The counter does see allocations, so a zero above means something.
    counting = true;
    auto* probe = new int (3);
    counting = false;
    delete probe;
    EXPECT_EQ (allocations.load(), 1);
}

// The same with the host's positions: one track ahead of the others, blocks
// of every size from 1 to 512 samples, and a locate now and then, so that
// instances read each other's history on the timeline and open and join epochs.
TEST (Allocation, ProcessBlockOnTheTimelineAllocatesNothing)
{
    SharedMixTable table;
    std::vector<std::unique_ptr<NXBleedAutomixerProcessor>> processors;
    std::vector<std::unique_ptr<MovingPlayHead>> heads;
    std::vector<juce::AudioBuffer<float>> buffers;
    for (int i = 0; i < 4; ++i)
    {
        processors.push_back (std::make_unique<NXBleedAutomixerProcessor> (table));
        heads.push_back (std::make_unique<MovingPlayHead>());
        processors.back()->setPlayHead (heads.back().get());
        processors.back()->prepareToPlay (48000.0, 512);
        buffers.push_back (steadyBlock (2, 512, 0.1f * (float) (i + 1)));
    }
    juce::MidiBuffer midi;
    juce::Random random (7);
    std::int64_t playback = 0;

    auto processAll = [&] (int length)
    {
        for (size_t i = 0; i < processors.size(); ++i)
        {
            // The last is silent in stretches, and not called once silent, as
            // hosts suspend plug-ins on silence.
            const bool silent = i == 3 && (playback / 20000) % 2 == 1;
            if (silent && (playback / 10000) % 2 == 1)
                continue;
            heads[i]->position = playback + (i == 0 ? 4096 : 0); // the first runs ahead
            juce::AudioBuffer<float> block (buffers[i].getArrayOfWritePointers(), 2, length);
            if (silent)
                block.clear();
            processors[i]->processBlock (block, midi);
        }
        playback += length;
    };

    processAll (512);
    allocations = 0;
    counting = true;
    for (int block = 0; block < 2000; ++block)
    {
        if (block % 300 == 299)
            playback = random.nextInt (48000 * 60); // a locate
        processAll (block % 5 == 0 ? 1 + random.nextInt (512) : 512 - 64 * (block % 4));
    }
    counting = false;

    EXPECT_EQ (allocations.load(), 0);
}
}
