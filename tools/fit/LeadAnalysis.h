#pragma once

#include "RecordingEnvelope.h"

#include <vector>

namespace mutebrook::fit
{
/** Who talks when, read from the recording alone: in each 10 ms window, the
    microphone that is clearly the loudest in the speech band leads (its own talker speaks, the
    others hear that talker as bleed); a lead that starts after a pause of that
    microphone is the start of an utterance, whose first words the automix must
    not clip. Where nobody leads, the loudest talks only if it stands above
    what most of the others hold: a room's tail reaches every microphone alike.
*/
struct LeadAnalysis
{
    /** The loudest microphone leads when it is this much above the next one... */
    static constexpr float leadMarginDb = 3.0f;
    /** ...and this much above its own background. */
    static constexpr float talkAboveNoiseDb = 10.0f;
    /** Talk starts an utterance when its microphone's talker has not spoken
        for this long (longer than the pauses within a sentence)... */
    static constexpr int pauseWindows = 50;
    /** ...and speaks in at least sustainLeads of the sustainWindows from there on
        (a word of bleed that stands out for a moment is no utterance). */
    static constexpr int sustainWindows = 30;
    static constexpr int sustainLeads = 8;
    /** The first words: 100 ms from the first sound of an utterance. Its
        microphone's level rises (by riseAboveDb) from what it held just
        before, up to maxRiseWindows before the talker clearly leads (a soft
        first syllable may not stand out yet), and never from below its
        typical noise; the first sound is the first tenth of a window in that
        rise whose speech band stands soundAboveDb above it, and goes on doing
        so over a span of about 5 ms (RecordingEnvelope::getPartsPerSpan).
        Under another's talk, where the microphone holds their bleed before
        and through the rise, the first words begin where it first stands
        riseAboveDb above what it hears of the others and its noise; where it
        already stood so (and above the room) right before a syllable of
        theirs hid it, the rise begins there. */
    static constexpr double firstWordsSeconds = 0.1;
    static constexpr int firstWordsWindows = 10;
    static constexpr float riseAboveDb = 3.0f;
    static constexpr float soundAboveDb = 4.0f;
    static constexpr int maxRiseWindows = 15;
    /** A consonant before the voice (s, sh, f, t) is quiet in the speech band
        but stands out of the noise in the consonants' band: where that band
        stands consonantAboveDb above its background right before the first
        sound, the first words begin there, up to maxConsonantSeconds earlier. */
    static constexpr float consonantAboveDb = 2.0f;
    /** ...and consonantOverBleedDb above what it hears of the others' (it may
        come while another still talks, before its voice rises above theirs),
        and further above its background than the quieter microphones stand
        above theirs (the room's tail of the others' consonants). */
    static constexpr float consonantOverBleedDb = 3.0f;
    static constexpr double maxConsonantSeconds = 0.15;
    /** A consonant broken by a stop's closure, or shown only between the
        others' loudest moments, counts from an earlier part where that part
        and the next stand clearConsonantAboveDb further above the
        background, and consonantShareOfWay of the spans from there to the
        voice stand out. */
    static constexpr float consonantShareOfWay = 0.75f;
    static constexpr float clearConsonantAboveDb = 3.0f;

    struct Onset
    {
        int track, window;      // the window the utterance starts in
        int firstStep, endStep; // its first words, in steps of the envelope
    };

    /** inputEnergy: per track and window of stepsPerWindow steps of the
        envelope, as EnvelopeMix gives it. */
    LeadAnalysis (const RecordingEnvelope&, const std::vector<std::vector<float>>& inputEnergy, int stepsPerWindow);

    /** While another leads (or two talk alike loud), a microphone's own
        talker speaks too where it stands this much above what it usually
        hears of the others. */
    static constexpr float overTheBleedDb = 6.0f;
    /** ...of the loudest they held over the last tailWindows, less what a
        room's tail loses meanwhile (60 dB a second, a reverberant room's).
        With two microphones, where no quieter one shows the room's tail, a
        microphone that does not lead talks only where it also stands above
        what it would hold of the other's loudest so far, less what the tail
        has lost since, however long ago. */
    static constexpr int tailWindows = 20;
    static constexpr float tailFallDbPerWindow = 0.6f;
    /** ...and that tail as far below their bleed as this room shows: the
        10th percentile of how far below it a microphone holds, over the
        windows where its own talker has long been silent and the tail stands
        tailShowsDb above both what the others hold now and its noise (where
        there are minTailWindows of them; none below otherwise). */
    static constexpr float tailShowsDb = 10.0f;
    static constexpr int minTailWindows = 50;
    /** Where it leads or is the loudest, it must stand above what it would
        hold of the others' last echoWindows (a far microphone hears a
        syllable up to 15 ms after the near one). */
    static constexpr int echoWindows = 4;
    /** The longest a talker's voice takes to reach another microphone. */
    static constexpr double bleedDelaySeconds = 0.015;

    /** ...or where, in at least bandShareForOwnVoice of the voice bands, it
        stands overTheBleedInBandDb above what it hears of the others there
        (their loudest of the last moments, as above) and its background: a
        soft voice under a loud one can match the loud one's bleed in level,
        while band by band its own spectrum stands out of theirs. */
    static constexpr float overTheBleedInBandDb = 6.0f;
    static constexpr float bandShareForOwnVoice = 0.5f;

    /** A microphone holds bleed while another talks, from this long after it
        last talked itself (its own talker's last syllable dies away first),
        or sooner where it holds no more than leadMarginDb above what it
        hears of the others; within its own talker's utterance (no pause of
        pauseWindows on either side), only where it holds no more than it
        hears of the others. */
    static constexpr int releaseWindows = 10;
    /** A talker goes on speaking where the soft parts of their speech lie
        under their microphone's noise (talkAboveNoiseDb) and are not found
        as talk: between windows where they are, no more than
        unheardTalkWindows apart, the others hold their bleed. Only for a
        talker whose typical level is within speechBelowLoudestDb of the
        loudest talker's, on a microphone whose noise would hide speech that
        loud (lies less than talkAboveNoiseDb below it); elsewhere such a gap
        is a pause, or speech too soft to count beside the others. */
    static constexpr int unheardTalkWindows = 10;
    static constexpr float speechBelowLoudestDb = 12.0f;

    int numTracks = 0, numWindows = 0;
    int firstWordsSteps = 0; // firstWordsSeconds in steps of the envelope
    float tailBelowDb = 0.0f; // how far the room's tail lies below the model of it above
    std::vector<std::vector<float>> levelDb; // per track and window, the whole band
    std::vector<float> backgroundDb;         // per track: its quiet windows, the whole band
    std::vector<std::vector<float>> speechDb; // per track and window, the speech band
    std::vector<float> speechBackgroundDb;   // per track: its quiet windows, the speech band
    std::vector<float> speechNoiseDb;        // per track: the middle of its noise, the speech band
    std::vector<float> consonantBackgroundDb; // per track: its quiet windows, the consonants' band
    std::vector<float> consonantNoiseDb;     // per track: the middle of its noise, the consonants' band
    std::vector<int> leader;                 // per window: the leading track, or -1
    std::vector<int> loudest;                // per window: the loudest track where it stands above its background as a talker does, or -1
    std::vector<std::vector<bool>> talks;    // per track and window: its own talker speaks
    std::vector<std::vector<bool>> bleed;    // per track and window: it holds only what others say
    std::vector<Onset> onsets;

    int leadWindowsOf (int track) const;
};
}
