#include "NXBleedAutomixerProcessor.h"

#include "ParameterIDs.h"

namespace
{
using juce::String;
using mutebrook::ParameterIDs::TextForm;

String valueText (const mutebrook::ParameterIDs::Spec& spec, float value)
{
    const auto suffix = String (" ") + spec.unit;

    switch (spec.textForm)
    {
        case TextForm::wholeNumber:
            return String ((int) value) + suffix;

        case TextForm::oneDecimalOrMinusInf:
            // The engine stops limiting at the same boundary, so "-inf" means no limit.
            if (value <= mutebrook::kNoAttenuationLimitDb)
                return "-inf";
            break;

        case TextForm::oneDecimal:
            break;
    }

    return String (value, 1) + suffix;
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
            spec.defaultValue(),
            juce::AudioParameterFloatAttributes()
                .withLabel ({}) // the unit is part of the value text
                .withStringFromValueFunction ([&spec] (float value, int) { return valueText (spec, value); })));
    }

    return layout;
}
