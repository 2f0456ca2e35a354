// The delivery check as a user runs it: kiv_render on files made to sit on either side of
// each limit of each platform's preset, the events it lists, and targets written as files.

#include "reporting/RunJson.h"
#include "tests/support/RenderFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using renderfixtures::runRenderer;
using renderfixtures::Scratch;
using renderfixtures::writeAudio;

// A double, so that n / rate in the sample callbacks divides as floating point although n is an
// int.
constexpr double rate = 48000.0;
// NaN compares unequal even to itself, so a missing click has to be tested with std::isnan, never
// with ==.
constexpr double none = std::numeric_limits<double>::quiet_NaN();

struct Segment
{
    double seconds;
    double dbfs; // a 1 kHz sine's amplitude
};

/** A 1 kHz sine through the segments' levels, with one sample at clickDbfs (unless NaN) at
    1 s, where the sine crosses zero: a peak of known height above the tone. */
juce::File writeProgramme (const juce::File& file, int channels, const std::vector<Segment>& segments, double clickDbfs)
{
    // The file is as long as its segments together, rounded to the nearest sample: 4.5 s and 0.5 s
    // make 240000 samples.
    double seconds = 0.0;
    for (const auto& s : segments)
        seconds += s.seconds;
    // Sample 48000 lies exactly 1000 cycles into the sine. The click appears only in a programme
    // longer than 1 s.
    const auto clickAt = static_cast<int> (rate);
    juce::WavAudioFormat wav;
    return writeAudio (file, wav, channels, rate, static_cast<int> (std::lround (seconds * rate)), 32, [&] (int, int n) {
        // The click replaces the tone's sample rather than adding to it, and does so on every
        // channel, since the channel index is ignored. -0.8 dBFS gives 10^(-0.04), about 0.912.
        if (n == clickAt && ! std::isnan (clickDbfs))
            return static_cast<float> (std::pow (10.0, clickDbfs / 20.0));
        // Starting from the last segment's level gives a defined value to a sample that rounding
        // puts past the end of the list.
        double t = n / rate, level = segments.back().dbfs;
        for (const auto& s : segments)
        {
            if (t < s.seconds)
            {
                level = s.dbfs;
                break;
            }
            // t becomes the time into the next segment. With segments of 8, 4 and 8 s, the sample
            // at 10 s leaves 2 s after the first, which is under 4, so the second segment's level
            // applies.
            t -= s.seconds;
        }
        // The phase comes from n, not from t, so the sine runs on unbroken through a change of
        // level. The segments used here change on a whole number of cycles, where the sine is at
        // zero, so the step adds no peak of its own.
        return static_cast<float> (std::pow (10.0, level / 20.0) * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * n / rate));
    });
}

/** The run's one line of JSON. */
juce::var jsonOf (const juce::String& output)
{
    // Other output lines are passed over and the first that opens with a brace is parsed. Without
    // one the result is void, and looking up properties in it gives void again instead of stopping
    // the test.
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("{"))
            return juce::JSON::parse (line);
    return {};
}

// For the runs that are judged by their exit code and printed output alone.
const juce::StringArray quiet { "--no-csv", "--no-plot", "--no-picture", "--no-html" };
} // namespace

