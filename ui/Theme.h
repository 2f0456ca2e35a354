#pragma once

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

    float cornerRadius = 0.0f;   // large panels
    float knobTrackRatio = 0.0f; // knob arc width as a fraction of its radius
    float spacing = 0.0f;        // reserved
    float titleSize = 0.0f;      // descending text heights: title ...
    float headingSize = 0.0f;
    float bodySize = 0.0f;
    float smallSize = 0.0f;
    float labelSize = 0.0f; // ... captions and labels
};

/** The obsidian palette: near-black greys, a gold accent, a teal secondary, warm text. */
inline Theme obsidianTheme()
{
    Theme t;
    t.background = juce::Colour (0xff0c0c0e);
    t.panel = juce::Colour (0xff141417);
    t.surface = juce::Colour (0xff1a1a1e);
    t.track = juce::Colour (0xff26262b);
    t.outline = juce::Colour (0xff34343b);
    t.accent = juce::Colour (0xffe8b24c);
    t.accentBright = juce::Colour (0xfff3d38a);
    t.accentDim = juce::Colour (0xffc9922f);
    t.accentDeep = juce::Colour (0xff8a2f1c);
    t.secondary = juce::Colour (0xff37b9a8);
    t.secondaryBright = juce::Colour (0xff7fe6d6);
    t.text = juce::Colour (0xffeceae6);
    t.textDim = juce::Colour (0xffa6988a);
    t.textFaint = juce::Colour (0xff6f6357);
    t.danger = juce::Colour (0xffff5c4d);
    t.success = juce::Colour (0xff8fcb6e);
    t.cornerRadius = 12.0f;
    t.knobTrackRatio = 0.16f;
    t.spacing = 6.0f;
    t.titleSize = 22.0f;
    t.headingSize = 15.0f;
    t.bodySize = 12.0f;
    t.smallSize = 11.0f;
    t.labelSize = 10.0f;
    return t;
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
    return juce::Font (juce::FontOptions().withName (juce::Font::getDefaultMonospacedFontName()).withStyle (bold ? "Bold" : "Regular").withHeight (height));
}

/** The platform's default sans-serif typeface at a pixel height, bold or plain. */
inline juce::Font sansFont (float height, bool bold)
{
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
}
} // namespace kiv::ui
