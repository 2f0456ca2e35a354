#pragma once

#include <juce_graphics/juce_graphics.h>

/** Finds our editor in a screenshot of a real window, by the colours it is drawn with, so
    that the window tests can tell that a host really shows it. */
namespace editorscreenshot
{
/** The bounding box of every pixel in the editor's background colour: the editor's bounds
    when it is fully on screen, since its fill reaches all four corners. Empty if none. */
juce::Rectangle<int> findEditorBounds (const juce::Image& screenshot);

/** True when the box has the editor's fixed size drawn at a whole-number scale (2 on a desktop
    at twice the density), with its background, the spectrum, loudness and correlation panels
    and both meter tracks where the layout puts them. Fills problem. */
bool showsEditor (const juce::Image& screenshot, juce::Rectangle<int> bounds, int scale, juce::String& problem);
} // namespace editorscreenshot