TEST (DeliveryCheck, EachPresetPassesAndFailsFilesEitherSideOfItsLimits)
{
    // One run and its expected verdict. For the first row, 16 s at -26.4 and 4 s at -18.2 average
    // in power to (16 * 0.00229 + 4 * 0.01514) / 20 = 0.00486, or -23.1 LUFS, so the loud part can
    // near the short-term limit while the integrated loudness stays on target. In the ACX rows the
    // 3.47 dB is 3.01 for the sine plus 0.46 for tone filling only nine tenths of the time.
    struct Case
    {
        const char* preset;
        int channels;
        std::vector<Segment> segments;
        double clickDbfs;
        const char* decidedBy; // empty: it passes
        // Printed when a check fails, and not compared with anything.
        const char* why;
    };
    // A stereo sine reads its amplitude in LUFS; a mono one 3.01 below, unless measured as
    // both channels. ACX's RMS of a sine is its amplitude -3.01 dB, here with a tenth of
    // room tone: amplitude - 3.47 dB.
    const Case cases[] = {
        { "ebu-r128-s1", 2, { { 8, -26.4 }, { 4, -18.2 }, { 8, -26.4 } }, none, "", "the loudest 3 s at -18.2 LUFS, integrated -23.1" },
        { "ebu-r128-s1", 2, { { 8, -26.4 }, { 4, -17.8 }, { 8, -26.4 } }, none, "max_short_term", "the loudest 3 s at -17.8 LUFS, integrated -22.9" },
        { "ebu-r128-s1", 2, { { 8, -26.4 }, { 4, -18.2 }, { 8, -26.4 } }, -0.8, "true_peak", "a peak over -1 dBTP" },
        { "ebu-r128-s1", 2, { { 20, -23.6 } }, none, "integrated", "0.6 LU quiet" },
        { "apple-podcasts", 1, { { 5, -16.0 } }, -1.2, "", "mono measured as both channels: -16 LUFS, not -19" },
        { "apple-podcasts", 1, { { 5, -15.2 } }, none, "", "0.8 LU loud" },
        { "apple-podcasts", 1, { { 5, -14.8 } }, none, "integrated", "1.2 LU loud" },
        { "apple-podcasts", 1, { { 5, -17.2 } }, none, "integrated", "1.2 LU quiet" },
        { "apple-podcasts", 1, { { 5, -16.0 } }, -0.8, "true_peak", "a peak over -1 dBTP" },
        { "spotify", 2, { { 5, -14.5 } }, -1.2, "", "under -1 dBTP at -14.5 LUFS" },
        { "spotify", 2, { { 5, -14.5 } }, -0.8, "true_peak", "over -1 dBTP" },
        { "spotify", 2, { { 5, -13.5 } }, -2.3, "", "louder than -14: under -2 dBTP" },
        { "spotify", 2, { { 5, -13.5 } }, -1.7, "true_peak", "louder than -14: -1.7 is over -2 dBTP" },
        { "spotify", 2, { { 5, -12.8 } }, none, "integrated", "1.2 LU loud" },
        { "spotify", 2, { { 5, -15.2 } }, none, "integrated", "1.2 LU quiet" },
        { "acx", 1, { { 4.5, -15.03 }, { 0.5, -75.0 } }, none, "", "RMS -18.5 dB" },
        { "acx", 1, { { 4.5, -14.03 }, { 0.5, -75.0 } }, none, "rms", "RMS -17.5 dB" },
        { "acx", 1, { { 4.5, -19.03 }, { 0.5, -75.0 } }, none, "", "RMS -22.5 dB" },
        { "acx", 1, { { 4.5, -20.03 }, { 0.5, -75.0 } }, none, "rms", "RMS -23.5 dB" },
        { "acx", 1, { { 4.5, -15.03 }, { 0.5, -75.0 } }, -3.2, "", "a peak under -3 dB" },
        { "acx", 1, { { 4.5, -15.03 }, { 0.5, -75.0 } }, -2.8, "true_peak", "a peak over -3 dB" },
        { "acx", 1, { { 4.5, -15.03 }, { 0.5, -58.0 } }, none, "", "room tone at -61 dB RMS" },
        { "acx", 1, { { 4.5, -15.03 }, { 0.5, -56.0 } }, none, "noise_floor", "room tone at -59 dB RMS" },
    };
    Scratch scratch;
    // Every case reuses this one file and the one output folder, so each programme has to be
    // written before its own run.
    const auto file = scratch.folder.getChildFile ("programme.wav");
    const auto out = scratch.folder.getChildFile ("out").getFullPathName();
    for (const auto& c : cases)
    {
        writeProgramme (file, c.channels, c.segments, c.clickDbfs);
        juce::StringArray arguments { file.getFullPathName(), "--json", "--target", c.preset, "--out", out };
        arguments.addArray (quiet);
        const auto result = runRenderer (arguments);
        const auto target = jsonOf (result.output)["target"];
        const bool passes = juce::String (c.decidedBy).isEmpty();
        // Exit code 3 reports a programme that misses its target, as distinct from the 2 expected
        // below for a target that can't be used.
        EXPECT_EQ (result.exitCode, passes ? 0 : 3) << c.preset << ": " << c.why << "\n"
                                                    << result.output;
        EXPECT_EQ (static_cast<bool> (target["passes"]), passes) << c.preset << ": " << c.why << "\n"
                                                                 << result.output;
        // The whole string is compared, so a failing case has to be decided by the one limit it
        // names. This also catches a run with no JSON: its void target would read as not passing,
        // but its decided_by would be empty.
        EXPECT_EQ (target["decided_by"].toString(), juce::String (c.decidedBy)) << c.preset << ": " << c.why << "\n"
                                                                                << result.output;
    }
}

