#pragma once

#include "hosting/RenderSession.h"
#include "measuring/DeliveryTarget.h"

#include <limits>
#include <optional>

/** The loudness plot: the meter's readings over the whole run, with the programme's marks. */
namespace renderreport
{
/** What the loudness plot marks besides the readings: the programme's integrated loudness
    (-infinity: none), the delivery target's band, when one was given, and where the maxima lie
    (seconds; negative: none). */
struct PlotMarks
{
    double integratedLufs = -std::numeric_limits<double>::infinity();
    std::optional<DeliveryTarget> target;
    double maxMomentaryStart = -1.0;
    double maxShortTermStart = -1.0;
    double truePeakTime = -1.0;

    /** An event's span, seconds, and how it weighs. */
    struct EventMark
    {
        double start, end;
        ProgrammeEvent::Severity severity;
    };
    std::vector<EventMark> events; // drawn in a lane along the plot's foot
    // Where samples were at full scale (the clip events), seconds: marked at the plot's top.
    std::vector<juce::Range<double>> clips;
    // Labelled times on the axis, seconds with their labels (a day's local clock hours); none:
    // times from the start, on a step that suits the duration.
    std::vector<std::pair<double, juce::String>> timeTicks;
};

/** The marks of a programme's figures and events, with the target if one was given. */
PlotMarks plotMarks (const ProgrammeFigures& figures, double sampleRate, const std::optional<DeliveryTarget>& target);

/** Momentary (dashed) and short-term (solid) loudness over the run, with the integrated level,
    the target band, a marker wherever a sample reached full scale and a labelled pointer where
    each maximum lies, above correlation over the run; drawn with the editor's theme, with a
    legend. */
juce::Image loudnessPlot (const std::vector<FrameReadings>& frames, double durationSeconds, const juce::String& title, const PlotMarks& marks = {});

/** Where a time falls on a plot's horizontal axis that spans the run. */
float plotX (double time, double durationSeconds, juce::Rectangle<float> area) noexcept;

/** The step between labelled times on an axis of that duration: 1, 2, 5, 10, 20, 30, 60 s... */
double timeAxisStep (double durationSeconds) noexcept;

/** The loudness axis, top and bottom in LUFS, on 10 LU lines: it holds every reading, the
    integrated level and the target band, spans at least 30 LU, and is 0 to -60 when there is
    nothing to show. */
juce::Range<float> loudnessAxis (const std::vector<FrameReadings>& frames, const PlotMarks& marks);
} // namespace renderreport
