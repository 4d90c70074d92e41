#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's look: LookAndFeel_V4 (dark) with thin arc knobs and dark value boxes. */
class BleedSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    BleedSliderLookAndFeel();

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};
