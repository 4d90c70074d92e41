#pragma once

#include "RenderResult.h"

#include <juce_graphics/juce_graphics.h>

namespace mutebrook::render
{
/** One picture: per track, its gain in dB over time drawn over its input level. */
juce::Image drawGainPlot (const RenderResult&);

/** The time axis's marks for a recording of this length: a round step (half
    seconds up to tens of minutes) that leaves room between the labels, and
    each mark's label, in seconds or as a clock (m:ss, h:mm:ss). */
struct TimeMarks
{
    double step = 1.0;
    std::vector<std::pair<double, juce::String>> marks; // seconds, label
};
TimeMarks timeMarks (double seconds, int mostMarks = 12);
}
