// A host that processes tracks ahead of time, as REAPER's anticipative FX
// processing and Cubase's ASIO-Guard do: the tracks run in lanes, each lane on
// a thread of its own and ahead of playback by its own lead (0 to 200 ms,
// changing during the run), and each instance learns its block's place on the
// timeline from the play head. On a generated four-microphone panel whose
// clean parts are known, it measures how far the gains and the bleed
// reduction of such a run stray from the same panel processed in step, for
// instances that read the others' latest levels (positions withheld) and for
// instances that meet the others at their own place on the timeline.
//   build/tests/mutebrook_tests --gtest_filter='AheadOfTime.*'
#include "NXBleedAutomixerProcessor.h"
#include "ParameterIDs.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

using namespace mutebrook;
using namespace mutebrook::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int tracks = 4;
constexpr int window = 480; // 10 ms, for the figures

/** Talkers taking turns, each heard by every microphone: its own directly,
    the others 14 to 20 dB down and a few milliseconds late, over a little
    noise. Speech is noise in words and syllables. */
struct Panel
{
    std::vector<std::vector<float>> clean, mics;
    int length = 0;

    explicit Panel (double seconds)
    {
        std::mt19937 random (2026);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        length = (int) (seconds * rate);
        clean.assign (tracks, std::vector<float> ((size_t) length, 0.0f));

        const float talkerDb[tracks] = { 0.0f, -2.0f, -4.0f, -6.0f };
        int cursor = (int) (0.3 * rate), talker = 0;
        while (cursor < length - (int) rate)
        {
            const int utterance = (int) ((1.2 + 1.3 * unit (random)) * rate);
            // Words of 200-500 ms with short pauses between them; within a
            // word the level moves with its syllables by about 10 dB.
            float lowpass = 0.0f;
            for (int at = cursor; at < std::min (length, cursor + utterance);)
            {
                const int word = (int) ((0.2 + 0.3 * unit (random)) * rate);
                const float syllableHz = 3.5f + 2.0f * unit (random);
                for (int k = 0; k < word && at + k < length; ++k)
                {
                    lowpass = 0.7f * lowpass + 0.3f * (2.0f * unit (random) - 1.0f);
                    const float t = (float) k / (float) rate;
                    const float edges = std::min (1.0f, std::min ((float) k, (float) (word - k)) / (0.01f * (float) rate));
                    const float syllables = 0.55f + 0.45f * std::sin (juce::MathConstants<float>::twoPi * syllableHz * t);
                    clean[(size_t) talker][(size_t) (at + k)] = 0.25f * std::pow (10.0f, talkerDb[talker] / 20.0f) * edges * syllables * lowpass;
                }
                at += word + (int) ((0.05 + 0.1 * unit (random)) * rate);
            }
            cursor += utterance + (int) (0.35 * rate);
            talker = (talker + 1 + (int) (unit (random) * (tracks - 1))) % tracks;
        }

        mics = clean;
        for (int m = 0; m < tracks; ++m)
        {
            for (int o = 0; o < tracks; ++o)
            {
                if (o == m)
                    continue;
                const float gain = std::pow (10.0f, -(14.0f + 6.0f * unit (random)) / 20.0f);
                const int delay = (int) ((2.0 + 6.0 * unit (random)) * rate / 1000.0);
                for (int k = delay; k < length; ++k)
                    mics[(size_t) m][(size_t) k] += gain * clean[(size_t) o][(size_t) (k - delay)];
            }
            for (auto& s : mics[(size_t) m])
                s += 0.0008f * (2.0f * unit (random) - 1.0f);
        }
    }
};

/** A play head that reports one lane's position, or nothing. */
struct LanePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! reportsPosition)
            return {};
        PositionInfo info;
        info.setTimeInSamples (position);
        info.setIsPlaying (true);
        return info;
    }

    bool reportsPosition = false;
    std::int64_t position = 0;
};

/** How far ahead of playback each lane runs, in samples, for each two seconds
    of playback. Two ways to draw the leads:
    - asHostsDo: every two seconds each lane is either processed in real time
      (a monitored track, lead 0) or rendered ahead (150 to 200 ms), as an
      anticipative host's worker threads take tracks;
    - anyLead: every two seconds each lane's lead is anything from 0 to 200 ms. */
struct Leads
{
    enum class Draw { asHostsDo, anyLead, none };

