// The metrics as Prometheus reads them: each family's samples together under its help and type,
// label values escaped, silence as -Inf and a reading there is none of left out.

#include "serving/MetricsText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

TEST (MetricsText, EscapesLabelValues)
{
    struct Case
    {
        const char* text;
        const char* value;
    };
    // A bare quote would end the value early and a bare line break would end the sample. The
    // backslash needs escaping as well, but not those just added: escaping quotes first and
    // backslashes in a second pass would double them.
    const Case cases[] = {
        { "Radio 1", "Radio 1" },
        { "Studio \"A\"", "Studio \\\"A\\\"" },
        { "back\\slash", "back\\\\slash" },
        { "two\nlines", "two\\nlines" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (metricstext::labelValue (c.text), c.value) << c.text;
}

TEST (MetricsText, GroupsFamiliesAndLeavesOutWhatThereIsNoneOf)
{
    FeedNow now;
    // The quotes in the name make the samples below go through the escaping too.
    now.feedName = "Radio \"1\"";
    now.channels = 2;
    now.channelNames = { "left", "right" };
    now.momentaryLufs = -INFINITY; // silence
    // Silence is a reading and is written as -Inf; this marks that there is no reading, and its
    // sample must be absent.
    now.shortTermLufs = FeedNow::none;
    now.truePeakDbtp = { -1.5, -2.25 };
    now.samplePeakDbfs = { -3.0, -4.0 };
    now.alarmRaised[static_cast<size_t> (Alarm::silence)] = true;
    now.gapsCount["feed stalled"] = 2;
    const auto text = metricstext::render (now);

    // The line break at the end of the text searched for fixes where the value stops, so a longer
    // number does not match.
    EXPECT_NE (text.find ("kiv_log_momentary_loudness_lufs{feed=\"Radio \\\"1\\\"\"} -Inf\n"), std::string::npos) << text;
    // The brace limits the search to samples, since the help and type lines may still name the
    // family.
    EXPECT_EQ (text.find ("kiv_log_short_term_loudness_lufs{"), std::string::npos) << "no reading, no sample";
    EXPECT_NE (text.find ("kiv_log_true_peak_dbtp{feed=\"Radio \\\"1\\\"\",channel=\"right\"} -2.25\n"), std::string::npos);
    EXPECT_NE (text.find ("kiv_log_alarm_active{feed=\"Radio \\\"1\\\"\",alarm=\"silence\"} 1\n"), std::string::npos);
    EXPECT_NE (text.find ("kiv_log_gaps_total{feed=\"Radio \\\"1\\\"\",reason=\"feed stalled\"} 2\n"), std::string::npos);
    EXPECT_EQ (text.find (",pair=\"surround\"}"), std::string::npos) << "stereo has no surround pair";

    // A 5.1: each channel by its position, and the surround pair's correlation beside the front's.
    now.channels = 6;
    // Peaks are matched to these names by position: the fourth, -INFINITY, belongs to the LFE and
    // the fifth to Ls.
    now.channelNames = { "L", "R", "C", "LFE", "Ls", "Rs" };
    now.truePeakDbtp = { -1.0, -2.0, -3.0, -INFINITY, -5.5, -6.0 };
    now.samplePeakDbfs = { -1.5, -2.5, -3.5, -INFINITY, -6.5, -7.0 };
    // Both correlations belong to one family. The front pair's has no pair label, and the other is
    // told apart by pair="surround", not by the channel names.
    now.correlation = 0.5;
    now.surroundPair = "Ls,Rs";
    now.surroundCorrelation = -0.75;
    const auto surround = metricstext::render (now);
    for (const auto* sample : { "kiv_log_true_peak_dbtp{feed=\"Radio \\\"1\\\"\",channel=\"Ls\"} -5.5\n", "kiv_log_sample_peak_dbfs{feed=\"Radio \\\"1\\\"\",channel=\"LFE\"} -Inf\n", "kiv_log_correlation{feed=\"Radio \\\"1\\\"\"} 0.5\n", "kiv_log_correlation{feed=\"Radio \\\"1\\\"\",pair=\"surround\"} -0.75\n" })
        EXPECT_NE (surround.find (sample), std::string::npos) << sample << surround;
    EXPECT_EQ (text.find ("kiv_log_logged_until_timestamp_seconds{"), std::string::npos) << "nothing logged yet";

    // Every sample follows its own family's TYPE line, and no family comes twice.
    std::set<std::string> families;
    // Empty until the first TYPE line, so a sample that comes before any of them fails the
    // comparison below.
    std::string current;
    for (const auto& line : juce::StringArray::fromLines (juce::String (text)))
    {
        const auto l = line.toStdString();
        if (l.rfind ("# TYPE ", 0) == 0)
        {
            // The name starts after the 7 characters of "# TYPE " and runs to the next space. For
            // kiv_log_correlation that space is at 26, and 26 - 7 gives its 19 characters.
            current = l.substr (7, l.find (' ', 7) - 7);
            EXPECT_TRUE (families.insert (current).second) << current << " twice";
        }
        else if (! l.empty() && l[0] != '#')
        {
            EXPECT_EQ (l.substr (0, l.find ('{')), current) << l;
        }
    }
}

TEST (MetricsText, WritesEveryValueExactly)
{
    FeedNow now;
    now.feedName = "f";
    now.channels = 1;
    now.channelNames = { "mono" };
    now.momentaryLufs = -23.456789012;
    now.truePeakDbtp = { -0.1 };
    now.loggedUntilMs = 1797300000123;
    // As a double this would become 9007199254740992, so the count has to stay an integer all the
    // way to the text.
    now.secondsLogged = 9007199254740993; // 2^53 + 1: no double holds it
    now.xrunCount = 1234567;
    // A stream's default six digits would turn this into 1e+07 and lose the final 1.
    now.gapsCount["restart"] = 10000001;
    const auto text = metricstext::render (now);

    struct Case
    {
        const char* sample;
        const char* why;
    };
    // The time is 1797300000123 milliseconds divided by 1000, with all three decimals kept.
    const Case cases[] = {
        { "kiv_log_logged_until_timestamp_seconds{feed=\"f\"} 1797300000.123\n", "a time to the millisecond, not 1.7973e+09" },
        { "kiv_log_seconds_logged_total{feed=\"f\"} 9007199254740993\n", "a count as its integer" },
        { "kiv_log_xruns_total{feed=\"f\"} 1234567\n", "a count past six digits" },
        { "kiv_log_gaps_total{feed=\"f\",reason=\"restart\"} 10000001\n", "a count by label" },
        { "kiv_log_momentary_loudness_lufs{feed=\"f\"} -23.456789012\n", "a level with every digit it has" },
        { "kiv_log_true_peak_dbtp{feed=\"f\",channel=\"mono\"} -0.1\n", "the shortest text of the double, not 0.1000000000000000055" },
    };
    for (const auto& c : cases)
        EXPECT_NE (text.find (c.sample), std::string::npos) << c.why << "\n"
                                                            << text;
}
