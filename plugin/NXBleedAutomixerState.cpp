#include "NXBleedAutomixerProcessor.h"

#include "ParameterIDs.h"

namespace
{
/** True when every byte sequence in the range is a complete UTF-8 character.
    The framework's decoder trusts lead bytes and would otherwise read past the
    end of a damaged blob, beyond the buffer the host handed over. */
bool isCompleteUtf8 (const char* text, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
    {
        const auto lead = (juce::uint8) text[i];
        const int extra = lead < 0x80 ? 0 : (lead & 0xe0) == 0xc0 ? 1 : (lead & 0xf0) == 0xe0 ? 2 : (lead & 0xf8) == 0xf0 ? 3 : -1;

        if (extra < 0 || extra >= numBytes - i)
            return false;

        for (int k = 1; k <= extra; ++k)
            if (((juce::uint8) text[i + k] & 0xc0) != 0x80)
                return false;

        i += extra;
    }

    return true;
}

/** True when a processing instruction ("<?") follows the start of the root element.
    The framework's XML parser loops forever on one inside an element that is
    followed by text ("<a><?p?>x"); our own states never hold one. */
bool hasProcessingInstructionInsideRoot (const char* text, int numBytes)
{
    int i = 0;
    while (i + 1 < numBytes && ! (text[i] == '<' && text[i + 1] != '?' && text[i + 1] != '!'))
        ++i;

    for (; i + 1 < numBytes; ++i)
        if (text[i] == '<' && text[i + 1] == '?')
            return true;

    return false;
}

/** The framework's reading of its XML wrapper, refusing text that is not UTF-8
    or that would hang the framework's parser. */
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return {};

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto* text = static_cast<const char*> (data) + 8;

    if (declaredLength > 0)
    {
        const int textBytes = juce::jmin (sizeInBytes - 8, declaredLength);

        if (! isCompleteUtf8 (text, textBytes) || hasProcessingInstructionInsideRoot (text, textBytes))
            return {};
    }

    return juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
}
}

void NXBleedAutomixerProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void NXBleedAutomixerProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateXml (data, sizeInBytes);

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
