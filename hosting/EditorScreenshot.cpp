#include "EditorScreenshot.h"

#include "plugin/PluginEditor.h"
#include "ui/MeterComponent.h"
#include "ui/Theme.h"

namespace editorscreenshot
{
juce::Rectangle<int> findEditorBounds (const juce::Image& screenshot)
{
    const auto background = kiv::ui::mutableTheme().background;
    int left = screenshot.getWidth(), top = screenshot.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < screenshot.getHeight(); ++y)
        for (int x = 0; x < screenshot.getWidth(); ++x)
            if (screenshot.getPixelAt (x, y).withAlpha (1.0f) == background)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

bool showsEditor (const juce::Image& screenshot, juce::Rectangle<int> bounds, int scale, juce::String& problem)
{
    const int width = ScopeEditor::windowWidth * scale, height = ScopeEditor::windowHeight * scale;
    if (bounds.getWidth() != width || bounds.getHeight() != height)
    {
        problem = "background spans " + bounds.toString() + ", not " + juce::String (width) + " x " + juce::String (height);
        return false;
    }

    // Points the layout puts where only one colour can be, whatever the readings: margins
    // between what each panel draws, the empty left end of the bar (the probe signal's
    // correlation is positive), the top thirtieth of each meter's track (its peaks stay below).
    const auto& theme = kiv::ui::mutableTheme();
    const auto layout = scopeEditorLayout ({ ScopeEditor::windowWidth, ScopeEditor::windowHeight });
    const auto readouts = loudnessPanelLayout (layout.loudnessArea);
    const auto correlation = correlationPanelLayout (layout.correlationArea);
    const auto meterTrackTop = [] (juce::Rectangle<int> meter) {
        const auto track = kiv::ui::meterLayout (meter.getWidth(), meter.getHeight(), 0.0f).track.toNearestInt() + meter.getPosition();
        return juce::Point<int> (track.getCentreX(), track.getY() + track.getHeight() / 30);
    };
    constexpr int insideEdge = 3; // clear of a panel's anti-aliased edge, short of its grid
    struct Probe
    {
        juce::Point<int> at;
        juce::Colour colour;
        const char* where;
    };
    const Probe probes[] = {
        { { (layout.spectrum.getRight() + layout.meterL.getX()) / 2, layout.spectrum.getCentreY() }, theme.background, "background between spectrum and meters" },
        { { layout.spectrum.getX() + insideEdge, layout.spectrum.getCentreY() }, theme.panel, "spectrum panel, left of its plot" },
        { { readouts.momentary.getCentreX(), (readouts.momentary.getBottom() + layout.loudnessArea.getBottom()) / 2 }, theme.panel, "loudness panel" },
        { { correlation.labelRow.getCentreX(), (layout.correlationArea.getY() + correlation.labelRow.getY()) / 2 }, theme.panel, "correlation panel" },
        { correlation.bar.getRelativePoint (0.1f, 0.5f).toInt(), theme.track, "correlation bar" },
        { meterTrackTop (layout.meterL), theme.track, "left meter track" },
        { meterTrackTop (layout.meterR), theme.track, "right meter track" },
    };
    for (const auto& p : probes)
    {
        const auto actual = screenshot.getPixelAt (bounds.getX() + p.at.x * scale, bounds.getY() + p.at.y * scale).withAlpha (1.0f);
        if (actual != p.colour)
        {
            problem = juce::String (p.where) + " reads " + actual.toDisplayString (false) + ", expected " + p.colour.toDisplayString (false);
            return false;
        }
    }
    return true;
}
} // namespace editorscreenshot
