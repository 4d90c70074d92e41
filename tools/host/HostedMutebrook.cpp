#include "HostedMutebrook.h"

namespace mutebrook::host
{
HostedMutebrook::HostedMutebrook (const juce::File& bundle)
{
    if (! bundle.exists())
    {
        error = "no plug-in bundle at " + bundle.getFullPathName();
        return;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    for (auto* candidate : found)
        if (candidate->name == "Mutebrook")
            description = std::make_unique<juce::PluginDescription> (*candidate);

    if (description == nullptr)
        error = bundle.getFullPathName() + " does not hold the Mutebrook plug-in";
}

std::unique_ptr<juce::AudioPluginInstance> HostedMutebrook::createInstance (double sampleRate, int blockSize)
{
    if (! isLoaded())
        return nullptr;

    juce::String message;
    auto instance = format.createInstanceFromDescription (*description, sampleRate, blockSize, message);

    if (instance == nullptr)
        error = "could not create an instance: " + message;

    return instance;
}

juce::String HostedMutebrook::vst3ParameterId (const juce::String& id)
{
    // Kept positive, as the wrapper does for hosts that reject negative IDs.
    return juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
}

juce::AudioProcessorParameter* HostedMutebrook::findParameter (juce::AudioPluginInstance& instance, const juce::String& id)
{
    const auto wanted = vst3ParameterId (id);

    for (auto* parameter : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == wanted)
                return parameter;

    return nullptr;
}

bool HostedMutebrook::setParameter (juce::AudioPluginInstance& instance, const juce::String& id, float value)
{
    auto* parameter = findParameter (instance, id);

    if (parameter == nullptr)
        return false;

    parameter->setValueNotifyingHost (parameter->getValueForText (juce::String (value)));
    return true;
}

juce::File HostedMutebrook::findDefaultBundle()
{
    const auto beside = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("Mutebrook.vst3");

    if (beside.isDirectory())
        return beside;

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Mutebrook.vst3");
}
}
