#pragma once

#include <cstddef>
#include <optional>

namespace mutebrook::fit
{
/** The best of settings tried alike on all tracks, as an engineer compares
    them on a grid: the one that stands the talker highest above the bleed
    (SBR+) among those that clip the first 100 ms of each utterance by at most
    4 dB; where none does, the highest SBR+ among those that clip them least
    (within firstWordsPrecisionDb of the least: settings that differ only in
    Bleed Rejection clip alike, and the figures cannot rank them by less);
    between equal SBR+, the louder talker, then the first found.
    The search picks its reference by it from figures estimated from the
    recording, the settings study its best grid setting from true figures. */
struct BestSetting
{
    static constexpr double firstWordsLimitDb = -4.0;
    static constexpr double firstWordsPrecisionDb = 0.1;
    /** What an engineer asks of a choice against the best: SBR+ no more than
        1 dB below its, the talker and the first words no more than 0.5 dB. */
    static constexpr double nearBestSbrDb = 1.0, nearBestTalkerDb = 0.5, nearBestFirstWordsDb = 0.5;

    struct Figures
    {
        double talkerDb, sbrGainDb, firstWordsDb;
    };

    /** figuresOf (i) for i in [0, count): the figures of setting i, or nothing
        for one that is not a candidate. */
    template <typename FiguresOf>
    static std::optional<size_t> of (size_t count, FiguresOf&& figuresOf)
    {
        std::optional<double> bestFirstWords;
        for (size_t i = 0; i < count; ++i)
            if (const std::optional<Figures> f = figuresOf (i); f && (! bestFirstWords || f->firstWordsDb > *bestFirstWords))
                bestFirstWords = f->firstWordsDb;
        if (! bestFirstWords)
            return {};

        const double limit = *bestFirstWords >= firstWordsLimitDb ? firstWordsLimitDb : *bestFirstWords - firstWordsPrecisionDb;
        std::optional<size_t> best;
        std::optional<Figures> top;
        for (size_t i = 0; i < count; ++i)
        {
            const std::optional<Figures> f = figuresOf (i);
            if (f && f->firstWordsDb >= limit && (! best || ranksAbove (*f, *top)))
            {
                best = i;
                top = f;
            }
        }
        return best;
    }

    /** How settings clear of the limit rank: the higher SBR+; between equals, the louder talker. */
    static bool ranksAbove (const Figures& f, const Figures& other)
    {
        return f.sbrGainDb > other.sbrGainDb || (f.sbrGainDb == other.sbrGainDb && f.talkerDb > other.talkerDb);
    }
};
}
