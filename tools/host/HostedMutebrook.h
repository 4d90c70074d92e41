#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace mutebrook::host
{
/** Loads a built Mutebrook bundle through the framework's plug-in hosting, as
    a DAW does, and makes instances of it: a VST 3 bundle (Mutebrook.vst3) or,
    on Linux, an LV2 one (Mutebrook.lv2). All calls belong on the message thread.
*/
class HostedMutebrook
{
public:
    /** Scans the bundle; isLoaded() tells whether it held the plug-in. An LV2
        host also sees the other LV2 bundles given (presets, say). */
    explicit HostedMutebrook (const juce::File& bundle, const juce::Array<juce::File>& otherLv2Bundles = {});
    ~HostedMutebrook();

    bool isLoaded() const noexcept { return description != nullptr; }
    const juce::String& getError() const noexcept { return error; }
    const juce::PluginDescription& getDescription() const { return *description; }
    const juce::File& getBundle() const noexcept { return bundle; }

    /** A new instance, stereo in and out, or nullptr (see getError()). */
    std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate, int blockSize);

    /** The number under which VST 3 carries the parameter with this identifier:
        the framework's wrapper derives it from the identifier's hash. */
    static juce::String vst3ParameterId (const juce::String& id);

    /** The hosted parameter with this identifier (in either format), or nullptr. */
    static juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance&, const juce::String& id);

    /** Sets a parameter to a value in its own units (ms, dB, %), through the
        plug-in's own text parsing, as a host's text entry does. */
    static bool setParameter (juce::AudioPluginInstance&, const juce::String& id, float value);

    /** The bundle the tools load unless told otherwise: the one beside the
        program, else the one installed for the user, else the system's. */
    static juce::File findDefaultBundle();

private:
    juce::File bundle;
    juce::File lv2Home; // the LV2 host's home: its ~/.lv2 holds the bundles given
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::PluginDescription> description;
    juce::String error;
};
}
