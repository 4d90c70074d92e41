#include "HostedMutebrook.h"

#include <cstdlib>

namespace mutebrook::host
{
HostedMutebrook::HostedMutebrook (const juce::File& bundleToLoad, [[maybe_unused]] const juce::Array<juce::File>& otherLv2Bundles)
    : bundle (bundleToLoad)
{
    if (! bundle.exists())
    {
        error = "no plug-in bundle at " + bundle.getFullPathName();
        return;
    }

    juce::OwnedArray<juce::PluginDescription> found;

   #if JUCE_PLUGINHOST_LV2
    if (bundle.hasFileExtension ("lv2"))
    {
        // The framework's LV2 host loads the bundles of ~/.lv2 first, then the
        // system's, and of two bundles with one URI the first loaded wins. So
        // the host gets a home of its own whose ~/.lv2 holds the bundle given:
        // that one is loaded, whatever copies are installed.
        lv2Home = juce::File::createTempFile ("mutebrook-lv2-home");
        const auto lv2 = lv2Home.getChildFile (".lv2");
        lv2.createDirectory();
        auto bundles = otherLv2Bundles;
        bundles.insert (0, bundle);
        for (const auto& b : bundles)
            b.createSymbolicLink (lv2.getChildFile (b.getFileName()), true);

        const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        setenv ("HOME", lv2Home.getFullPathName().toRawUTF8(), 1);
        format = std::make_unique<juce::LV2PluginFormat>();
        setenv ("HOME", home.toRawUTF8(), 1);

        for (const auto& uri : format->searchPathsForPlugins (juce::FileSearchPath (lv2.getFullPathName()), false))
            format->findAllTypesForFile (found, uri);
    }
    else
   #endif
    {
        format = std::make_unique<juce::VST3PluginFormat>();
       #if JUCE_WINDOWS
        // The framework loads the module inside a bundle folder, not the folder.
        if (bundle.isDirectory())
        {
            format->findAllTypesForFile (found, bundle.getChildFile ("Contents\\x86_64-win").getChildFile (bundle.getFileName()).getFullPathName());
        }
        else
       #endif
        {
            format->findAllTypesForFile (found, bundle.getFullPathName());
        }
    }

    for (auto* candidate : found)
        if (candidate->name == "Mutebrook")
            description = std::make_unique<juce::PluginDescription> (*candidate);

    if (description == nullptr)
        error = bundle.getFullPathName() + " does not hold the Mutebrook plug-in";
}

HostedMutebrook::~HostedMutebrook()
{
    if (lv2Home != juce::File())
        lv2Home.deleteRecursively (false);
}

std::unique_ptr<juce::AudioPluginInstance> HostedMutebrook::createInstance (double sampleRate, int blockSize)
{
    if (! isLoaded())
        return nullptr;

    juce::String message;
    auto instance = format->createInstanceFromDescription (*description, sampleRate, blockSize, message);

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
    // VST 3 carries a number made from the identifier; LV2 the plug-in's URI
    // with the identifier after a colon.
    const auto vst3Id = vst3ParameterId (id);

    for (auto* parameter : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (const auto hostedId = hosted->getParameterID(); hostedId == vst3Id || hostedId.endsWith (":" + id))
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

   #if JUCE_WINDOWS
    // Where installers put VST 3 plug-ins for every user: Program Files\Common Files\VST3.
    return juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory).getChildFile ("Common Files\\VST3\\Mutebrook.vst3");
   #else
    // The user's own installation first, then the system's (the Debian package's).
    const auto users = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Mutebrook.vst3");
    for (const auto& candidate : { users, juce::File ("/usr/local/lib/vst3/Mutebrook.vst3"), juce::File ("/usr/lib/vst3/Mutebrook.vst3") })
        if (candidate.isDirectory())
            return candidate;
    return users;
   #endif
}
}
