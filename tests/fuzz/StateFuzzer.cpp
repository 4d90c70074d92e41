// libFuzzer target: any bytes a host (or a damaged project file) may hand to
// setStateInformation. A finding is a crash, a sanitizer report, or a parameter
// left outside its range.
#include "ParameterIDs.h"
#include "NXBleedAutomixerProcessor.h"

#include <cstdlib>

namespace
{
struct Harness
{
    juce::ScopedJuceInitialiser_GUI juce;
    mutebrook::SharedMixTable table;
    NXBleedAutomixerProcessor processor { table };
};

Harness* harness = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    harness = new Harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = harness->processor;
    processor.setStateInformation (data, (int) size);

    for (const auto& spec : mutebrook::ParameterIDs::specs)
    {
        const auto* id = spec.id;
        auto* parameter = processor.parameters.getParameter (id);
        const float value = processor.parameters.getRawParameterValue (id)->load();
        const auto& range = parameter->getNormalisableRange();

        if (! (value >= range.start && value <= range.end))
            std::abort();
    }

    // Whatever was accepted must save as a blob that loads again.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    if (juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()) == nullptr)
        std::abort();

    return 0;
}
