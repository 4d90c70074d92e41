#include "NXBleedAutomixerProcessor.h"

#include "ParameterIDs.h"
#include "PlainNumber.h"

#include <cmath>
#include <limits>

namespace
{
/** True when the range is well-formed UTF-8: complete sequences, no overlong
    forms, no surrogates, nothing above U+10FFFF. The framework's decoder trusts
    lead bytes and would otherwise read past the end of a damaged blob, beyond the
    buffer the host handed over, and malformed text would not survive being saved
    and loaded again. */
bool isWellFormedUtf8 (const char* text, int numBytes)
{
    auto byteAt = [text] (int i) { return (juce::uint8) text[i]; };

    for (int i = 0; i < numBytes;)
    {
        const auto lead = byteAt (i);
        int extra;
        juce::uint8 low = 0x80, high = 0xbf; // allowed range of the first continuation byte

        if (lead < 0x80)        extra = 0;
        else if (lead < 0xc2)   return false;
        else if (lead < 0xe0)   extra = 1;
        else if (lead < 0xf0) { extra = 2; low = lead == 0xe0 ? 0xa0 : 0x80; high = lead == 0xed ? 0x9f : 0xbf; }
        else if (lead < 0xf5) { extra = 3; low = lead == 0xf0 ? 0x90 : 0x80; high = lead == 0xf4 ? 0x8f : 0xbf; }
        else                    return false;

        if (i + extra >= numBytes)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto c = byteAt (i + k);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf))
                return false;
        }

        i += extra + 1;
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

/** True for a plain number of sane length whose value is a finite float. The
    framework's number reader overflows an int on a long exponent (undefined
    behaviour) and takes hex, "inf" and "nan" at face value; everything our own
    saves write has this form. */
bool isSafeParameterValue (const juce::String& text)
{
    constexpr int maxLength = 40;
    if (text.getNumBytesAsUTF8() > maxLength || ! mutebrook::isPlainNumber (text.toRawUTF8()))
        return false;

    // Safe to parse now that the exponent is short.
    const auto value = text.getDoubleValue();
    return std::isfinite (value) && std::abs (value) <= (double) std::numeric_limits<float>::max();
}

/** True when every value the framework will read as a parameter's is a plain
    number: those of the PARAM children and of any child whose id names one of
    our parameters (the framework finds a parameter's child by its id alone). */
bool parameterValuesArePlainNumbers (const juce::XmlElement& root)
{
    for (const auto* child : root.getChildIterator())
    {
        const bool namesParameter = mutebrook::ParameterIDs::find (child->getStringAttribute ("id").toRawUTF8()) != nullptr;

        if ((child->hasTagName ("PARAM") || namesParameter) && child->hasAttribute ("value")
            && ! isSafeParameterValue (child->getStringAttribute ("value")))
            return false;
    }

    return true;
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

        if (! isWellFormedUtf8 (text, textBytes) || hasProcessingInstructionInsideRoot (text, textBytes))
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
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()) || ! parameterValuesArePlainNumbers (*xml))
        return;

    // Copy into a tree of our own type, so a root whose tag differs only in case
    // does not rename the tree that later saves write out.
    juce::ValueTree incoming (parameters.state.getType());
    incoming.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);

    // The framework resets a parameter that has no child in the new tree to its
    // default; a partial state must leave such parameters as they are instead.
    for (const auto& spec : mutebrook::ParameterIDs::specs)
    {
        const auto* id = spec.id;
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
