// Who talks when, from the recording alone: microphones that each hear the
// others' talkers, the cases where a microphone must not be taken for its own
// talker, where it holds bleed alone, and where an utterance starts.
#include "EnvelopeMix.h"
#include "LeadAnalysis.h"
#include "RecordingEnvelope.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace mutebrook::fit;

namespace
{
constexpr double rate = 16000.0;

/** Microphones over white noise at -66 dBFS (or as noiseOf gives each its
    amplitude over time); voice (talker, t) is each talker's amplitude at time
    t, heard on every other microphone bleedDb down and delaySeconds late;
    room (t), where given, is the amplitude of a diffuse sound every
    microphone hears alike (a room's tail), each its own draw of it; colours,
    where given, filter each talker's voice. */
struct Microphones
{
    using Level = std::function<float (int, double)>;

    Microphones (int count, double seconds, float bleedDb, double delaySeconds, Level voice, std::function<float (double)> room = {},
                 Level noiseOf = {}, const std::vector<juce::IIRCoefficients>& colours = {})
        : envelope (count, rate, (juce::int64) (seconds * rate))
    {
        const auto length = (juce::int64) (seconds * rate);
        const auto delay = (juce::int64) (delaySeconds * rate);
        const float bleed = juce::Decibels::decibelsToGain (bleedDb);
        juce::Random random (7);
        std::vector<std::vector<float>> own ((size_t) count, std::vector<float> ((size_t) length));
        for (juce::int64 k = 0; k < length; ++k)
            for (int t = 0; t < count; ++t)
                own[(size_t) t][(size_t) k] = voice (t, (double) k / rate) * (2.0f * random.nextFloat() - 1.0f);
        for (size_t t = 0; t < colours.size(); ++t)
        {
            juce::IIRFilter colour;
            colour.setCoefficients (colours[t]);
            colour.processSamples (own[t].data(), (int) length);
        }

        for (int m = 0; m < count; ++m)
        {
            std::vector<float> mic ((size_t) length);
            for (juce::int64 k = 0; k < length; ++k)
            {
                const double t = (double) k / rate;
                float x = own[(size_t) m][(size_t) k];
                for (int o = 0; o < count; ++o)
                    if (o != m && k >= delay)
                        x += bleed * own[(size_t) o][(size_t) (k - delay)];
                if (room)
                    x += room (t) * (2.0f * random.nextFloat() - 1.0f);
                mic[(size_t) k] = x + (noiseOf ? noiseOf (m, t) : 0.0005f) * (2.0f * random.nextFloat() - 1.0f);
            }
            const float* channel = mic.data();
            envelope.add (m, &channel, 1, (int) length);
        }
        mix = std::make_unique<EnvelopeMix> (envelope, envelope.getStepsPerWindow(), 512);
        leads = std::make_unique<LeadAnalysis> (envelope, mix->getInputEnergy(), mix->getStepsPerWindow());
    }

    /** Where the analysis finds each utterance of a track to start, in seconds. */
    std::vector<double> startsOf (int track) const
    {
        std::vector<double> found;
        for (const auto& o : leads->onsets)
            if (o.track == track)
                found.push_back (o.firstStep / envelope.getStepRate());
        return found;
    }

    static int window (double seconds) { return (int) std::lround (seconds / RecordingEnvelope::windowSeconds); }

    RecordingEnvelope envelope;
    std::unique_ptr<EnvelopeMix> mix;
    std::unique_ptr<LeadAnalysis> leads;
};

struct TwoMicrophones : Microphones
{
    TwoMicrophones (double seconds, float bleedDb, double delaySeconds, Level voice)
        : Microphones (2, seconds, bleedDb, delaySeconds, std::move (voice)) {}
};

/** Syllables of 120 ms that stop short, 80 ms apart, between from and to. */
float bursts (double t, double from, double to) { return t >= from && t < to && std::fmod (t - from, 0.2) < 0.12 ? 0.3f : 0.0f; }
}

// Each of the first talker's syllables reaches the second microphone 15 ms
// late, so as it stops, that microphone is the louder for a window or so. Its
// talker says nothing until 4 s, and starts there.
TEST (LeadAnalysisTalk, AFarMicrophoneLeadingAsASyllableEndsIsNotItsTalkerStarting)
{
    const TwoMicrophones panel (6.0, -6.0f, 0.015, [] (int talker, double t)
                                { return talker == 1 ? bursts (t, 0.3, 3.9) : bursts (t, 4.0, 6.0); });
    const auto& leads = *panel.leads;

    for (int w = TwoMicrophones::window (0.3); w < TwoMicrophones::window (3.95); ++w)
        ASSERT_FALSE (leads.talks[0][(size_t) w]) << "at " << w * RecordingEnvelope::windowSeconds << " s";

    const auto starts = panel.startsOf (0);
    ASSERT_EQ (starts.size(), 1u);
    EXPECT_NEAR (starts.front(), 4.0, 0.02);
}

