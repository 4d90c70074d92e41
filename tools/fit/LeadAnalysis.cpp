#include "LeadAnalysis.h"

#include "LevelStatistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace mutebrook::fit
{
namespace
{
float dbToEnergy (float db) { return std::pow (10.0f, db / 10.0f); }
float powerSumDb (float a, float b) { return 10.0f * std::log10 (dbToEnergy (a) + dbToEnergy (b)); }

// Differences in dB counted in bins of half a dB, down to -80 dB.
constexpr float lowestDb = -80.0f, binDb = 0.5f;
constexpr int bins = (int) (-lowestDb / binDb) + 1;
using Histogram = std::vector<int>;
void count (Histogram& h, float db) { ++h[(size_t) ((juce::jlimit (lowestDb, 0.0f, db) - lowestDb) / binDb)]; }
/** The middle of what was counted, 0 dB where nothing was. */
float median (const Histogram& h)
{
    const int total = std::accumulate (h.begin(), h.end(), 0);
    int below = 0, bin = 0;
    while (bin < bins - 1 && (below += h[(size_t) bin]) * 2 < total)
        ++bin;
    return total > 0 ? lowestDb + (float) bin * binDb : 0.0f;
}

/** The loudest of a level over the last `windows` before window w, less
    what a room's tail loses meanwhile. */
float heldFor (const std::vector<float>& levelDb, int w, int windows)
{
    float held = -1000.0f;
    for (int age = 0; age <= std::min (w, windows); ++age)
        held = std::max (held, levelDb[(size_t) (w - age)] - LeadAnalysis::tailFallDbPerWindow * (float) age);
    return held;
}

/** What a microphone may still hold of a level: its last moments as they
    were heard (bleed arrives late), and the room's tail of its loudest,
    tailBelowDb under what was held of that. */
float withTheTail (float lastMomentsDb, float loudestHeldDb, float tailBelowDb)
{
    return std::max (lastMomentsDb, loudestHeldDb - tailBelowDb);
}

float heldOverTheTail (const std::vector<float>& levelDb, int w, float tailBelowDb)
{
    return withTheTail (heldFor (levelDb, w, LeadAnalysis::echoWindows), heldFor (levelDb, w, LeadAnalysis::tailWindows), tailBelowDb);
}

/** next[w]: the first window from w on where holds (w) is true (far ahead
    where there is none). */
template <typename Holds>
void fillNext (int windows, Holds&& holds, int* next)
{
    for (int w = windows - 1, k = 1000000; w >= 0; --w)
        next[w] = k = holds (w) ? w : k;
}

/** Per track and window: where its talker goes on speaking unheard under its
    microphone's noise (LeadAnalysis::unheardTalkWindows). */
std::vector<std::vector<bool>> unheardTalkOf (const LeadAnalysis& a)
{
    const auto n = (size_t) a.numWindows;
    std::vector<float> typicalDb ((size_t) a.numTracks, -1000.0f);
    float loudestDb = -1000.0f;
    for (int t = 0; t < a.numTracks; ++t)
    {
        std::vector<float> own;
        for (size_t w = 0; w < n; ++w)
            if (a.leader[w] == t)
                own.push_back (a.levelDb[(size_t) t][w]);
        if (! own.empty())
            loudestDb = std::max (loudestDb, typicalDb[(size_t) t] = percentile (own, 0.5f));
    }

    const float speechFromDb = loudestDb - LeadAnalysis::speechBelowLoudestDb;
    std::vector<std::vector<bool>> unheard ((size_t) a.numTracks, std::vector<bool> (n, false));
    std::vector<int> nextTalk (n);
    for (int t = 0; t < a.numTracks; ++t)
    {
        if (typicalDb[(size_t) t] < speechFromDb || a.backgroundDb[(size_t) t] + LeadAnalysis::talkAboveNoiseDb < speechFromDb)
            continue;
        const auto& talks = a.talks[(size_t) t];
        fillNext ((int) n, [&] (int w) { return talks[(size_t) w]; }, nextTalk.data());
        for (int w = 0, last = -1000000; w < (int) n; ++w)
        {
            if (talks[(size_t) w])
                last = w;
            else
                unheard[(size_t) t][(size_t) w] = w - last <= LeadAnalysis::unheardTalkWindows
                                                  && nextTalk[(size_t) w] - w <= LeadAnalysis::unheardTalkWindows;
        }
    }
    return unheard;
}
}

LeadAnalysis::LeadAnalysis (const RecordingEnvelope& envelope, const std::vector<std::vector<float>>& inputEnergy, int stepsPerWindow)
{
    numTracks = (int) inputEnergy.size();
    numWindows = numTracks > 0 ? (int) inputEnergy[0].size() : 0;

    auto inDb = [this] (const std::vector<float>& energy, std::vector<float>& background)
    {
        std::vector<float> db ((size_t) numWindows, -200.0f);
        std::transform (energy.begin(), energy.begin() + std::min ((long) numWindows, (long) energy.size()), db.begin(), toDb);
        // The background: what the microphone holds in its quietest tenth of the time.
        background.push_back (percentile (db, 0.05f));
        return db;
    };
    // A band's parts of a window summed into the window.
    const int per = envelope.getSpeechPartsPerWindow();
    auto perWindow = [this, per] (const std::vector<float>& parts)
    {
        std::vector<float> windows ((size_t) numWindows, 0.0f);
        for (size_t k = 0; k < parts.size() && k / (size_t) per < windows.size(); ++k)
            windows[k / (size_t) per] += parts[k];
        return windows;
    };
    std::vector<std::vector<float>> consonantDb;
    for (int t = 0; t < numTracks; ++t)
    {
        levelDb.push_back (inDb (inputEnergy[(size_t) t], backgroundDb));
        speechDb.push_back (inDb (perWindow (envelope.getSpeechBandEnergy (t)), speechBackgroundDb));
        consonantDb.push_back (inDb (perWindow (envelope.getConsonantBandEnergy (t)), consonantBackgroundDb));
    }

    // The room's tail of a syllable reaches every microphone alike: where
    // even the quieter ones hold about as much as the loudest, nobody's own
    // talker is the loudest (where two talk at once, the others are quieter).
    std::vector<float> levels ((size_t) numTracks);
    auto standsOutOfTheRoom = [&] (int t, int w)
    {
        int n = 0;
        for (int o = 0; o < numTracks; ++o)
            if (o != t)
                levels[(size_t) n++] = speechDb[(size_t) o][(size_t) w];
        if (n < 2)
            return true;
        const auto quieter = levels.begin() + n / 4;
        std::nth_element (levels.begin(), quieter, levels.begin() + n);
        return speechDb[(size_t) t][(size_t) w] >= *quieter + leadMarginDb;
    };

    // Each microphone's typical noise in a band: the middle of its windows
    // that hold little more than its background there.
    auto typicalNoise = [] (const std::vector<float>& db, float background)
    {
        std::vector<float> quiet;
        for (float l : db)
            if (l <= background + 6.0f)
                quiet.push_back (l);
        return quiet.empty() ? background : percentile (quiet, 0.5f);
    };
    for (int t = 0; t < numTracks; ++t)
    {
        speechNoiseDb.push_back (typicalNoise (speechDb[(size_t) t], speechBackgroundDb[(size_t) t]));
        consonantNoiseDb.push_back (typicalNoise (consonantDb[(size_t) t], consonantBackgroundDb[(size_t) t]));
    }
    // What a microphone holds beyond its noise.
    auto aboveNoise = [this] (int t, int w)
    {
        return toDb (std::max (0.0f, dbToEnergy (speechDb[(size_t) t][(size_t) w]) - dbToEnergy (speechNoiseDb[(size_t) t])));
    };

    leader.assign ((size_t) numWindows, -1);
    loudest.assign ((size_t) numWindows, -1);
    for (int w = 0; w < numWindows; ++w)
    {
        int top = -1;
        float topDb = -1000.0f, secondDb = -1000.0f;
        for (int t = 0; t < numTracks; ++t)
        {
            const float l = speechDb[(size_t) t][(size_t) w];
            if (l > topDb)
            {
                secondDb = topDb;
                topDb = l;
                top = t;
            }
            else if (l > secondDb)
            {
                secondDb = l;
            }
        }

        if (top >= 0 && topDb >= speechBackgroundDb[(size_t) top] + talkAboveNoiseDb)
        {
            if (topDb - secondDb >= leadMarginDb)
                leader[(size_t) w] = top;
            else if (! standsOutOfTheRoom (top, w))
                continue;
            loudest[(size_t) w] = top;
        }
    }

    // Before the lead: the quietest the microphone was just before, where it
    // rose from that, and the first millisecond of the rise that is sound.
    const int steps = envelope.getNumSteps();
    firstWordsSteps = (int) std::lround (envelope.getStepRate() * firstWordsSeconds);

    // How loud each microphone hears each leading talker, relative to that
    // talker's own microphone: the typical (median) difference while the
    // listening microphone's own talker has long been silent, its own noise
    // left out (where the bleed lies near that noise, the noise would make
    // it seem many dB louder than it is).
    // (Each window where one leads, with each microphone whose own talker has long been silent.)
    auto forEachHearing = [this] (auto&& hears)
    {
        std::vector<int> lastLed ((size_t) numTracks, -1000000);
        for (int w = 0; w < numWindows; ++w)
        {
            const int lead = leader[(size_t) w];
            if (lead < 0)
                continue;
            lastLed[(size_t) lead] = w;
            for (int t = 0; t < numTracks; ++t)
                if (t != lead && w - lastLed[(size_t) t] > releaseWindows)
                    hears (lead, t, w);
        }
    };
    std::vector<Histogram> histograms ((size_t) (numTracks * numTracks), Histogram ((size_t) bins, 0));
    forEachHearing ([&] (int lead, int t, int w)
    {
        const float heard = aboveNoise (t, w);
        count (histograms[(size_t) (lead * numTracks + t)], heard - speechDb[(size_t) lead][(size_t) w]);
    });
    std::vector<float> heardDb ((size_t) (numTracks * numTracks), 0.0f);
    std::vector<bool> heardKnown ((size_t) (numTracks * numTracks), false);
    for (size_t pair = 0; pair < histograms.size(); ++pair)
    {
        heardDb[pair] = median (histograms[pair]);
        heardKnown[pair] = std::accumulate (histograms[pair].begin(), histograms[pair].end(), 0) > 0;
    }

    // What a microphone would hold of each talker's recent loudest, as a
    // room's tail of them; and how far below that the tail lies, as this room
    // shows it: where a microphone's own talker has long been silent and the
    // others have fallen well below their recent loudest, what it still holds
    // is their tail. (Its own soft talk there would only make the tail seem
    // louder.)
    std::vector<std::vector<float>> recentDb ((size_t) numTracks, std::vector<float> ((size_t) numWindows));
    for (int o = 0; o < numTracks; ++o)
        for (int w = 0; w < numWindows; ++w)
            recentDb[(size_t) o][(size_t) w] = heldFor (speechDb[(size_t) o], w, tailWindows);
    {
        std::vector<int> lastLed ((size_t) numTracks, -1000000), nextLed ((size_t) (numTracks * numWindows));
        for (int t = 0; t < numTracks; ++t)
            fillNext (numWindows, [&] (int w) { return leader[(size_t) w] == t; }, nextLed.data() + t * numWindows);
        std::vector<float> belowTheModel, lastMomentsDb ((size_t) numTracks);
        for (int w = 0; w < numWindows; ++w)
        {
            if (leader[(size_t) w] >= 0)
                lastLed[(size_t) leader[(size_t) w]] = w;
            for (int o = 0; o < numTracks; ++o)
                lastMomentsDb[(size_t) o] = heldFor (speechDb[(size_t) o], w, echoWindows);
            for (int t = 0; t < numTracks; ++t)
            {
                if (w - lastLed[(size_t) t] <= pauseWindows || nextLed[(size_t) (t * numWindows + w)] - w <= pauseWindows)
                    continue;
                float now = -1000.0f, tail = -1000.0f;
                for (int o = 0; o < numTracks; ++o)
                    if (const auto pair = (size_t) (o * numTracks + t); o != t && heardKnown[pair])
                    {
                        now = std::max (now, lastMomentsDb[(size_t) o] + heardDb[pair]);
                        tail = std::max (tail, recentDb[(size_t) o][(size_t) w] + heardDb[pair]);
                    }
                const float noise = speechNoiseDb[(size_t) t];
                if (tail < now + tailShowsDb || tail < noise + tailShowsDb)
                    continue;
                belowTheModel.push_back (tail - std::max (aboveNoise (t, w), noise));
            }
        }
        tailBelowDb = (int) belowTheModel.size() >= minTailWindows ? std::max (0.0f, percentile (belowTheModel, 0.1f)) : 0.0f;
    }
    for (int o = 0; o < numTracks; ++o)
        for (int w = 0; w < numWindows; ++w)
            recentDb[(size_t) o][(size_t) w] = withTheTail (heldFor (speechDb[(size_t) o], w, echoWindows), recentDb[(size_t) o][(size_t) w], tailBelowDb);

    // The same band by band, where the envelope has its voice bands, and each
    // microphone's background in each.
    constexpr int voiceBands = RecordingEnvelope::numVoiceBands;
    const bool inBands = envelope.hasVoiceBands() && envelope.getVoiceBandDb (0, 0).size() >= (size_t) numWindows;
    auto bandDb = [&envelope] (int t, int b) -> const std::vector<float>& { return envelope.getVoiceBandDb (t, b); };
    std::vector<float> bandBackgroundDb, heardInBandDb;
    // (What each band held over the tail is found window by window as it is
    // asked for: kept for the whole recording, it would take as much memory
    // again as the bands themselves.)
    std::vector<float> recentInBandDb; // per track and band, at recentInBandWindow: as recentDb above
    int recentInBandWindow = -1;
    if (inBands)
    {
        for (int t = 0; t < numTracks; ++t)
            for (int b = 0; b < voiceBands; ++b)
                bandBackgroundDb.push_back (percentile (bandDb (t, b), 0.05f));
        std::vector<Histogram> inBand ((size_t) (numTracks * numTracks * voiceBands), Histogram ((size_t) bins, 0));
        forEachHearing ([&] (int lead, int t, int w)
        {
            for (int b = 0; b < voiceBands; ++b)
            {
                const float heard = toDb (std::max (0.0f, dbToEnergy (bandDb (t, b)[(size_t) w]) - dbToEnergy (bandBackgroundDb[(size_t) (t * voiceBands + b)])));
                count (inBand[(size_t) ((lead * numTracks + t) * voiceBands + b)], heard - bandDb (lead, b)[(size_t) w]);
            }
        });
        for (const auto& h : inBand)
            heardInBandDb.push_back (median (h));
        recentInBandDb.resize ((size_t) (numTracks * voiceBands));
    }
    auto ownVoiceInBands = [&] (int t, int w)
    {
        if (! inBands)
            return false;
        if (recentInBandWindow != w)
        {
            for (int o = 0; o < numTracks; ++o)
                for (int b = 0; b < voiceBands; ++b)
                    recentInBandDb[(size_t) (o * voiceBands + b)] = heldOverTheTail (bandDb (o, b), w, tailBelowDb);
            recentInBandWindow = w;
        }
        int above = 0;
        for (int b = 0; b < voiceBands; ++b)
        {
            float heard = -1000.0f;
            for (int o = 0; o < numTracks; ++o)
                if (o != t && heardKnown[(size_t) (o * numTracks + t)])
                    heard = std::max (heard, recentInBandDb[(size_t) (o * voiceBands + b)] + heardInBandDb[(size_t) ((o * numTracks + t) * voiceBands + b)]);
            if (bandDb (t, b)[(size_t) w] >= powerSumDb (heard, bandBackgroundDb[(size_t) (t * voiceBands + b)]) + overTheBleedInBandDb)
                ++above;
        }
        return (float) above >= bandShareForOwnVoice * (float) voiceBands;
    };

    // What a microphone would hold of the others' consonants at a part of a
    // window: the most of any one of them, as it hears their talk.
    std::vector<double> heardGain (heardDb.size());
    std::transform (heardDb.begin(), heardDb.end(), heardGain.begin(), [] (float db) { return std::pow (10.0, db / 10.0); });
    const double consonantOverBleed = std::pow (10.0, consonantOverBleedDb / 10.0);
    const double roomRatio = std::pow (10.0, leadMarginDb / 10.0);
    std::vector<double> roomParts ((size_t) numTracks), consonantBackground ((size_t) numTracks);
    for (int o = 0; o < numTracks; ++o)
        consonantBackground[(size_t) o] = std::pow (10.0, consonantBackgroundDb[(size_t) o] / 10.0) / envelope.getSpeechPartsPerWindow();
    // (Each as it was, on average, over the last 15 ms: their bleed reaches
    // this microphone up to that late, and a voice's top band comes in
    // pulses a few milliseconds apart, which a part taken without that delay
    // would find at the wrong phase.)
    const int echoParts = (int) std::lround (bleedDelaySeconds / RecordingEnvelope::windowSeconds * envelope.getSpeechPartsPerWindow());
    auto consonantsHeard = [&] (int t, int part)
    {
        double most = 0.0;
        for (int o = 0; o < numTracks; ++o)
            if (const auto pair = (size_t) (o * numTracks + t); o != t && heardKnown[pair])
            {
                const auto& band = envelope.getConsonantBandEnergy (o);
                const int from = std::max (0, part - echoParts + 1);
                const double mean = std::accumulate (band.begin() + from, band.begin() + part + 1, 0.0) / (part + 1 - from);
                most = std::max (most, mean * heardGain[pair]);
            }
        return most;
    };

    auto othersTalk = [&] (int t, int w)
    {
        for (int o = 0; o < numTracks; ++o)
            for (int k = std::max (0, w - echoWindows); k <= w; ++k)
                if (o != t && talks[(size_t) o][(size_t) k])
                    return true;
        return false;
    };
    auto standsAboveOthers = [&] (int t, int w)
    {
        float heard = -1000.0f;
        for (int o = 0; o < numTracks; ++o)
            if (const auto pair = (size_t) (o * numTracks + t); o != t && heardKnown[pair])
                heard = std::max (heard, std::max (speechDb[(size_t) o][(size_t) w], speechDb[(size_t) o][(size_t) std::max (0, w - 1)]) + heardDb[pair]);
        const float own = speechDb[(size_t) t][(size_t) w];
        return own >= powerSumDb (heard, speechBackgroundDb[(size_t) t]) + riseAboveDb && standsOutOfTheRoom (t, w);
    };

    // What a microphone would hold of the others' levels as given, heard as
    // it hears each of them, with its own noise.
    auto heardOfOthers = [&] (const std::vector<std::vector<float>>& othersDb, int t, int w)
    {
        float heard = -1000.0f;
        for (int o = 0; o < numTracks; ++o)
            if (const auto pair = (size_t) (o * numTracks + t); o != t && heardKnown[pair])
                heard = std::max (heard, othersDb[(size_t) o][(size_t) w] + heardDb[pair]);
        return powerSumDb (heard, speechBackgroundDb[(size_t) t]);
    };
    // What a microphone would hold of the others and its own noise alone: of
    // each one's last moments, and the room's tail of their loudest, which
    // outlasts the syllable (though it dies away, by 60 dB in a second even
    // in a reverberant room), as far below it as this room shows; where two
    // talk alike loud, a third hears both.
    auto othersAndNoise = [&] (int t, int w) { return heardOfOthers (recentDb, t, w); };
    // Whether a microphone's own talker may already speak, softly, in a
    // window before another's syllable: it stands above what it would hold
    // of the others (with their room's tail) and its background, and, noise
    // taken out, above most of the others, since the room reaches them all
    // alike. Only microphones quieter than it can show that room: one whose
    // noise is as loud hides it.
    auto spokeBefore = [&] (int t, int w)
    {
        const float own = speechDb[(size_t) t][(size_t) w];
        if (own < othersAndNoise (t, w) + riseAboveDb)
            return false;
        int showingTheRoom = 0;
        for (int o = 0; o < numTracks; ++o)
            if (o != t && speechNoiseDb[(size_t) o] < own - leadMarginDb)
                levels[(size_t) showingTheRoom++] = aboveNoise (o, w);
        if (numTracks == 2)
            return showingTheRoom == 1;
        if (showingTheRoom < 2)
            return false;
        const auto quieter = levels.begin() + showingTheRoom / 4;
        std::nth_element (levels.begin(), quieter, levels.begin() + showingTheRoom);
        return aboveNoise (t, w) >= *quieter + leadMarginDb;
    };

    auto onsetAt = [&] (int t, int w)
    {
        // The rise begins after any window where this microphone held no
        // more than the bleed of another who led: what came before is that
        // talker, not this one's first words.
        const auto& level = speechDb[(size_t) t];
        const int riseFrom = std::max (0, w - maxRiseWindows);
        int first = riseFrom;
        auto heldBleed = [&] (int k)
        {
            const int other = leader[(size_t) k];
            return other >= 0 && other != t
                && level[(size_t) k] <= speechDb[(size_t) other][(size_t) k] + heardDb[(size_t) (other * numTracks + t)] + riseAboveDb;
        };
        for (int k = w - 1; k >= first; --k)
            if (heldBleed (k))
            {
                first = k + 1;
                // This talker may have begun softly just before the other's
                // syllable hid them: then the rise begins before that syllable.
                int syllable = k;
                while (syllable > riseFrom && leader[(size_t) syllable - 1] >= 0 && leader[(size_t) syllable - 1] != t)
                    --syllable;
                int spoke = syllable;
                while (spoke - 1 >= riseFrom && spokeBefore (t, spoke - 1))
                    --spoke;
                if (spoke < syllable)
                    first = std::max (riseFrom, spoke - 1);
                break;
            }
        // (Never below the microphone's typical noise: the quietest moment of
        // a noise that swings, as a fan's rumble does, lies well below it.)
        const float quiet = std::max (*std::min_element (level.begin() + first, level.begin() + w + 1), speechNoiseDb[(size_t) t]);
        int start = w;
        while (start > first && level[(size_t) start - 1] > quiet + riseAboveDb)
            --start;

        // The first part of a window in the rise that stands above what the
        // microphone held before, in the speech band as the lead was found.
        const auto& band = envelope.getSpeechBandEnergy (t);
        const int parts = envelope.getSpeechPartsPerWindow(), stepsPerPart = stepsPerWindow / parts;
        const double sound = std::pow (10.0, (quiet + soundAboveDb) / 10.0) / parts;
        int part = std::max (first, start - 1) * parts;
        const int lastPart = std::min ((int) band.size(), (w + 1) * parts);
        // A part that stands out, and goes on standing out over a span.
        const int span = envelope.getPartsPerSpan();
        auto soundFrom = [&] (int k)
        {
            double sum = 0.0;
            for (int j = k; j < std::min ((int) band.size(), k + span); ++j)
                sum += band[(size_t) j];
            return band[(size_t) k] > sound && sum > sound * span;
        };
        while (part < lastPart && ! soundFrom (part))
            ++part;
        // (Within the window where the talk is found, too: where no part
        // stands out, from that window's start.)
        const int sounded = part < lastPart ? part : w * parts;
        int begin = std::max (std::max (first, start - 1) * parts, sounded);

        // Under another's talk the microphone holds their bleed before and
        // through the rise, which then shows only where this talker's voice
        // grows loud: it starts where the microphone first stands above what
        // it hears of the others and its noise.
        // (A window between two syllables of its own may dip.)
        auto ownVoice = [&] (int k) { return k >= first && othersTalk (t, k) && standsAboveOthers (t, k); };
        int own = w;
        while (ownVoice (own - 1) || (ownVoice (own - 2) && own - 2 >= first))
            own -= ownVoice (own - 1) ? 1 : 2;
        if (own * parts < begin - parts)
            begin = own * parts;

        // A consonant before the voice: the first words begin with it. It may
        // come while another still talks (the rise above their bleed starts
        // only with the voice), so long as it stands above their consonants.
        const auto& consonants = envelope.getConsonantBandEnergy (t);
        const double hiss = std::pow (10.0, (consonantNoiseDb[(size_t) t] + consonantAboveDb) / 10.0) / parts;
        const double clearHiss = std::pow (10.0, clearConsonantAboveDb / 10.0);
        const int voice = std::min (sounded, (int) consonants.size());
        const int earliest = std::max (riseFrom * parts, voice - (int) std::lround (maxConsonantSeconds * parts / RecordingEnvelope::windowSeconds));
        // Span by span, as the sound above: how far the span ending at end
        // stands above the hiss, or 0 where it does not stand out of what the
        // room and the others' consonants put there. The room's tail of the
        // others' consonants reaches every microphone alike: a consonant of
        // this talker's own stands further above its background than the
        // quieter microphones stand above theirs.
        auto aboveHiss = [&] (int end)
        {
            double sum = 0.0, heard = 0.0;
            std::fill (roomParts.begin(), roomParts.end(), 0.0);
            for (int k = juce::jmax (0, end - span); k < end; ++k)
            {
                sum += consonants[(size_t) k];
                heard += consonantsHeard (t, k);
                for (int o = 0; o < numTracks; ++o)
                    roomParts[(size_t) o] += envelope.getConsonantBandEnergy (o)[(size_t) k];
            }
            const double ownExcess = sum - consonantBackground[(size_t) t] * span;
            const int window = (end - 1) / parts;
            int silent = 0;
            for (int o = 0; o < numTracks; ++o)
                if (o != t && ! talks[(size_t) o][(size_t) window])
                    roomParts[(size_t) silent++] = std::max (0.0, roomParts[(size_t) o] - consonantBackground[(size_t) o] * span);
            if (silent >= 2)
            {
                const auto quieter = roomParts.begin() + silent / 4;
                std::nth_element (roomParts.begin(), quieter, roomParts.begin() + silent);
                if (ownExcess <= *quieter * roomRatio)
                    return 0.0;
            }
            return sum > heard * consonantOverBleed ? sum / (hiss * span) : 0.0;
        };
        // Back span by span while each stands out; then, past a gap, from
        // where two clear spans start with most of the way on standing out.
        int consonant = voice, hissed = 0, spans = 0;
        bool unbroken = true, laterClear = false;
        for (int end = voice; end - span >= earliest; end -= span)
        {
            const double above = aboveHiss (end);
            const bool h = above > 1.0, clear = above > clearHiss;
            ++spans;
            hissed += h ? 1 : 0;
            unbroken = unbroken && h;
            if (unbroken || (clear && laterClear && (float) hissed >= consonantShareOfWay * (float) spans))
                consonant = end - span;
            laterClear = clear;
        }
        begin = std::min (begin, consonant);

        const int step = begin * stepsPerPart;
        return Onset { t, step / stepsPerWindow, step, std::min (steps, step + firstWordsSteps) };
    };

    // What a microphone would hold of the others' last moments, with its own
    // noise: a syllable reaches a far microphone later than its own, so as it
    // ends, the far one can be the louder for a window or two without its
    // talker saying a thing.
    auto echoOfOthers = [&] (int t, int w)
    {
        float heard = -1000.0f;
        for (int o = 0; o < numTracks; ++o)
            if (const auto pair = (size_t) (o * numTracks + t); o != t && heardKnown[pair])
            {
                const auto& other = speechDb[(size_t) o];
                heard = std::max (heard, *std::max_element (other.begin() + std::max (0, w - echoWindows), other.begin() + w + 1) + heardDb[pair]);
            }
        return powerSumDb (heard, speechNoiseDb[(size_t) t]);
    };

    // A microphone's own talker speaks where it leads, or where nobody leads
    // and it is the loudest, as a talker is; and where it stands well above
    // what it would hold of the others (two people talking at once, an
    // interjection), whether another leads or two talk alike loud.

    // With two microphones no quieter one shows the room: a tail that both
    // hold alike is told by the syllables it follows, however long ago (a
    // reverberant room's tail outlasts tailWindows): where a microphone does
    // not lead, it talks only above what it would hold of the other's
    // loudest so far, less what the tail has lost since.
    const bool twoMicrophones = numTracks == 2;
    std::vector<std::vector<float>> tailDb;
    if (twoMicrophones)
        for (const auto& level : speechDb)
        {
            std::vector<float> tail (level.size());
            for (size_t w = 0; w < level.size(); ++w)
                tail[w] = std::max (level[w], w > 0 ? tail[w - 1] - tailFallDbPerWindow : level[w]);
            tailDb.push_back (std::move (tail));
        }
    auto aboveTheOthersTail = [&] (int t, int w, float marginDb)
    {
        return ! twoMicrophones || speechDb[(size_t) t][(size_t) w] >= heardOfOthers (tailDb, t, w) + marginDb;
    };

    talks.assign ((size_t) numTracks, std::vector<bool> ((size_t) numWindows, false));
    for (int w = 0; w < numWindows; ++w)
    {
        const int lead = leader[(size_t) w];
        const int top = loudest[(size_t) w];
        for (int t = 0; t < numTracks; ++t)
        {
            const float own = speechDb[(size_t) t][(size_t) w], background = speechBackgroundDb[(size_t) t];
            if (lead == t || (lead < 0 && top == t))
            {
                talks[(size_t) t][(size_t) w] = own >= background + talkAboveNoiseDb && own >= echoOfOthers (t, w) + leadMarginDb
                                                && (lead == t || aboveTheOthersTail (t, w, leadMarginDb));
            }
            else if (top >= 0 && own >= background + talkAboveNoiseDb)
            {
                talks[(size_t) t][(size_t) w] = (own >= background + talkAboveNoiseDb + overTheBleedDb && own >= othersAndNoise (t, w) + overTheBleedDb
                                                 && aboveTheOthersTail (t, w, overTheBleedDb))
                                                || (ownVoiceInBands (t, w) && aboveTheOthersTail (t, w, leadMarginDb));
            }
        }
    }

    auto sustained = [this] (int t, int w)
    {
        const int end = std::min (numWindows, w + sustainWindows);
        return (int) std::count (talks[(size_t) t].begin() + w, talks[(size_t) t].begin() + end, true) >= sustainLeads;
    };

    // Bleed: whenever another talks (heard or, under their noise, not), once
    // this microphone's own talker has died away, or sooner where it holds
    // little more than it hears of the others (a talker who stops as another
    // goes on: how soon the gain closes on the bleed then is what sets one
    // RMS Window above another). Within its own talker's utterance, only
    // where it holds no more than it hears of the others: a soft word under
    // another's loud one is as loud as the bleed, and counted as bleed it
    // would let the gain that rightly stays open on it outweigh all the
    // bleed there is.
    const auto unheardTalk = unheardTalkOf (*this);
    std::vector<int> talkers ((size_t) numWindows, 0), unheardTalkers ((size_t) numWindows, 0);
    for (int t = 0; t < numTracks; ++t)
        for (int w = 0; w < numWindows; ++w)
        {
            talkers[(size_t) w] += talks[(size_t) t][(size_t) w] ? 1 : 0;
            unheardTalkers[(size_t) w] += unheardTalk[(size_t) t][(size_t) w] ? 1 : 0;
        }
    bleed.assign ((size_t) numTracks, std::vector<bool> ((size_t) numWindows, false));
    std::vector<int> nextOwn ((size_t) numWindows);
    for (int t = 0; t < numTracks; ++t)
    {
        fillNext (numWindows, [&] (int w) { return talks[(size_t) t][(size_t) w]; }, nextOwn.data());

        int lastOwn = -1000000;
        for (int w = 0; w < numWindows; ++w)
        {
            if (talks[(size_t) t][(size_t) w])
            {
                lastOwn = w;
                continue;
            }
            const bool anotherUnheard = unheardTalkers[(size_t) w] > (unheardTalk[(size_t) t][(size_t) w] ? 1 : 0);
            if (leader[(size_t) w] < 0 && talkers[(size_t) w] == 0 && ! anotherUnheard)
                continue;
            const float own = speechDb[(size_t) t][(size_t) w];
            const bool withinUtterance = w - lastOwn <= pauseWindows && nextOwn[(size_t) w] - w <= pauseWindows;
            bleed[(size_t) t][(size_t) w] = withinUtterance ? own <= echoOfOthers (t, w)
                                                            : w - lastOwn > releaseWindows || own <= echoOfOthers (t, w) + leadMarginDb;
        }
    }

    // Utterances start where a talker starts after a pause, whether or not
    // another is talking then. An utterance that opens with a word or two
    // under another's talk and only then goes on starts at those words.
    for (int t = 0; t < numTracks; ++t)
    {
        int last = -1000000, start = -1;
        for (int w = 0; w < numWindows; ++w)
        {
            if (! talks[(size_t) t][(size_t) w])
                continue;
            if (w - last > pauseWindows)
                start = w;
            if (start >= 0 && start + firstWordsWindows <= numWindows && sustained (t, w))
            {
                onsets.push_back (onsetAt (t, start));
                start = -1;
            }
            last = w;
        }
    }
    std::sort (onsets.begin(), onsets.end(), [] (const Onset& a, const Onset& b) { return a.firstStep < b.firstStep; });
}

int LeadAnalysis::leadWindowsOf (int track) const
{
    return (int) std::count (leader.begin(), leader.end(), track);
}
}