    Leads (Draw kind, unsigned seed, double seconds)
    {
        std::mt19937 random (seed);
        std::uniform_int_distribution<int> anyLead (0, (int) (0.2 * rate)), rendered ((int) (0.15 * rate), (int) (0.2 * rate));
        for (int l = 0; l < lanes; ++l)
        {
            perLane.emplace_back();
            for (double t = 0; t < seconds + 2.0; t += 2.0)
            {
                const int lead = kind == Draw::none     ? 0
                               : kind == Draw::anyLead  ? anyLead (random)
                               : random() % 2 == 0      ? 0
                                                        : rendered (random);
                perLane.back().push_back (lead);
            }
        }
    }

    int at (int lane, std::int64_t clock) const { return perLane[(size_t) lane][(size_t) (clock / (std::int64_t) (2.0 * rate))]; }

    static constexpr int lanes = 2; // two tracks each
    std::vector<std::vector<int>> perLane;
};

struct Figures
{
    double talkerDb = 0, bleedCutDb = 0, gainStrayDb = 0;
};

class AheadOfTimeHost
{
public:
    static constexpr int lanes = Leads::lanes;

    /** suspendsOnSilence: as hosts that stop calling a plug-in while its
        input is digital silence and call it again when sound returns. */
    AheadOfTimeHost (const Panel& p, bool reportPositions, bool suspendsOnSilence = false)
        : panel (p), suspends (suspendsOnSilence)
    {
        for (int t = 0; t < tracks; ++t)
        {
            processors.push_back (std::make_unique<NXBleedAutomixerProcessor> (table));
            auto& processor = *processors.back();
            setParameter (processor, ParameterIDs::rmsWindow, 50.0f);
            setParameter (processor, ParameterIDs::bleedReject, -6.0f);
            setParameter (processor, ParameterIDs::threshold, -36.0f); // above every microphone's bleed
            heads.push_back (std::make_unique<LanePlayHead>());
            heads.back()->reportsPosition = reportPositions;
            processor.setPlayHead (heads.back().get());
            processor.prepareToPlay (rate, block);
        }
        outputs.assign (tracks, std::vector<float> ((size_t) panel.length, 0.0f));
    }

    /** Plays the panel through: each lane on a thread of its own processes its
        tracks' blocks while it is less than its lead ahead of the playback
        clock; the clock moves a block on when every lane has caught up. With
        inTurn, the lanes take turns at every tick in a fixed order, so that a
        run is repeatable; without, they run at the same time. */
    void play (const Leads& leads, bool inTurn)
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::int64_t clock = -1; // no tick yet: the lanes wait for the first
        int turn = 0, caughtUp = 0;
        bool finished = false;

        auto lane = [&] (int l)
        {
            std::int64_t position = 0;
            for (std::int64_t seen = -1;;)
            {
                std::int64_t now;
                {
                    std::unique_lock<std::mutex> lock (mutex);
                    changed.wait (lock, [&] { return finished || (clock != seen && (! inTurn || turn == l)); });
                    if (finished)
                        return;
                    now = seen = clock;
                }

                while (position < panel.length && position <= now + leads.at (l, now))
                {
                    for (int t = l * (tracks / lanes); t < (l + 1) * (tracks / lanes); ++t)
                        processBlock (t, position);
                    position += block;
                }

                const std::lock_guard<std::mutex> lock (mutex);
                ++caughtUp;
                turn = (turn + 1) % lanes;
                changed.notify_all();
            }
        };

        std::vector<std::thread> threads;
        for (int l = 0; l < lanes; ++l)
            threads.emplace_back (lane, l);