// One talker stops at 3 s while the other goes on: from there the first
// microphone holds nothing but the other's bleed, and how soon the automix
// turns it down counts from there, not from once its talker has long been silent.
TEST (LeadAnalysisBleed, CountsFromWhereATalkerStopsAndAnotherGoesOn)
{
    const TwoMicrophones panel (6.0, -10.0f, 0.0, [] (int talker, double t)
    {
        const float syllables = (float) (0.6 + 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 4.0 * t));
        return talker == 0 ? (t >= 1.0 && t < 3.0 ? 0.3f * syllables : 0.0f) : (t >= 0.3 ? 0.1f * syllables : 0.0f);
    });
    const auto& leads = *panel.leads;

    ASSERT_TRUE (leads.talks[0][(size_t) TwoMicrophones::window (2.9)]);
    for (int w = TwoMicrophones::window (3.02); w < TwoMicrophones::window (5.9); ++w)
        ASSERT_TRUE (leads.bleed[0][(size_t) w]) << "at " << w * RecordingEnvelope::windowSeconds << " s";
}

// In the middle of its talker's sentence, the first microphone's talker says
// a soft word (as loud there as the other's bleed) while the other talks over
// it. Level alone cannot tell that word from bleed, so it is not counted as
// bleed: the gain rightly open on it would outweigh all the true bleed.
TEST (LeadAnalysisBleed, ASoftWordWithinItsTalkersSentenceIsNotBleed)
{
    const TwoMicrophones panel (4.0, -10.0f, 0.0, [] (int talker, double t)
    {
        if (talker == 1)
            return (t >= 0.3 && t < 0.9) || (t >= 2.0 && t < 2.4) ? 0.3f : 0.0f;
        return t >= 2.0 && t < 2.4 ? 0.1f : bursts (t, 1.0, 2.0) + bursts (t, 2.4, 3.0);
    });
    const auto& leads = *panel.leads;

    for (int w = TwoMicrophones::window (2.05); w < TwoMicrophones::window (2.35); ++w)
    {
        ASSERT_EQ (leads.leader[(size_t) w], 1) << "at " << w * RecordingEnvelope::windowSeconds << " s";
        ASSERT_FALSE (leads.bleed[0][(size_t) w]) << "at " << w * RecordingEnvelope::windowSeconds << " s";
    }
    // Once its talker has finished, the same microphone holds bleed as before.
    ASSERT_TRUE (leads.bleed[0][(size_t) TwoMicrophones::window (0.8)]);
}

// A talker speaks from 0.3 s to 3 s, loud for 60 ms, then softly for 60 ms,
// over and over. On a microphone as noisy as the soft parts, those parts are
// not found as talk, yet the talker goes on speaking there and the other
// microphones hold their bleed. On a quiet microphone the same 60 ms with
// nothing in them are a pause, where nobody speaks and nothing is bleed.
TEST (LeadAnalysisBleed, WhileATalkersSoftSpeechLiesUnderTheirNoiseTheOthersHoldBleed)
{
    struct Case
    {
        const char* name;
        float softPart, noise;
        bool bleedThere;
    };
    for (const Case c : { Case { "soft speech under the noise", 0.02f, 0.03f, true }, Case { "pauses on a quiet microphone", 0.0f, 0.0005f, false } })
    {
        SCOPED_TRACE (c.name);
        const Microphones panel (3, 4.0, -12.0f, 0.0, [&c] (int talker, double t)
        {
            if (talker != 0 || t < 0.3 || t >= 3.0)
                return 0.0f;
            return std::fmod (t - 0.3, 0.12) < 0.06 ? 0.3f : c.softPart;
        }, {}, [&c] (int mic, double) { return mic == 0 ? c.noise : 0.0005f; });
        const auto& leads = *panel.leads;

        for (double soft = 0.39; soft < 2.9; soft += 0.12)
        {
            const int w = Microphones::window (soft);
            ASSERT_FALSE (leads.talks[0][(size_t) w]) << "at " << soft << " s";
            for (int m : { 1, 2 })
                ASSERT_EQ (leads.bleed[(size_t) m][(size_t) w], c.bleedThere) << "microphone " << m << " at " << soft << " s";
        }
    }
}

