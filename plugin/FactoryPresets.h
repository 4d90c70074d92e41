#pragma once

#include "automix/AutomixSettings.h"

#include <iterator>

// The factory presets, from the settings study (tools/demo/choose-settings.sh):
// for each size of panel, the one setting, tried over the study's grid, that
// came closest to each panel's own best while beating the defaults in every
// figure on every panel of that size, whatever its bleed. Their files, for
// VST 3 and LV2 hosts' preset browsers, are made from this table at build time.
namespace mutebrook::FactoryPresets
{
struct Preset
{
    const char* id;   // part of the LV2 preset's URI, which hosts store: never change it
    const char* name; // what the preset browser shows
    AutomixSettings settings;
};

inline constexpr Preset presets[] = {
    { "podcast", "Podcast, 2-4 close microphones", { 100.0f, -3.0f, -54.0f, 5.0f, 100.0f, -60.0f } },
    { "panel", "Panel of 6-8", { 75.0f, -3.0f, -52.0f, 5.0f, 100.0f, -60.0f } },
    { "stage", "Stage of 12-16", { 75.0f, -3.0f, -46.0f, 5.0f, 100.0f, -60.0f } },
};

inline constexpr size_t count = std::size (presets);

/** The preset made for a panel of this many microphones. */
constexpr const Preset& forMicrophones (int microphones)
{
    return microphones <= 5 ? presets[0] : microphones <= 10 ? presets[1] : presets[2];
}
}
