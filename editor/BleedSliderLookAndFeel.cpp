#include "BleedSliderLookAndFeel.h"

#include "EditorPalette.h"

BleedSliderLookAndFeel::BleedSliderLookAndFeel()
{
    setColour (juce::Slider::textBoxTextColourId, EditorPalette::text);
    setColour (juce::Slider::textBoxBackgroundColourId, EditorPalette::valueBoxBackground);
    setColour (juce::Slider::textBoxOutlineColourId, EditorPalette::valueBoxOutline);
}

void BleedSliderLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                               float sliderPosProportional, float rotaryStartAngle,
                                               float rotaryEndAngle, juce::Slider& slider)
{
    const float left = (float) x + 6.0f;
    const float top = (float) y + 6.0f;
    const float areaWidth = juce::jmax (0.0f, (float) width - 12.0f);
    const float areaHeight = juce::jmax (0.0f, (float) height - 12.0f);

    const float radius = juce::jmin (areaWidth, areaHeight) / 2.0f;
    const float cx = left + areaWidth / 2.0f;
    const float cy = top + areaHeight / 2.0f;
    const float valueAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const float arcRadius = radius - 2.0f;

    const juce::PathStrokeType arcStroke (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (EditorPalette::outline);
    g.strokePath (track, arcStroke);

    juce::Path value;
    value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, valueAngle, true);
    g.setColour (slider.findColour (juce::Slider::rotarySliderFillColourId));
    g.strokePath (value, arcStroke);

    g.setColour (EditorPalette::text);
    g.fillEllipse (cx - 3.0f, cy - 3.0f, 6.0f, 6.0f);

    const float length = radius - 8.0f;
    const float angle = valueAngle - juce::MathConstants<float>::halfPi;
    juce::Path pointer;
    pointer.startNewSubPath (cx, cy);
    pointer.lineTo (cx + length * std::cos (angle), cy + length * std::sin (angle));
    g.setColour (EditorPalette::text.withAlpha ((juce::uint8) 0xCC));
    g.strokePath (pointer, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
