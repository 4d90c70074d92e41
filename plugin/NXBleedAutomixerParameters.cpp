#include "NXBleedAutomixerProcessor.h"

#include "ParameterIDs.h"

namespace
{
using juce::String;

// Integer form: truncated toward zero, as hosts show whole milliseconds and percent.
String integerText (float value, const char* suffix) { return String ((int) value) + suffix; }

String oneDecimalText (float value, const char* suffix) { return String (value, 1) + suffix; }

String maxAttenText (float value)
{
    // The engine stops limiting at the same boundary, so "-inf" means no limit.
    if (value <= mutebrook::kNoAttenuationLimitDb)
        return "-inf";

    return oneDecimalText (value, " dB");
}

std::function<String (float, int)> valueToText (const juce::String& id)
{
    namespace ID = mutebrook::ParameterIDs;

    if (id == ID::rmsWindow)
        return [] (float v, int) { return integerText (v, " ms"); };
    if (id == ID::weight)
        return [] (float v, int) { return integerText (v, " %"); };
    if (id == ID::smoothing)
        return [] (float v, int) { return oneDecimalText (v, " ms"); };
    if (id == ID::maxAtten)
        return [] (float v, int) { return maxAttenText (v); };

    return [] (float v, int) { return oneDecimalText (v, " dB"); };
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
                .withStringFromValueFunction (valueToText (spec.id))));
    }

    return layout;
}
