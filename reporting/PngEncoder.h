#pragma once

#include <juce_graphics/juce_graphics.h>

/** Pictures as PNG for the files and the report. The framework's writer tries every row filter
    at zlib's default level: the slower way for what is drawn here, flat colours, lines and text,
    which deflate better unfiltered. This one writes them unfiltered at the same level, two to three
    times faster, the files a tenth smaller. */
namespace pngencoder
{
/** The image's PNG bytes (8-bit RGBA, straight alpha, sRGB), or an empty block if it could not be
    encoded. */
juce::MemoryBlock encode (const juce::Image& image);
} // namespace pngencoder
