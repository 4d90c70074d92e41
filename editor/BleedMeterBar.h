#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class NXBleedAutomixerProcessor;

/** INPUT, GAIN and GR bars for one instance. Polls the processor's published
    values on its own 33 ms timer and smooths them with meter ballistics. */
class BleedMeterBar : public juce::Component, public juce::Timer
{
public:
    explicit BleedMeterBar (NXBleedAutomixerProcessor&);
    ~BleedMeterBar() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    /** A linear level on the -60..0 dB scale, as 0..1. */
    static float levelToProportion (float level);

    /** Where a level in dB sits on the scale, 0 (empty) to 1 (full). */
    static float decibelsToProportion (float db);

    float getDisplayInput() const noexcept { return displayInput; }
    float getDisplayGain() const noexcept { return displayGain; }
    float getDisplayNoiseFloorDb() const noexcept { return displayNoiseFloorDb; }
    float getPeakInput() const noexcept { return peakInput; }

private:
    void drawBar (juce::Graphics&, int column, float proportion, juce::Colour, bool fromTop) const;

    NXBleedAutomixerProcessor& processorRef;
    float displayInput = 0.0f;
    float displayGain = 1.0f;
    float displayNoiseFloorDb = -60.0f;
    float peakInput = 0.0f;
    int peakHoldTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BleedMeterBar)
};
