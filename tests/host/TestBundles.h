#pragma once

#include <juce_core/juce_core.h>

namespace mutebrook::test
{
/** The bundles the host tests load: the ones just built, unless the
    environment names others (the package test points them at an installed copy). */
inline juce::File bundleFromEnvironment (const char* variable, const char* built)
{
    const auto named = juce::SystemStats::getEnvironmentVariable (variable, {});
    return juce::File (named.isNotEmpty() ? named : juce::String (built));
}

inline juce::File vst3Bundle() { return bundleFromEnvironment ("MUTEBROOK_TEST_BUNDLE", MUTEBROOK_TEST_BUNDLE); }
inline juce::File lv2Bundle() { return bundleFromEnvironment ("MUTEBROOK_TEST_LV2_BUNDLE", MUTEBROOK_TEST_LV2_BUNDLE); }
}
