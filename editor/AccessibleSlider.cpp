#include "AccessibleSlider.h"

namespace
{
class SliderValue : public juce::AccessibilityValueInterface
{
public:
    explicit SliderValue (AccessibleSlider& sliderToWrap) : slider (sliderToWrap) {}

    bool isReadOnly() const override { return false; }
    double getCurrentValue() const override { return slider.getValue(); }

    void setValue (double newValue) override
    {
        // Begins and ends a gesture around the change, so the host records it as one.
        const juce::Slider::ScopedDragNotification drag (slider);
        slider.setValue (newValue, juce::sendNotificationSync);
    }

    juce::String getCurrentValueAsString() const override { return slider.getTextFromValue (slider.getValue()); }
    void setValueAsString (const juce::String& text) override { setValue (slider.getValueFromText (text)); }

    AccessibleValueRange getRange() const override
    {
        const auto step = slider.getAccessibleStep() > 0.0 ? slider.getAccessibleStep() : slider.getInterval();
        return { { slider.getMinimum(), slider.getMaximum() }, step };
    }

private:
    AccessibleSlider& slider;
};
}

std::unique_ptr<juce::AccessibilityHandler> AccessibleSlider::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::slider, juce::AccessibilityActions {},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<SliderValue> (*this) });
}

void AccessibleSlider::leaveValueBoxToTheMouse()
{
    for (auto* child : getChildren())
    {
        child->setAccessible (false);
        child->setWantsKeyboardFocus (false);
    }
}

void AccessibleSlider::lookAndFeelChanged()
{
    // A new look makes a new value box.
    juce::Slider::lookAndFeelChanged();
    leaveValueBoxToTheMouse();
}
