#pragma once

#include "BestSetting.h"
#include "EnvelopeMix.h"
#include "EstimatedFigures.h"
#include "LeadAnalysis.h"

#include <functional>
#include <vector>

namespace mutebrook::fit
{
/** Finds the settings that suit a recording, by running the automix engine
    over its envelope with many candidates and scoring each from the
    recording alone (EstimatedFigures). RMS Window and Bleed Rejection are
    chosen for all tracks; the Noise Floor per track. Values the user gave
    are held; the other parameters stay as given.

    The objective, in the order it decides:
    1. The reference is the best single setting for all tracks, by the rule
       the settings study also finds its best grid setting with (BestSetting).
       Figures from the recording are good to about a tenth of a dB:
       a tolerance on the -4 dB limit, or a preference for the louder talker
       among near-equals, would let those errors decide.
    2. The choice may be any candidate, per-track floors included, that keeps
       the talker's level and the first 100 ms at least as high as the
       reference and as the settings given, the bleed surely as low as with
       the settings given (bleedUncertaintyDb lower), and every talker's own
       level within 1 dB of both: no talker is gated for the sake of the
       others.
    3. Among those, the one with the highest SBR+; where the figures cannot
       tell others from it by SBR+ (within sbrPrecisionDb), the one with the
       most room above the reference's talker and first words (the lesser of
       the two), which keeps them still where its figures are off.
    4. Where the figures cannot tell which of several settings is the
       reference (first words within firstWordsUncertaintyDb of the -4 dB
       limit, or, where none is within it, within firstWordsRankingDb of the
       least clipped, or SBR+ within sbrPrecisionDb of the reference's), the
       choice must come near each of them: its talker no more than 0.5 dB
       below the loudest of theirs, its SBR+ no more than 1 dB below the
       highest, its first words no more than 0.5 dB below the best. If step
       3's choice does not, the candidate furthest inside all three does
       (keeping the settings given as in step 2); if none is inside, step 3's
       stands.
    5. The figures may be off, and near the -4 dB limit tenths of a dB
       decide which setting is the best. Of the candidates that keep the
       settings given, the choice is the one that would most often come near
       the best (as in step 4) and stay above the settings given in every
       figure, were the figures off as far as they are measured to be
       (RobustChoice); where none does so more often, step 4's stands.
    Where nothing cuts the bleed surely deeper than the settings given, the
    same steps take a candidate whose figure cuts it bleedMeanErrorDb deeper
    (and the result says so); where nothing is better than the settings
    given even so, they stay (and the result says why); where the factory
    preset for the panel's size has a higher SBR+ than the choice and no
    lower talker or first words, the preset is taken.
    A talker who is heard but never clearly leads (always within a few dB of
    another microphone) has no figures of their own: their track is named,
    and its floor stays below what it holds when it is the loudest. A track
    where no talker of its own is found at all (one too quiet for its
    microphone's noise) is named too, and a floor fitted to it alone stays
    within its background.
    A track whose bleed comes as loud as its own talk usually is has no floor
    that tells them apart: it is named, and no floor is tried between them (it
    has the floor shared by all tracks, or one that keeps out its background
    below its talk).
*/
class SettingsSearch
{
public:
    /** Which of the searched values the user fixed for a track. */
    struct Fixed
    {
        bool rmsWindow = false, bleedReject = false, threshold = false;
    };

    /** One candidate: the shared values, and a floor for all tracks or one
        per track a margin above what that microphone hears of the others. */
    struct Candidate
    {
        enum class Floor { shared, aboveBleed };

        float rmsWindowMs = 300.0f, bleedRejectDb = -12.0f;
        Floor floor = Floor::shared;
        float floorDb = -60.0f; // shared: the floor; aboveBleed: the margin
    };

    struct Evaluated
    {
        Candidate candidate;
        std::vector<AutomixSettings> settings; // per track
        EstimatedFigures figures;
    };

    /** How the search ended. */
    enum class Outcome
    {
        fitted,       // a setting found on the recording
        tooLittleTalk, // too little clear talk to fit anything to: the settings as given
        keptGiven,    // nothing tried keeps the talkers and the first words as the settings given do
        preset        // the factory preset for the panel's size does better than anything found
    };
    static const char* outcomeName (Outcome);

    struct Result
    {
        std::vector<AutomixSettings> settings; // per track
        EstimatedFigures expected, defaults, reference;
        std::vector<int> inseparableTracks;    // tracks whose bleed comes as loud as their talk
        std::vector<int> quietTalkers;         // tracks whose talker is heard but never clearly leads
        std::vector<int> unheardTracks;        // tracks where no talker of their own is found
        int candidatesTried = 0;
        bool enoughTalk = true;                // false: too little clear talk to fit anything to
        Outcome outcome = Outcome::fitted;
        const char* presetName = nullptr;      // the factory preset compared with (taken where outcome is preset)
        bool bleedNotSurelyDeeper = false;     // fitted: nothing tried cuts the bleed surely deeper than the settings given; the choice does by its figure
    };

