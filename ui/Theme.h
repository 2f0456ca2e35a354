#pragma once

#include "FontCompat.h"

#include <juce_graphics/juce_graphics.h>

namespace kiv::ui
{
/** The palette and metrics that every widget and the look-and-feel draw with. Holds only
    base values: a changed alpha or a brighter shade is derived where it is drawn. */
struct Theme
{
    juce::Colour background;      // the editor's fill; window and combo-box backgrounds
    juce::Colour panel;           // readout, correlation and spectrum panels; menus, buttons
    juce::Colour surface;         // rotary knob body (drawn 10 % brighter)
    juce::Colour track;           // unfilled tracks: knob, meter, correlation bar; spectrum grid
    juce::Colour outline;         // knob body and combo-box outlines
    juce::Colour accent;          // gold: brand mark, right meter, knob value arc, spectrum fill top
    juce::Colour accentBright;    // spectrum curve, knob pointer
    juce::Colour accentDim;       // reserved
    juce::Colour accentDeep;      // spectrum fill bottom
    juce::Colour secondary;       // teal: left meter, short-term value, correlation at or above 0
    juce::Colour secondaryBright; // momentary value
    juce::Colour text;            // title, control texts
    juce::Colour textDim;         // a button's text when off
    juce::Colour textFaint;       // every caption and label
    juce::Colour danger;          // a meter above its warning level, a negative correlation
    juce::Colour success;         // reserved

    float cornerRadius;   // large panels
    float knobTrackRatio; // knob arc width as a fraction of its radius
    float spacing;        // reserved
    float titleSize;      // descending text heights: title ...
    float headingSize;
    float bodySize;
    float smallSize;
    float labelSize; // ... captions and labels
};

/** The obsidian palette: near-black greys, a gold accent, a teal secondary, warm text. */
inline Theme obsidianTheme()
{
    return {
        juce::Colour (0xff0c0c0e), juce::Colour (0xff141417), juce::Colour (0xff1a1a1e), juce::Colour (0xff26262b),
        juce::Colour (0xff34343b), juce::Colour (0xffe8b24c), juce::Colour (0xfff3d38a), juce::Colour (0xffc9922f),
        juce::Colour (0xff8a2f1c), juce::Colour (0xff37b9a8), juce::Colour (0xff7fe6d6), juce::Colour (0xffeceae6),
        juce::Colour (0xffa6988a), juce::Colour (0xff6f6357), juce::Colour (0xffff5c4d), juce::Colour (0xff8fcb6e),
        12.0f, 0.16f, 6.0f, 22.0f, 15.0f, 12.0f, 11.0f, 10.0f
    };
}

/** The one shared theme record, filled from obsidianTheme() on first use. Painting code
    reads it afresh on every paint; nothing in the editor writes it. */
inline Theme& mutableTheme()
{
    static Theme t = obsidianTheme();
    return t;
}

/** The platform's default monospaced typeface at a pixel height, "Bold" or "Regular". */
inline juce::Font monoFont (float height, bool bold)
{
    return compat::namedFont (juce::Font::getDefaultMonospacedFontName(), bold ? "Bold" : "Regular", height);
}

/** The platform's default sans-serif typeface at a pixel height, bold or plain. */
inline juce::Font sansFont (float height, bool bold)
{
    return compat::defaultSansFont (height, bold ? juce::Font::bold : juce::Font::plain);
}
} // namespace kiv::ui