// The second talker speaks throughout; the first joins at 2 s, 2 dB softer on
// their own microphone, so for a second neither leads. The first microphone
// then holds its own talker, far above what it hears of the other: that is
// talk, not bleed (counted as bleed, the gain rightly open on it outweighs
// all the bleed there is, and a lower Noise Floor looks worse than it is).
TEST (LeadAnalysisTalk, TwoTalkingAlikeLoudBothTalk)
{
    const TwoMicrophones panel (4.0, -24.0f, 0.0, [] (int talker, double t)
    {
        if (talker == 1)
            return t >= 0.3 && t < 3.0 ? 0.3f : 0.0f;
        return t >= 2.0 && t < 3.8 ? 0.24f : 0.0f;
    });
    const auto& leads = *panel.leads;

    const int from = TwoMicrophones::window (2.05), to = TwoMicrophones::window (2.95);
    ASSERT_GT (std::count (leads.leader.begin() + from, leads.leader.begin() + to, -1), (to - from) * 3 / 4);
    for (int w = from; w < to; ++w)
    {
        ASSERT_TRUE (leads.talks[0][(size_t) w]) << "at " << w * RecordingEnvelope::windowSeconds << " s";
        ASSERT_FALSE (leads.bleed[0][(size_t) w]) << "at " << w * RecordingEnvelope::windowSeconds << " s";
    }
    // Before, the first microphone held the other's bleed alone.
    ASSERT_TRUE (leads.bleed[0][(size_t) TwoMicrophones::window (1.5)]);
}

// A talker stops at 1 s and the room's tail of their voice reaches every
// microphone alike for a quarter of a second; another starts at 1.45 s. In
// the tail one microphone or another is the loudest by a dB, but none is its
// talker: taken for one, its utterance would start there, and the real start
// 150 ms after the tail would count as the same utterance. With two
// microphones there are no quieter ones to show the room: the tail is told by
// the last syllable it follows.
TEST (LeadAnalysisTalk, TheRoomsTailReachingEveryMicrophoneAlikeIsNobodysTalk)
{
    for (const int count : { 4, 2 })
    {
        SCOPED_TRACE (testing::Message() << count << " microphones");
        const int starter = count - 1;
        const Microphones panel (count, 3.0, -12.0f, 0.002, [starter] (int talker, double t)
        {
            return talker == 0 ? (t >= 0.3 && t < 1.0 ? 0.3f : 0.0f) : talker == starter ? (t >= 1.45 && t < 2.6 ? 0.3f : 0.0f) : 0.0f;
        }, [] (double t) { return t >= 1.0 && t < 1.3 ? 0.02f * (float) std::exp (-(t - 1.0) / 0.15) : 0.0f; });
        const auto& leads = *panel.leads;

        for (int w = Microphones::window (1.05); w < Microphones::window (1.3); ++w)
            for (int m = 0; m < count; ++m)
                ASSERT_FALSE (leads.talks[(size_t) m][(size_t) w]) << "microphone " << m << " at " << w * RecordingEnvelope::windowSeconds << " s";
        const auto starts = panel.startsOf (starter);
        ASSERT_EQ (starts.size(), 1u);
        EXPECT_NEAR (starts.front(), 1.45, 0.015);
    }
}

// In a dry room a loud talker's syllables leave next to no tail: in the dips
// between them a soft talker who starts at 2.19 s stands well above what
// their microphone hears of the loud one, and talks there, though the loud
// one goes on until 3 s. (Taken for the tail of the loud syllables, its first
// words would be found only once the loud talker stops.)
TEST (LeadAnalysisTalk, ASoftTalkerInTheDipsOfALoudOneTalksWhereTheRoomLeavesNoTail)
{
    const Microphones panel (4, 4.0, -12.0f, 0.0, [] (int talker, double t)
    {
        const float syllables = (float) (0.55 + 0.45 * std::sin (2.0 * juce::MathConstants<double>::pi * 4.0 * t));
        return talker == 0 ? (t >= 0.3 && t < 3.0 ? 0.3f * syllables : 0.0f) : talker == 3 ? (t >= 2.19 && t < 3.8 ? 0.025f : 0.0f) : 0.0f;
    });
    const auto starts = panel.startsOf (3);
    ASSERT_EQ (starts.size(), 1u);
    EXPECT_NEAR (starts.front(), 2.19, 0.03);
}

