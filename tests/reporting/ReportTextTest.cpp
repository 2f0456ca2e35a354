// What the reports say in words: the page's event list, the index's rows, text made from
// numbers and from names that come from outside, and the readings table's numbers.

#include "reporting/HtmlReport.h"
#include "reporting/ReadingTables.h"
#include "reporting/ReportFormatting.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace
{
int occurrences (const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (int at = text.indexOf (part); at >= 0; at = text.indexOf (at + 1, part))
        ++count;
    return count;
}
} // namespace

TEST (ReportText, ThePageShowsEveryKindOfEventFound)
{
    // A damaged master: 5,000 clips listed in its first second (of 1.4 million), then a few of
    // each other kind. The page's table holds the first of each kind, not 1,000 clips.
    using Kind = ProgrammeEvent::Kind;
    RenderSummary summary;
    auto& p = summary.programme;
    for (juce::int64 n = 0; n < 5000; ++n)
        p.events.push_back ({ Kind::clipRun, n * 9, n * 9 + 1, 0.0, 1 });
    const std::pair<Kind, int> others[] = { { Kind::silence, 85 }, { Kind::nonFinite, 1856 }, { Kind::truePeakOver, 92 } };
    for (const auto& [kind, count] : others)
        for (int n = 0; n < count; ++n)
            p.events.push_back ({ kind, 48000 + n * 4800, 48000 + n * 4800 + 10, 1.0 });
    std::stable_sort (p.events.begin(), p.events.end(), [] (const ProgrammeEvent& a, const ProgrammeEvent& b) { return a.start < b.start; });
    p.eventCounts[static_cast<size_t> (Kind::clipRun)] = 1443279;
    for (const auto& [kind, count] : others)
        p.eventCounts[static_cast<size_t> (kind)] = count;

    htmlreport::Report report;
    report.record = RunRecord::of ("damaged.wav", 48000.0, 2, summary, std::nullopt);
    const auto page = htmlreport::reportPage (report);
    EXPECT_EQ (occurrences (page, "data-kind=\"silence\""), 85);
    EXPECT_EQ (occurrences (page, "data-kind=\"true-peak-over\""), 92);
    const auto clips = occurrences (page, "data-kind=\"clip\""), damaged = occurrences (page, "data-kind=\"non-finite\"");
    EXPECT_EQ (clips, damaged) << "the room left is shared";
    EXPECT_LE (clips + damaged + 85 + 92, 1000);
    EXPECT_GE (clips + damaged + 85 + 92, 999) << "and filled";
    EXPECT_TRUE (page.contains ("1443279 clip, 85 silence, 1856 non-finite")) << "and every count is given";
}

TEST (ReportText, TheIndexShowsWhereEachFileWent)
{
    // Two files of one name from two folders: the second's folder is named apart, as the
    // terminal's table shows it; a name is text, never markup.
    std::vector<htmlreport::IndexRow> rows {
        { "/masters/a/take.wav", "take", {}, "no such file" },
        { "/masters/b/take.wav", "take-2", {}, "no such file" },
        { "/masters/<b>.wav", "<b>", {}, "no such file" },
    };
    const auto page = htmlreport::indexPage (rows, {});
    EXPECT_FALSE (page.contains ("/masters/a/take.wav <span class=\"folder\">"));
    EXPECT_TRUE (page.contains ("/masters/b/take.wav <span class=\"folder\">(take-2/)</span>"));
    EXPECT_FALSE (page.contains ("/masters/<b>.wav"));
    EXPECT_TRUE (page.contains ("/masters/&lt;b&gt;.wav"));
}

TEST (ReportText, NumbersAndNamesAsText)
{
    struct Case
    {
        juce::String text, expected;
    };
    const Case printable[] = {
        { "mix.wav", "mix.wav" },
        { "line\nbreak.wav", "line\\nbreak.wav" },
        { juce::String ("esc") + juce::String::charToString (0x1b) + "[31m.wav", "esc\\x1b[31m.wav" },
        { "tab\there\r.wav", "tab\\there\\r.wav" },
        { juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                  "e.wav"),
          juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                  "e.wav") },
    };
    for (const auto& c : printable)
        EXPECT_EQ (renderreport::printable (c.text), c.expected);

    const std::pair<double, const char*> decimals[] = { { -0.04, "0.0" }, { -0.0, "0.0" }, { 0.04, "0.0" }, { -0.05, "-0.1" }, { 12.26, "12.3" }, { -7.0, "-7.0" } };
    for (const auto& [value, expected] : decimals)
        EXPECT_EQ (renderreport::decimals (value, 1), expected) << value;
}

TEST (ReportText, TheReadingsTableWritesEveryNumberAsTheFrameworkWould)
{
    // The table's numbers come from the standard library's conversion, for speed; each must
    // read as the framework's own text of it, rounding and signs included: random readings,
    // halves that round to even, values that round to zero from below, silence.
    std::mt19937 random (3);
    std::uniform_real_distribution<float> peak (0.0f, 1.2f), lufs (-80.0f, 3.0f), correlation (-1.0f, 1.0f);
    std::vector<FrameReadings> frames;
    for (int i = 0; i < 5000; ++i)
    {
        FrameReadings f;
        f.time = 0.05 * (i + 1);
        f.intervalPeakLeft = peak (random);
        f.intervalPeakRight = i % 7 == 0 ? 0.0f : peak (random);
        f.momentaryLufs = lufs (random);
        f.shortTermLufs = i % 11 == 0 ? loudness::silentLufs : lufs (random);
        f.correlation = correlation (random);
        frames.push_back (f);
    }
    const float edges[] = { 0.125f, -0.125f, 0.375f, -0.001f, -0.0f, 1.0f, -1.0f, 0.00005f, -0.00005f };
    for (const auto edge : edges)
    {
        FrameReadings f;
        f.time = static_cast<double> (edge) + 1.0;
        f.intervalPeakLeft = 1.0f;
        f.intervalPeakRight = std::numeric_limits<float>::denorm_min();
        f.momentaryLufs = edge;
        f.shortTermLufs = -std::numeric_limits<float>::infinity();
        f.correlation = edge;
        frames.push_back (f);
    }

    juce::String expected = "time_s,peak_left_dbfs,peak_right_dbfs,momentary_lufs,short_term_lufs,correlation\n";
    const auto cell = [] (const juce::String& text) { return text == "-inf" ? juce::String() : text; };
    for (const auto& f : frames)
        expected << juce::String (f.time, 3) << ',' << cell (renderreport::peakText (f.intervalPeakLeft)) << ',' << cell (renderreport::peakText (f.intervalPeakRight)) << ','
                 << cell (renderreport::loudnessText (f.momentaryLufs)) << ',' << cell (renderreport::loudnessText (f.shortTermLufs)) << ','
                 << juce::String (f.correlation, 4) << '\n';
    const auto written = renderreport::readingsCsv (frames);
    ASSERT_EQ (written.length(), expected.length());
    EXPECT_TRUE (written == expected);
}
