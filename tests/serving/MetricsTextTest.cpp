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
    now.feedName = "Radio \"1\"";
    now.channels = 2;
    now.momentaryLufs = -INFINITY; // silence
    now.shortTermLufs = FeedNow::none;
    now.truePeakDbtp = { -1.5, -2.25 };
    now.samplePeakDbfs = { -3.0, -4.0 };
    now.alarmRaised[static_cast<size_t> (Alarm::silence)] = true;
    now.gapsCount["feed stalled"] = 2;
    const auto text = metricstext::render (now);

    EXPECT_NE (text.find ("kiv_log_momentary_loudness_lufs{feed=\"Radio \\\"1\\\"\"} -Inf\n"), std::string::npos) << text;
    EXPECT_EQ (text.find ("kiv_log_short_term_loudness_lufs{"), std::string::npos) << "no reading, no sample";
    EXPECT_NE (text.find ("kiv_log_true_peak_dbtp{feed=\"Radio \\\"1\\\"\",channel=\"right\"} -2.25\n"), std::string::npos);
    EXPECT_NE (text.find ("kiv_log_alarm_active{feed=\"Radio \\\"1\\\"\",alarm=\"silence\"} 1\n"), std::string::npos);
    EXPECT_NE (text.find ("kiv_log_gaps_total{feed=\"Radio \\\"1\\\"\",reason=\"feed stalled\"} 2\n"), std::string::npos);
    EXPECT_EQ (text.find ("kiv_log_logged_until_timestamp_seconds{"), std::string::npos) << "nothing logged yet";

    // Every sample follows its own family's TYPE line, and no family comes twice.
    std::set<std::string> families;
    std::string current;
    for (const auto& line : juce::StringArray::fromLines (juce::String (text)))
    {
        const auto l = line.toStdString();
        if (l.rfind ("# TYPE ", 0) == 0)
        {
            current = l.substr (7, l.find (' ', 7) - 7);
            EXPECT_TRUE (families.insert (current).second) << current << " twice";
        }
        else if (! l.empty() && l[0] != '#')
        {
            EXPECT_EQ (l.substr (0, l.find ('{')), current) << l;
        }
    }
}
