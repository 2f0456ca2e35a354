#include "RenderReport.h"

#include "ui/Theme.h"

#include <cmath>

namespace renderreport
{
namespace
{
    constexpr float lufsSentinelEdge = -99.0f; // the editor's threshold for "-inf"
}

juce::String peakText (float linearPeak)
{
    if (! (linearPeak > 0.0f))
        return "-inf";
    return juce::String (20.0 * std::log10 (static_cast<double> (linearPeak)), 2);
}

juce::String loudnessText (float lufs)
{
    return lufs <= lufsSentinelEdge ? juce::String ("-inf") : juce::String (lufs, 2);
}

juce::String readingsCsv (const std::vector<FrameReadings>& frames)
{
    juce::String csv = "time_s,peak_left_dbfs,peak_right_dbfs,momentary_lufs,short_term_lufs,correlation\n";
    csv.preallocateBytes (static_cast<size_t> (frames.size()) * 48);
    for (const auto& f : frames)
        csv << juce::String (f.time, 3) << ',' << peakText (f.peakLeft) << ',' << peakText (f.peakRight) << ','
            << loudnessText (f.momentaryLufs) << ',' << loudnessText (f.shortTermLufs) << ','
            << juce::String (f.correlation, 4) << '\n';
    return csv;
}

float plotX (double time, double durationSeconds, juce::Rectangle<float> area) noexcept
{
    const double fraction = durationSeconds > 0.0 ? juce::jlimit (0.0, 1.0, time / durationSeconds) : 0.0;
    return area.getX() + static_cast<float> (fraction) * area.getWidth();
}

double timeAxisStep (double durationSeconds) noexcept
{
    constexpr double steps[] = { 1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 1200, 1800, 3600 };
    constexpr double maxLabels = 12.0;
    for (double step : steps)
        if (durationSeconds / step <= maxLabels)
            return step;
    return steps[std::size (steps) - 1] * std::ceil (durationSeconds / (steps[std::size (steps) - 1] * maxLabels));
}

juce::Image loudnessPlot (const std::vector<FrameReadings>& frames, double duration, const juce::String& title)
{
    constexpr int width = 1200, height = 560;
    constexpr float margin = 18.0f, headerHeight = 44.0f, panelGap = 12.0f, axisLabelWidth = 44.0f;
    constexpr float loudnessTop = 0.0f, loudnessBottom = -60.0f; // LUFS shown
    constexpr float loudnessGridStep = 10.0f;
    constexpr float loudnessShare = 0.66f; // of the height below the header
    constexpr float plotInset = 12.0f;

    const auto& theme = kiv::ui::mutableTheme();
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (theme.background);

    auto area = juce::Rectangle<float> (0, 0, width, height).reduced (margin);
    auto header = area.removeFromTop (headerHeight);
    g.setColour (theme.accent);
    g.setFont (kiv::ui::monoFont (theme.labelSize + 1.0f, true));
    g.drawText ("KIV ZURUR", header.removeFromTop (14.0f), juce::Justification::left, true);
    g.setColour (theme.text);
    g.setFont (kiv::ui::sansFont (theme.headingSize, true));
    g.drawText (title, header, juce::Justification::left, true);

    auto loudnessPanel = area.removeFromTop (area.getHeight() * loudnessShare);
    area.removeFromTop (panelGap);
    auto correlationPanel = area;

    const auto drawPanel = [&] (juce::Rectangle<float> panel, const juce::String& caption) {
        g.setColour (theme.panel);
        g.fillRoundedRectangle (panel, theme.cornerRadius);
        g.setColour (theme.textFaint);
        g.setFont (kiv::ui::monoFont (theme.labelSize, true));
        g.drawText (caption, panel.reduced (plotInset).removeFromTop (14.0f), juce::Justification::centredLeft, true);
        auto plot = panel.reduced (plotInset);
        plot.removeFromTop (18.0f);
        plot.removeFromBottom (16.0f); // time labels
        plot.removeFromLeft (axisLabelWidth);
        return plot;
    };

    const auto drawTimeAxis = [&] (juce::Rectangle<float> plot) {
        const double step = timeAxisStep (duration);
        g.setFont (kiv::ui::monoFont (theme.labelSize, false));
        for (double t = 0.0; t <= duration + 1e-9; t += step)
        {
            const float x = plotX (t, duration, plot);
            g.setColour (theme.track);
            g.drawVerticalLine (juce::roundToInt (x), plot.getY(), plot.getBottom());
            g.setColour (theme.textFaint);
            g.drawText (juce::String (t, 0) + " s", juce::Rectangle<float> (x - 30.0f, plot.getBottom() + 2.0f, 60.0f, 14.0f), juce::Justification::centred, true);
        }
    };

    const auto drawValueGrid = [&] (juce::Rectangle<float> plot, float top, float bottom, float step, int decimals) {
        g.setFont (kiv::ui::monoFont (theme.labelSize, false));
        for (float v = top; v >= bottom - 1e-6f; v -= step)
        {
            const float y = juce::jmap (v, top, bottom, plot.getY(), plot.getBottom());
            g.setColour (theme.track);
            g.drawHorizontalLine (juce::roundToInt (y), plot.getX(), plot.getRight());
            g.setColour (theme.textFaint);
            g.drawText (juce::String (v, decimals), juce::Rectangle<float> (plot.getX() - axisLabelWidth, y - 7.0f, axisLabelWidth - 6.0f, 14.0f), juce::Justification::right, true);
        }
    };

    // Loudness: a line per reading; readings of "nothing to measure" break the line.
    const auto loudnessPlotArea = drawPanel (loudnessPanel, "LOUDNESS (LUFS)");
    drawValueGrid (loudnessPlotArea, loudnessTop, loudnessBottom, loudnessGridStep, 0);
    drawTimeAxis (loudnessPlotArea);

    const auto loudnessPath = [&] (float FrameReadings::*field) {
        juce::Path path;
        bool drawing = false;
        for (const auto& f : frames)
        {
            const float value = f.*field;
            if (value <= lufsSentinelEdge)
            {
                drawing = false;
                continue;
            }
            const juce::Point<float> p (plotX (f.time, duration, loudnessPlotArea),
                                        juce::jmap (value, loudnessTop, loudnessBottom, loudnessPlotArea.getY(), loudnessPlotArea.getBottom()));
            if (drawing)
                path.lineTo (p);
            else
                path.startNewSubPath (p);
            drawing = true;
        }
        return path;
    };

    {
        // Readings beyond the scale leave the plot at its edge instead of riding along it.
        const juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (loudnessPlotArea.toNearestInt());
        g.setColour (theme.secondaryBright);
        g.strokePath (loudnessPath (&FrameReadings::momentaryLufs), juce::PathStrokeType (1.2f));
        g.setColour (theme.secondary);
        g.strokePath (loudnessPath (&FrameReadings::shortTermLufs), juce::PathStrokeType (2.2f));
    }

    auto legend = loudnessPanel.reduced (plotInset).removeFromTop (14.0f).removeFromRight (320.0f);
    g.setFont (kiv::ui::monoFont (theme.labelSize, true));
    g.setColour (theme.secondaryBright);
    g.drawText ("MOMENTARY (400 ms)", legend.removeFromLeft (160.0f), juce::Justification::centredRight, true);
    g.setColour (theme.secondary);
    g.drawText ("SHORT-TERM (3 s)", legend, juce::Justification::centredRight, true);

    // Correlation: filled from zero, up in the secondary colour, down in the danger colour.
    const auto correlationPlotArea = drawPanel (correlationPanel, "CORRELATION");
    drawValueGrid (correlationPlotArea, 1.0f, -1.0f, 1.0f, 0);
    drawTimeAxis (correlationPlotArea);

    const float zeroY = correlationPlotArea.getCentreY();
    const auto correlationFill = [&] (bool positive) {
        juce::Path path;
        path.startNewSubPath (correlationPlotArea.getX(), zeroY);
        for (const auto& f : frames)
        {
            const float c = juce::jlimit (-1.0f, 1.0f, f.correlation);
            const float shown = positive ? juce::jmax (c, 0.0f) : juce::jmin (c, 0.0f);
            path.lineTo (plotX (f.time, duration, correlationPlotArea),
                         juce::jmap (shown, 1.0f, -1.0f, correlationPlotArea.getY(), correlationPlotArea.getBottom()));
        }
        path.lineTo (frames.empty() ? correlationPlotArea.getX() : plotX (frames.back().time, duration, correlationPlotArea), zeroY);
        path.closeSubPath();
        return path;
    };
    g.setColour (theme.secondary);
    g.fillPath (correlationFill (true));
    g.setColour (theme.danger);
    g.fillPath (correlationFill (false));
    return image;
}

juce::String summaryText (const SourceAudio& source, const RenderSummary& s)
{
    const auto rate = source.getSampleRate();
    const bool stereo = source.getNumChannels() == 2;
    juce::String text;
    text << "input:          " << source.getDescription() << "\n"
         << "duration:       " << juce::String (static_cast<double> (s.samples) / rate, 3) << " s (" << s.samples << " samples)\n"
         << "sample rate:    " << juce::String (rate, 0) << " Hz\n"
         << "channels:       " << source.getNumChannels() << (stereo ? " (stereo)" : " (mono)") << "\n"
         << "momentary:      max " << loudnessText (s.maxMomentaryLufs) << " LUFS, at the end " << loudnessText (s.finalMomentaryLufs) << " LUFS\n"
         << "short-term:     max " << loudnessText (s.maxShortTermLufs) << " LUFS, at the end " << loudnessText (s.finalShortTermLufs) << " LUFS\n"
         << "peak:           max L " << peakText (s.maxPeakLeft) << " dBFS, R " << peakText (s.maxPeakRight) << " dBFS\n"
         << "correlation:    " << juce::String (s.minCorrelation, 3) << " to " << juce::String (s.maxCorrelation, 3) << "\n"
         << "pass-through:   "
         << (s.differingSamples == 0 ? "bit-identical (" + juce::String (s.samples * source.getNumChannels()) + " samples compared)"
                                     : "FAILED: " + juce::String (s.differingSamples) + " samples changed")
         << "\n";
    return text;
}
} // namespace renderreport