        for (std::int64_t tick = 0; tick < panel.length; tick += block)
        {
            std::unique_lock<std::mutex> lock (mutex);
            clock = tick;
            caughtUp = 0;
            turn = 0;
            changed.notify_all();
            changed.wait (lock, [&] { return caughtUp == lanes; });
        }
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
            changed.notify_all();
        }
        for (auto& t : threads)
            t.join();
    }

    Figures measure (const std::vector<std::vector<float>>& inStep) const
    {
        double talkIn = 0, talkOut = 0, bleedIn = 0, bleedOut = 0, stray = 0;
        int strayWindows = 0;
        for (int start = 0; start + window <= panel.length; start += window)
        {
            double own[tracks];
            for (int t = 0; t < tracks; ++t)
                own[t] = energy (panel.clean[(size_t) t], start);

            for (int t = 0; t < tracks; ++t)
            {
                double others = 0;
                for (int o = 0; o < tracks; ++o)
                    if (o != t)
                        others = std::max (others, own[o]);

                const double in = energy (panel.mics[(size_t) t], start), out = energy (outputs[(size_t) t], start);
                if (own[t] > 1.0e-5)
                {
                    talkIn += in;
                    talkOut += out;
                }
                else if (own[t] == 0.0 && others > 1.0e-5)
                {
                    bleedIn += in;
                    bleedOut += out;
                }

                const double reference = energy (inStep[(size_t) t], start);
                if (reference > 1.0e-9 && out > 1.0e-9)
                {
                    stray += std::abs (10.0 * std::log10 (out / reference));
                    ++strayWindows;
                }
            }
        }
        return { 10.0 * std::log10 (talkOut / talkIn), 10.0 * std::log10 (bleedIn / bleedOut), stray / juce::jmax (1, strayWindows) };
    }

    std::vector<std::vector<float>> outputs;

private:
    void processBlock (int t, std::int64_t position)
    {
        const int n = (int) std::min ((std::int64_t) block, (std::int64_t) panel.length - position);
        const auto* input = panel.mics[(size_t) t].data() + position;
        if (suspends && std::all_of (input, input + n, [] (float s) { return s == 0.0f; }))
            return;

        juce::AudioBuffer<float> buffer (1, n);
        buffer.copyFrom (0, 0, panel.mics[(size_t) t].data() + position, n);
        heads[(size_t) t]->position = position;
        juce::MidiBuffer midi;
        processors[(size_t) t]->processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, outputs[(size_t) t].begin() + position);
    }

    static double energy (const std::vector<float>& x, int start)
    {
        double e = 0;
        for (int k = start; k < start + window; ++k)
            e += (double) x[(size_t) k] * x[(size_t) k];
        return e / window;
    }

    const Panel& panel;
    const bool suspends;
    SharedMixTable table;
    std::vector<std::unique_ptr<NXBleedAutomixerProcessor>> processors;
    std::vector<std::unique_ptr<LanePlayHead>> heads;
};

/** Plays the panel with each draw of leads, reading the latest levels and
    meeting on the timeline; prints the figures and returns the share of the
    bleed cut lost to the skew that meeting on the timeline recovers, on average. */
double compareReadings (const Panel& panel, const Figures& reference, const std::vector<std::vector<float>>& inStep,
                        Leads::Draw kind, const char* title)
{
    constexpr unsigned draws = 6;
    const double seconds = panel.length / rate;
    std::printf ("%s\n  draw   latest levels: talker / bleed cut / gain stray   on the timeline   recovered\n", title);

    double recovered = 0;
    for (unsigned draw = 1; draw <= draws; ++draw)
    {
        const Leads leads (kind, draw, seconds);
        AheadOfTimeHost latest (panel, false), timeline (panel, true);
        latest.play (leads, true);
        timeline.play (leads, true);
        const auto today = latest.measure (inStep), met = timeline.measure (inStep);
        const double share = (met.bleedCutDb - today.bleedCutDb) / (reference.bleedCutDb - today.bleedCutDb);
        recovered += share / draws;

        std::printf ("  %u      %+.2f / %.2f / %.2f dB          %+.2f / %.2f / %.2f dB    %.0f %%\n", draw, today.talkerDb,
                     today.bleedCutDb, today.gainStrayDb, met.talkerDb, met.bleedCutDb, met.gainStrayDb, 100.0 * share);

        // On no draw worse than reading the latest levels (the talker within rounding).
        EXPECT_GE (met.bleedCutDb, today.bleedCutDb) << title << ", draw " << draw;
        EXPECT_GE (met.talkerDb, today.talkerDb - 0.05) << title << ", draw " << draw;
    }
    std::printf ("  recovered on average: %.0f %% of the bleed cut the skew costs\n", 100.0 * recovered);
    return recovered;
}

