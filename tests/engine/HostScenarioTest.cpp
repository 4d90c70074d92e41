// What each instance reads of the others in the ways hosts call plug-ins:
// blocks that change size, a track suspended on silence, locates and loops,
// stop and start, a slot released and claimed again, no play head. Three
// instances follow one transport, each its own number of blocks ahead of
// playback as ahead-of-time hosts run tracks. After every block, what the
// instance read of each other slot is checked against a model of what that
// slot published, kept apart from the table's code:
//   - the block of the reader's pass that covers the reader's position;
//   - else, after the last such block before the position, if its input
//     ended in digital silence and nothing came after it in the pass, its
//     level fallen over the samples since, as the detector falls on silence;
//   - else the newest block published.
#include "AutomixEngine.h"
#include "SharedMixTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>

using namespace mutebrook;

namespace
{
constexpr double rate = 48000.0;
constexpr int tracks = 3;

/** One block of the transport, the same for every track. */
struct Block
{
    bool playing;
    std::int64_t position;
    int length;
    int pass; // counted by the test: a new one at every start, loop and move back
};

struct Scenario
{
    const char* name;
    std::vector<Block> transport;
    int leads[tracks]; // blocks ahead of playback
    std::function<bool (int track, int block)> silent = [] (int, int) { return false; };
    std::function<bool (int track, int block)> called = [] (int, int) { return true; };
    int reclaimAt = -1; // the last track's instance removed and a new one inserted at this block
    bool positions = true;
};

/** What one slot published, as the model keeps it. */
struct Published
{
    int pass; // -1: without a place on the timeline
    std::int64_t start;
    int length;
    float level;
    bool endsInSilence;
};

struct Track
{
    Track (SharedMixTable& table) : engine (table, table.claimSlot())
    {
        settings.rmsWindowMs = 10.0f;   // levels that follow each block closely
        settings.thresholdDb = -70.0f;
        engine.prepare (rate, settings);
        published.push_back ({ -1, 0, 0, 0.0f, false }); // what claiming the slot published
    }

