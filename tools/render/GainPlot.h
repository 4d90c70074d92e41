#pragma once

#include "MultitrackRender.h"

#include <juce_graphics/juce_graphics.h>

namespace mutebrook::render
{
/** One picture: per track, its gain in dB over time drawn over its input level. */
juce::Image drawGainPlot (const RenderResult&);
}
