#include "RenderReport.h"

#include "plugin/LoudnessMath.h"
#include "plugin/PluginEditor.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace renderreport
{
namespace
{
    /** Whether the run lasted a full momentary and a full short-term window, without which the
        meter's maxima are none. */
    struct FullWindows
    {
        bool momentary, shortTerm;
    };

    FullWindows fullWindows (const SourceAudio& source, const RenderSummary& s)
    {
        const auto windows = loudness::windowLengths (source.getSampleRate());
        const auto samples = static_cast<std::uint64_t> (s.samples);
        return { samples >= windows.momentary, samples >= windows.shortTerm };
    }

    /** "none", or how many samples were NaN or infinite and where the first of each channel was. */
    juce::String nonFiniteText (const ProgrammeFigures& p, double rate)
    {
        if (p.nonFiniteCount() == 0)
            return "none";
        juce::StringArray channels;
        for (size_t ch = 0; ch < p.nonFinite.size(); ++ch)
        {
            const auto& bad = p.nonFinite[ch];
            const auto name = p.nonFinite.size() == 1 ? juce::String ("mono") : juce::String (ch == 0 ? "L" : "R");
            channels.add (name + " " + juce::String (bad.count)
                          + (bad.count > 0 ? ", the first at " + clockTime (static_cast<double> (bad.firstSample) / rate) : juce::String()));
        }
        return juce::String (p.nonFiniteCount()) + (p.nonFiniteCount() == 1 ? " sample" : " samples") + " NaN or infinite (" + channels.joinIntoString ("; ") + "), measured as silence";
    }

    /** How the channels count in the loudness, which for a mono file is a choice. */
    juce::String weightingText (const ProgrammeFigures& p, int channels)
    {
        if (channels != 1)
            return "each channel 1.0";
        return p.dualMono ? "mono as both channels (--dual-mono), 3.01 LU above one channel"
                          : "mono as one channel, 1.0 (ITU-R BS.1770); --dual-mono measures it as both";
    }

    /** "2 true-peak-over (above -1.0 dBTP), 1 clip", or "none". */
    juce::String eventCounts (const ProgrammeFigures& p)
    {
        using Kind = ProgrammeEvent::Kind;
        juce::StringArray counts;
        for (const auto kind : { Kind::truePeakOver, Kind::clipRun, Kind::shortTermOver, Kind::nonFinite, Kind::leadingSilence, Kind::silence, Kind::trailingSilence })
        {
            const auto n = p.eventCounts[static_cast<size_t> (kind)];
            if (n == 0)
                continue;
            auto text = juce::String (n) + " " + ProgrammeEvent::kindName (kind);
            if (kind == Kind::truePeakOver)
                text << " (above " << juce::String (p.overCeilingDbtp, 1) << " dBTP)";
            counts.add (text);
        }
        return counts.isEmpty() ? juce::String ("none") : counts.joinIntoString (", ");
    }

    /** ", <prefix> h:mm:ss.mmm" where the maximum lies, nothing where there is none. */
    juce::String whereText (const char* prefix, juce::int64 sample, double rate)
    {
        return sample < 0 ? juce::String() : ", " + juce::String (prefix) + " " + clockTime (secondsAt (sample, rate));
    }
} // namespace

juce::String levelText (double value, const char* unit)
{
    return (std::isfinite (value) ? juce::String (value, 2) : juce::String ("-inf")) + " " + unit;
}

double secondsAt (juce::int64 sample, double rate) noexcept { return sample < 0 ? -1.0 : static_cast<double> (sample) / rate; }

juce::String decimals (double value, int places)
{
    const auto text = juce::String (value, places);
    return text.startsWithChar ('-') && text.containsOnly ("-0.") ? text.substring (1) : text;
}

juce::String printable (const juce::String& text)
{
    juce::String shown;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '\n')
            shown << "\\n";
        else if (c == '\t')
            shown << "\\t";
        else if (c == '\r')
            shown << "\\r";
        else if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
            shown << "\\x" << juce::String::toHexString (static_cast<int> (c)).paddedLeft ('0', 2);
        else
            shown << juce::String::charToString (c);
    }
    return shown;
}

