#pragma once

#include <juce_graphics/juce_graphics.h>

// Every editor font is the default sans-serif at a height and style with the
// legacy typeface metrics the layout was drawn for. JUCE 8 asks for those
// metrics explicitly; JUCE 7 has no other kind.
inline juce::Font editorFont (float height, int styleFlags)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, styleFlags).withMetricsKind (juce::TypefaceMetricsKind::legacy));
#else
    return juce::Font (height, styleFlags);
#endif
}
