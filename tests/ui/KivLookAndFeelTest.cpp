// The look-and-feel: its colour settings and the rotary knob it draws.

#include "ui/KivLookAndFeel.h"
#include "tests/support/TestImages.h"

#include <gtest/gtest.h>

// Compares packed ARGB values, so alpha counts as well: the text box outline must be fully
// transparent, and the menu highlight has the RGB of the combo arrow at a quarter of its opacity.
TEST (KivLookAndFeel, ColourSettings)
{
    const kiv::ui::KivLookAndFeel lnf;
    struct Case
    {
        int id;
        juce::uint32 argb;
        const char* why;
    };
    const Case cases[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff0c0c0e, "window background" },
        { juce::Slider::textBoxTextColourId, 0xffeceae6, "slider text" },
        { juce::Slider::textBoxOutlineColourId, 0x00000000, "slider text box outline" },
        { juce::Label::textColourId, 0xffeceae6, "label text" },
        { juce::ComboBox::backgroundColourId, 0xff0c0c0e, "combo background" },
        { juce::ComboBox::textColourId, 0xffeceae6, "combo text" },
        { juce::ComboBox::outlineColourId, 0xff34343b, "combo outline" },
        { juce::ComboBox::arrowColourId, 0xffe8b24c, "combo arrow" },
        { juce::PopupMenu::backgroundColourId, 0xff141417, "menu background" },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x40e8b24c, "menu highlight: accent at alpha 0x40" },
        { juce::TextButton::buttonColourId, 0xff141417, "button" },
        { juce::TextButton::buttonOnColourId, 0xffe8b24c, "button on" },
        { juce::TextButton::textColourOffId, 0xffa6988a, "button text off" },
        { juce::TextButton::textColourOnId, 0xff0c0c0e, "button text on" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (lnf.findColour (c.id).getARGB(), c.argb) << c.why;

    // An untouched framework look supplies the expected values, so these checks fail when the
    // class overrides one of the colours and not when the framework changes its defaults.
    const juce::LookAndFeel_V4 plain;
    for (const int unlisted : { (int) juce::Slider::thumbColourId, (int) juce::Label::backgroundColourId, (int) juce::ScrollBar::thumbColourId })
        EXPECT_EQ (lnf.findColour (unlisted), plain.findColour (unlisted)) << "id " << unlisted << " keeps the framework's default";
}

// Checks the knob's measurements as plain numbers, without painting. The last argument, 0.16, is
// the track's width as a share of the radius.
TEST (KivLookAndFeel, RotaryKnobGeometry)
{
    constexpr float start = -2.5f, end = 2.5f;
    struct Case
    {
        int w, h;
        float pos;
        float radius, cx, cy, track, arc, body, angle;
        const char* why;
    };
    // The radius is half the shorter side less 6, never below 0: 112 / 2 - 6 = 50, and 100 / 2 - 6
    // = 44. The track is 0.16 of that, 8 for the square, and the arc runs along its middle at 50 -
    // 4 = 46. The angle goes linearly from start to end, so position 0.25 gives -2.5 + 0.25 * 5 =
    // -1.25. At 5 x 5 the centre stays at the inset, 6, although that lies outside the component.
    const Case cases[] = {
        { 112, 112, 0.5f, 50.0f, 56.0f, 56.0f, 8.0f, 46.0f, 36.4f, 0.0f, "square" },
        { 200, 100, 0.0f, 44.0f, 100.0f, 50.0f, 7.04f, 40.48f, 32.032f, start, "wide: radius from the height, not stretched" },
        { 12, 80, 1.0f, 0.0f, 6.0f, 40.0f, 0.0f, 0.0f, 0.0f, end, "12 px wide: everything shrinks to the centre" },
        { 5, 5, 0.25f, 0.0f, 6.0f, 6.0f, 0.0f, 0.0f, 0.0f, -1.25f, "smaller than the inset" },
    };
    for (const auto& c : cases)
    {
        const auto k = kiv::ui::rotaryKnobGeometry (0, 0, c.w, c.h, c.pos, start, end, 0.16f);
        EXPECT_FLOAT_EQ (k.radius, c.radius) << c.why;
        EXPECT_FLOAT_EQ (k.centre.x, c.cx) << c.why;
        EXPECT_FLOAT_EQ (k.centre.y, c.cy) << c.why;
        EXPECT_NEAR (k.trackWidth, c.track, 1e-5f) << c.why;
        EXPECT_NEAR (k.arcRadius, c.arc, 1e-5f) << c.why;
        EXPECT_NEAR (k.bodyRadius, c.body, 1e-4f) << c.why;
        EXPECT_FLOAT_EQ (k.angle, c.angle) << c.why;
    }

    // The pointer is given upright and relative to the knob's centre, so y is negative towards the
    // tip; the rotation is the separate angle. For the square knob the tip at 32.032 stays inside
    // the body radius of 36.4, and a corner of half the width rounds the ends completely.
    const auto k = kiv::ui::rotaryKnobGeometry (0, 0, 112, 112, 0.5f, start, end, 0.16f);
    EXPECT_NEAR (k.pointer.getWidth(), 5.12f, 1e-5f);
    EXPECT_NEAR (-k.pointer.getY(), 32.032f, 1e-4f) << "the tip's distance from the centre";
    EXPECT_NEAR (-k.pointer.getBottom(), 14.4144f, 1e-4f) << "the tail's distance from the centre";
    EXPECT_NEAR (k.pointerCorner, 2.56f, 1e-5f);
}

// The knob draws from the theme alone: disabling the slider or giving it colours of its own
// must not change a pixel.
TEST (KivLookAndFeel, RotaryKnobIgnoresTheSlidersStateAndColours)
{
    kiv::ui::KivLookAndFeel lnf;
    // Paints a fresh slider each time, alike in size and value, so that the two flags are the only
    // difference between images.
    const auto render = [&] (bool enabled, bool ownColours) {
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&lnf);
        slider.setRange (0.0, 1.0);
        slider.setValue (0.7);
        slider.setBounds (0, 0, 112, 112);
        slider.setEnabled (enabled);
        if (ownColours)
        {
            slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
            slider.setColour (juce::Slider::thumbColourId, juce::Colours::blue);
        }
        auto image = testimages::render (slider);
        // Detaches the slider from the shared look, which the next call uses again.
        slider.setLookAndFeel (nullptr);
        return image;
    };
    const auto reference = render (true, false);
    // Each variant changes one thing against the reference: first the enabled state, then the
    // colours. ASSERT ends the test at the first differing pixel instead of reporting up to 12544
    // of them.
    for (const auto& variant : { render (false, false), render (true, true) })
        for (int y = 0; y < 112; ++y)
            for (int x = 0; x < 112; ++x)
                ASSERT_EQ (variant.getPixelAt (x, y), reference.getPixelAt (x, y)) << x << ", " << y;

    // The centre pixel shows the bare body, because the pointer's tail ends about 14 px away from
    // it.
    EXPECT_EQ (reference.getPixelAt (56, 56).getARGB(), 0xff2e2e32u) << "the body is surface brightened by 0.1";
}
