#include "KivLookAndFeel.h"

#include "Theme.h"

namespace kiv::ui
{
RotaryKnobGeometry rotaryKnobGeometry (int x, int y, int width, int height, float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle, float trackRatio) noexcept
{
    constexpr float inset = 6.0f;
    constexpr float bodyInsetInTracks = 1.7f; // body radius = radius - 1.7 track widths
    constexpr float pointerHalfWidthInTracks = 0.32f;
    constexpr float pointerReach = 0.88f;  // tip, as a fraction of the body radius
    constexpr float pointerLength = 0.55f; // as a fraction of the reach

    const juce::Rectangle<float> bounds (static_cast<float> (x) + inset,
                                         static_cast<float> (y) + inset,
                                         juce::jmax (static_cast<float> (width) - 2.0f * inset, 0.0f),
                                         juce::jmax (static_cast<float> (height) - 2.0f * inset, 0.0f));
    RotaryKnobGeometry k;
    k.radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.0f;
    k.centre = bounds.getCentre();
    k.trackWidth = k.radius * trackRatio;
    k.arcRadius = k.radius - k.trackWidth / 2.0f;
    k.angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    k.bodyRadius = k.radius - bodyInsetInTracks * k.trackWidth;

    const float reach = pointerReach * k.bodyRadius;
    k.pointer = { -pointerHalfWidthInTracks * k.trackWidth, -reach, 2.0f * pointerHalfWidthInTracks * k.trackWidth, pointerLength * reach };
    k.pointerCorner = pointerHalfWidthInTracks * k.trackWidth;
    return k;
}

KivLookAndFeel::KivLookAndFeel()
{
    const auto& theme = mutableTheme();
    constexpr juce::uint8 highlightAlpha = 0x40;

    setColour (juce::ResizableWindow::backgroundColourId, theme.background);
    setColour (juce::Slider::textBoxTextColourId, theme.text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, theme.text);
    setColour (juce::ComboBox::backgroundColourId, theme.background);
    setColour (juce::ComboBox::textColourId, theme.text);
    setColour (juce::ComboBox::outlineColourId, theme.outline);
    setColour (juce::ComboBox::arrowColourId, theme.accent);
    setColour (juce::PopupMenu::backgroundColourId, theme.panel);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, theme.accent.withAlpha (highlightAlpha));
    setColour (juce::TextButton::buttonColourId, theme.panel);
    setColour (juce::TextButton::buttonOnColourId, theme.accent);
    setColour (juce::TextButton::textColourOffId, theme.textDim);
    setColour (juce::TextButton::textColourOnId, theme.background);
}

KivLookAndFeel::~KivLookAndFeel() = default;

void KivLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    constexpr juce::uint8 glowAlpha = 0x40;
    constexpr float glowWidthInTracks = 2.0f;
    constexpr float brighterBody = 0.1f;
    constexpr float outlineThickness = 1.0f;

    const auto& theme = mutableTheme();
    const auto k = rotaryKnobGeometry (x, y, width, height, sliderPosProportional, rotaryStartAngle, rotaryEndAngle, theme.knobTrackRatio);
    const auto cx = k.centre.x;
    const auto cy = k.centre.y;
    const auto stroke = [] (float thickness) {
        return juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    };

    juce::Path track;
    track.addCentredArc (cx, cy, k.arcRadius, k.arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (theme.track);
    g.strokePath (track, stroke (k.trackWidth));

    juce::Path value;
    value.addCentredArc (cx, cy, k.arcRadius, k.arcRadius, 0.0f, rotaryStartAngle, k.angle, true);
    g.setColour (theme.accent.withAlpha (glowAlpha));
    g.strokePath (value, stroke (glowWidthInTracks * k.trackWidth));
    g.setColour (theme.accent);
    g.strokePath (value, stroke (k.trackWidth));

    const juce::Rectangle<float> body (cx - k.bodyRadius, cy - k.bodyRadius, 2.0f * k.bodyRadius, 2.0f * k.bodyRadius);
    g.setColour (theme.surface.brighter (brighterBody));
    g.fillEllipse (body);
    g.setColour (theme.outline);
    g.drawEllipse (body, outlineThickness);

    juce::Path pointer;
    pointer.addRoundedRectangle (k.pointer.getX(), k.pointer.getY(), k.pointer.getWidth(), k.pointer.getHeight(), k.pointerCorner, k.pointerCorner, true, true, true, true);
    pointer.applyTransform (juce::AffineTransform::rotation (k.angle).translated (cx, cy));
    g.setColour (theme.accentBright);
    g.fillPath (pointer);
}
} // namespace kiv::ui