TEST (DeliveryCheck, EventsInTheSummaryTheJsonAndTheCsv)
{
    // 1 s of digital silence, tone with a sample at +1.94 dBFS at 2 s, 3 s of digital silence
    // from 3 s, tone, and 1.5 s of digital silence at the end.
    Scratch scratch;
    juce::WavAudioFormat wav;
    const auto file = writeAudio (scratch.folder.getChildFile ("events.wav"), wav, 2, rate, static_cast<int> (9.5 * rate), 32, [] (int, int n) {
        const double t = n / rate;
        // The silent stretches are exact zeros, so they stay below any finite threshold, including
        // the -90 of the second run.
        if (t < 1.0 || (t >= 3.0 && t < 6.0) || t >= 8.0)
            return 0.0f;
        // 20 * log10(1.25) is 1.94 dBFS. Both channels get the sample, so a single clip event
        // counts 2 samples.
        if (n == static_cast<int> (2 * rate))
            return 1.25f;
        // The 0.1 rad offset keeps the tone off zero on the whole seconds. Without it the first
        // sample of each tone would be 0 and lengthen the silence before it; with it that sample
        // is about 0.01, or -40 dBFS, well above the -70 threshold.
        return static_cast<float> (0.1 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * n / rate + 0.1));
    });
    const auto out = scratch.folder.getChildFile ("out");
    // The CSV stays switched on here because the rows are read back from the output folder below.
    const auto text = runRenderer ({ file.getFullPathName(), "--out", out.getFullPathName(), "--target", "ebu-r128", "--no-plot", "--no-picture" });
    EXPECT_EQ (text.exitCode, 3) << text.output;
    for (const auto* line : { "silence:        leading 1.000 s, trailing 1.500 s (every channel below -70.0 dBFS)",
                              "events:         1 true-peak-over (above -1.0 dBTP), 1 clip, 1 leading-silence, 1 silence, 1 trailing-silence",
                              "  clip             0:00:02.000 to 0:00:02.000  1.94 dBFS, 2 samples  FAIL",
                              "  silence          0:00:03.000 to 0:00:06.000  digital silence",
                              "decided by:     integrated loudness" })
        EXPECT_TRUE (text.output.contains (line)) << line << "\n"
                                                  << text.output;

    // Trimming the end drops the final newline, which would otherwise count as an extra, empty
    // row. Six rows are the header and five events.
    const auto csv = juce::StringArray::fromLines (out.getChildFile ("events.csv").loadFileAsString().trimEnd());
    ASSERT_EQ (csv.size(), 6) << csv.joinIntoString ("\n");
    // The channel is empty for an event of every channel.
    EXPECT_EQ (csv[0], "kind,start_s,end_s,start,end,length_s,extreme,unit,severity,channel");
    EXPECT_EQ (csv[1], "leading-silence,0.000,1.000,0:00:00.000,0:00:01.000,1.000,,dBFS,info,");
    // Only the ends of this row are checked: the height of a true peak between samples depends on
    // how it is interpolated.
    EXPECT_TRUE (csv[2].startsWith ("true-peak-over,2.000,2.010,")) << csv[2];
    EXPECT_TRUE (csv[2].endsWith (",dBTP,fail,")) << csv[2];
    EXPECT_EQ (csv[3], "clip,2.000,2.000,0:00:02.000,0:00:02.000,0.000,1.94,dBFS,fail,");
    EXPECT_EQ (csv[4], "silence,3.000,6.000,0:00:03.000,0:00:06.000,3.000,,dBFS,info,");
    EXPECT_EQ (csv[5], "trailing-silence,8.000,9.500,0:00:08.000,0:00:09.500,1.500,,dBFS,info,");

    // The same file without a target, so nothing can fail: the over and the clip drop from fail to
    // warning. The 3.5 s minimum removes the 3 s silence in the middle but not the leading 1 s or
    // the trailing 1.5 s, which are listed however short they are here.
    juce::StringArray arguments { file.getFullPathName(), "--json", "--out", out.getFullPathName(), "--min-silence", "3.5", "--silence-threshold", "-90" };
    arguments.addArray (quiet);
    const auto json = jsonOf (runRenderer (arguments).output);
    EXPECT_EQ (static_cast<int> (json["schema_version"]), renderreport::jsonSchemaVersion);
    EXPECT_EQ (static_cast<double> (json["event_limits"]["min_silence_s"]), 3.5);
    EXPECT_EQ (static_cast<double> (json["event_limits"]["silence_threshold_dbfs"]), -90.0);
    EXPECT_EQ (static_cast<double> (json["event_limits"]["true_peak_ceiling_dbtp"]), 0.0) << "no target: overs of full scale";
    EXPECT_TRUE (json["event_limits"]["max_short_term_lufs"].isVoid());
    const auto* events = json["events"].getArray();
    ASSERT_NE (events, nullptr);
    juce::StringArray kinds;
    // Joining kind, start and severity lets one comparison check the events' order as well as
    // their content.
    for (const auto& e : *events)
        kinds.add (e["kind"].toString() + "@" + e["start"].toString() + "/" + e["severity"].toString());
    EXPECT_EQ (kinds.joinIntoString (" "), "leading-silence@0:00:00.000/info true-peak-over@0:00:02.000/warning clip@0:00:02.000/warning "
                                           "trailing-silence@0:00:08.000/info")
        << "3 s of silence is under a minimum of 3.5 s";
    // JSON has no infinity, so digital silence is given a fixed number here, where the CSV leaves
    // the field empty.
    EXPECT_EQ (static_cast<double> ((*events)[0]["extreme"]), renderreport::jsonSilenceLevel);
    // Index 2 is the clip, by the order checked above.
    EXPECT_NEAR (static_cast<double> ((*events)[2]["extreme"]), 20.0 * std::log10 (1.25), 0.01);
    EXPECT_EQ (static_cast<int> ((*events)[2]["clipped_samples"]), 2) << "one on each channel";
    EXPECT_EQ (static_cast<double> (json["standard"]["leading_silence_s"]), 1.0);
    EXPECT_EQ (static_cast<double> (json["standard"]["trailing_silence_s"]), 1.5);
}

