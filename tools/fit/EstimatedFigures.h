#pragma once

#include "EnvelopeMix.h"
#include "LeadAnalysis.h"

#include <vector>

namespace mutebrook::fit
{
/** What an automix does to a recording, estimated from the recording alone
    (LeadAnalysis tells who talks when), in dB of level change:
    - talker: the microphone of whoever leads, while they lead (0 = untouched);
    - bleed: the other microphones, meanwhile (the lower the better);
    - firstWords: the gain over the first 100 ms of each utterance on its
      own microphone, averaged over the utterances (a slow detector or a
      floor set too close to the talk clips them); every millisecond counts
      alike, whatever the talker says in it: weighted by its energy, a voice
      that swells only at the end of the 100 ms would let its last few
      milliseconds decide. An utterance cut by more than lostDb counts as
      cut by that much: its first words are lost either way, and a gain
      closed to nothing would otherwise let one utterance outweigh ten;
    talker and bleed with the energies summed over all tracks, as a listener
    hears them.
*/
struct EstimatedFigures
{
    static constexpr float lostDb = -30.0f;

    float talkerDb = 0.0f, bleedDb = 0.0f, firstWordsDb = 0.0f;
    std::vector<float> talkerDbPerTrack; // NaN for a track that never leads

    /** How far the talker stands above the bleed, compared with the recording. */
    float sbrGainDb() const noexcept { return talkerDb - bleedDb; }

    /** The first words of each onset, as spans for EnvelopeMix::run, in the onsets' order. */
    static std::vector<EnvelopeMix::Span> firstWordsOf (const LeadAnalysis&);

    /** The first words over one span, from the mean square of the gain there (EnvelopeMix::Output::spans), cut at lostDb. */
    static float firstWordsDbOf (double meanSquareGain);

    /** Each onset's first words from what EnvelopeMix::run gave with firstWordsOf's spans. */
    static std::vector<float> firstWordsPerOnset (const LeadAnalysis&, const EnvelopeMix::Output&);

    /** output: what EnvelopeMix::run gave with firstWordsOf's spans. */
    static EstimatedFigures measure (const LeadAnalysis&, const EnvelopeMix&, const EnvelopeMix::Output&);
};
}
