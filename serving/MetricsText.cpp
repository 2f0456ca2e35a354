#include "MetricsText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace metricstext
{
std::string labelValue (const juce::String& text)
{
    std::string escaped;
    for (const char c : text.toStdString())
    {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

namespace
{
    /** The shortest text that reads back as the same double: no digit lost (a timestamp in
        printf's six digits moved in steps of 10,000 s), none made up. */
    std::string number (double value)
    {
        if (std::isinf (value))
            return value > 0 ? "+Inf" : "-Inf";
        char text[32];
        const auto written = std::to_chars (text, text + sizeof (text), value);
        return { text, written.ptr };
    }

    /** A count as the integer it is, however large (a double holds integers exactly only up to 2^53). */
    std::string count (juce::int64 value)
    {
        return std::to_string (value);
    }

    /** Milliseconds since 1970 as seconds, to the millisecond, from the integer itself. */
    std::string secondsOfMs (juce::int64 ms)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%lld.%03lld", static_cast<long long> (ms / 1000), static_cast<long long> (ms % 1000));
        return text;
    }

    /** One family: its help and type, then its samples, kept together as the format asks and
        added to the text when it goes out of scope. */
    class Family
    {
    public:
        Family (std::string& text, const std::string& feedLabel, const char* name, const char* type, const char* help)
            : out (text)
            , feed (feedLabel)
            , metric (name)
            , lines (std::string ("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n")
        {
        }

        ~Family() { out += lines; }

        /** A sample, with a label of its own besides the feed's; none when the value is NaN. */
        void sample (double value, const char* label = nullptr, const std::string& labelText = {})
        {
            if (! std::isnan (value))
                sampleText (number (value), label, labelText);
        }

        /** A sample whose value is already its text. */
        void sampleText (const std::string& value, const char* label = nullptr, const std::string& labelText = {})
        {
            lines += metric + "{feed=\"" + feed + "\"";
            if (label != nullptr)
                lines += std::string (",") + label + "=\"" + labelText + "\"";
            lines += "} " + value + "\n";
        }

    private:
        std::string& out;
        const std::string& feed;
        const std::string metric;
        std::string lines;

        JUCE_DECLARE_NON_COPYABLE (Family)
    };
} // namespace

std::string render (const FeedNow& n)
{
    std::string text;
    const auto feed = labelValue (n.feedName);
    // Each family joins the text as its object ends: at the end of its statement or its block.
    Family (text, feed, "kiv_log_momentary_loudness_lufs", "gauge", "The loudest momentary (400 ms) loudness of the last second, LUFS.").sample (n.momentaryLufs);
    Family (text, feed, "kiv_log_short_term_loudness_lufs", "gauge", "The short-term (3 s) loudness at the end of the last second, LUFS.").sample (n.shortTermLufs);
    // The channel label: mono; left and right; a larger layout's positions, L, Ls, Ltf...
    const auto perChannel = [&] (Family&& family, const std::vector<double>& values) {
        for (size_t ch = 0; ch < values.size() && ch < static_cast<size_t> (n.channelNames.size()); ++ch)
            family.sample (values[ch], "channel", n.channelNames[static_cast<int> (ch)].toStdString());
    };
    perChannel (Family (text, feed, "kiv_log_true_peak_dbtp", "gauge", "The true peak of the last second per channel, dBTP."), n.truePeakDbtp);
    perChannel (Family (text, feed, "kiv_log_sample_peak_dbfs", "gauge", "The sample peak of the last second per channel, dBFS."), n.samplePeakDbfs);
    {
        Family correlation (text, feed, "kiv_log_correlation", "gauge", "The lowest correlation of the front pair (left and right) in the last second, -1 to 1; of the surround pair with pair=\"surround\".");
        correlation.sample (n.correlation);
        if (n.surroundPair.isNotEmpty())
            correlation.sample (n.surroundCorrelation, "pair", "surround");
    }
    {
        Family integrated (text, feed, "kiv_log_integrated_loudness_lufs", "gauge", "The integrated loudness of the period under way so far, LUFS.");
        for (size_t kind = 0; kind < n.periods.size(); ++kind)
            if (n.periods[kind].open)
                integrated.sample (n.periods[kind].integratedLufs, "period", FeedNow::periodNames[kind]);
    }
    {
        Family active (text, feed, "kiv_log_alarm_active", "gauge", "1 while the alarm is raised, else 0.");
        for (int a = 0; a < alarmCount; ++a)
            active.sample (n.alarmRaised[static_cast<size_t> (a)] ? 1.0 : 0.0, "alarm", alarmName (static_cast<Alarm> (a)));
    }
    {
        Family raised (text, feed, "kiv_log_alarms_raised_total", "counter", "Alarms raised since the logger started.");
        for (int a = 0; a < alarmCount; ++a)
            raised.sampleText (count (n.alarmsRaisedCount[static_cast<size_t> (a)]), "alarm", alarmName (static_cast<Alarm> (a)));
    }
    {
        Family gaps (text, feed, "kiv_log_gaps_total", "counter", "Gaps in the feed since the logger started, by reason.");
        for (const auto& [reason, gapCount] : n.gapsCount)
            gaps.sampleText (count (gapCount), "reason", labelValue (reason));
    }
    Family (text, feed, "kiv_log_xruns_total", "counter", "Cycles the JACK server missed, as marked in the log (at most one a second).").sampleText (count (n.xrunCount));
    Family (text, feed, "kiv_log_seconds_logged_total", "counter", "Rows of seconds written since the logger started.").sampleText (count (n.secondsLogged));
    Family (text, feed, "kiv_log_dropped_seconds_total", "counter", "The log's time dropped since the logger started, for a disk that refused it longer than the backlog holds, seconds.")
        .sampleText (secondsOfMs (n.droppedMs));
    Family (text, feed, "kiv_log_write_backlog_bytes", "gauge", "What the log has measured and the disk has not yet taken, bytes.").sampleText (count (n.backlogBytes));
    {
        Family loggedUntil (text, feed, "kiv_log_logged_until_timestamp_seconds", "gauge", "The end of the audio logged, seconds since 1970.");
        if (n.loggedUntilMs >= 0)
            loggedUntil.sampleText (secondsOfMs (n.loggedUntilMs));
    }
    return text;
}
} // namespace metricstext