juce::String extremeText (const ProgrammeEvent& e)
{
    if (e.kind == ProgrammeEvent::Kind::nonFinite)
        return juce::String (static_cast<juce::int64> (e.extreme)) + " samples";
    if (! std::isfinite (e.extreme))
        return "digital silence";
    const auto level = juce::String (e.extreme, 2) + " " + ProgrammeEvent::unitOf (e.kind);
    if (e.kind == ProgrammeEvent::Kind::clipRun)
        return level + ", " + juce::String (e.samples) + (e.samples == 1 ? " sample" : " samples");
    return level;
}

juce::String peakText (float linearPeak)
{
    if (! (linearPeak > 0.0f))
        return "-inf";
    return juce::String (20.0 * std::log10 (static_cast<double> (linearPeak)), 2);
}

juce::String loudnessText (float lufs)
{
    return loudnessReadsAsSilence (lufs) ? juce::String ("-inf") : juce::String (lufs, 2);
}

juce::String readingsCsv (const std::vector<FrameReadings>& frames)
{
    // A stream, not a growing String: appending to a String measures it first, which made an
    // hour of audio take seconds.
    juce::MemoryOutputStream csv;
    csv.preallocate (static_cast<size_t> (frames.size()) * 48 + 128);
    csv << "time_s,peak_left_dbfs,peak_right_dbfs,momentary_lufs,short_term_lufs,correlation\n";
    // Every cell a number a spreadsheet reads as one; where there is no level (silence) the
    // cell is empty, which charts leave as a gap.
    const auto cell = [] (const juce::String& text) { return text == "-inf" ? juce::String() : text; };
    for (const auto& f : frames)
        csv << juce::String (f.time, 3) << ',' << cell (peakText (f.intervalPeakLeft)) << ',' << cell (peakText (f.intervalPeakRight)) << ','
            << cell (loudnessText (f.momentaryLufs)) << ',' << cell (loudnessText (f.shortTermLufs)) << ','
            << juce::String (f.correlation, 4) << '\n';
    return csv.toString();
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

juce::String timeLabel (double seconds, double durationSeconds)
{
    constexpr int secondsPerMinute = 60, secondsPerHour = 3600;
    const auto whole = static_cast<int> (std::lround (seconds));
    const auto twoDigits = [] (int n) { return juce::String (n).paddedLeft ('0', 2); };
    if (durationSeconds < secondsPerMinute)
        return juce::String (whole) + " s";
    if (durationSeconds < secondsPerHour)
        return juce::String (whole / secondsPerMinute) + ":" + twoDigits (whole % secondsPerMinute);
    return juce::String (whole / secondsPerHour) + ":" + twoDigits (whole % secondsPerHour / secondsPerMinute) + ":"
           + twoDigits (whole % secondsPerMinute);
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
        marks.events.push_back ({ secondsAt (e.start, sampleRate), secondsAt (e.end, sampleRate), eventSeverity (e, figures, target) });
        if (e.kind == ProgrammeEvent::Kind::clipRun)
            marks.clips.push_back ({ secondsAt (e.start, sampleRate), secondsAt (e.end, sampleRate) });
    }
    return marks;
}

juce::String clockTime (double seconds)
{
    constexpr juce::int64 perSecond = 1000, perMinute = 60 * perSecond, perHour = 60 * perMinute;
    const auto millis = static_cast<juce::int64> (std::llround (juce::jmax (0.0, seconds) * 1000.0));
    const auto digits = [] (juce::int64 n, int count) { return juce::String (n).paddedLeft ('0', count); };
    return juce::String (millis / perHour) + ":" + digits (millis % perHour / perMinute, 2) + ":" + digits (millis % perMinute / perSecond, 2) + "."
           + digits (millis % perSecond, 3);
}

