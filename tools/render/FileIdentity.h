#pragma once

#include <juce_core/juce_core.h>

namespace mutebrook::render
{
/** True when both paths exist and lead to the same file on disk, however they
    are written: through symbolic links, "." and "..", or hard links. */
bool isSameFile (const juce::File& a, const juce::File& b);

/** The path with every symbolic link and "."/".." of its existing part
    resolved, for comparing paths of files that do not exist yet. */
juce::String resolvedPath (const juce::File&);

/** Renames a file over another, replacing it in one step; the system's reason where it cannot. */
juce::Result replaceFile (const juce::File& from, const juce::File& to);

/** Makes a folder and those missing above it. One that another process makes
    meanwhile is no failure: the episodes of a batch make theirs side by side. */
juce::Result createFolder (const juce::File&);
}
