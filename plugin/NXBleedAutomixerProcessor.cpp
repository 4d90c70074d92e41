#include "NXBleedAutomixerProcessor.h"

#include "NXBleedAutomixerEditor.h"

using mutebrook::SharedMixTable;

namespace
{
auto parameterValues (juce::AudioProcessorValueTreeState& parameters)
{
    std::array<std::atomic<float>*, mutebrook::ParameterIDs::count> values {};
    for (size_t i = 0; i < values.size(); ++i)
    {
        values[i] = parameters.getRawParameterValue (mutebrook::ParameterIDs::specs[i].id);
        jassert (values[i] != nullptr);
    }
    return values;
}
}

NXBleedAutomixerProcessor::NXBleedAutomixerProcessor()
    : NXBleedAutomixerProcessor (SharedMixTable::getInstance())
{
}

NXBleedAutomixerProcessor::NXBleedAutomixerProcessor (SharedMixTable& tableToJoin)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Parameters", createParameterLayout()),
      table (tableToJoin),
      values (parameterValues (parameters)),
      engine (table, table.claimSlot())
{
    slotIndex.store (engine.getSlot(), std::memory_order_relaxed);
}

NXBleedAutomixerProcessor::~NXBleedAutomixerProcessor()
{
    // Free the slot first, so the other instances stop counting this one at once.
    table.releaseSlot (slotIndex.load (std::memory_order_relaxed));
}

int NXBleedAutomixerProcessor::getActiveInstanceCount()
{
    return SharedMixTable::getInstance().getActiveCount();
}

mutebrook::AutomixSettings NXBleedAutomixerProcessor::readSettings() const noexcept
{
    mutebrook::AutomixSettings settings;
    for (size_t i = 0; i < values.size(); ++i)
        settings.*mutebrook::ParameterIDs::specs[i].setting = values[i]->load (std::memory_order_relaxed);
    return settings;
}

//==============================================================================
const juce::String NXBleedAutomixerProcessor::getName() const { return "Mutebrook"; }

void NXBleedAutomixerProcessor::prepareToPlay (double sampleRate, int)
{
    // An instance that found all slots taken tries again whenever the host
    // prepares it, so it joins the mix once another instance has gone.
    if (slotIndex.load (std::memory_order_relaxed) < 0)
    {
        engine.joinSlot (table.claimSlot());
        slotIndex.store (engine.getSlot(), std::memory_order_relaxed);
    }

    // The block size is not needed: the engine works sample by sample in place,
    // so blocks of any length are fine.
    engine.prepare (sampleRate, readSettings());
}

void NXBleedAutomixerProcessor::releaseResources()
{
    // The host has switched the instance off: its track stops counting in the
    // mix at once rather than with the last level it published.
    engine.release (readSettings());
}

mutebrook::HostPosition NXBleedAutomixerProcessor::hostPosition (int numSamples) noexcept
{
    // Hosts that process tracks ahead of time run each at its own place on the
    // timeline; the play head tells the engine where this block lies.
    std::optional<mutebrook::HostPosition> given;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto samples = position->getTimeInSamples())
                given = mutebrook::HostPosition { position->getIsPlaying(), *samples };

    // LV2 hosts may send the position only when the transport changes, and
    // the framework gives none for the blocks between: there the transport
    // goes on as it was, rolling or stopped.
    if (given.has_value())
        transport = *given;
    else if (wrapperType != wrapperType_LV2)
        transport = {};

    const auto position = transport;
    if (transport.playing)
        transport.timeInSamples += numSamples;
    return position;
}

void NXBleedAutomixerProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto settings = readSettings();

    if (engine.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), settings, hostPosition (buffer.getNumSamples())))
        storeMeterValues (settings.thresholdDb);
}

void NXBleedAutomixerProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // A bypassed track is still heard, at full level, so the other tracks must
    // go on sharing against it; the audio itself is left alone.
    const auto settings = readSettings();

    if (engine.processBypassed (buffer.getArrayOfReadPointers(), buffer.getNumChannels(), buffer.getNumSamples(), settings,
                                hostPosition (buffer.getNumSamples())))
        storeMeterValues (settings.thresholdDb);
}

void NXBleedAutomixerProcessor::storeMeterValues (float thresholdDb) noexcept
{
    const float gain = engine.getSmoothedGain();
    meterInputRms.store (std::sqrt (engine.getMeanSquare()), std::memory_order_relaxed);
    meterGain.store (gain, std::memory_order_relaxed);
    meterGainDb.store (juce::Decibels::gainToDecibels (gain, mutebrook::kMeterGainFloorDb), std::memory_order_relaxed);
    meterNoiseFloorDb.store (thresholdDb, std::memory_order_relaxed);
}

double NXBleedAutomixerProcessor::getTailLengthSeconds() const { return 0.0; }
bool NXBleedAutomixerProcessor::acceptsMidi() const { return false; }
bool NXBleedAutomixerProcessor::producesMidi() const { return false; }
bool NXBleedAutomixerProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* NXBleedAutomixerProcessor::createEditor()
{
    return new NXBleedAutomixerEditor (*this);
}

bool NXBleedAutomixerProcessor::hasEditor() const { return true; }

int NXBleedAutomixerProcessor::getNumPrograms() { return 1; }
int NXBleedAutomixerProcessor::getCurrentProgram() { return 0; }
void NXBleedAutomixerProcessor::setCurrentProgram (int) {}
const juce::String NXBleedAutomixerProcessor::getProgramName (int) { return {}; }
void NXBleedAutomixerProcessor::changeProgramName (int, const juce::String&) {}

bool NXBleedAutomixerProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in != out)
        return false;

    return in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
}

//==============================================================================
// This function creates new instances of the plug-in; the framework's VST 3 client calls it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NXBleedAutomixerProcessor();
}