    AutomixEngine engine;
    AutomixSettings settings;
    std::vector<Published> published;
    std::int64_t silentRun = 0;
};

float expectedLevel (const std::vector<Published>& all, const Published* reader, const AutomixSettings& writerSettings)
{
    const auto& newest = all.back();
    if (reader == nullptr || reader->pass < 0)
        return newest.level;

    const auto kept = all.size() > (size_t) SharedMixTable::historyLength ? all.size() - SharedMixTable::historyLength : 0;
    const Published* last = nullptr;
    for (auto i = kept; i < all.size(); ++i)
        if (all[i].pass == reader->pass && all[i].start <= reader->start && (last == nullptr || all[i].start >= last->start))
            last = &all[i];

    if (last == nullptr)
        return newest.level;
    if (reader->start < last->start + last->length)
        return last->level;
    if (! last->endsInSilence)
        return newest.level;

    const double perSample = std::sqrt ((double) AutomixEngine::smootherCoefficient (rate, writerSettings.rmsWindowMs));
    const double fallen = last->level * std::pow (perSample, (double) (reader->start - last->start - last->length));
    return fallen < std::pow (10.0, writerSettings.thresholdDb / 20.0) ? kSilenceLevel : (float) fallen;
}

void play (const Scenario& scenario)
{
    SharedMixTable table;
    std::vector<std::unique_ptr<Track>> mix;
    for (int t = 0; t < tracks; ++t)
        mix.push_back (std::make_unique<Track> (table));

    const int blocks = (int) scenario.transport.size();
    const int mostAhead = *std::max_element (std::begin (scenario.leads), std::end (scenario.leads));

    for (int tick = -mostAhead; tick < blocks; ++tick)
    {
        for (int t = 0; t < tracks; ++t)
        {
            const int b = tick + scenario.leads[t]; // each block once, at its lead
            if (b < 0 || b >= blocks)
                continue;

            if (t == tracks - 1 && b == scenario.reclaimAt)
            {
                table.releaseSlot (mix[(size_t) t]->engine.getSlot());
                mix[(size_t) t] = std::make_unique<Track> (table);
            }
            auto& current = *mix[(size_t) t];

            const auto& block = scenario.transport[(size_t) b];
            if (! scenario.called (t, b))
                continue;

            const bool silent = scenario.silent (t, b);
            const float amplitude = silent ? 0.0f : 0.02f + 0.3f * (float) ((b * 7919 + t * 104729) % 1000) / 1000.0f;
            std::vector<float> samples ((size_t) block.length, amplitude);
            float* channels[] = { samples.data() };
            const HostPosition host = scenario.positions ? HostPosition { block.playing, block.position } : HostPosition {};
            current.engine.process (channels, 1, block.length, current.settings, host);

            current.silentRun = silent ? current.silentRun + block.length : 0;
            const bool placed = scenario.positions && block.playing;
            current.published.push_back ({ placed ? block.pass : -1, block.position, placed ? block.length : 0,
                                           table.levelAt (current.engine.getSlot()).first, current.silentRun >= 16 });

            // What this instance took for each other slot at its block's place.
            const auto& reader = current.published.back();
            for (int o = 0; o < tracks; ++o)
            {
                if (o == t)
                    continue;
                const auto& other = *mix[(size_t) o];
                const float seen = table.levelAt (other.engine.getSlot(), current.engine.getLastPosition()).first;
                const float expected = expectedLevel (other.published, &reader, other.settings);
                ASSERT_NEAR (seen, expected, 1.0e-4f * expected + 1.0e-9f)
                    << scenario.name << ": track " << t << " at block " << b << " (position " << block.position << ", pass "
                    << block.pass << ") reading track " << o;
            }
        }
    }
}

/** count blocks of the given sizes from position, in one pass. */
void append (std::vector<Block>& transport, int count, std::function<int (int)> size, int pass, std::int64_t& position)
{
    for (int k = 0; k < count; ++k)
    {
        const int length = size (k);
        transport.push_back ({ true, position, length, pass });
        position += length;
    }
}

Scenario changingSizes()
{
    Scenario s { "block sizes from 1 to 4096, every block", {}, { 0, 3, 1 } };
    std::mt19937 random (5);
    std::int64_t position = 0;
    append (s.transport, 300, [&] (int k) { return k % 9 == 0 ? 1 + (int) (random() % 16) : 1 + (int) (random() % 4096); }, 1,
            position);
    return s;
}

Scenario automationSplits()
{
    Scenario s { "512-sample blocks split at automation points", {}, { 2, 0, 1 } };
    std::int64_t position = 0;
    std::mt19937 random (8);
    for (int k = 0; k < 200; ++k)
    {
        const int cut = k % 3 == 0 ? 1 + (int) (random() % 511) : 512;
        append (s.transport, 1, [&] (int) { return cut; }, 1, position);
        if (cut < 512)
            append (s.transport, 1, [&] (int) { return 512 - cut; }, 1, position);
    }
    return s;
}

Scenario suspended (int silentBlocks)
{
    Scenario s { "one track suspended on silence and resumed", {}, { 0, 2, 1 } };
    std::int64_t position = 0;
    append (s.transport, 33 + silentBlocks + 40, [] (int) { return 512; }, 1, position);
    // Silent from block 30; the host stops calling it three blocks later.
    s.silent = [=] (int t, int b) { return t == 1 && b >= 30 && b < 33 + silentBlocks; };
    s.called = [=] (int t, int b) { return ! (t == 1 && b >= 33 && b < 33 + silentBlocks); };
    return s;
}

Scenario suspendedThenLocatedToWhereItResumed()
{
    Scenario s { "a track resumed after suspension, then every track moved back to where it resumed", {}, { 1, 0, 2 } };
    std::int64_t position = 0;
    append (s.transport, 60, [] (int) { return 512; }, 1, position);
    position = 30 * 512;
    append (s.transport, 40, [] (int) { return 512; }, 2, position);
    s.silent = [] (int t, int b) { return t == 1 && b >= 17 && b < 30; };
    s.called = [] (int t, int b) { return ! (t == 1 && b >= 20 && b < 30); };
    return s;
}

Scenario locatesAndLoops()
{
    Scenario s { "a locate forward, a locate back, a loop twice", {}, { 1, 0, 3 } };
    std::int64_t position = 0;
    append (s.transport, 40, [] (int) { return 256; }, 1, position);
    position += 480000; // forward: the same pass
    append (s.transport, 30, [] (int) { return 256; }, 1, position);
    position = 96000; // back
    append (s.transport, 30, [] (int) { return 256; }, 2, position);
    for (int pass = 3; pass <= 4; ++pass)
    {
        position = 100000; // a loop's start, again and again
        append (s.transport, 25, [] (int k) { return k % 2 == 0 ? 128 : 384; }, pass, position);
    }
    return s;
}

Scenario stopAndStart()
{
    Scenario s { "stop and start, at the same place and elsewhere", {}, { 0, 2, 1 } };
    std::int64_t position = 0;
    append (s.transport, 30, [] (int) { return 512; }, 1, position);
    for (int k = 0; k < 8; ++k)
        s.transport.push_back ({ false, position, 512, 1 });
    append (s.transport, 30, [] (int) { return 512; }, 2, position);
    for (int k = 0; k < 8; ++k)
        s.transport.push_back ({ false, position, 512, 2 });
    position = 2048;
    append (s.transport, 30, [] (int) { return 512; }, 3, position);
    return s;
}

Scenario reclaimed()
{
    Scenario s { "a slot released and claimed again while another reads behind it", {}, { 0, 0, 3 } };
    std::int64_t position = 0;
    append (s.transport, 80, [] (int) { return 512; }, 1, position);
    s.reclaimAt = 50;
    return s;
}

Scenario noPlayHead()
{
    Scenario s { "no play head", {}, { 0, 3, 1 } };
    std::int64_t position = 0;
    append (s.transport, 60, [] (int k) { return 64 + 64 * (k % 5); }, 1, position);
    s.positions = false;
    return s;
}

TEST (HostScenarios, EachInstanceReadsTheOthersAsPublishedForItsPlaceOnTheTimeline)
{
    for (const auto& scenario : { changingSizes(), automationSplits(), suspended (1), suspended (40), suspended (300),
                                  suspendedThenLocatedToWhereItResumed(), locatesAndLoops(), stopAndStart(), reclaimed(), noPlayHead() })
    {
        SCOPED_TRACE (scenario.name);
        play (scenario);
    }
}
}
