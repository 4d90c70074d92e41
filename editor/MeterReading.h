#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** One of the meter's values for screen readers, such as "Input level" at
    "-23 dB": an invisible, read-only child over its column. Its text changes
    only when the meter says so, which it does calmly, so a screen reader that
    follows it is not flooded. */
class MeterReading : public juce::Component
{
public:
    explicit MeterReading (const juce::String& title);

    /** Tells a listening screen reader, but only when the text differs. */
    void setValueText (const juce::String& newText);
    const juce::String& getValueText() const noexcept { return valueText; }

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    juce::String valueText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterReading)
};
