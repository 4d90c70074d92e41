#include "MeterReading.h"

namespace
{
class ReadOnlyText : public juce::AccessibilityTextValueInterface
{
public:
    explicit ReadOnlyText (const MeterReading& readingToShow) : reading (readingToShow) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return reading.getValueText(); }
    void setValueAsString (const juce::String&) override {}

private:
    const MeterReading& reading;
};
}

MeterReading::MeterReading (const juce::String& title)
{
    setTitle (title);
    setInterceptsMouseClicks (false, false);
}

void MeterReading::setValueText (const juce::String& newText)
{
    if (newText == valueText)
        return;

    valueText = newText;

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

std::unique_ptr<juce::AccessibilityHandler> MeterReading::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText, juce::AccessibilityActions {},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<ReadOnlyText> (*this) });
}
