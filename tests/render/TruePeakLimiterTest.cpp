// The limiter that lets --loudness reach its target: under the ceiling it
// changes nothing but the delay; over it, the true peak (as libebur128
// measures it, 4x oversampled) stays under, and the gain comes back after.
#include "LoudnessMeter.h"
#include "TruePeakLimiter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace mutebrook::render;

namespace
{
constexpr double rate = 48000.0;

/** A 1 kHz tone at toneDb with, from 1 s on for 50 ms, a burst at a quarter of
    the rate, 45 degrees off the samples: its samples at burstDb, its true peak 3 dB above. */
juce::AudioBuffer<float> toneWithBurst (double toneDb, double burstDb, double seconds)
{
    juce::AudioBuffer<float> b (2, (int) (seconds * rate));
    const auto pi = juce::MathConstants<double>::pi;
    const double tone = juce::Decibels::decibelsToGain (toneDb), burst = juce::Decibels::decibelsToGain (burstDb + 3.01);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        double x = tone * std::sin (2.0 * pi * 1000.0 * i / rate);
        if (i >= (int) rate && i < (int) (1.05 * rate))
            x += burst * std::sin (2.0 * pi * (rate / 4.0) * i / rate + pi / 4.0);
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, (float) x);
    }
    return b;
}

/** Through the limiter block by block, its delay made up for. */
juce::AudioBuffer<float> limited (const juce::AudioBuffer<float>& in, TruePeakLimiter& limiter)
{
    const int latency = limiter.getLatency(), total = in.getNumSamples() + latency;
    juce::AudioBuffer<float> all (in.getNumChannels(), total);
    all.clear();
    for (int ch = 0; ch < in.getNumChannels(); ++ch)
        all.copyFrom (ch, 0, in, ch, 0, in.getNumSamples());
    for (int start = 0; start < total; start += 333)
    {
        juce::AudioBuffer<float> block (all.getArrayOfWritePointers(), all.getNumChannels(), start, std::min (333, total - start));
        limiter.process (block);
    }
    juce::AudioBuffer<float> out (in.getNumChannels(), in.getNumSamples());
    for (int ch = 0; ch < in.getNumChannels(); ++ch)
        out.copyFrom (ch, 0, all, ch, latency, in.getNumSamples());
    return out;
}

double truePeakDb (const juce::AudioBuffer<float>& b)
{
    LoudnessMeter meter (b.getNumChannels(), rate);
    meter.add (b.getArrayOfReadPointers(), b.getNumSamples());
    return meter.truePeakDb();
}

TEST (TruePeakLimiter, UnderTheCeilingNothingChangesButTheDelay)
{
    const auto in = toneWithBurst (-20.0, -12.0, 2.0);
    TruePeakLimiter limiter (2, rate, -1.0);
    const auto out = limited (in, limiter);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < in.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (ch, i), in.getSample (ch, i)) << "channel " << ch << ", sample " << i;
    EXPECT_EQ (limiter.largestReductionDb(), 0.0);
}

TEST (TruePeakLimiter, KeepsTheTruePeakUnderTheCeilingAndLetsGoAfter)
{
    // The burst's samples at -3 dBFS, its true peak with the tone under it near +1 dBTP.
    for (const double ceiling : { -1.0, -6.0 })
    {
        const auto in = toneWithBurst (-20.0, -3.0, 2.0);
        const auto peak = truePeakDb (in);
        ASSERT_GT (peak, 0.0);
        TruePeakLimiter limiter (2, rate, ceiling);
        const auto out = limited (in, limiter);

        EXPECT_LE (truePeakDb (out), ceiling + 0.05) << ceiling;
        EXPECT_NEAR (limiter.largestReductionDb(), peak - ceiling, 0.5) << ceiling;

        // Ahead of the burst by more than the look-ahead, and well after it, the tone is as it was.
        const int before = (int) rate - 2 * limiter.getLatency(), after = (int) (1.6 * rate);
        for (const int i : { before, after, in.getNumSamples() - 1 })
            EXPECT_NEAR (out.getSample (0, i), in.getSample (0, i), 1.0e-3) << "sample " << i << ", ceiling " << ceiling;
    }
}
}