    /** What a track holds of the others and of its own talker, in dB of the
        engine's detector with one RMS window. */
    struct TrackLevels
    {
        float bleedDb = -200.0f;      // loud end of the bleed (another microphone leads)
        float talkDb = -200.0f;       // quiet end of its own talk (it leads)
        float talkMedianDb = -200.0f;
        float backgroundDb = -200.0f; // loud end of its background (nobody talks)
        float backgroundMedianDb = -200.0f;
        bool talks = false, hearsBleed = false;
        bool talksQuietly = false;    // its talker is heard (it is the loudest, well above its background) but never clearly leads

        bool talkerFound() const noexcept { return talks || talksQuietly; }
    };

    /** base: per track, the settings given (defaults where nothing was);
        blockSize: the samples per block the plug-in will get. */
    SettingsSearch (const RecordingEnvelope&, std::vector<AutomixSettings> base, std::vector<Fixed> fixed, int blockSize = 512);

    /** Runs the search on up to the given number of threads; the result does
        not depend on their number. */
    Result run (int threads);

    /** Asked between candidates, from any of the threads: when it says so,
        the search ends by throwing Stopped. */
    void setStopCheck (std::function<bool()> check) { stopCheck = std::move (check); }
    struct Stopped {};

    /** Told, on the thread that called run(), how many candidates have been
        tried and about how many there will be in all. */
    void setProgress (std::function<void (int tried, int expected)> report) { progress = std::move (report); }

    /** Every candidate on the full grid (the study's calibration). */
    std::vector<Candidate> fullGrid();

    /** Evaluates candidates on up to the given number of threads. */
    std::vector<Evaluated> evaluate (const std::vector<Candidate>&, int threads);

    std::vector<AutomixSettings> settingsFor (const Candidate&);

    /** The index of the reference among evaluated candidates (step 1 above),
        of the choice the figures make as they stand (steps 2 to 4) and of the
        choice (step 5); the first one must be the settings given. */
    static size_t reference (const std::vector<Evaluated>&);
    static size_t choiceByTheFigures (const std::vector<Evaluated>&, float bleedMarginDb = bleedUncertaintyDb);
    static size_t choose (const std::vector<Evaluated>&, float bleedMarginDb = bleedUncertaintyDb);

    /** The shared settings that may be the reference, given how finely the
        figures tell settings apart: the best of those surely clear of the
        first-words limit, each one near the limit that beats it, and each
        clear one whose SBR+ is as good as the reference's. */
    static std::vector<size_t> possibleReferences (const std::vector<Evaluated>&);

    /** The limits of the objective above. */
    static constexpr float firstWordsLimitDb = (float) BestSetting::firstWordsLimitDb;
    /** How finely the figures tell settings apart (measured on the settings study's panels). */
    static constexpr float firstWordsPrecisionDb = (float) BestSetting::firstWordsPrecisionDb, sbrPrecisionDb = 0.5f;
    /** How far the first words from the recording may be from the truth
        (their mean error for the best grid setting over the settings
        study's sets, 0.4 to 0.5 dB): settings this near the limit may each
        be the best. */
    static constexpr float firstWordsUncertaintyDb = 0.4f;
    /** How finely the figures rank two settings' first words (their error
        there, less what is common to all settings of a recording, is about
        0.15 dB, 0.5 at worst): where none is clear, settings this near the
        least clipped may each be the best. */
    static constexpr float firstWordsRankingDb = 0.3f;
    static constexpr float ownTalkerBelowDb = 1.0f;
    /** How far the bleed from the recording may be off between two settings
        of one recording (about twice its mean error there, over the settings
        study's development panels): the choice cuts the bleed by at least
        this much more than the settings given. */
    static constexpr float bleedUncertaintyDb = 1.0f;
    /** Where no candidate does, the choice cuts it at least this much more
        (the figure's mean error there) rather than keep the settings given. */
    static constexpr float bleedMeanErrorDb = 0.5f;
    /** How near each possible reference the choice must come (step 4 above). */
    static constexpr float nearBestTalkerDb = (float) BestSetting::nearBestTalkerDb, nearBestSbrDb = (float) BestSetting::nearBestSbrDb,
                           nearBestFirstWordsDb = (float) BestSetting::nearBestFirstWordsDb;
    /** A per-track floor stays at least this far below the quiet end of its track's talk. */
    static constexpr float floorBelowTalkDb = 6.0f;
    /** A track the loudest for this many windows (half a second) without leading holds a quiet talker. */
    static constexpr int quietTalkerWindows = 50;
    /** Too little to fit to: fewer leads than this many windows (a second). */
    static constexpr int minLeadWindows = 100;

    const LeadAnalysis& getLeads() const noexcept { return leads; }
    /** Every candidate the last run() tried, the settings given first. */
    const std::vector<Evaluated>& getTried() const noexcept { return tried; }
    const EnvelopeMix& getMix() const noexcept { return mix; }
    const std::vector<TrackLevels>& levelsFor (float rmsWindowMs);

private:
    std::vector<float> relevantFloors (float stepDb);

    EnvelopeMix mix;
    LeadAnalysis leads;
    std::vector<AutomixSettings> base;
    std::vector<Fixed> fixed;
    std::vector<std::pair<float, std::vector<TrackLevels>>> levelCache;
    std::vector<Evaluated> tried;
    std::function<bool()> stopCheck;
    std::function<void (int, int)> progress;
    int triedSoFar = 0, expectedInAll = 0;
};
}