// The same in a reverberant room: after each of a loud talker's syllables the
// room's tail, only 2 dB below their bleed, dies away at 43 dB a second, while
// a soft talker goes on (and then talks alone a while, which shows how the
// others hear them). The room shows its tail in every pause: the two silent
// microphones, which hold that tail far above what they hear of the soft
// talker, never talk in the pauses nor in the tail after the last syllable.
TEST (LeadAnalysisTalk, InAReverberantRoomTheTailOfTheLoudSyllablesIsNobodysTalk)
{
    const Microphones panel (4, 5.0, -20.0f, 0.002, [] (int talker, double t)
    {
        return talker == 0 ? bursts (t, 0.3, 3.0) : talker == 1 ? ((t >= 0.3 && t < 3.0) || (t >= 3.3 && t < 4.8) ? 0.03f : 0.0f) : 0.0f;
    }, [] (double t)
    {
        const double sinceSyllable = t >= 3.0 ? t - 3.0 : std::fmod (t - 0.3, 0.2) - 0.12;
        return t >= 0.42 && sinceSyllable >= 0.0 ? 0.025f * (float) std::exp (-sinceSyllable / 0.2) : 0.0f;
    });
    const auto& leads = *panel.leads;

    for (int w = Microphones::window (0.3); w < Microphones::window (3.3); ++w)
        for (int m : { 2, 3 })
            ASSERT_FALSE (leads.talks[(size_t) m][(size_t) w]) << "microphone " << m << " at " << w * RecordingEnvelope::windowSeconds << " s";
}

// Where a talker's utterance starts, in the situations that hide its start:
// each case a panel of two microphones, the first talker's single utterance
// to be found where it starts (within 15 ms, or as the case says).
TEST (LeadAnalysisOnsets, AnUtteranceStartsWhereItsTalkerIsFirstHeard)
{
    using Level = Microphones::Level;
    auto syllables = [] (double t, double depth)
    { return (float) (1.0 - depth + depth * std::sin (2.0 * juce::MathConstants<double>::pi * 4.0 * t)); };
    // The second talker, talking throughout from 0.3 s.
    auto throughout = [&] (double t) { return t >= 0.3 ? 0.3f * syllables (t, 0.3) : 0.0f; };
    struct Case
    {
        const char* name;
        float bleedDb;
        Level voice, noiseOf;
        double start, within = 0.015;
        std::vector<juce::IIRCoefficients> colours = {};
    };
    const Case cases[] = {
        // The second talks throughout; the first starts at 2 s while they do,
        // softly (4 dB above the other's bleed on their microphone) for 80 ms,
        // then loud: from where the microphone first stands above what it
        // hears of the other, not where its talker clearly leads.
        { "under another's talk", -10.0f, [&] (int talker, double t)
          { return talker == 1 ? throughout (t) : t >= 2.0 && t < 2.08 ? 0.14f : t >= 2.08 && t < 3.5 ? 0.9f * syllables (t, 0.3) : 0.0f; },
          {}, 2.0 },
        // A fan's rumble swings by 3 dB either way four times a second; the
        // talker starts at once at 2 s, at the crest of a swell: there, not
        // where the swell rose 3 dB above the noise's quietest moment.
        { "over a noise that swings", -20.0f, [] (int talker, double t)
          { return talker == 0 ? (t >= 2.0 && t < 3.5 ? 0.3f : 0.0f) : (t >= 0.3 && t < 1.5 ? 0.3f : 0.0f); },
          [] (int, double t)
          { return 0.002f * juce::Decibels::decibelsToGain (3.0f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 4.0 * (t - 1.9375))); },
          2.0 },
        // The first microphone's own noise stands above what it hears of the
        // second talker (30 dB down), whose syllables swing by 14 dB: what it
        // hears of them is the bleed alone, less that noise. Taken with it,
        // the bleed would seem 15 dB louder than it is, and the first talker,
        // starting softly under the other's talk (8 dB above the noise) before
        // speaking up, would seem to start only when loud.
        { "under another's talk heard below the noise", -30.0f, [&] (int talker, double t)
          {
              if (talker == 1)
                  return t >= 0.3 ? 0.3f * syllables (t, 0.4) * syllables (t, 0.4) : 0.0f;
              return t >= 2.0 && t < 2.08 ? 0.05f : t >= 2.08 && t < 3.5 ? 0.9f * syllables (t, 0.4) : 0.0f;
          }, [] (int mic, double) { return mic == 0 ? 0.02f : 0.0005f; }, 2.0 },
        // The second says a loud syllable every quarter of a second and goes
        // on softly between them; the first, quieter than the second
        // throughout and so never leading, talks from 1.2 s, well above what
        // their microphone hears of the second's soft talk. What a microphone
        // would hold of a syllable's tail dies away (by 60 dB a second even
        // in a reverberant room): held at its loudest for 200 ms, it would
        // hide the first talker altogether.
        { "between another's loud syllables", -20.0f, [] (int talker, double t)
          {
              if (talker == 1)
                  return t >= 0.3 && t < 3.8 ? (std::fmod (t, 0.25) < 0.03 ? 0.5f : 0.1f) : 0.0f;
              return t >= 1.2 && t < 2.5 ? 0.04f : 0.0f;
          }, {}, 1.2 },
        // The first starts softly at 2 s (6 dB above the noise, not yet
        // leading); 30 ms on, a loud syllable of the second's hides them on
        // their microphone for 60 ms, then they speak up: the utterance
        // starts where they began, not after that syllable.
        { "just before another's syllable hides them", -10.0f, [] (int talker, double t)
          {
              if (talker == 1)
                  return (t >= 0.3 && t < 1.0) || (t >= 2.03 && t < 2.09) ? 0.3f : 0.0f;
              return t >= 2.0 && t < 2.09 ? 0.001f : t >= 2.09 && t < 3.5 ? 0.3f : 0.0f;
          }, {}, 2.0 },
        // The first opens with a short word under the second's talk (too
        // short to count as talk of its own), pauses briefly and goes on:
        // the utterance starts at that word, not nowhere.
        { "a word under another's talk before the rest", -10.0f, [&] (int talker, double t)
          { return talker == 1 ? throughout (t) : t >= 2.0 && t < 2.05 ? 0.3f : t >= 2.35 && t < 3.5 ? 0.9f * syllables (t, 0.3) : 0.0f; },
          {}, 2.0 },
        // The second, a bright voice, talks throughout; the first, a low one,
        // starts at 2 s under it and goes on about as loud on their microphone
        // as the other's bleed, so never leading: level alone finds it only
        // where the other's syllables dip, but below 1 kHz it stands far above
        // that bleed from the start.
        { "as loud as another's bleed, in other bands", -10.0f, [&] (int talker, double t)
          { return talker == 1 ? throughout (t) : t >= 2.0 && t < 3.5 ? 0.3f : 0.0f; },
          {}, 2.0, 0.015, { juce::IIRCoefficients::makeLowPass (rate, 700.0), juce::IIRCoefficients::makeHighPass (rate, 2000.0) } },
        // The first starts at once 6 ms into a window of the analysis: there,
        // not at that window's start (6 ms of closed gain before a loud start
        // would count as clipped first words).
        { "in the middle of a window", -20.0f, [] (int talker, double t)
          { return talker == 0 ? (t >= 2.006 && t < 3.5 ? 0.3f : 0.0f) : (t >= 0.3 && t < 1.5 ? 0.3f : 0.0f); }, {}, 2.006, 0.002 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const Microphones panel (2, 4.0, c.bleedDb, 0.0, c.voice, {}, c.noiseOf, c.colours);
        const auto starts = panel.startsOf (0);
        ASSERT_EQ (starts.size(), 1u);
        EXPECT_NEAR (starts.front(), c.start, c.within);
    }
}