TEST (DeliveryCheck, ClippingAtTheLargestPositiveCodeIsCounted)
{
    // A 16-bit master of a -20 dBFS tone with runs of samples at +32767 on both channels, as
    // a limiter that overshoots leaves them: every one counts, as -32768 always did.
    Scratch scratch;
    juce::WavAudioFormat wav;
    // 96000 samples at 48 kHz are 2 s, with the runs starting at 0.5 s and 1.5 s.
    const auto file = writeAudio (scratch.folder.getChildFile ("hot.wav"), wav, 2, 48000.0, 96000, 16, [] (int, int n) {
        const bool run = (n >= 24000 && n < 24010) || (n >= 72000 && n < 72005);
        return run ? 1.0f : 0.1f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 997.0 * n / 48000.0));
    });
    juce::StringArray arguments { file.getFullPathName(), "--json", "--target", "-23,1,-1", "--out", scratch.folder.getChildFile ("out").getFullPathName() };
    arguments.addArray (quiet);
    const auto json = jsonOf (runRenderer (arguments).output);
    // Runs of 10 and 5 samples on two channels make 30 samples, but only two events, as a run is
    // one event across the channels.
    EXPECT_EQ (static_cast<int> (json["standard"]["clipped_samples"]), 30);
    EXPECT_EQ (static_cast<int> (json["event_counts"]["clip"]), 2);
    // The tolerance covers full scale taken as 32768: 32767 / 32768 is -0.0003 dB.
    EXPECT_NEAR (static_cast<double> (json["standard"]["sample_peak_dbfs"]), 0.0, 0.001);
}

