#pragma once

#include <juce_graphics/juce_graphics.h>

/** The one place that bridges the framework's font API across major versions: version 8
    builds fonts from juce::FontOptions, which version 7 lacks. Both branches give the same
    typeface, style and height. */
namespace kiv::ui::compat
{
/** A font of the named typeface in the named style ("Bold", "Regular") at a pixel height. */
inline juce::Font namedFont (const juce::String& typefaceName, const juce::String& style, float height)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions().withName (typefaceName).withHeight (height).withStyle (style));
#else
    return juce::Font (typefaceName, style, height);
#endif
}

/** A font of the platform's default sans-serif typeface with juce::Font style flags. */
inline juce::Font defaultSansFont (float height, int styleFlags)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}
} // namespace kiv::ui::compat
