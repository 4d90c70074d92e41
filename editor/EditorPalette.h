#pragma once

#include <juce_graphics/juce_graphics.h>

// The colours the editor's parts share; every other colour is local to its part.
namespace EditorPalette
{
inline const juce::Colour text { 0xFFE8E8F0 };
inline const juce::Colour cyan { 0xFF26C6DA };
inline const juce::Colour orange { 0xFFFF9800 };
inline const juce::Colour green { 0xFF66BB6A };
inline const juce::Colour red { 0xFFEF5350 };
}