// A reverberant room's tail (dying away by 10 dB a second, outlasting what a
// microphone is taken to hold of a syllable) reaches all three microphones
// alike in the 300 ms between two of the second talker's syllables; the first
// starts, loud, as the later syllable ends. That tail is nobody's soft start
// before that syllable.
TEST (LeadAnalysisOnsets, ARoomsTailBeforeAnothersSyllableIsNoSoftStart)
{
    const auto syllable = [] (double t) { return (t >= 0.3 && t < 1.5) || (t >= 2.0 && t < 2.1) || (t >= 2.4 && t < 2.5); };
    const Microphones panel (3, 4.0, -20.0f, 0.0, [&] (int talker, double t)
    {
        if (talker == 1)
            return syllable (t) ? 0.3f : 0.0f;
        return talker == 0 && t >= 2.5 && t < 3.5 ? 0.3f : 0.0f;
    },
    [&] (double t)
    {
        if (syllable (t))
            return 0.03f;
        const double since = t >= 2.1 && t < 2.4 ? t - 2.1 : t >= 1.5 && t < 2.0 ? t - 1.5 : 10.0;
        return 0.03f * juce::Decibels::decibelsToGain (-10.0f * (float) since);
    });
    const auto starts = panel.startsOf (0);
    ASSERT_EQ (starts.size(), 1u);
    EXPECT_NEAR (starts.front(), 2.5, 0.015);
}
