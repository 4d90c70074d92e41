#pragma once

// Keys of the parameter tree: the host's automation, the editor's attachments
// and saved projects all refer to the parameters by these names.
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
}
