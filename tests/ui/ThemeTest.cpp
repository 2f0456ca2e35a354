#include "ui/Theme.h"

#include <gtest/gtest.h>

TEST (Theme, OneSharedRecordWithThePaletteValues)
{
    auto& theme = kiv::ui::mutableTheme();
    EXPECT_EQ (&theme, &kiv::ui::mutableTheme());

    struct Colour
    {
        juce::Colour actual;
        juce::uint32 argb;
        const char* field;
    };
    const Colour colours[] = {
        { theme.background, 0xff0c0c0e, "background" },
        { theme.panel, 0xff141417, "panel" },
        { theme.track, 0xff26262b, "track" },
        { theme.accent, 0xffe8b24c, "accent" },
        { theme.accentDim, 0xffc9922f, "accentDim (unread)" },
        { theme.accentDeep, 0xff8a2f1c, "accentDeep" },
        { theme.secondaryBright, 0xff7fe6d6, "secondaryBright" },
        { theme.textFaint, 0xff6f6357, "textFaint" },
        { theme.danger, 0xffff5c4d, "danger" },
        { theme.success, 0xff8fcb6e, "success (unread)" },
    };
    for (const auto& c : colours)
        EXPECT_EQ (c.actual.getARGB(), c.argb) << c.field;

    struct Metric
    {
        float actual, value;
        const char* field;
    };
    const Metric metrics[] = {
        { theme.cornerRadius, 12.0f, "cornerRadius" },
        { theme.knobTrackRatio, 0.16f, "knobTrackRatio" },
        { theme.spacing, 6.0f, "spacing (unread)" },
        { theme.titleSize, 22.0f, "titleSize" },
        { theme.headingSize, 15.0f, "headingSize (unread)" },
        { theme.bodySize, 12.0f, "bodySize (unread)" },
        { theme.smallSize, 11.0f, "smallSize (unread)" },
        { theme.labelSize, 10.0f, "labelSize" },
    };
    for (const auto& m : metrics)
        EXPECT_EQ (m.actual, m.value) << m.field;
}

TEST (Theme, Fonts)
{
    struct Case
    {
        juce::Font font;
        juce::String typeface;
        bool bold;
        float height;
        const char* why;
    };
    const Case cases[] = {
        { kiv::ui::monoFont (10.0f, true), juce::Font::getDefaultMonospacedFontName(), true, 10.0f, "bold caption" },
        { kiv::ui::monoFont (10.0f, false), juce::Font::getDefaultMonospacedFontName(), false, 10.0f, "regular scale mark" },
        { kiv::ui::sansFont (22.0f, true), juce::Font::getDefaultSansSerifFontName(), true, 22.0f, "bold title" },
        { kiv::ui::sansFont (11.0f, false), juce::Font::getDefaultSansSerifFontName(), false, 11.0f, "plain subtitle" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.font.getTypefaceName(), c.typeface) << c.why;
        EXPECT_EQ (c.font.isBold(), c.bold) << c.why;
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height) << c.why;
    }
    EXPECT_EQ (kiv::ui::monoFont (10.0f, true).getTypefaceStyle(), "Bold");
    EXPECT_EQ (kiv::ui::monoFont (10.0f, false).getTypefaceStyle(), "Regular");
}
