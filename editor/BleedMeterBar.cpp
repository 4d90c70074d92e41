#include "BleedMeterBar.h"

#include "EditorFonts.h"
#include "EditorPalette.h"
#include "NXBleedAutomixerProcessor.h"

namespace
{
constexpr float marginX = 14.0f;
constexpr float marginY = 10.0f;
constexpr float barTop = 26.0f;
constexpr float barWidth = 50.0f;
constexpr float barCorner = 3.0f;
constexpr int peakHoldLength = 30;

// Meters rise fast and fall slowly, so short peaks stay readable.
float ballistics (float display, float target)
{
    const float k = target > display ? 0.4f : 0.06f;
    return display + (target - display) * k;
}

struct Geometry
{
    float columnWidth, barHeight;

    explicit Geometry (const juce::Component& c)
    {
        const float innerWidth = juce::jmax (0.0f, (float) c.getWidth() - 2.0f * marginX);
        const float innerHeight = juce::jmax (0.0f, (float) c.getHeight() - 2.0f * marginY);
        columnWidth = innerWidth / 3.0f;
        barHeight = juce::jmax (0.0f, juce::jmax (0.0f, (marginY + innerHeight) - barTop) - 2.0f);
    }

    float columnX (int column) const { return marginX + (float) column * columnWidth; }
    float barX (int column) const { return columnX (column) + (columnWidth - barWidth) / 2.0f; }
};
}

BleedMeterBar::BleedMeterBar (NXBleedAutomixerProcessor& p) : processorRef (p)
{
    setTitle ("Level meter");
    setFocusContainerType (FocusContainerType::focusContainer);
    for (auto* reading : readings)
        addAndMakeVisible (reading);
    updateReadings();

    startTimer (33);
}

BleedMeterBar::~BleedMeterBar()
{
    stopTimer();
}

float BleedMeterBar::decibelsToProportion (float db)
{
    // The scale runs from the engine's gain floor (empty) to 0 dB (full).
    constexpr float floorDb = mutebrook::kMeterGainFloorDb;
    return juce::jlimit (0.0f, 1.0f, (db - floorDb) / -floorDb);
}

float BleedMeterBar::levelToProportion (float level)
{
    return decibelsToProportion (juce::Decibels::gainToDecibels (level, mutebrook::kMeterGainFloorDb));
}

void BleedMeterBar::timerCallback()
{
    const float in = processorRef.meterInputRms.load (std::memory_order_relaxed);
    const float gain = processorRef.meterGain.load (std::memory_order_relaxed);
    const float noiseFloorDb = processorRef.meterNoiseFloorDb.load (std::memory_order_relaxed);

    displayInput = ballistics (displayInput, in);
    displayGain = ballistics (displayGain, gain);
    displayNoiseFloorDb += (noiseFloorDb - displayNoiseFloorDb) * 0.1f;

    if (displayInput > peakInput)
    {
        peakInput = displayInput;
        peakHoldTicks = peakHoldLength;
    }
    else if (peakHoldTicks > 0)
    {
        --peakHoldTicks;
    }
    else
    {
        peakInput *= 0.95f;
    }

    if (--ticksToNextReading <= 0)
    {
        ticksToNextReading = ticksPerReading;
        updateReadings();
    }

    repaint();
}

void BleedMeterBar::updateReadings()
{
    // Whole dB: finer steps would change the text, and so a screen reader's
    // speech, on every refresh.
    constexpr float floorDb = mutebrook::kMeterGainFloorDb;
    const float inputDb = juce::Decibels::gainToDecibels (displayInput, floorDb);
    const float gainDb = juce::Decibels::gainToDecibels (displayGain, floorDb);
    auto wholeDb = [] (float db) { return juce::String (juce::roundToInt (db)) + " dB"; };

    inputReading.setValueText (inputDb <= floorDb ? "below " + wholeDb (floorDb) : wholeDb (inputDb));
    gainReading.setValueText (gainDb <= floorDb ? juce::String ("-inf dB") : wholeDb (gainDb));
    reductionReading.setValueText (gainDb <= floorDb ? wholeDb (-floorDb) + " or more" : wholeDb (-gainDb));
}

void BleedMeterBar::resized()
{
    // Each reading over its column, so a screen reader's highlight falls on its bar.
    const Geometry geo (*this);
    for (int i = 0; i < 3; ++i)
        readings[(size_t) i]->setBounds (juce::Rectangle<float> (geo.columnX (i), 0.0f, geo.columnWidth, (float) getHeight()).toNearestInt());
}

std::unique_ptr<juce::AccessibilityHandler> BleedMeterBar::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}

void BleedMeterBar::drawBar (juce::Graphics& g, int column, float proportion, juce::Colour colour, bool fromTop) const
{
    const Geometry geo (*this);
    const float x = geo.barX (column);

    g.setColour (EditorPalette::barBackground);
    g.fillRoundedRectangle (x, barTop, barWidth, geo.barHeight, barCorner);

    const int filled = (int) (proportion * geo.barHeight);
    if (filled <= 0)
        return;

    const float y = fromTop ? barTop : barTop + geo.barHeight - (float) filled;
    g.setColour (colour.withAlpha ((juce::uint8) 0xB2));
    g.fillRoundedRectangle (x, y, barWidth, (float) filled, barCorner);
}

void BleedMeterBar::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const Geometry geo (*this);

    g.setColour (EditorPalette::panel);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);
    g.setColour (EditorPalette::outline);
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), 6.0f, 0.5f);

    g.setFont (editorFont (10.0f, juce::Font::plain));
    g.setColour (EditorPalette::captionGrey);
    const char* captions[] = { "INPUT", "GAIN", "GR" };
    for (int i = 0; i < 3; ++i)
        g.drawText (captions[i], juce::Rectangle<int> ((int) geo.columnX (i), 10, (int) geo.columnWidth, 14),
                    juce::Justification::centred, true);

    const float input = levelToProportion (displayInput);
    const auto inputColour = input < 0.7f ? EditorPalette::green : input < 0.9f ? EditorPalette::orange : EditorPalette::red;
    drawBar (g, 0, input, inputColour, false);

    const float noiseFloor = decibelsToProportion (displayNoiseFloorDb);
    if (noiseFloor > 0.01f)
    {
        g.setColour (EditorPalette::cyan.withAlpha ((juce::uint8) 0xB2));
        g.fillRect (geo.barX (0) + 1.0f, barTop + geo.barHeight - noiseFloor * geo.barHeight - 0.5f, 48.0f, 1.5f);
    }

    const float peak = levelToProportion (peakInput);
    if (peak > 0.01f)
    {
        g.setColour (EditorPalette::text.withAlpha ((juce::uint8) 0x99));
        g.fillRect (geo.barX (0) + 1.0f, barTop + geo.barHeight - peak * geo.barHeight, 48.0f, 1.0f);
    }

    const float gain = juce::jlimit (0.0f, 1.0f, displayGain);
    drawBar (g, 1, gain, EditorPalette::lightBlue, false);
    drawBar (g, 2, juce::jlimit (0.0f, 1.0f, 1.0f - displayGain), EditorPalette::orange, true);
}
