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

std::unique_ptr<juce::AudioParameterFloat> makeParameter (const char* id,
                                                          const char* name,
                                                          juce::NormalisableRange<float> range,
                                                          float defaultValue,
                                                          std::function<String (float, int)> toText)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                        name,
                                                        range,
                                                        defaultValue,
                                                        juce::AudioParameterFloatAttributes()
                                                            .withLabel ({})
                                                            .withStringFromValueFunction (std::move (toText)));
}
}

juce::AudioProcessorValueTreeState::ParameterLayout NXBleedAutomixerProcessor::createParameterLayout()
{
    namespace ID = mutebrook::ParameterIDs;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (makeParameter (ID::rmsWindow, "RMS Window", { 10.0f, 1000.0f, 1.0f, 0.5f }, 300.0f,
                               [] (float v, int) { return integerText (v, " ms"); }));
    layout.add (makeParameter (ID::bleedReject, "Bleed Rejection", { -30.0f, -3.0f, 0.5f, 1.0f }, -12.0f,
                               [] (float v, int) { return oneDecimalText (v, " dB"); }));
    layout.add (makeParameter (ID::threshold, "Noise Floor", { -80.0f, 0.0f, 0.1f, 1.0f }, -60.0f,
                               [] (float v, int) { return oneDecimalText (v, " dB"); }));
    layout.add (makeParameter (ID::smoothing, "Smoothing", { 0.5f, 100.0f, 0.1f, 0.5f }, 5.0f,
                               [] (float v, int) { return oneDecimalText (v, " ms"); }));
    layout.add (makeParameter (ID::weight, "Weight", { 0.0f, 200.0f, 1.0f, 1.0f }, 100.0f,
                               [] (float v, int) { return integerText (v, " %"); }));
    layout.add (makeParameter (ID::maxAtten, "Max Attenuation", { -60.0f, 0.0f, 0.5f, 1.0f }, -60.0f,
                               [] (float v, int) { return maxAttenText (v); }));

    return layout;
}