juce::Range<float> loudnessAxis (const std::vector<FrameReadings>& frames, const PlotMarks& marks)
{
    constexpr float gridStep = 10.0f, minimumSpan = 30.0f, headroom = 1.0f;
    float lowest = std::numeric_limits<float>::max(), highest = std::numeric_limits<float>::lowest();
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
    if (marks.target.has_value() && marks.target->integratedLufs.has_value())
    {
        include (*marks.target->integratedLufs - marks.target->toleranceLu);
        include (*marks.target->integratedLufs + marks.target->toleranceLu);
    }
    if (lowest > highest)
        return { -60.0f, 0.0f };

    const float top = gridStep * std::ceil ((highest + headroom) / gridStep);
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
            auto plot = panel.reduced (plotInset);
            plot.removeFromTop (legendHeight + 4.0f);
            plot.removeFromBottom (16.0f); // time labels
            plot.removeFromLeft (axisLabelWidth);
            return plot;
        }

        void drawTimeAxis (juce::Rectangle<float> plot)
        {
            const double step = timeAxisStep (duration);
            g.setFont (kiv::ui::monoFont (theme.labelSize, false));
            for (double t = 0.0; t <= duration + 1e-9; t += step)
            {
                const float x = plotX (t, duration, plot);
                g.setColour (theme.track);
                g.drawVerticalLine (juce::roundToInt (x), plot.getY(), plot.getBottom());
                g.setColour (theme.textFaint);
                g.drawText (timeLabel (t, duration), juce::Rectangle<float> (x - 30.0f, plot.getBottom() + 2.0f, 60.0f, 14.0f), juce::Justification::centred, true);
            }
        }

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
            constexpr float loudnessGridStep = 10.0f;
            drawValueGrid (plot, axis.getEnd(), axis.getStart(), loudnessGridStep, 0);
        }

        /** The target band, the momentary and short-term lines, the integrated level and the
            clip marks. Readings beyond the scale leave the plot at its edge instead of riding
            along it. */
        void drawLoudness (juce::Rectangle<float> plot)
        {
            const juce::Graphics::ScopedSaveState clip (g);
            g.reduceClipRegion (plot.toNearestInt());
            if (marks.target.has_value() && marks.target->integratedLufs.has_value())
            {
                const auto level = *marks.target->integratedLufs, tolerance = marks.target->toleranceLu;
                g.setColour (bandColour());
                g.fillRect (juce::Rectangle<float>::leftTopRightBottom (plot.getX(), yOf (level + tolerance, plot), plot.getRight(), yOf (level - tolerance, plot)));
            }
            g.setColour (theme.accent);
            g.fillPath (dashed (loudnessPath (&FrameReadings::momentaryLufs, plot), momentaryThickness, momentaryDashes));
            g.setColour (theme.secondary);
            g.strokePath (loudnessPath (&FrameReadings::shortTermLufs, plot), juce::PathStrokeType (shortTermThickness));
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
                const float left = plotX (clipped.getStart(), duration, plot) - clipMarkWidth / 2.0f;
                const float right = juce::jmax (plotX (clipped.getEnd(), duration, plot), left + clipMarkWidth);
                g.fillRect (juce::Rectangle<float>::leftTopRightBottom (left, plot.getY(), right, plot.getY() + clipMarkHeight));
            }

            // The events along the foot, so that the table's times can be found on the plot;
            // a short one still shows as a mark.
            for (const auto& e : marks.events)
            {
                const float x = plotX (e.start, duration, plot), right = juce::jmax (plotX (e.end, duration, plot), x + eventMarkMinWidth);
                g.setColour (e.severity == "fail" ? theme.danger : e.severity == "warning" ? theme.accent
                                                                                           : theme.textFaint);
                g.fillRect (juce::Rectangle<float>::leftTopRightBottom (x, plot.getBottom() - eventMarkHeight, right, plot.getBottom()));
            }
        }

        /** Where the maxima lie, above the plot in a lane of their own so that no reading hides
            them, each on a row of its own so that close ones stay readable; the lane is the
            given plot area's top, and the rest is returned. */
        juce::Rectangle<float> drawPointers (juce::Rectangle<float> plot)
        {
            const auto lane = plot.removeFromTop (pointerRowHeight * 3.0f + 4.0f);
            drawPointer (marks.truePeakTime, "TRUE PEAK", theme.danger, 0, lane);
            drawPointer (marks.maxMomentaryStart, "MAX MOMENTARY", theme.accent, 1, lane);
            drawPointer (marks.maxShortTermStart, "MAX SHORT-TERM", theme.secondary, 2, lane);
            return plot;
        }

        /** A sample of each line beside its name, right-aligned in the panel's caption row. */
        void drawLegend (juce::Rectangle<float> panel)
        {
            legend = panel.reduced (plotInset).removeFromTop (legendHeight);
            legend.removeFromLeft (captionWidth);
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
            if (time < 0.0)
                return;
            constexpr float pointerWidth = 8.0f, pointerHeight = 7.0f, labelWidth = 110.0f;
            const float x = plotX (time, duration, lane);
            const float top = lane.getY() + 3.0f + pointerRowHeight * static_cast<float> (row);
            juce::Path pointer;
            pointer.addTriangle (x - pointerWidth / 2.0f, top, x + pointerWidth / 2.0f, top, x, top + pointerHeight);
            g.setColour (colour);
            g.fillPath (pointer);
            const bool labelRight = x + pointerWidth + labelWidth <= lane.getRight();
            const auto label = labelRight ? juce::Rectangle<float> (x + pointerWidth, top - 3.0f, labelWidth, pointerRowHeight)
                                          : juce::Rectangle<float> (x - pointerWidth - labelWidth, top - 3.0f, labelWidth, pointerRowHeight);
            g.setFont (kiv::ui::monoFont (theme.labelSize - 1.0f, true));
            g.drawText (name, label, labelRight ? juce::Justification::centredLeft : juce::Justification::centredRight, false);
        }

        float yOf (double lufs, juce::Rectangle<float> plot) const
        {
            return juce::jmap (static_cast<float> (lufs), axis.getEnd(), axis.getStart(), plot.getY(), plot.getBottom());
        }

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

        void legendEntry (const juce::String& name, juce::Colour colour, const std::function<void (juce::Rectangle<float>)>& drawSample)
        {
            constexpr float sampleWidth = 26.0f, entryGap = 18.0f;
            constexpr float monoAdvance = 0.62f; // a character's width in the mono font, per pixel of height
            const float textWidth = static_cast<float> (name.length()) * legendTextSize * monoAdvance + 4.0f;
            auto slot = legend.removeFromRight (sampleWidth + 6.0f + textWidth);
            legend.removeFromRight (entryGap);
            g.setColour (colour);
            g.drawText (name, slot.removeFromRight (textWidth), juce::Justification::centredRight, true);
            drawSample (slot.removeFromLeft (sampleWidth));
        }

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
    const auto loudnessPanel = area.removeFromTop (area.getHeight() * loudnessShare);
    area.removeFromTop (panelGap);

    const auto loudnessArea = painter.drawPointers (painter.drawPanel (loudnessPanel, "LOUDNESS (LUFS)"));
    painter.drawLoudnessGrid (loudnessArea);
    painter.drawTimeAxis (loudnessArea);
    painter.drawLoudness (loudnessArea);
    painter.drawLegend (loudnessPanel);
    painter.drawCorrelation (painter.drawPanel (area, "CORRELATION"));
    return image;
}

