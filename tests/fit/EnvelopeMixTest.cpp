// The envelope mix against the engine run on the samples themselves, block by
// block as the renderer runs it: the search ranks settings by tenths of a dB
// of the first words, so the envelope must not drift from the real run.
#include "EnvelopeMix.h"

#include "AutomixEngine.h"
#include "SharedMixTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace mutebrook;
using namespace mutebrook::fit;

namespace
{
// 22.05 kHz: six samples a step, so a 512-sample block is not a whole number of steps.
constexpr double rate = 22050.0;
constexpr int blockSize = 512;
constexpr int tracks = 4;
constexpr double turnSeconds = 2.3; // not a multiple of the block: each turn starts at another phase

/** Talkers taking turns, each starting at once; every microphone hears the others 15 dB down. */
std::vector<std::vector<float>> turns (double seconds)
{
    const auto length = (size_t) (seconds * rate);
    std::vector<std::vector<float>> mics (tracks, std::vector<float> (length));
    juce::Random random (17);
    for (size_t k = 0; k < length; ++k)
    {
        const double t = (double) k / rate;
        const int turn = (int) (t / turnSeconds) % tracks;
        const bool speaking = std::fmod (t, turnSeconds) < turnSeconds - 0.5;
        const double syllable = 0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.0 * t);
        const float voice = speaking ? (float) (0.1 * syllable * (2.0 * random.nextDouble() - 1.0)) : 0.0f;
        for (int m = 0; m < tracks; ++m)
            mics[(size_t) m][k] = voice * (m == turn ? 1.0f : 0.18f) + 0.0005f * (2.0f * random.nextFloat() - 1.0f);
    }
    return mics;
}

std::vector<std::vector<float>> automixed (std::vector<std::vector<float>> mics, const AutomixSettings& settings)
{
    SharedMixTable table;
    std::vector<std::unique_ptr<AutomixEngine>> engines;
    for (int m = 0; m < tracks; ++m)
    {
        engines.push_back (std::make_unique<AutomixEngine> (table, table.claimSlot()));
        engines.back()->prepare (rate, settings);
    }
    for (size_t start = 0; start < mics.front().size(); start += blockSize)
        for (int m = 0; m < tracks; ++m)
        {
            float* channel = mics[(size_t) m].data() + start;
            engines[(size_t) m]->process (&channel, 1, (int) std::min ((size_t) blockSize, mics.front().size() - start), settings);
        }
    for (auto& e : engines)
        table.releaseSlot (e->getSlot());
    return mics;
}

/** The mean square of the gain the engine applied over samples [first, end): output over input (never zero here). */
double meanSquareGain (const std::vector<float>& in, const std::vector<float>& out, size_t first, size_t end)
{
    double sum = 0.0;
    for (auto k = first; k < end; ++k)
        sum += std::pow ((double) out[k] / in[k], 2.0);
    return sum / (double) (end - first);
}
}

// The gain over the first 100 ms of each turn, as the search measures it:
// each within a dB of the real run, and on average within a few hundredths.
TEST (EnvelopeMix, FirstWordsAsTheEngineAtFullRate)
{
    const auto mics = turns (60.0);
    RecordingEnvelope envelope (tracks, rate, (juce::int64) mics.front().size());
    for (int m = 0; m < tracks; ++m)
    {
        const float* channel = mics[(size_t) m].data();
        envelope.add (m, &channel, 1, (int) mics.front().size());
    }
    ASSERT_EQ (envelope.getDecimation(), 6);
    const EnvelopeMix mix (envelope, 22, blockSize);

    for (const float window : { 10.0f, 75.0f })
    {
        AutomixSettings settings;
        settings.rmsWindowMs = window;
        settings.thresholdDb = -40.0f;
        const auto real = automixed (mics, settings);

        std::vector<EnvelopeMix::Span> spans;
        for (double t = turnSeconds; t + 0.2 < 60.0; t += turnSeconds)
        {
            const int first = (int) std::ceil (t * rate / 6.0);
            spans.push_back ({ (int) (t / turnSeconds + 0.5) % tracks, first, first + (int) std::lround (0.1 * rate / 6.0) });
        }
        const auto out = mix.run (std::vector<AutomixSettings> (tracks, settings), spans);

        double sumError = 0.0;
        for (size_t i = 0; i < spans.size(); ++i)
        {
            const auto& s = spans[i];
            const auto& in = mics[(size_t) s.track];
            const auto first = (size_t) s.firstStep * 6, end = (size_t) s.endStep * 6;
            const double realDb = 10.0 * std::log10 (meanSquareGain (in, real[(size_t) s.track], first, end));
            const double envelopeDb = 10.0 * std::log10 (out.spans[i]);
            EXPECT_NEAR (envelopeDb, realDb, 1.0) << "window " << window << " ms, turn " << i;
            sumError += envelopeDb - realDb;
        }
        EXPECT_NEAR (sumError / (double) spans.size(), 0.0, 0.05) << "window " << window << " ms";
    }
}
