#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

/** Something in a programme that a delivery check looks at, where it lies. Positions are in
    samples per channel from the start; end is the first sample after the event. */
struct ProgrammeEvent
{
    enum class Kind
    {
        truePeakOver,    // true peak above the ceiling; extreme: the highest, dBTP
        clipRun,         // samples at full scale on any channel, at most 10 ms apart; extreme: dBFS
        shortTermOver,   // short-term loudness above the target's maximum; extreme: LUFS
        leadingSilence,  // every channel below the silence threshold from the start, for 10 ms or more; extreme: dBFS
        silence,         // the same within the programme, for at least the minimum length
        trailingSilence, // the same up to the end (all of a silent programme is one silence)
        nonFinite,       // consecutive samples that are NaN or infinite on any channel; extreme: their count
        channelSilence,  // one channel of more than two below the silence threshold while another plays, for at least the minimum length; extreme: dBFS
    };
    static constexpr size_t kindCount = 8;

    /** How an event weighs in a delivery check: fail where it is evidence of a criterion the
        target misses, info for silences, warning for the rest. */
    enum class Severity
    {
        info,
        warning,
        fail,
    };

    Kind kind = Kind::clipRun;
    juce::int64 start = 0;
    juce::int64 end = 0;
    double extreme = 0.0;    // the highest value inside, in the kind's unit; -infinity for digital silence
    juce::int64 samples = 0; // clipRun: the samples at full scale in it, all channels counted; else 0
    int channel = -1;        // channelSilence: the channel, from 0; else -1 (every channel)

    /** The kind's stable name, as the JSON and the CSV write it: "true-peak-over"... */
    static const char* kindName (Kind kind) noexcept
    {
        switch (kind)
        {
            case Kind::truePeakOver:
                return "true-peak-over";
            case Kind::clipRun:
                return "clip";
            case Kind::shortTermOver:
                return "short-term-over";
            case Kind::leadingSilence:
                return "leading-silence";
            case Kind::silence:
                return "silence";
            case Kind::trailingSilence:
                return "trailing-silence";
            case Kind::nonFinite:
                return "non-finite";
            case Kind::channelSilence:
                return "channel-silence";
        }
        return "";
    }

    /** The kind named as kindName names it; nothing for any other text. */
    static std::optional<Kind> kindOfName (std::string_view name) noexcept
    {
        for (size_t k = 0; k < kindCount; ++k)
            if (name == kindName (static_cast<Kind> (k)))
                return static_cast<Kind> (k);
        return std::nullopt;
    }

    /** The severity's stable name, as every output writes it: "info", "warning", "fail". */
    static const char* severityName (Severity severity) noexcept
    {
        switch (severity)
        {
            case Severity::info:
                return "info";
            case Severity::warning:
                return "warning";
            case Severity::fail:
                return "fail";
        }
        return "";
    }

    /** The unit of its extreme value. */
    static const char* unitOf (Kind kind) noexcept
    {
        switch (kind)
        {
            case Kind::truePeakOver:
                return "dBTP";
            case Kind::shortTermOver:
                return "LUFS";
            case Kind::nonFinite:
                return "samples";
            case Kind::clipRun:
            case Kind::leadingSilence:
            case Kind::silence:
            case Kind::trailingSilence:
            case Kind::channelSilence:
                return "dBFS";
        }
        return "";
    }
};