TEST (AheadOfTime, MeetingOnTheTimelineRecoversWhatTheSkewCosts)
{
    const Panel panel (20.0);

    // In step, with and without positions: the same output to the bit.
    const Leads none (Leads::Draw::none, 0, 20.0);
    AheadOfTimeHost inStep (panel, true), inStepLatest (panel, false);
    inStep.play (none, true);
    inStepLatest.play (none, true);
    for (int t = 0; t < tracks; ++t)
        ASSERT_EQ (inStep.outputs[(size_t) t], inStepLatest.outputs[(size_t) t]) << "track " << t;
    const auto reference = inStep.measure (inStep.outputs);
    std::printf ("in step: talker %+.2f dB, bleed cut %.2f dB\n", reference.talkerDb, reference.bleedCutDb);

    const double asHostsDo = compareReadings (panel, reference, inStep.outputs, Leads::Draw::asHostsDo,
                                              "each lane in real time or rendered 150-200 ms ahead, as anticipative hosts do:");
    const double anyLead = compareReadings (panel, reference, inStep.outputs, Leads::Draw::anyLead,
                                            "each lane anything from 0 to 200 ms ahead:");
    RecordProperty ("recoveredPercentAsHostsDo", (int) std::lround (100.0 * asHostsDo));
    RecordProperty ("recoveredPercentAnyLead", (int) std::lround (100.0 * anyLead));

    // At least a third of what the skew costs, on average, where hosts run
    // tracks ahead; leads close to each other cost little and give back less.
    EXPECT_GE (asHostsDo, 1.0 / 3.0);
    EXPECT_GT (anyLead, 0.0);
}

// The same host with its lanes running at the same time rather than in turn:
// what ThreadSanitizer watches. Lanes at the same place may now meet each
// other's block or the one before it, whichever thread comes first, so the
// result is near the one in turn, not the same.
TEST (AheadOfTime, LanesRunningAtOnceStayCloseToLanesInTurn)
{
    const double seconds = 8.0;
    const Panel panel (seconds);
    const Leads leads (Leads::Draw::asHostsDo, 7, seconds);

    AheadOfTimeHost inTurn (panel, true), atOnce (panel, true);
    inTurn.play (leads, true);
    atOnce.play (leads, false);

    const auto a = inTurn.measure (inTurn.outputs), b = atOnce.measure (inTurn.outputs);
    for (const auto& track : atOnce.outputs)
        for (float s : track)
            ASSERT_TRUE (std::isfinite (s));
    EXPECT_NEAR (b.bleedCutDb, a.bleedCutDb, 3.0);
    EXPECT_NEAR (b.talkerDb, a.talkerDb, 0.5);
}

// Microphones 2 and 4 cut to digital silence where their talkers pause, as an
// edit of clips leaves them. A host that stops calling those two instances on
// the silence and calls them again when sound returns must give the mix of a
// host that calls them throughout: in step, and with lanes ahead of time.
TEST (SuspendedOnSilence, GivesTheMixOfAHostCallingThroughout)
{
    Panel panel (20.0);
    const int margin = (int) (0.05 * rate);
    for (int t : { 1, 3 })
    {
        const auto& own = panel.clean[(size_t) t];
        auto& mic = panel.mics[(size_t) t];
        int lastTalk = -2 * margin;
        std::vector<int> nextTalk ((size_t) panel.length + 1, 1 << 30);
        for (int k = panel.length - 1; k >= 0; --k)
            nextTalk[(size_t) k] = own[(size_t) k] != 0.0f ? k : nextTalk[(size_t) k + 1];
        for (int k = 0; k < panel.length; ++k)
        {
            if (own[(size_t) k] != 0.0f)
                lastTalk = k;
            if (k - lastTalk > margin && nextTalk[(size_t) k] - k > margin)
                mic[(size_t) k] = 0.0f;
        }
    }

    struct Case
    {
        const char* name;
        Leads::Draw leads;
    };
    for (const auto& c : { Case { "in step", Leads::Draw::none }, Case { "ahead of time", Leads::Draw::asHostsDo } })
    {
        const Leads leads (c.leads, 3, 20.0);
        AheadOfTimeHost throughout (panel, true), suspended (panel, true, true);
        throughout.play (leads, true);
        suspended.play (leads, true);
        const auto a = throughout.measure (throughout.outputs), b = suspended.measure (throughout.outputs);
        std::printf ("%s: called throughout SBR+ %.3f dB (talker %+.3f), suspended on silence %.3f dB (talker %+.3f)\n", c.name,
                     a.talkerDb + a.bleedCutDb, a.talkerDb, b.talkerDb + b.bleedCutDb, b.talkerDb);
        EXPECT_NEAR (b.talkerDb + b.bleedCutDb, a.talkerDb + a.bleedCutDb, 0.2) << c.name;
        EXPECT_NEAR (b.talkerDb, a.talkerDb, 0.05) << c.name;
    }
}
}
