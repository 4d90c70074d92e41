#pragma once

// The six parameters: keys of the parameter tree (the host's automation, the
// editor's attachments and saved projects refer to them by these names) and
// their ranges. Plain data, so tools that host the plug-in can check values
// before they send them.
namespace mutebrook::ParameterIDs
{
inline constexpr const char* rmsWindow = "rmsWindow";
inline constexpr const char* bleedReject = "bleedReject";
inline constexpr const char* threshold = "threshold";
inline constexpr const char* smoothing = "smoothing";
inline constexpr const char* weight = "weight";
inline constexpr const char* maxAtten = "maxAtten";

// In the order the host indexes them.
inline constexpr const char* all[] = { rmsWindow, bleedReject, threshold, smoothing, weight, maxAtten };

struct Spec
{
    const char* id;
    const char* name;
    float start, end, interval, skew, defaultValue;
    const char* unit;
    bool wholeNumbers; // value text without decimals
};

inline constexpr Spec specs[] = {
    { rmsWindow, "RMS Window", 10.0f, 1000.0f, 1.0f, 0.5f, 300.0f, "ms", true },
    { bleedReject, "Bleed Rejection", -30.0f, -3.0f, 0.5f, 1.0f, -12.0f, "dB", false },
    { threshold, "Noise Floor", -80.0f, 0.0f, 0.1f, 1.0f, -60.0f, "dB", false },
    { smoothing, "Smoothing", 0.5f, 100.0f, 0.1f, 0.5f, 5.0f, "ms", false },
    { weight, "Weight", 0.0f, 200.0f, 1.0f, 1.0f, 100.0f, "%", true },
    { maxAtten, "Max Attenuation", -60.0f, 0.0f, 0.5f, 1.0f, -60.0f, "dB", false },
};
}
