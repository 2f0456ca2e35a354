#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::ui
{
/** Where the parts of a rotary knob go for the given slider bounds. Angles are radians,
    clockwise from 12 o'clock as the framework's paths measure them. */
struct RotaryKnobGeometry
{
    juce::Point<float> centre;
    float radius = 0.0f;     // half the smaller side of the bounds less a 6 px inset
    float trackWidth = 0.0f; // width of both arcs
    float arcRadius = 0.0f;  // radius of the arcs' centre line
    float angle = 0.0f;      // the value's angle
    float bodyRadius = 0.0f;
    juce::Rectangle<float> pointer; // the pointer pointing straight up from the origin, before rotation
    float pointerCorner = 0.0f;
};

RotaryKnobGeometry rotaryKnobGeometry (int x, int y, int width, int height, float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle, float trackRatio) noexcept;

/** The framework's standard controls in the shared theme: fourteen colour settings and a
    rotary knob with a track arc, a glowing value arc, a round body and a pill pointer. */
class KivLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KivLookAndFeel();
    ~KivLookAndFeel() override;

    /** Draws from the theme alone: the slider's own colours and enabled state are not consulted. */
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivLookAndFeel)
};
} // namespace kiv::ui
