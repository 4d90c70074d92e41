#pragma once

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace mutebrook::fit
{
/** The values tried for the searched settings, by the search and by the
    settings study's grid alike: RMS Window and Bleed Rejection over the ranges
    where they matter for speech, one Noise Floor from "off" up in steps. */
struct SettingsGrid
{
    static constexpr float rmsWindowsMs[] = { 10.0f, 20.0f, 30.0f, 50.0f, 75.0f, 100.0f, 150.0f, 200.0f, 300.0f };
    static constexpr float bleedRejectsDb[] = { -3.0f, -4.5f, -6.0f, -7.5f, -9.0f, -10.5f, -12.0f };

    /** A floor this low lets every sound through, as no floor does. */
    static constexpr float floorOffDb = -80.0f;
    static constexpr float floorStepDb = 2.0f;

    /** "Off", then every stepDb from low up to high (both rounded onto the steps, high at most -10 dB). */
    static std::vector<float> floors (float lowDb, float highDb, float stepDb)
    {
        std::vector<float> found { floorOffDb };
        for (float f = std::ceil (std::max (lowDb, floorOffDb + stepDb) / stepDb) * stepDb; f <= std::min (highDb, -10.0f); f += stepDb)
            found.push_back (f);
        return found;
    }

    template <size_t n>
    static int indexOf (const float (&values)[n], float v)
    {
        return (int) (std::find (std::begin (values), std::end (values), v) - std::begin (values));
    }
};
}
