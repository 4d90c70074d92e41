#include "NXBleedAutomixerProcessor.h"

#include "ParameterIDs.h"

void NXBleedAutomixerProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void NXBleedAutomixerProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    // Anything that is not our own parameter tree is ignored, leaving every value as it was.
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
        return;

    // Copy into a tree of our own type, so a root whose tag differs only in case
    // does not rename the tree that later saves write out.
    juce::ValueTree incoming (parameters.state.getType());
    incoming.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);

    // The framework resets a parameter that has no child in the new tree to its
    // default; a partial state must leave such parameters as they are instead.
    for (const auto* id : mutebrook::ParameterIDs::all)
    {
        if (! incoming.getChildWithProperty ("id", id).isValid())
        {
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", id, nullptr);
            child.setProperty ("value", parameters.getRawParameterValue (id)->load(), nullptr);
            incoming.appendChild (child, nullptr);
        }
    }

    parameters.replaceState (incoming);
}