TEST (DeliveryCheck, TargetFilesOnTheCommandLine)
{
    Scratch scratch;
    // Every target judges this same programme of -13.5 LUFS with a peak at -1.7 dBTP, so a
    // different verdict can come only from the target.
    const auto programme = writeProgramme (scratch.folder.getChildFile ("master.wav"), 2, { { 4, -13.5 } }, -1.7);
    const auto write = [&] (const char* name, const char* json) {
        const auto file = scratch.folder.getChildFile (name);
        file.replaceWithText (json);
        return file.getFullPathName();
    };
    // The programme is within 1 LU of -14 but louder than it, so the -2 ceiling applies and the
    // -1.7 peak fails; under the plain -1 ceiling it would pass. The tags in the name check that
    // the console prints it unchanged.
    const auto ours = write ("ours.json", R"({"name": "<b>House</b> spec", "integrated_lufs": -14, "tolerance_lu": 1, "max_true_peak_dbtp": -1, "loud_max_true_peak_dbtp": -2, "loud_above_lufs": -14})");
    // With no loudness given, only the peak is judged, and -1.7 is under -1.
    const auto lenient = write ("lenient.json", R"({"max_true_peak_dbtp": -1})");
    // A misspelt key has to be refused: if it were ignored, the peak would go unchecked and the
    // programme would pass on loudness alone.
    const auto typo = write ("typo.json", R"({"integrated_lufs": -14, "tolerance_lu": 1, "max_true_peak": -1})");
    struct Case
    {
        juce::String target;
        int exitCode;
        const char* said;
    };
    const Case cases[] = {
        { ours, 3, "target:         <b>House</b> spec: -14.0 LUFS +/-1.0 LU, true peak at most -1.0 dBTP (-2.0 dBTP louder than -14.0 LUFS)" },
        { lenient, 0, "target:         custom: true peak at most -1.0 dBTP" },
        { typo, 2, "unknown key \"max_true_peak\"" },
        { scratch.folder.getChildFile ("missing.json").getFullPathName(), 2, "no such file" },
        { "/dev/null.json", 2, "no such file" },
        { "spotify.jsn", 2, "--target takes a preset" },
    };
    for (const auto& c : cases)
    {
        juce::StringArray arguments { programme.getFullPathName(), "--target", c.target, "--out", scratch.folder.getChildFile ("out").getFullPathName() };
        arguments.addArray (quiet);
        const auto result = runRenderer (arguments);
        EXPECT_EQ (result.exitCode, c.exitCode) << c.target << "\n"
                                                << result.output;
        // A substring is enough, as the expected text is only part of what the run prints.
        EXPECT_TRUE (result.output.contains (c.said)) << c.said << "\n"
                                                      << result.output;
    }
}
