#include "EditorScreenshot.h"

#include "plugin/PluginEditor.h"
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

bool showsEditor (const juce::Image& screenshot, juce::Rectangle<int> bounds, juce::String& problem)
{
    if (bounds.getWidth() != ScopeEditor::windowWidth || bounds.getHeight() != ScopeEditor::windowHeight)
    {
        problem = "background spans " + bounds.toString() + ", not 760 x 470";
        return false;
    }

    const auto& theme = kiv::ui::mutableTheme();
    struct Probe
    {
        int x, y;
        juce::Colour colour;
        const char* where;
    };
    const Probe probes[] = {
        { 5, 5, theme.background, "background" },
        { 21, 195, theme.panel, "spectrum panel, left of its plot" },
        { 30, 445, theme.panel, "loudness panel" },
        { 360, 330, theme.panel, "correlation panel" },
        { 400, 395, theme.track, "correlation bar" },
        { 691, 100, theme.track, "left meter track" },
        { 722, 100, theme.track, "right meter track" },
    };
    for (const auto& p : probes)
    {
        const auto actual = screenshot.getPixelAt (bounds.getX() + p.x, bounds.getY() + p.y).withAlpha (1.0f);
        if (actual != p.colour)
        {
            problem = juce::String (p.where) + " reads " + actual.toDisplayString (false) + ", expected " + p.colour.toDisplayString (false);
            return false;
        }
    }
    return true;
}
} // namespace editorscreenshot
