/*
 * Draws a run's meter readings as one fixed-size image, with a loudness panel above a correlation
 * panel on the same time scale. Free functions do the arithmetic: time to x, the label step, the
 * loudness range, and programme figures turned into marks in seconds. loudnessPlot then builds a
 * painter that works out its loudness axis once and steps it through the picture from back to
 * front. Each layout step takes a rectangle and returns what is left of it, so the next step must
 * draw in the returned area. The painter refers to the caller's readings and marks without copying
 * them, and they must outlive it.
 */
#include "LoudnessPlot.h"

#include "ReportFormatting.h"
#include "plugin/PluginEditor.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace renderreport
{
// Times before the start or past the end are clamped to the area's edges, and a duration of zero
// or less puts everything at the left edge instead of dividing by zero. In an area 1096 px wide,
// 150 s of a 600 s run falls 274 px from its left.
float plotX (double time, double durationSeconds, juce::Rectangle<float> area) noexcept
{
    const double fraction = durationSeconds > 0.0 ? juce::jlimit (0.0, 1.0, time / durationSeconds) : 0.0;
    return area.getX() + static_cast<float> (fraction) * area.getWidth();
}

// Takes the first step that divides the duration into at most 12 intervals, which is up to 13
// labels counting the one at zero. 600 s gives 20 intervals at 30 s, too many, and 10 at 60 s, so
// the step is 60.
double timeAxisStep (double durationSeconds) noexcept
{
    constexpr double steps[] = { 1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 1200, 1800, 3600 };
    constexpr double maxLabels = 12.0;
    for (double step : steps)
        if (durationSeconds / step <= maxLabels)
            return step;
    // Past 12 hours the step becomes a whole number of hours: for 86400 s, ceil (86400 / 43200) is
    // 2, so labels come every 7200 s.
    return steps[std::size (steps) - 1] * std::ceil (durationSeconds / (steps[std::size (steps) - 1] * maxLabels));
}

PlotMarks plotMarks (const ProgrammeFigures& figures, double sampleRate, const std::optional<DeliveryTarget>& target)
{
    PlotMarks marks;
    marks.integratedLufs = figures.integratedLufs;
    marks.target = target;
    marks.maxMomentaryStart = secondsAt (figures.maxMomentaryStart, sampleRate);
    marks.maxShortTermStart = secondsAt (figures.maxShortTermStart, sampleRate);
    marks.truePeakTime = secondsAt (figures.truePeakAt, sampleRate);
    for (const auto& e : figures.events)
    {
        // Severity is judged here, against the integrated level and the target, so the painter
        // needs only the result to pick a colour.
        marks.events.push_back ({ secondsAt (e.start, sampleRate), secondsAt (e.end, sampleRate), DeliveryTarget::severityOf (e, figures.integratedLufs, target) });
        // A clip run goes into both lists: it shows among the events at the plot's foot and again
        // as a mark at its top.
        if (e.kind == ProgrammeEvent::Kind::clipRun)
            marks.clips.push_back ({ secondsAt (e.start, sampleRate), secondsAt (e.end, sampleRate) });
    }
    return marks;
}

juce::Range<float> loudnessAxis (const std::vector<FrameReadings>& frames, const PlotMarks& marks)
{
    constexpr float gridStep = 10.0f, minimumSpan = 30.0f, headroom = 1.0f;
    // The bounds start inverted, so the first accepted value sets both, and bounds that are still
    // inverted later mean that nothing was accepted.
    float lowest = std::numeric_limits<float>::max(), highest = std::numeric_limits<float>::lowest();
    // Infinite values and those that read as silence are left out; a single -infinity would
    // otherwise stretch the axis without limit.
    const auto include = [&] (double lufs) {
        if (std::isfinite (lufs) && ! loudnessReadsAsSilence (static_cast<float> (lufs)))
        {
            lowest = juce::jmin (lowest, static_cast<float> (lufs));
            highest = juce::jmax (highest, static_cast<float> (lufs));
        }
    };
    for (const auto& f : frames)
    {
        include (f.momentaryLufs);
        include (f.shortTermLufs);
    }
    include (marks.integratedLufs);
    // Both edges of the tolerance band count, so a target of -23 with a tolerance of 1 brings in
    // -24 and -22 even when the readings lie far away.
    if (marks.target.has_value() && marks.target->integratedLufs.has_value())
    {
        include (*marks.target->integratedLufs - marks.target->toleranceLu);
        include (*marks.target->integratedLufs + marks.target->toleranceLu);
    }
    if (lowest > highest)
        return { -60.0f, 0.0f };

    // The 1 LU of headroom is added before rounding outwards to a grid line, so a reading exactly
    // on a line gets the next one: -10 becomes -9 and rounds up to 0. Rounding up from just below
    // zero can give a negative zero, which the grid labels have to allow for.
    const float top = gridStep * std::ceil ((highest + headroom) / gridStep);
    // A narrow range is extended downwards. Readings from -18 to -12 give a top of -10 and a
    // rounded bottom of -20, which the 30 LU minimum lowers to -40. The minimum is itself a
    // multiple of the grid step, so the bottom stays on a line.
    const float bottom = juce::jmin (gridStep * std::floor ((lowest - headroom) / gridStep), top - minimumSpan);
    return { bottom, top };
}

namespace
{
    /** Paints the loudness plot in named steps, each one part of the picture, called in the
        order the picture layers them. */
    class PlotPainter
    {
    public:
        // Only references to the readings and marks are kept. The axis is computed here, so the
        // grid, the curves and the target band share one scale.
        PlotPainter (juce::Image& image, const std::vector<FrameReadings>& f, double d, const PlotMarks& m)
            : g (image)
            , frames (f)
            , duration (d)
            , marks (m)
            , axis (loudnessAxis (f, m))
        {
        }

        /** Background, name and title; returns the area below them. */
        juce::Rectangle<float> drawHeader (juce::Rectangle<float> bounds, const juce::String& title)
        {
            constexpr float margin = 18.0f, headerHeight = 44.0f;
            g.fillAll (theme.background);
            auto area = bounds.reduced (margin);
            auto header = area.removeFromTop (headerHeight);
            g.setColour (theme.accent);
            g.setFont (kiv::ui::monoFont (theme.labelSize + 1.0f, true));
            g.drawText ("KIV ZURUR", header.removeFromTop (captionHeight), juce::Justification::left, true);
            g.setColour (theme.text);
            g.setFont (kiv::ui::sansFont (theme.headingSize, true));
            g.drawText (title, header, juce::Justification::left, true);
            return area;
        }

        /** A panel with its caption; returns its plot area, clear of the caption and the labels. */
        juce::Rectangle<float> drawPanel (juce::Rectangle<float> panel, const juce::String& caption)
        {
            g.setColour (theme.panel);
            g.fillRoundedRectangle (panel, theme.cornerRadius);
            g.setColour (theme.textFaint);
            g.setFont (kiv::ui::monoFont (theme.labelSize, true));
            g.drawText (caption, panel.reduced (plotInset).removeFromTop (legendHeight), juce::Justification::centredLeft, true);
            // The space removed must match what is drawn there later: 16 px at the foot holds the
            // time labels, which start 2 px below the plot and are 14 px high, and the left strip
            // holds the value labels.
            auto plot = panel.reduced (plotInset);
            plot.removeFromTop (legendHeight + 4.0f);
            plot.removeFromBottom (16.0f); // time labels
            plot.removeFromLeft (axisLabelWidth);
            return plot;
        }

        // Ticks supplied with the marks replace the computed ones entirely. They are positioned
        // against the run's duration, so one outside it would land on the plot's edge.
        void drawTimeAxis (juce::Rectangle<float> plot)
        {
            auto ticks = marks.timeTicks;
            // The tolerance keeps the last label when the duration falls a rounding error short of
            // a whole step. A 60 s run steps by 5 and gets 13 labels, from 0 to 60.
            if (ticks.empty())
                for (double t = 0.0, step = timeAxisStep (duration); t <= duration + 1e-9; t += step)
                    ticks.emplace_back (t, timeLabel (t, duration));
            g.setFont (kiv::ui::monoFont (theme.labelSize, false));
            for (const auto& [t, label] : ticks)
            {
                const float x = plotX (t, duration, plot);
                g.setColour (theme.track);
                g.drawVerticalLine (juce::roundToInt (x), plot.getY(), plot.getBottom());
                g.setColour (theme.textFaint);
                g.drawText (label, juce::Rectangle<float> (x - 30.0f, plot.getBottom() + 2.0f, 60.0f, 14.0f), juce::Justification::centred, true);
            }
        }

        // Draws from the top value down to the bottom one, with a small tolerance so that rounding
        // doesn't drop the last line. The step must be positive or the loop would not end.
        void drawValueGrid (juce::Rectangle<float> plot, float top, float bottom, float step, int decimals)
        {
            g.setFont (kiv::ui::monoFont (theme.labelSize, false));
            for (float v = top; v >= bottom - 1e-6f; v -= step)
            {
                const float y = juce::jmap (v, top, bottom, plot.getY(), plot.getBottom());
                g.setColour (theme.track);
                g.drawHorizontalLine (juce::roundToInt (y), plot.getX(), plot.getRight());
                g.setColour (theme.textFaint);
                g.drawText (juce::String (v + 0.0f, decimals) /* no "-0" */, juce::Rectangle<float> (plot.getX() - axisLabelWidth, y - 7.0f, axisLabelWidth - 6.0f, 14.0f), juce::Justification::right, true);
            }
        }

        void drawLoudnessGrid (juce::Rectangle<float> plot)
        {
            // This must agree with the grid step in loudnessAxis, which rounds both ends to
            // multiples of 10; with another step the bottom line could miss the plot's edge.
            constexpr float loudnessGridStep = 10.0f;
            drawValueGrid (plot, axis.getEnd(), axis.getStart(), loudnessGridStep, 0);
        }

        /** The target band, the momentary and short-term lines, the integrated level and the
            clip marks. Readings beyond the scale leave the plot at its edge instead of riding
            along it. */
        void drawLoudness (juce::Rectangle<float> plot)
        {
            // The clip is undone when this method returns. The legend and the correlation panel
            // are drawn later, outside this area, and would be cut off if it stayed in force.
            const juce::Graphics::ScopedSaveState clip (g);
            g.reduceClipRegion (plot.toNearestInt());
            if (marks.target.has_value() && marks.target->integratedLufs.has_value())
            {
                // The band is painted before the curves so that they stay visible over it.
                const auto level = *marks.target->integratedLufs, tolerance = marks.target->toleranceLu;
                g.setColour (bandColour());
                g.fillRect (juce::Rectangle<float>::leftTopRightBottom (plot.getX(), yOf (level + tolerance, plot), plot.getRight(), yOf (level - tolerance, plot)));
            }
            g.setColour (theme.accent);
            g.fillPath (dashed (loudnessPath (&FrameReadings::momentaryLufs, plot), momentaryThickness, momentaryDashes));
            g.setColour (theme.secondary);
            g.strokePath (loudnessPath (&FrameReadings::shortTermLufs, plot), juce::PathStrokeType (shortTermThickness));
            // The integrated level is -infinity when there is none, and then no line is drawn.
            if (std::isfinite (marks.integratedLufs))
            {
                juce::Path level;
                level.startNewSubPath (plot.getX(), yOf (marks.integratedLufs, plot));
                level.lineTo (plot.getRight(), yOf (marks.integratedLufs, plot));
                g.setColour (theme.text);
                g.fillPath (dashed (level, integratedThickness, integratedDots));
            }

            // A mark at the top wherever samples were at full scale, as wide as the clipping.
            g.setColour (theme.danger);
            for (const auto& clipped : marks.clips)
            {
                // The mark is centred on the start of the clipping and at least 2 px wide. In a
                // 600 s run 1096 px wide, 0.1 s of clipping spans about 0.18 px, so the minimum
                // applies and the mark runs from 1 px before the start to 1 px after it.
                const float left = plotX (clipped.getStart(), duration, plot) - clipMarkWidth / 2.0f;
                const float right = juce::jmax (plotX (clipped.getEnd(), duration, plot), left + clipMarkWidth);
                g.fillRect (juce::Rectangle<float>::leftTopRightBottom (left, plot.getY(), right, plot.getY() + clipMarkHeight));
            }

            // The events along the foot, so that the table's times can be found on the plot;
            // a short one still shows as a mark.
            for (const auto& e : marks.events)
            {
                // Unlike a clip mark, an event's mark begins exactly at its start, and the minimum
                // width extends it to the right.
                const float x = plotX (e.start, duration, plot), right = juce::jmax (plotX (e.end, duration, plot), x + eventMarkMinWidth);
                using Severity = ProgrammeEvent::Severity;
                g.setColour (e.severity == Severity::fail ? theme.danger : e.severity == Severity::warning ? theme.accent
                                                                                                           : theme.textFaint);
                g.fillRect (juce::Rectangle<float>::leftTopRightBottom (x, plot.getBottom() - eventMarkHeight, right, plot.getBottom()));
            }
        }

        /** Where the maxima lie, above the plot in a lane of their own so that no reading hides
            them, each on a row of its own so that close ones stay readable; the lane is the
            given plot area's top, and the rest is returned. */
        juce::Rectangle<float> drawPointers (juce::Rectangle<float> plot)
        {
            // Three rows of 13 px and a 4 px gap take 43 px. Grid and curves must use the returned
            // rectangle, or they would run under the pointers; it keeps the lane's left edge and
            // width, so pointers line up with the curves below.
            const auto lane = plot.removeFromTop (pointerRowHeight * 3.0f + 4.0f);
            drawPointer (marks.truePeakTime, "TRUE PEAK", theme.danger, 0, lane);
            drawPointer (marks.maxMomentaryStart, "MAX MOMENTARY", theme.accent, 1, lane);
            drawPointer (marks.maxShortTermStart, "MAX SHORT-TERM", theme.secondary, 2, lane);
            return plot;
        }

        /** A sample of each line beside its name, right-aligned in the panel's caption row. */
        void drawLegend (juce::Rectangle<float> panel)
        {
            // Resets the strip that legendEntry consumes from the right. The first entry added
            // therefore ends up rightmost, and the legend reads from momentary on the left to clip
            // on the right.
            legend = panel.reduced (plotInset).removeFromTop (legendHeight);
            legend.removeFromLeft (captionWidth);
            // Set once for all entries: legendEntry draws with the current font and sizes its text
            // from the same constant.
            g.setFont (kiv::ui::monoFont (legendTextSize, true));
            if (! marks.clips.empty())
                legendEntry ("CLIP", theme.danger, [&] (juce::Rectangle<float> r) { g.fillRect (r.withSizeKeepingCentre (clipMarkWidth, clipMarkHeight)); });
            if (! marks.events.empty())
                legendEntry ("EVENTS", theme.textFaint, [&] (juce::Rectangle<float> r) {
                    // A swatch of each severity: fail, warning, info.
                    auto swatches = r.withSizeKeepingCentre (r.getWidth(), eventMarkHeight);
                    const auto width = swatches.getWidth() / 3.0f;
                    for (const auto colour : { theme.danger, theme.accent, theme.textFaint })
                    {
                        g.setColour (colour);
                        g.fillRect (swatches.removeFromLeft (width).reduced (1.0f, 0.0f));
                    }
                });
            if (marks.target.has_value() && marks.target->integratedLufs.has_value())
                legendEntry ("TARGET " + juce::String (*marks.target->integratedLufs, 1) + " +/-" + juce::String (marks.target->toleranceLu, 1), theme.textFaint, [&] (juce::Rectangle<float> r) {
                    // Twice the band's opacity, 0.28 instead of 0.14, so that the small swatch is
                    // still visible on the panel.
                    g.setColour (bandColour().withMultipliedAlpha (2.0f));
                    g.fillRect (r.reduced (0.0f, 3.0f));
                });
            if (std::isfinite (marks.integratedLufs))
                legendEntry ("INTEGRATED " + juce::String (marks.integratedLufs, 1), theme.text, lineSample (integratedThickness, integratedDots));
            legendEntry ("SHORT-TERM (3 s)", theme.secondary, lineSample (shortTermThickness, nullptr));
            legendEntry ("MOMENTARY (400 ms)", theme.accent, lineSample (momentaryThickness, momentaryDashes));
        }

        /** Filled from zero, up in the secondary colour, down in the danger colour. */
        void drawCorrelation (juce::Rectangle<float> plot)
        {
            // Lines at 1, 0 and -1. No clipping is needed here, because the fills limit the
            // correlation to that range.
            drawValueGrid (plot, 1.0f, -1.0f, 1.0f, 0);
            drawTimeAxis (plot);
            g.setColour (theme.secondary);
            g.fillPath (correlationFill (plot, true));
            g.setColour (theme.danger);
            g.fillPath (correlationFill (plot, false));
        }

    private:
        static constexpr float plotInset = 12.0f, axisLabelWidth = 44.0f, captionHeight = 14.0f;
        // The legend is read on a page that shows the plot at about two thirds of its width:
        // 14 px there is over 9 px on the page, where the labels' size would be 7. Beside the
        // panel's caption, it has room for all six entries at that size.
        static constexpr float legendTextSize = 14.0f, legendHeight = 20.0f, captionWidth = 120.0f;
        static constexpr float momentaryThickness = 1.2f, shortTermThickness = 2.2f, integratedThickness = 1.2f;
        // Lengths drawn and skipped in turn, in pixels; dashed reads exactly two numbers from a
        // pattern.
        static constexpr float momentaryDashes[] = { 6.0f, 4.0f };
        static constexpr float integratedDots[] = { 2.0f, 4.0f };
        static constexpr float clipMarkWidth = 2.0f, clipMarkHeight = 8.0f;
        static constexpr float eventMarkMinWidth = 2.0f, eventMarkHeight = 6.0f;
        static constexpr float pointerRowHeight = 13.0f;

        juce::Colour bandColour() const { return theme.secondary.withAlpha (0.14f); }

        /** A downward pointer at a time on the given row of the lane, with its name beside it,
            on the side that keeps it inside the lane. */
        void drawPointer (double time, const juce::String& name, juce::Colour colour, int row, juce::Rectangle<float> lane)
        {
            // A negative time means that there is no such maximum; without this check it would be
            // clamped to the start and marked there.
            if (time < 0.0)
                return;
            constexpr float pointerWidth = 8.0f, pointerHeight = 7.0f, labelWidth = 110.0f;
            const float x = plotX (time, duration, lane);
            // Rows start at 3, 16 and 29 px into the lane. The labels begin 3 px above their
            // triangles, so they fill rows of 13 px without overlapping.
            const float top = lane.getY() + 3.0f + pointerRowHeight * static_cast<float> (row);
            juce::Path pointer;
            pointer.addTriangle (x - pointerWidth / 2.0f, top, x + pointerWidth / 2.0f, top, x, top + pointerHeight);
            g.setColour (colour);
            g.fillPath (pointer);
            // The label needs 118 px to the right of the pointer's tip: an 8 px offset and 110 px
            // of text. Nearer the lane's end it moves to the left and is right-aligned, so it
            // still sits beside the triangle.
            const bool labelRight = x + pointerWidth + labelWidth <= lane.getRight();
            const auto label = labelRight ? juce::Rectangle<float> (x + pointerWidth, top - 3.0f, labelWidth, pointerRowHeight)
                                          : juce::Rectangle<float> (x - pointerWidth - labelWidth, top - 3.0f, labelWidth, pointerRowHeight);
            g.setFont (kiv::ui::monoFont (theme.labelSize - 1.0f, true));
            g.drawText (name, label, labelRight ? juce::Justification::centredLeft : juce::Justification::centredRight, false);
        }

        // The axis is passed top first because y grows downwards: its highest value maps to the
        // plot's top edge. Values beyond the axis are not limited and fall outside the plot, where
        // drawLoudness clips them.
        float yOf (double lufs, juce::Rectangle<float> plot) const
        {
            return juce::jmap (static_cast<float> (lufs), axis.getEnd(), axis.getStart(), plot.getY(), plot.getBottom());
        }

        // The result is the outline of the dashes, already as thick as asked, so callers fill it
        // instead of stroking it.
        static juce::Path dashed (const juce::Path& path, float thickness, const float* pattern)
        {
            juce::Path stroked;
            juce::PathStrokeType (thickness).createDashedStroke (stroked, path, pattern, 2);
            return stroked;
        }

        /** A line through a loudness field's readings; readings of "nothing to measure" break it. */
        juce::Path loudnessPath (float FrameReadings::*field, juce::Rectangle<float> plot) const
        {
            juce::Path path;
            bool drawing = false;
            for (const auto& f : frames)
            {
                const float value = f.*field;
                if (loudnessReadsAsSilence (value))
                {
                    // The next measurable reading starts a new sub-path, which leaves a gap;
                    // joining across the silence would show loudness that was never read.
                    drawing = false;
                    continue;
                }
                const juce::Point<float> p (plotX (f.time, duration, plot), yOf (value, plot));
                if (drawing)
                    path.lineTo (p);
                else
                    path.startNewSubPath (p);
                drawing = true;
            }
            return path;
        }

        // Takes a slot from the strip's right end, with the sample on the left and the name on the
        // right, then a gap before the next entry. The colour is set before drawSample runs, so a
        // sample may simply draw with it or set its own.
        void legendEntry (const juce::String& name, juce::Colour colour, const std::function<void (juce::Rectangle<float>)>& drawSample)
        {
            constexpr float sampleWidth = 26.0f, entryGap = 18.0f;
            constexpr float monoAdvance = 0.62f; // a character's width in the mono font, per pixel of height
            // The width is estimated from the character count, not measured: "CLIP" gets 4 x 14 x
            // 0.62 + 4, about 38.7 px, and its whole slot about 70.7 px.
            const float textWidth = static_cast<float> (name.length()) * legendTextSize * monoAdvance + 4.0f;
            auto slot = legend.removeFromRight (sampleWidth + 6.0f + textWidth);
            legend.removeFromRight (entryGap);
            g.setColour (colour);
            g.drawText (name, slot.removeFromRight (textWidth), juce::Justification::centredRight, true);
            drawSample (slot.removeFromLeft (sampleWidth));
        }

        // The returned function draws in whatever colour is current, which legendEntry has set by
        // then. A null pattern means a solid line. It captures the painter, so it must not outlive
        // it.
        std::function<void (juce::Rectangle<float>)> lineSample (float thickness, const float* pattern)
        {
            return [this, thickness, pattern] (juce::Rectangle<float> r) {
                juce::Path line;
                line.startNewSubPath (r.getX(), r.getCentreY());
                line.lineTo (r.getRight(), r.getCentreY());
                if (pattern != nullptr)
                    g.fillPath (dashed (line, thickness, pattern));
                else
                    g.strokePath (line, juce::PathStrokeType (thickness));
            };
        }

        // Builds one half of the fill. Readings of the other sign are flattened onto the zero line
        // instead of skipped, so the outline stays continuous: 0.5 followed by -0.2 gives 0.5 then
        // 0 in the positive half, and 0 then -0.2 in the negative one.
        juce::Path correlationFill (juce::Rectangle<float> plot, bool positive) const
        {
            const float zeroY = plot.getCentreY();
            juce::Path path;
            path.startNewSubPath (plot.getX(), zeroY);
            for (const auto& f : frames)
            {
                const float c = juce::jlimit (-1.0f, 1.0f, f.correlation);
                const float shown = positive ? juce::jmax (c, 0.0f) : juce::jmin (c, 0.0f);
                path.lineTo (plotX (f.time, duration, plot), juce::jmap (shown, 1.0f, -1.0f, plot.getY(), plot.getBottom()));
            }
            // Drops back to zero at the last reading before closing, so that the closing edge runs
            // along the zero line and not diagonally across the plot. With no readings the path
            // collapses to its starting point.
            path.lineTo (frames.empty() ? plot.getX() : plotX (frames.back().time, duration, plot), zeroY);
            path.closeSubPath();
            return path;
        }

        const kiv::ui::Theme& theme = kiv::ui::mutableTheme();
        juce::Graphics g;
        const std::vector<FrameReadings>& frames;
        const double duration;
        const PlotMarks& marks;
        const juce::Range<float> axis; // LUFS shown, bottom to top
        juce::Rectangle<float> legend; // the caption row's part not yet taken by entries
    };
} // namespace

juce::Image loudnessPlot (const std::vector<FrameReadings>& frames, double duration, const juce::String& title, const PlotMarks& marks)
{
    constexpr int width = 1200, height = 560;
    constexpr float panelGap = 12.0f;
    constexpr float loudnessShare = 0.66f; // of the height below the header

    juce::Image image (juce::Image::ARGB, width, height, true);
    PlotPainter painter (image, frames, duration, marks);
    auto area = painter.drawHeader (juce::Rectangle<float> (0, 0, width, height), title);
    // The margins and header leave 480 px of the height: 316.8 for loudness, 12 for the gap and
    // 151.2 for correlation.
    const auto loudnessPanel = area.removeFromTop (area.getHeight() * loudnessShare);
    area.removeFromTop (panelGap);

    // The panel has to be painted first, since its background would cover the pointers; the area
    // left under their lane is where the loudness steps below draw.
    const auto loudnessArea = painter.drawPointers (painter.drawPanel (loudnessPanel, "LOUDNESS (LUFS)"));
    painter.drawLoudnessGrid (loudnessArea);
    painter.drawTimeAxis (loudnessArea);
    painter.drawLoudness (loudnessArea);
    // Given the whole panel, not the plot area, because the legend shares the caption's row above
    // the plot.
    painter.drawLegend (loudnessPanel);
    painter.drawCorrelation (painter.drawPanel (area, "CORRELATION"));
    return image;
}
} // namespace renderreport
