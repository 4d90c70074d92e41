#include "NXBleedAutomixerProcessor.h"

#include "ParameterIDs.h"

namespace
{
using juce::String;

std::function<String (float, int)> valueToText (const mutebrook::ParameterIDs::Spec& spec)
{
    const String suffix = String (" ") + spec.unit;

    // The engine stops limiting at the same boundary, so "-inf" means no limit.
    if (String (spec.id) == mutebrook::ParameterIDs::maxAtten)
        return [suffix] (float v, int) { return v <= mutebrook::kNoAttenuationLimitDb ? String ("-inf") : String (v, 1) + suffix; };

    // Whole numbers are truncated toward zero, as hosts show whole milliseconds and percent.
    if (spec.wholeNumbers)
        return [suffix] (float v, int) { return String ((int) v) + suffix; };

    return [suffix] (float v, int) { return String (v, 1) + suffix; };
}
}

juce::AudioProcessorValueTreeState::ParameterLayout NXBleedAutomixerProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : mutebrook::ParameterIDs::specs)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { spec.id, 1 },
            spec.name,
            juce::NormalisableRange<float> { spec.start, spec.end, spec.interval, spec.skew },
            spec.defaultValue,
            juce::AudioParameterFloatAttributes()
                .withLabel ({}) // the unit is part of the value text
                .withStringFromValueFunction (valueToText (spec))));
    }

    return layout;
}
