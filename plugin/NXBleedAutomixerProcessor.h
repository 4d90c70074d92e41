#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ParameterIDs.h"
#include "automix/AutomixEngine.h"
#include "automix/SharedMixTable.h"

#include <array>
#include <atomic>
#include <optional>

/** The plug-in's audio processor: one per inserted instance. A thin shell that
    owns the parameters and hands each block to the automix engine.
*/
class NXBleedAutomixerProcessor : public juce::AudioProcessor
{
public:
    /** Joins the process-wide mix. */
    NXBleedAutomixerProcessor();

    /** Joins the given table instead; lets tests and benchmarks keep their mixes apart. */
    explicit NXBleedAutomixerProcessor (mutebrook::SharedMixTable& table);

    ~NXBleedAutomixerProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Number of instances holding a slot in this process. */
    static int getActiveInstanceCount();

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    // The double-precision forms stay the framework's (it never calls them here).
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The engine's state, for tests and tools. */
    const mutebrook::AutomixEngine& getEngine() const noexcept { return engine; }

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;

    // Read by the editor without a lock while the audio thread writes them.
    std::atomic<int> slotIndex { -1 };
    std::atomic<float> meterInputRms { 0.0f };
    std::atomic<float> meterGain { 1.0f };
    std::atomic<float> meterGainDb { 0.0f };
    std::atomic<float> meterNoiseFloorDb { -60.0f };

private:
    mutebrook::AutomixSettings readSettings() const noexcept;
    mutebrook::HostPosition hostPosition (int numSamples) noexcept;
    void storeMeterValues (float thresholdDb) noexcept;

    mutebrook::SharedMixTable& table;

    // Looked up once here, in the parameters' order, so the audio thread never
    // searches by name.
    const std::array<std::atomic<float>*, mutebrook::ParameterIDs::count> values;

    mutebrook::AutomixEngine engine;
    mutebrook::HostPosition transport; // the audio thread's: where the next block lies

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NXBleedAutomixerProcessor)
};
