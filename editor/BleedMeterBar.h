#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "MeterReading.h"

#include <array>

class NXBleedAutomixerProcessor;

/** INPUT, GAIN and GR bars for one instance. Polls the processor's published
    values on its own 33 ms timer and smooths them with meter ballistics.
    Screen readers find the three values as readings in whole dB, refreshed
    about four times a second and only when they change. */
class BleedMeterBar : public juce::Component, public juce::Timer
{
public:
    explicit BleedMeterBar (NXBleedAutomixerProcessor&);
    ~BleedMeterBar() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** Meter ticks between two refreshes of the readings (about a quarter of a second). */
    static constexpr int ticksPerReading = 8;

    const MeterReading& getReading (int column) const { return *readings[(size_t) column]; }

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

    void updateReadings();
    MeterReading inputReading { "Input level" }, gainReading { "Gain" }, reductionReading { "Gain reduction" };
    const std::array<MeterReading*, 3> readings { &inputReading, &gainReading, &reductionReading };
    int ticksToNextReading = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BleedMeterBar)
};
