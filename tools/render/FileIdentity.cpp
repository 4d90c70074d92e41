#include "FileIdentity.h"

#include <cstdio>
#include <filesystem>

namespace mutebrook::render
{
namespace
{
std::filesystem::path pathOf (const juce::File& f)
{
    return std::filesystem::u8path (f.getFullPathName().toStdString());
}
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    std::error_code error;
    return std::filesystem::equivalent (pathOf (a), pathOf (b), error) && ! error;
}

juce::String resolvedPath (const juce::File& f)
{
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical (pathOf (f), error);
    return error ? f.getFullPathName() : juce::String::fromUTF8 (resolved.u8string().c_str());
}

juce::Result replaceFile (const juce::File& from, const juce::File& to)
{
    std::error_code error;
    std::filesystem::rename (pathOf (from), pathOf (to), error);
    return error ? juce::Result::fail (juce::String (error.message())) : juce::Result::ok();
}

juce::Result createFolder (const juce::File& folder)
{
    std::error_code error;
    std::filesystem::create_directories (pathOf (folder), error);
    return folder.isDirectory() ? juce::Result::ok() : juce::Result::fail (error ? juce::String (error.message()) : "not a folder");
}
}
