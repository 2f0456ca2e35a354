#pragma once

#include "EventLimits.h"
#include "ProgrammeLoudness.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>
#include <vector>

/** A platform's or a facility's delivery requirements that a programme is checked against,
    criterion by criterion; a target sets only the criteria its platform asks for. A programme with samples that are
    no numbers (NaN, infinities) never passes: its figures leave those samples out. */
struct DeliveryTarget
{
    juce::String name;                    // "EBU R128", or the target file's "name"
    std::optional<double> integratedLufs; // the loudness to meet, within toleranceLu either side
    double toleranceLu = 0.0;
    std::optional<double> maxTruePeakDbtp; // the true-peak ceiling
    // A lower ceiling for programmes louder than loudAboveLufs (integrated), where set.
    std::optional<double> loudMaxTruePeakDbtp;
    double loudAboveLufs = 0.0;
    std::optional<double> maxShortTermLufs; // no 3 s window louder
    std::optional<double> minRmsDb;         // the RMS without weighting (ProgrammeFigures::rmsDb), both or neither
    std::optional<double> maxRmsDb;
    std::optional<double> maxNoiseFloorDb; // the quietest 500 ms (ProgrammeFigures::noiseFloorDb)
    bool dualMono = false;                 // the platform plays a mono file on both channels

    /** What a check looks at, in the order a verdict lists them. */
    enum class Criterion
    {
        samples, // every sample a number: always checked
        integrated,
        truePeak,
        maxShortTerm,
        rms,
        noiseFloor,
    };

    /** The criterion's stable key, as the JSON writes it: "samples", "integrated", "true_peak"... */
    static const char* criterionKey (Criterion criterion) noexcept;

    /** The criterion that criterionKey names so; nothing for any other text. */
    static std::optional<Criterion> criterionOfKey (std::string_view key) noexcept;

    /** One criterion against the programme. */
    struct Check
    {
        Criterion criterion = Criterion::samples;
        juce::String what;     // "integrated loudness"
        juce::String limit;    // "-23.0 LUFS +/-0.5 LU"
        juce::String measured; // "-22.87 LUFS"
        bool met = false;
    };

    /** A programme against the target. */
    struct Verdict
    {
        std::vector<Check> checks;          // samples first, then in the order the fields are declared
        bool loudnessMet = true;            // true where the target sets no loudness
        bool truePeakMet = true;            // true where it sets no ceiling
        bool everySampleMeasured = false;   // no sample was NaN or infinite
        double ceilingDbtp = 0.0;           // the ceiling that held for this programme's loudness
        double gainDb = 0.0;                // that brings the integrated loudness onto the level
        double truePeakAfterGainDbtp = 0.0; // where the true peak would then be

        bool passes() const noexcept;
        /** The first criterion missed, which decides the verdict; nullptr when it passes. */
        const Check* decidingCheck() const noexcept;
    };

    /** Silence has no integrated loudness: it misses a loudness criterion, and no gain helps. */
    Verdict judge (const ProgrammeFigures& figures) const;

    /** Whether the event is evidence of a criterion this target has and the programme misses:
        an over of its ceiling (a clip run is one where the ceiling is below full scale), its
        short-term maximum, or samples that are no numbers. Silences never are. */
    bool failsOn (const ProgrammeEvent& event, double integratedLufs) const;

    /** The event's weight against this target, or against none: fail where failsOn, info for
        silences, warning for the rest. */
    static ProgrammeEvent::Severity severityOf (const ProgrammeEvent& event, double integratedLufs, const std::optional<DeliveryTarget>& target);

    /** The ceiling for a programme of that integrated loudness, or nothing. */
    std::optional<double> ceilingFor (double integratedLufs) const;

    /** The target's limits on events: true-peak overs above its ceiling (0 dBTP where it has
        none), short-term loudness above its maximum. */
    void applyTo (EventLimits& limits) const;

    /** "EBU R128: -23.0 LUFS +/-0.5 LU, true peak at most -1.0 dBTP". */
    juce::String describe() const;

    /** A preset (see presetList) or "LUFS,TOLERANCE,DBTP" such as "-18,1,-1"; nothing when the
        text is neither. */
    static std::optional<DeliveryTarget> parse (const juce::String& text);

    /** A target written as JSON (docs/targets.md lists the keys); nothing, with the reason in
        problem, when a key is unknown, a value is not a finite number where one is needed, a
        criterion is half given, or there is no criterion at all. */
    static std::optional<DeliveryTarget> fromJson (const juce::String& json, juce::String& problem);

    /** The same from a file of at most 64 KiB. */
    static std::optional<DeliveryTarget> load (const juce::File& file, juce::String& problem);

    /** The presets, one line each, for --help. */
    static juce::String presetList();
};
