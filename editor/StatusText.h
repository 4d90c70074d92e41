#pragma once

#include <juce_core/juce_core.h>

// The editor's status texts, from the values the processor publishes.
namespace StatusText
{
inline juce::String instanceLine (int slotIndex, int activeCount)
{
    return "Instance #" + juce::String (slotIndex + 1) + "  |  " + juce::String (activeCount) + " active";
}

inline juce::String gain (float gainDb)
{
    // The cuts keep the text steady near the ends of the gain's range.
    if (gainDb <= -59.0f)
        return "-inf dB";
    if (gainDb >= -0.1f)
        return "0.0 dB";
    return juce::String (gainDb, 1) + " dB";
}

inline juce::String noiseFloor (float noiseFloorDb)
{
    if (noiseFloorDb <= -79.0f)
        return "NF: < -80 dB";
    return "NF: " + juce::String (noiseFloorDb, 1) + " dB";
}
}
