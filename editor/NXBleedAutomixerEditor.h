#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "AccessibleSlider.h"
#include "BleedMeterBar.h"
#include "BleedSliderLookAndFeel.h"

class NXBleedAutomixerProcessor;

/** The plug-in's window: title, status line, meter, gain and noise-floor
    texts, and six knobs bound to the parameters. Fixed at 380 x 620.

    Member order matters: the look-and-feel outlives every component, and each
    attachment is destroyed before its slider. */
class NXBleedAutomixerEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit NXBleedAutomixerEditor (NXBleedAutomixerProcessor&);
    ~NXBleedAutomixerEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Rewrites the instance line, the gain text and the noise-floor text. */
    void timerCallback() override;

    static constexpr int width = 380;
    static constexpr int height = 620;

private:
    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    void setupRotarySlider (AccessibleSlider&, juce::Label& caption, const juce::String& captionText, juce::Colour accent);

    /** A knob's parts, in the parameters' order (row by row on screen). */
    struct Knob
    {
        AccessibleSlider& slider;
        juce::Label& caption;
        std::unique_ptr<Attachment>& attachment;
    };
    std::array<Knob, 6> getKnobs();

    NXBleedAutomixerProcessor& processorRef;
    BleedSliderLookAndFeel sliderLookAndFeel;
    BleedMeterBar meterBar;

    AccessibleSlider rmsWindowSlider, bleedRejectSlider, thresholdSlider, smoothingSlider, weightSlider, maxAttenSlider;
    juce::Label rmsWindowLabel, bleedRejectLabel, thresholdLabel, smoothingLabel, weightLabel, maxAttenLabel;
    juce::Label titleLabel, instanceLabel, gainValueLabel, noiseFloorLabel;

    std::unique_ptr<Attachment> rmsWindowAttachment, bleedRejectAttachment, thresholdAttachment,
                                smoothingAttachment, weightAttachment, maxAttenAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NXBleedAutomixerEditor)
};
