// Settings fitted to a recording: the rules that pick the reference and the
// choice, on figures made up to show each rule, and the search on generated
// panels (talkers taking turns, every microphone hearing the others).
#include "BestSetting.h"
#include "SettingsSearch.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace mutebrook;
using namespace mutebrook::fit;

namespace
{
using Candidate = SettingsSearch::Candidate;
using Evaluated = SettingsSearch::Evaluated;

/** A candidate with the figures an evaluation would have given it. */
Evaluated made (Candidate::Floor floor, float talker, float bleed, float firstWords, std::vector<float> perTrack = {})
{
    Evaluated e;
    e.candidate.floor = floor;
    e.figures.talkerDb = talker;
    e.figures.bleedDb = bleed;
    e.figures.firstWordsDb = firstWords;
    e.figures.talkerDbPerTrack = perTrack.empty() ? std::vector<float> { talker, talker } : perTrack;
    return e;
}

constexpr auto shared = Candidate::Floor::shared;
constexpr auto perTrack = Candidate::Floor::aboveBleed;

struct RuleCase
{
    const char* name;
    std::vector<Evaluated> all; // the first: the settings given
    size_t expected;
};

// The reference: the shared setting of highest SBR+ among those that clip the
// first words by at most 4 dB; where none does, the highest SBR+ among those
// that clip them least (to a tenth of a dB); among equal SBR+, the louder talker. Per-track
// candidates are not settings an engineer would find on the grid: never the reference.
TEST (SettingsSearchRules, TheReference)
{
    const RuleCase cases[] = {
        { "HighestSbrWithClearFirstWords",
          { made (shared, -6, -10, -9), made (shared, -2, -30, -5), made (shared, -3, -25, -4), made (shared, -1, -20, -2) }, 2 },
        { "JustPastTheLimitIsNotClear",
          { made (shared, -6, -10, -9), made (shared, -2, -30, -5), made (shared, -3, -25, -4.1f), made (shared, -1, -20, -2) }, 3 },
        { "NoneClearTheBestFirstWordsDecide",
          { made (shared, -6, -10, -9), made (shared, -2, -30, -6), made (shared, -3, -25, -5), made (shared, -1, -40, -5.2f) }, 2 },
        { "NoneClearFirstWordsAlikeTheBleedDecides",
          { made (shared, -6, -10, -9), made (shared, -3, -20, -6), made (shared, -3, -28, -6.05f), made (shared, -3, -40, -6.2f) }, 2 },
        { "EqualSbrTheLouderTalker",
          { made (shared, -6, -10, -9), made (shared, -3, -30, -3), made (shared, -1, -28, -3) }, 2 },
        { "NearlyEqualSbrTheHigherOne",
          { made (shared, -6, -10, -9), made (shared, -3, -30, -3), made (shared, -1, -27.6f, -3) }, 1 },
        { "PerTrackFloorsAreNotTheReference",
          { made (shared, -6, -10, -9), made (shared, -3, -30, -3), made (perTrack, -1, -50, -1) }, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SettingsSearch::reference (c.all), c.expected) << c.name;
}

// The choice: the highest SBR+ among the candidates that keep the talker, the
// first words and every single talker as high as the reference and the
// settings given, and the bleed surely as low as the settings given (a dB
// lower: the figures may be off by that much).
TEST (SettingsSearchRules, TheChoiceNeverGatesATalker)
{
    const auto given = made (shared, -6, -20, -8, { -6, -6 });
    const auto reference = made (shared, -3, -30, -4, { -3, -3 });
    const auto good = made (perTrack, -2.5f, -35, -3.5f, { -1, -6.5f });

    const RuleCase cases[] = {
        { "ABetterOneIsTaken", { given, reference, good }, 2 },
        { "NothingBetterTheReference", { given, reference }, 1 },
        { "OneTalkerGated", { given, reference, good, made (perTrack, -2, -40, -3, { -0.5f, -8 }) }, 2 },
        { "TheTalkerLower", { given, reference, good, made (perTrack, -3.5f, -45, -3, { -3.5f, -3.5f }) }, 2 },
        { "FirstWordsClipped", { given, reference, good, made (perTrack, -2, -45, -5, { -2, -2 }) }, 2 },
        { "MoreBleedThanGiven", { given, reference, made (perTrack, 0, -18, 0, { 0, 0 }) }, 1 },
        { "BleedHardlyLowerThanGiven", { given, reference, made (perTrack, 0, -20.5f, 0, { 0, 0 }) }, 1 },
        { "NothingKeepsTheTalkersTheSettingsGiven", { given, made (shared, -7, -40, -9, { -7, -7 }) }, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SettingsSearch::choiceByTheFigures (c.all), c.expected) << c.name;
}

// Where nothing surely cuts the bleed deeper than the settings given, the
// search takes a candidate whose figure cuts it deeper by the figure's mean
// error (the settings given, or a preset as deep, would keep the talkers far
// lower); one that cuts it by less stays out even so.
TEST (SettingsSearchRules, WhereNothingSurelyCutsTheBleedDeeperOneThatDoesByItsFigureIsTaken)
{
    const auto given = made (shared, -18, -24, -20, { -18, -18 });
    const RuleCase cases[] = {
        { "DeeperByTheMeanError", { given, made (shared, -6, -24.6f, -16, { -6, -6 }) }, 1 },
        { "HardlyDeeper", { given, made (shared, -6, -24.3f, -16, { -6, -6 }) }, 0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (SettingsSearch::choose (c.all), 0u) << c.name;
        EXPECT_EQ (SettingsSearch::choose (c.all, SettingsSearch::bleedMeanErrorDb), c.expected) << c.name;
    }
}

// Where the figures cannot tell candidates apart by SBR+ (within half a dB of
// the highest), the choice is the one with the most room above the
// reference's talker and first words: it keeps them still where its figures
// are off. Between equal room, the higher SBR+.
TEST (SettingsSearchRules, WhereSbrCannotTellTheChoiceKeepsTheMostRoom)
{
    const auto given = made (shared, -8, -15, -10);
    const auto reference = made (shared, -3, -30, -4);            // SBR+ 27
    const auto highest = made (perTrack, -3, -33, -4);            // SBR+ 30, no room
    const auto roomier = made (perTrack, -2, -31.6f, -3);         // SBR+ 29.6, 1 dB of room
    const auto roomierTalkerOnly = made (perTrack, -1, -30.6f, -4); // SBR+ 29.6, the first words at the reference's
    const auto tooFar = made (perTrack, -1, -30.2f, -2);          // SBR+ 29.2, 2 dB of room but SBR+ told apart

    const RuleCase cases[] = {
        { "TheRoomierOfTwoAlike", { given, reference, highest, roomier }, 3 },
        { "RoomIsTheLesserOfTalkerAndFirstWords", { given, reference, highest, roomierTalkerOnly }, 2 },
        { "SbrToldApartTheHighest", { given, reference, highest, tooFar }, 2 },
        { "EqualRoomTheHigherSbr", { given, reference, made (perTrack, -2, -31.6f, -3), made (perTrack, -2, -31.8f, -3) }, 3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SettingsSearch::choiceByTheFigures (c.all), c.expected) << c.name;
}

// Where the figures cannot tell which setting is the reference (first words
// within 0.4 dB of -4; where none is clear, within 0.3 dB of the least
// clipped; or SBR+ within half a dB of the reference's), the choice comes
// near each one that may be: talker within 0.5 dB of the loudest, SBR+
// within 1 dB of the highest, first words within 0.5 dB of the best.
TEST (SettingsSearchRules, WhereTheFiguresCannotTellTheReferenceTheChoiceComesNearEach)
{
    const auto given = made (shared, -8, -15, -10);
    const auto surelyClear = made (shared, -5, -28.6f, -3.5f);     // SBR+ 23.6
    const auto justClear = made (shared, -6.3f, -33.5f, -3.9f);    // SBR+ 27.2: the reference
    const auto justPast = made (shared, -6.8f, -34.1f, -4.05f);    // SBR+ 27.3
    const auto between = made (shared, -5.45f, -32.2f, -3.98f);    // SBR+ 26.75: near all three
    const auto quieter = made (shared, -2.4f, -49.5f, -0.8f);      // SBR+ 47.1
    const auto louder = made (shared, -0.8f, -47.8f, -0.8f);       // SBR+ 47.0

    const RuleCase cases[] = {
        { "FirstWordsAtTheLimit", { given, surelyClear, justClear, justPast, between }, 4 },
        { "NothingNearAllTheHighestSbrStands", { given, surelyClear, justClear, justPast }, 2 },
        { "SbrAlikeTheLouderTalker", { given, quieter, louder }, 2 },
        { "SbrApartTheHighest", { given, made (shared, -2.4f, -50.5f, -0.8f), louder }, 1 },
        { "NoneClearNearEachOfThoseAlikeInFirstWords", { given, made (shared, -4, -30, -6), made (shared, -3.5f, -36, -6.2f), made (shared, -3.6f, -35, -6.25f) }, 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SettingsSearch::choiceByTheFigures (c.all), c.expected) << c.name;
}

// Where the figures may be off, the choice is the one that comes near the
// best whichever setting truly is: here the figures' own choice (a talker
// 1 dB louder) is 0.9 dB of SBR+ from the reference, which tenths of a dB of
// error turn into more than 1; the reference itself is the best wherever
// the first words are off, for it clips them least.
TEST (SettingsSearchRules, WhereTheFiguresMayBeOffTheChoiceComesNearTheBestWhicheverItIs)
{
    const auto given = made (shared, -8, -15, -10);
    const auto louder = made (shared, -2, -32.1f, -3.9f);   // SBR+ 30.1
    const auto reference = made (shared, -3, -34, -3.8f);   // SBR+ 31
    const auto clipped = made (shared, -2, -32, -5);
    const std::vector all { given, louder, reference, clipped };

    EXPECT_EQ (SettingsSearch::choiceByTheFigures (all), 1u);
    EXPECT_EQ (SettingsSearch::choose (all), 2u);
}

// The rule the settings study finds its best grid setting by, on true figures,
// is the one the search finds its reference by: a table of cases for both.
TEST (SettingsSearchRules, TheBestSettingAsTheStudyAndTheSearchRankIt)
{
    using F = BestSetting::Figures;
    struct Case
    {
        const char* name;
        std::vector<std::optional<F>> figures; // nothing: not a candidate
        std::optional<size_t> expected;
    };
    const Case cases[] = {
        { "HighestSbrAmongTheClear", { F { -6, 10, -9 }, F { -2, 28, -5 }, F { -3, 22, -4 }, F { -1, 19, -2 } }, 2 },
        { "NoneClearTheLeastClippedWithinATenth", { F { -6, 10, -9 }, F { -3, 17, -6 }, F { -3, 25, -6.05 }, F { -3, 37, -6.2 } }, 2 },
        { "EqualSbrTheLouderTalker", { F { -3, 27, -3 }, F { -1, 27, -3 } }, 1 },
        { "EqualInAllTheFirstFound", { F { -1, 27, -3 }, F { -1, 27, -3 } }, 0 },
        { "NotACandidateIsPassedOver", { F { -3, 27, -3 }, std::nullopt, F { -1, 20, -3 } }, 0 },
        { "NoCandidates", { std::nullopt }, std::nullopt },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (BestSetting::of (c.figures.size(), [&] (size_t i) { return c.figures[i]; }), c.expected) << c.name;

        // The search's reference, with the same figures where every one is a shared setting.
        if (std::all_of (c.figures.begin(), c.figures.end(), [] (const auto& f) { return f.has_value(); }))
        {
            std::vector<Evaluated> all;
            for (const auto& f : c.figures)
                all.push_back (made (shared, (float) f->talkerDb, (float) (f->talkerDb - f->sbrGainDb), (float) f->firstWordsDb));
            EXPECT_EQ (SettingsSearch::reference (all), *c.expected) << c.name;
        }
    }
}

//==============================================================================
/** A panel as the engine's detector sees it: talkers taking turns for the
    given seconds (noise shaped into syllables), each microphone hearing the
    others bleedDb down, over a noise floor at -66 dBFS; talkerDb sets each
    talker's level on their own microphone. */
RecordingEnvelope panel (std::vector<float> talkerDb, float bleedDb, double seconds, std::function<float (int voice, int mic)> bleedOf = {},
                         std::function<float (int mic)> noiseOf = {})
{
    constexpr double rate = 16000.0;
    const int tracks = (int) talkerDb.size();
    const auto length = (juce::int64) (seconds * rate);
    RecordingEnvelope envelope (tracks, rate, length);
    juce::Random random (2026);

    constexpr int block = 1024;
    std::vector<std::vector<float>> mics ((size_t) tracks, std::vector<float> (block));
    std::vector<float> voices ((size_t) tracks);
    for (juce::int64 start = 0; start < length; start += block)
    {
        const int n = (int) juce::jmin ((juce::int64) block, length - start);
        for (int k = 0; k < n; ++k)
        {
            const double t = (double) (start + k) / rate;
            const int turn = (int) (t / 3.0) % tracks; // three seconds each, a pause at the end of a turn
            const bool speaking = std::fmod (t, 3.0) < 2.5;
            const double syllable = 0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 4.0 * t);
            for (int v = 0; v < tracks; ++v)
                voices[(size_t) v] = v == turn && speaking
                                       ? (float) (syllable * juce::Decibels::decibelsToGain (talkerDb[(size_t) v]) * (2.0 * random.nextDouble() - 1.0))
                                       : 0.0f;
            for (int m = 0; m < tracks; ++m)
            {
                float x = (noiseOf ? noiseOf (m) : 0.0005f) * (2.0f * random.nextFloat() - 1.0f);
                for (int v = 0; v < tracks; ++v)
                    x += voices[(size_t) v] * (v == m ? 1.0f : juce::Decibels::decibelsToGain (bleedOf ? bleedOf (v, m) : bleedDb));
                mics[(size_t) m][(size_t) k] = x;
            }
        }
        for (int m = 0; m < tracks; ++m)
        {
            const float* channel = mics[(size_t) m].data();
            envelope.add (m, &channel, 1, n);
        }
    }
    return envelope;
}

std::vector<AutomixSettings> given (size_t tracks) { return std::vector<AutomixSettings> (tracks); }

// An utterance that begins with a consonant ("s": the top of the band only)
// over a microphone whose noise is a rumble (pink to brown, as air handling)
// has its first words counted from the consonant, which stands out of the
// noise only up high, not from the vowel 80 ms later: whether the other
// talker is silent by then or still talks (its voice, heard 20 dB down, hides
// the consonant in the speech band but not in the consonants'). The other's
// consonant heard just before a vowel is not taken for one. A consonant
// broken by a stop's closure ("st") counts from its first part.
TEST (LeadAnalysisOnsets, AnUtteranceThatStartsWithAConsonantStartsThere)
{
    constexpr double rate = 48000.0, consonantAt = 2.0, vowelAt = 2.08;
    const auto length = (juce::int64) (6.0 * rate);

    struct Case
    {
        const char* name;
        double otherStopsAt;
        bool ownConsonant, otherConsonant, closure;
        double start;
    };
    for (const auto& c : { Case { "the other silent", 1.2, true, false, false, consonantAt },
                           Case { "the other still talking", 2.3, true, false, false, consonantAt },
                           Case { "the other still talking, the consonant broken by a closure", 2.3, true, false, true, consonantAt },
                           Case { "the other's consonant before the vowel", 1.2, false, true, false, vowelAt } })
    {
        SCOPED_TRACE (c.name);
        RecordingEnvelope envelope (2, rate, length);
        juce::Random random (11);

        struct Noises
        {
            float low = 0.0f, lower = 0.0f, previous = 0.0f;
        } noise[2], voice, otherVoice;
        auto rumble = [&] (Noises& n)
        {
            const float white = 2.0f * random.nextFloat() - 1.0f;
            n.low = 0.95f * n.low + 0.05f * white;
            n.lower = 0.95f * n.lower + 0.05f * n.low;
            return 10.0f * n.lower;
        };
        auto hiss = [&] (Noises& n)
        {
            const float white = 2.0f * random.nextFloat() - 1.0f, top = white - n.previous;
            n.previous = white;
            return top;
        };
        // A voice: its top band 20 dB below the rest.
        auto voiced = [&] (Noises& n)
        {
            n.low = 0.9f * n.low + 0.1f * (2.0f * random.nextFloat() - 1.0f);
            n.lower = 0.9f * n.lower + 0.1f * n.low;
            return 6.0f * n.lower;
        };

        std::vector<float> mics[2] { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
        for (juce::int64 k = 0; k < length; ++k)
        {
            const double t = (double) k / rate;
            const float syllables = (float) (0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 4.0 * t));
            const bool beforeTheVowel = t >= consonantAt && t < vowelAt, closed = c.closure && t >= 2.04 && t < 2.055;
            const float own = t >= vowelAt && t < 4.0 ? 0.3f * syllables * voiced (voice)
                            : beforeTheVowel && c.ownConsonant && ! closed ? 0.004f * hiss (voice) : 0.0f;
            const float other = t < c.otherStopsAt || t >= 4.5 ? 0.3f * syllables * voiced (otherVoice)
                              : beforeTheVowel && c.otherConsonant ? 0.04f * hiss (otherVoice) : 0.0f;
            mics[0][(size_t) k] = own + 0.1f * other + 0.01f * rumble (noise[0]);
            mics[1][(size_t) k] = other + 0.1f * own + 0.01f * rumble (noise[1]);
        }
        for (int m = 0; m < 2; ++m)
        {
            const float* channel = mics[m].data();
            envelope.add (m, &channel, 1, (int) length);
        }

        const SettingsSearch search (envelope, given (2), {});
        const auto& onsets = search.getLeads().onsets;
        const auto found = std::find_if (onsets.begin(), onsets.end(), [] (const auto& o) { return o.track == 0; });
        ASSERT_NE (found, onsets.end());
        EXPECT_NEAR (found->firstStep / envelope.getStepRate(), c.start, 0.015);
    }
}

// On a panel of four with bleed 18 dB down: better than the defaults, within
// its own constraints, and the same on one thread as on three.
TEST (SettingsSearchOnAPanel, DoesBetterThanTheDefaultsWithinItsConstraints)
{
    const auto envelope = panel ({ -20, -20, -20, -20 }, -18, 40.0);
    SettingsSearch search (envelope, given (4), std::vector<SettingsSearch::Fixed> (4));
    const auto r = search.run (1);

    ASSERT_TRUE (r.enoughTalk);
    EXPECT_GT (r.candidatesTried, 100);
    EXPECT_GT (r.expected.sbrGainDb(), r.defaults.sbrGainDb() + 3.0f);
    EXPECT_GE (r.expected.talkerDb, r.reference.talkerDb);
    EXPECT_GE (r.expected.talkerDb, r.defaults.talkerDb);
    EXPECT_GE (r.expected.firstWordsDb, r.reference.firstWordsDb);
    EXPECT_GE (r.expected.firstWordsDb, r.defaults.firstWordsDb);
    EXPECT_LE (r.expected.bleedDb, r.defaults.bleedDb);
    for (size_t t = 0; t < 4; ++t)
        EXPECT_GE (r.expected.talkerDbPerTrack[t],
                   std::min (r.defaults.talkerDbPerTrack[t], r.reference.talkerDbPerTrack[t]) - SettingsSearch::ownTalkerBelowDb) << t;
    EXPECT_TRUE (r.inseparableTracks.empty()) << r.inseparableTracks.size() << " tracks, the first " << r.inseparableTracks.front();

    SettingsSearch again (envelope, given (4), std::vector<SettingsSearch::Fixed> (4));
    const auto threaded = again.run (3);
    EXPECT_EQ (threaded.candidatesTried, r.candidatesTried);
    for (size_t t = 0; t < 4; ++t)
        EXPECT_TRUE (std::memcmp (&threaded.settings[t], &r.settings[t], sizeof (AutomixSettings)) == 0) << t;
}

// What the user set stays as set, on the tracks it was set on, and the values
// the search does not look for (weight, smoothing, max attenuation) stay as given.
TEST (SettingsSearchOnAPanel, HoldsWhatTheUserSet)
{
    const auto envelope = panel ({ -20, -20, -20 }, -15, 30.0);
    auto base = given (3);
    std::vector<SettingsSearch::Fixed> fixed (3);
    for (size_t t = 0; t < 3; ++t)
    {
        base[t].rmsWindowMs = 20.0f; // --set rmsWindow=20
        fixed[t].rmsWindow = true;
    }
    base[1].thresholdDb = -35.0f; // --set 2:threshold=-35
    fixed[1].threshold = true;
    base[2].weightPercent = 150.0f;
    base[0].maxAttenDb = -20.0f;

    SettingsSearch search (envelope, base, fixed);
    const auto r = search.run (2);
    for (size_t t = 0; t < 3; ++t)
    {
        EXPECT_EQ (r.settings[t].rmsWindowMs, 20.0f) << t;
        EXPECT_EQ (r.settings[t].weightPercent, base[t].weightPercent) << t;
        EXPECT_EQ (r.settings[t].smoothingMs, base[t].smoothingMs) << t;
        EXPECT_EQ (r.settings[t].maxAttenDb, base[t].maxAttenDb) << t;
        EXPECT_EQ (r.settings[t].bleedRejectDb, r.settings[0].bleedRejectDb) << t; // shared by all
    }
    EXPECT_EQ (r.settings[1].thresholdDb, -35.0f);
    EXPECT_NE (r.settings[0].thresholdDb, base[0].thresholdDb); // the open ones are searched
}

// A microphone that hears the others as loud as its own quiet talker: no floor
// tells them apart. It is named, and no floor is fitted to it alone: it has the
// floor shared by the others, or one below its talk.
TEST (SettingsSearchOnAPanel, NamesATrackWhoseBleedIsAsLoudAsItsTalkerAndFitsItNoFloor)
{
    const auto envelope = panel ({ -14, -14, -30 }, -14, 30.0);
    SettingsSearch search (envelope, given (3), std::vector<SettingsSearch::Fixed> (3));
    const auto r = search.run (2);
    ASSERT_TRUE (r.enoughTalk);
    EXPECT_EQ (r.inseparableTracks, std::vector<int> { 2 });
    const auto& levels = search.levelsFor (r.settings[2].rmsWindowMs)[2];
    const auto floor = r.settings[2].thresholdDb;
    EXPECT_TRUE (floor == r.settings[0].thresholdDb || floor <= levels.talkDb - SettingsSearch::floorBelowTalkDb)
        << "floor " << floor << " dB, talk " << levels.talkDb << " dB, bleed " << levels.bleedDb << " dB";
}

// A talker whose microphone is the loudest but never clearly (another hears
// them nearly as loud) has no figures of their own: the track is named, and
// whatever the search chooses, its floor stays below that talk.
TEST (SettingsSearchOnAPanel, ProtectsATalkerWhoNeverLeadsClearly)
{
    const auto envelope = panel ({ -20, -20, -26 }, -18, 30.0, [] (int voice, int mic) { return voice == 2 && mic == 0 ? -1.5f : -18.0f; });
    SettingsSearch search (envelope, given (3), std::vector<SettingsSearch::Fixed> (3));
    const auto r = search.run (2);
    ASSERT_TRUE (r.enoughTalk);
    EXPECT_EQ (search.getLeads().leadWindowsOf (2), 0);
    EXPECT_EQ (r.quietTalkers, std::vector<int> { 2 });

    const auto& quiet = search.levelsFor (r.settings[2].rmsWindowMs)[2];
    ASSERT_TRUE (quiet.talksQuietly);
    EXPECT_LE (r.settings[2].thresholdDb, quiet.talkDb - SettingsSearch::floorBelowTalkDb) << "talk " << quiet.talkDb << " dB";
}

// A talker 26 dB quieter than the others on a microphone with a fan's worth
// of noise: never found. The track is named, and a floor fitted to it alone
// stays within its background, where that talker would still pass.
TEST (SettingsSearchOnAPanel, KeepsAFloorFittedToATrackWhoseTalkerIsNeverFoundWithinItsBackground)
{
    const auto envelope = panel ({ -20, -20, -46 }, -18, 30.0, {}, [] (int mic) { return mic == 2 ? 0.01f : 0.0005f; });
    SettingsSearch search (envelope, given (3), std::vector<SettingsSearch::Fixed> (3));
    const auto r = search.run (2);
    ASSERT_TRUE (r.enoughTalk);
    EXPECT_EQ (r.unheardTracks, std::vector<int> { 2 });

    std::vector<SettingsSearch::Candidate> ownFloors;
    for (const auto& c : search.fullGrid())
        if (c.floor == SettingsSearch::Candidate::Floor::aboveBleed && c.bleedRejectDb == -6.0f)
            ownFloors.push_back (c);
    ASSERT_FALSE (ownFloors.empty());
    for (const auto& e : search.evaluate (ownFloors, 2))
    {
        const auto& unheard = search.levelsFor (e.settings[2].rmsWindowMs)[2];
        ASSERT_FALSE (unheard.talks || unheard.talksQuietly);
        EXPECT_LE (e.settings[2].thresholdDb, std::round (unheard.backgroundMedianDb))
            << e.candidate.rmsWindowMs << " ms, margin " << e.candidate.floorDb << " dB: bleed " << unheard.bleedDb << " dB, background "
            << unheard.backgroundMedianDb << " dB";
    }
}

// Too little clear talk to fit anything to: the settings stay as given, and the caller is told.
TEST (SettingsSearchOnAPanel, TooLittleTalkLeavesTheSettingsAsGiven)
{
    const auto envelope = panel ({ -20, -20 }, -15, 0.8);
    auto base = given (2);
    base[0].thresholdDb = -42.0f;
    SettingsSearch search (envelope, base, std::vector<SettingsSearch::Fixed> (2));
    const auto r = search.run (2);
    EXPECT_FALSE (r.enoughTalk);
    EXPECT_EQ (r.settings[0].thresholdDb, -42.0f);
    EXPECT_EQ (r.settings[1].thresholdDb, base[1].thresholdDb);
}
}