juce::String eventSeverity (const ProgrammeEvent& event, const ProgrammeFigures& figures, const std::optional<DeliveryTarget>& target)
{
    using Kind = ProgrammeEvent::Kind;
    if (target.has_value() && target->failsOn (event, figures.integratedLufs))
        return "fail";
    const bool silence = event.kind == Kind::leadingSilence || event.kind == Kind::silence || event.kind == Kind::trailingSilence;
    return silence ? "info" : "warning";
}

juce::String eventsCsv (const ProgrammeFigures& figures, double rate, const std::optional<DeliveryTarget>& target)
{
    juce::MemoryOutputStream csv;
    csv << "kind,start_s,end_s,start,end,length_s,extreme,unit,severity\n";
    for (const auto& e : figures.events)
    {
        const auto start = secondsAt (e.start, rate), end = secondsAt (e.end, rate);
        csv << ProgrammeEvent::kindName (e.kind) << ',' << juce::String (start, 3) << ',' << juce::String (end, 3) << ',' << clockTime (start) << ','
            << clockTime (end) << ',' << juce::String (end - start, 3) << ','
            << (e.kind == ProgrammeEvent::Kind::nonFinite ? juce::String (static_cast<juce::int64> (e.extreme)) : std::isfinite (e.extreme) ? juce::String (e.extreme, 2)
                                                                                                                                            : juce::String())
            << ',' << ProgrammeEvent::unitOf (e.kind) << ',' << eventSeverity (e, figures, target) << '\n';
    }
    return csv.toString();
}

