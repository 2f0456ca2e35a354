#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testimages
{
/** The component, children included, painted as it shows on screen into an image of its
    size: at least 1 x 1, so that a component squeezed to nothing still gives an image. */
inline juce::Image render (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (component.getWidth(), 1), juce::jmax (component.getHeight(), 1), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}
} // namespace testimages