juce::String summaryText (const SourceAudio& source, const RenderSummary& s, const std::optional<DeliveryTarget>& target)
{
    const auto rate = source.getSampleRate();
    const bool stereo = source.getNumChannels() == 2;
    const double seconds = static_cast<double> (s.samples) / rate;

    // A maximum over full windows only: none when the audio is shorter than the window.
    const auto full = fullWindows (source, s);
    const auto windowMaximum = [] (float lufs, bool windowFull) {
        return windowFull ? loudnessText (lufs) + " LUFS" : juce::String ("none (shorter than the window)");
    };
    const auto correlationRange = s.maxCorrelation < s.minCorrelation
                                      ? juce::String ("none (no settled signal)")
                                      : juce::String (s.minCorrelation, 3) + " to " + juce::String (s.maxCorrelation, 3);

    const auto& p = s.programme;

    juce::String text;
    text << "input:          " << printable (source.getDescription()) << "\n"
         << "duration:       " << juce::String (seconds, 3) << " s (" << s.samples << " samples)\n"
         << "sample rate:    " << juce::String (rate, 0) << " Hz\n"
         << "channels:       " << source.getNumChannels() << (stereo ? " (stereo)" : " (mono)") << "\n"
         << "the meter's readings, with the plug-in's own K-weighting as its editor shows them:\n"
         << "momentary:      max " << windowMaximum (s.maxMomentaryLufs, full.momentary) << ", at the end " << loudnessText (s.finalMomentaryLufs) << " LUFS\n"
         << "short-term:     max " << windowMaximum (s.maxShortTermLufs, full.shortTerm) << ", at the end " << loudnessText (s.finalShortTermLufs) << " LUFS\n"
         << "peak:           max L " << peakText (s.maxPeakLeft) << " dBFS, R " << peakText (s.maxPeakRight) << " dBFS\n"
         << "correlation:    " << correlationRange << "\n"
         << "the programme by ITU-R BS.1770-4 and EBU R128 (libebur128):\n"
         << "weighting:      " << weightingText (p, source.getNumChannels()) << "\n"
         << "integrated:     " << levelText (p.integratedLufs, "LUFS") << "\n"
         << "loudness range: " << juce::String (p.loudnessRangeLu, 1) << " LU\n"
         << "max momentary:  " << levelText (p.maxMomentaryLufs, "LUFS") << whereText ("the 400 ms from", p.maxMomentaryStart, rate) << "\n"
         << "max short-term: " << levelText (p.maxShortTermLufs, "LUFS") << whereText ("the 3 s from", p.maxShortTermStart, rate) << "\n"
         << "true peak:      " << levelText (p.truePeakDbtp, "dBTP") << whereText ("in the 10 ms from", p.truePeakAt, rate) << "\n"
         << "sample peak:    " << levelText (p.samplePeakDbfs, "dBFS") << whereText ("at", p.samplePeakAt, rate) << "\n"
         << "clipped:        " << p.clippedSamples << " samples at or over full scale\n"
         << "not a number:   " << nonFiniteText (p, rate) << "\n"
         << "PLR:            " << decimals (p.peakToLoudnessDb, 1) << " dB (true peak to integrated)\n"
         << "RMS:            " << levelText (p.rmsDb, "dB") << " (every sample, no weighting: a full-scale sine reads -3.01 dB); noise floor "
         << levelText (p.noiseFloorDb, "dB") << " (the quietest 500 ms)\n"
         << "silence:        leading " << juce::String (secondsAt (p.leadingSilence, rate), 3) << " s, trailing " << juce::String (secondsAt (p.trailingSilence, rate), 3)
         << " s (every channel below " << juce::String (p.limits.silenceThresholdDbfs, 1) << " dBFS)\n"
         << "pass-through:   "
         << (s.differingSamples == 0 ? "bit-identical (" + juce::String (s.samples * source.getNumChannels()) + " samples compared)"
                                     : "FAILED: " + juce::String (s.differingSamples) + " samples changed")
         << "\n";
    text << "events:         " << eventCounts (p) << "\n";
    // The first events in full, where they lie; the rest are in events.csv and the JSON.
    constexpr size_t eventsListed = 20;
    for (size_t i = 0; i < p.events.size() && i < eventsListed; ++i)
    {
        const auto& e = p.events[i];
        text << "  " << juce::String (ProgrammeEvent::kindName (e.kind)).paddedRight (' ', 17) << clockTime (secondsAt (e.start, rate)) << " to "
             << clockTime (secondsAt (e.end, rate)) << "  " << extremeText (e) << (eventSeverity (e, p, target) == "fail" ? "  FAIL" : "") << "\n";
    }
    juce::int64 total = 0;
    for (const auto count : p.eventCounts)
        total += count;
    if (total > static_cast<juce::int64> (juce::jmin (eventsListed, p.events.size())))
        text << "  and " << (total - static_cast<juce::int64> (juce::jmin (eventsListed, p.events.size()))) << " more ("
             << (static_cast<juce::int64> (p.events.size()) < total ? "the first " + juce::String (EventList::maxListed) + " of each kind in events.csv and --json" : juce::String ("events.csv, --json"))
             << ")\n";
    if (seconds * 1000.0 < ScopeEditor::repaintMs)
        text << "note:           shorter than one repaint of the editor ("
             << ScopeEditor::repaintMs << " ms): its picture shows it as it opened, without readings\n";
    return text;
}
juce::String verdictText (const ProgrammeFigures& figures, const DeliveryTarget& target, double sampleRate)
{
    const auto verdict = target.judge (figures);
    // Labels as wide as the summary's, where a criterion's name allows.
    const auto label = [] (const juce::String& key) {
        const auto name = key == "samples"          ? "samples check:"
                          : key == "integrated"     ? "loudness check:"
                          : key == "true_peak"      ? "true-peak check:"
                          : key == "max_short_term" ? "short-term check:"
                          : key == "rms"            ? "RMS check:"
                                                    : "noise-floor check:";
        return juce::String (name).paddedRight (' ', 15) + " ";
    };

    juce::String text;
    text << "target:         " << target.describe() << "\n";
    for (const auto& check : verdict.checks)
    {
        text << label (check.key) << (check.met ? "pass" : "FAIL") << ", ";
        if (check.key == "samples")
            text << (check.met ? check.measured : nonFiniteText (figures, sampleRate));
        else
            text << check.measured << " (" << check.limit << ")";
        text << "\n";
    }
    if (target.integratedLufs.has_value() && std::isfinite (figures.integratedLufs))
    {
        const auto ceiling = target.ceilingFor (figures.integratedLufs + verdict.gainDb);
        text << "gain to target: " << juce::String (verdict.gainDb, 2) << " dB; the true peak would then be "
             << levelText (verdict.truePeakAfterGainDbtp, "dBTP")
             << (ceiling.has_value() && verdict.truePeakAfterGainDbtp > *ceiling ? ", over the ceiling: it needs limiting too" : "") << "\n";
    }
    if (const auto* deciding = verdict.decidingCheck(); deciding != nullptr)
        text << "decided by:     " << deciding->what << ": " << deciding->measured << " (needs " << deciding->limit << ")\n";
    text << "verdict:        " << (verdict.passes() ? "PASS" : "FAIL") << "\n";
    return text;
}
juce::String summaryJson (const juce::String& file, const SourceAudio& source, const RenderSummary& s, const std::optional<DeliveryTarget>& target)
{
    const auto level = [] (double value) { return std::isfinite (value) ? value : jsonSilenceLevel; };
    const auto meterLevel = [] (float lufs) { return loudnessReadsAsSilence (lufs) ? jsonSilenceLevel : static_cast<double> (lufs); };
    const auto peak = [&] (float linear) { return level (20.0 * std::log10 (static_cast<double> (linear))); };
    const auto object = [] { return juce::var (new juce::DynamicObject()); };
    const auto full = fullWindows (source, s);
    const bool correlationSettled = s.minCorrelation <= s.maxCorrelation;
    const auto rate = source.getSampleRate();

    auto root = object();
    auto* r = root.getDynamicObject();
    r->setProperty ("schema_version", jsonSchemaVersion);
    r->setProperty ("file", file);
    r->setProperty ("sample_rate", source.getSampleRate());
    r->setProperty ("channels", source.getNumChannels());
    r->setProperty ("samples", s.samples);
    r->setProperty ("duration_s", static_cast<double> (s.samples) / source.getSampleRate());

    const auto& p = s.programme;
    auto standard = object();
    auto* st = standard.getDynamicObject();
    st->setProperty ("dual_mono", p.dualMono);
    st->setProperty ("integrated_lufs", level (p.integratedLufs));
    st->setProperty ("loudness_range_lu", p.loudnessRangeLu);
    st->setProperty ("max_momentary_lufs", level (p.maxMomentaryLufs));
    st->setProperty ("max_momentary_start_s", secondsAt (p.maxMomentaryStart, source.getSampleRate()));
    st->setProperty ("max_short_term_lufs", level (p.maxShortTermLufs));
    st->setProperty ("max_short_term_start_s", secondsAt (p.maxShortTermStart, source.getSampleRate()));
    st->setProperty ("true_peak_dbtp", level (p.truePeakDbtp));
    st->setProperty ("true_peak_s", secondsAt (p.truePeakAt, source.getSampleRate()));
    st->setProperty ("sample_peak_dbfs", level (p.samplePeakDbfs));
    st->setProperty ("sample_peak_s", secondsAt (p.samplePeakAt, source.getSampleRate()));
    st->setProperty ("clipped_samples", p.clippedSamples);
    juce::Array<juce::var> nonFinite;
    for (const auto& bad : p.nonFinite)
    {
        auto channel = object();
        channel.getDynamicObject()->setProperty ("count", bad.count);
        channel.getDynamicObject()->setProperty ("first_s", secondsAt (bad.count > 0 ? bad.firstSample : -1, source.getSampleRate()));
        nonFinite.add (channel);
    }
    st->setProperty ("non_finite_samples", p.nonFiniteCount());
    st->setProperty ("non_finite", nonFinite);
    st->setProperty ("plr_db", p.peakToLoudnessDb);
    st->setProperty ("rms_db", level (p.rmsDb));
    st->setProperty ("noise_floor_db", level (p.noiseFloorDb));
    st->setProperty ("leading_silence_s", secondsAt (p.leadingSilence, rate));
    st->setProperty ("trailing_silence_s", secondsAt (p.trailingSilence, rate));
    r->setProperty ("standard", standard);

    auto limits = object();
    auto* l = limits.getDynamicObject();
    l->setProperty ("silence_threshold_dbfs", p.limits.silenceThresholdDbfs);
    l->setProperty ("min_silence_s", p.limits.minSilenceSeconds);
    l->setProperty ("true_peak_ceiling_dbtp", p.overCeilingDbtp);
    l->setProperty ("max_short_term_lufs", std::isfinite (p.limits.maxShortTermLufs) ? juce::var (p.limits.maxShortTermLufs) : juce::var());
    r->setProperty ("event_limits", limits);
    juce::Array<juce::var> events;
    for (const auto& e : p.events)
    {
        auto event = object();
        auto* ev = event.getDynamicObject();
        ev->setProperty ("kind", ProgrammeEvent::kindName (e.kind));
        ev->setProperty ("start_s", secondsAt (e.start, rate));
        ev->setProperty ("end_s", secondsAt (e.end, rate));
        ev->setProperty ("start", clockTime (secondsAt (e.start, rate)));
        ev->setProperty ("end", clockTime (secondsAt (e.end, rate)));
        ev->setProperty ("extreme", level (e.extreme));
        ev->setProperty ("unit", ProgrammeEvent::unitOf (e.kind));
        if (e.kind == ProgrammeEvent::Kind::clipRun)
            ev->setProperty ("clipped_samples", e.samples);
        ev->setProperty ("severity", eventSeverity (e, p, target));
        events.add (event);
    }
    r->setProperty ("events", events);
    auto counts = object();
    for (size_t kind = 0; kind < ProgrammeEvent::kindCount; ++kind)
        counts.getDynamicObject()->setProperty (ProgrammeEvent::kindName (static_cast<ProgrammeEvent::Kind> (kind)), p.eventCounts[kind]);
    r->setProperty ("event_counts", counts);

    auto meter = object();
    auto* m = meter.getDynamicObject();
    m->setProperty ("max_momentary_lufs", full.momentary ? meterLevel (s.maxMomentaryLufs) : jsonSilenceLevel);
    m->setProperty ("max_short_term_lufs", full.shortTerm ? meterLevel (s.maxShortTermLufs) : jsonSilenceLevel);
    m->setProperty ("final_momentary_lufs", meterLevel (s.finalMomentaryLufs));
    m->setProperty ("final_short_term_lufs", meterLevel (s.finalShortTermLufs));
    m->setProperty ("max_peak_left_dbfs", peak (s.maxPeakLeft));
    m->setProperty ("max_peak_right_dbfs", peak (s.maxPeakRight));
    m->setProperty ("correlation_settled", correlationSettled);
    m->setProperty ("correlation_min", correlationSettled ? static_cast<double> (s.minCorrelation) : 0.0);
    m->setProperty ("correlation_max", correlationSettled ? static_cast<double> (s.maxCorrelation) : 0.0);
    r->setProperty ("meter", meter);

    r->setProperty ("bit_identical", s.differingSamples == 0);
    r->setProperty ("differing_samples", s.differingSamples);

    if (target.has_value())
    {
        const auto verdict = target->judge (p);
        auto check = object();
        auto* t = check.getDynamicObject();
        const auto optional = [] (const std::optional<double>& value) { return value.has_value() ? juce::var (*value) : juce::var(); };
        t->setProperty ("name", target->name);
        t->setProperty ("integrated_lufs", optional (target->integratedLufs));
        t->setProperty ("tolerance_lu", target->toleranceLu);
        t->setProperty ("max_true_peak_dbtp", optional (target->maxTruePeakDbtp));
        t->setProperty ("loud_max_true_peak_dbtp", optional (target->loudMaxTruePeakDbtp));
        t->setProperty ("loud_above_lufs", target->loudMaxTruePeakDbtp.has_value() ? juce::var (target->loudAboveLufs) : juce::var());
        t->setProperty ("max_short_term_lufs", optional (target->maxShortTermLufs));
        t->setProperty ("min_rms_db", optional (target->minRmsDb));
        t->setProperty ("max_rms_db", optional (target->maxRmsDb));
        t->setProperty ("max_noise_floor_db", optional (target->maxNoiseFloorDb));
        t->setProperty ("dual_mono", target->dualMono);
        t->setProperty ("loudness_met", verdict.loudnessMet);
        t->setProperty ("true_peak_met", verdict.truePeakMet);
        t->setProperty ("every_sample_measured", verdict.everySampleMeasured);
        t->setProperty ("gain_db", verdict.gainDb);
        t->setProperty ("true_peak_after_gain_dbtp", level (verdict.truePeakAfterGainDbtp));
        juce::Array<juce::var> checks;
        for (const auto& c : verdict.checks)
        {
            auto entry = object();
            auto* ch = entry.getDynamicObject();
            ch->setProperty ("key", c.key);
            ch->setProperty ("what", c.what);
            ch->setProperty ("limit", c.limit);
            ch->setProperty ("measured", c.measured);
            ch->setProperty ("met", c.met);
            checks.add (entry);
        }
        t->setProperty ("checks", checks);
        const auto* deciding = verdict.decidingCheck();
        t->setProperty ("decided_by", deciding != nullptr ? juce::var (deciding->key) : juce::var());
        t->setProperty ("passes", verdict.passes());
        r->setProperty ("target", check);
    }
    return juce::JSON::toString (root, true);
}
} // namespace renderreport
