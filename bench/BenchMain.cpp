// kiv_bench: every figure of the analyser's real-time and display budgets, measured side by
// side in one run, then the ratios that matter, from the medians of repeated runs. Figures
// are printed, never asserted. Run: bash scripts/bench.sh (under Xvfb, for the window figure).

#include "process/DisplayAccess.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <iomanip>
#include <iostream>
#include <map>

namespace
{
/** Prints as the console reporter does and keeps, per benchmark, its median (or only) run. */
class RatioReporter final : public benchmark::ConsoleReporter
{
public:
    // What is kept per benchmark. nsPerFrame stays 0 for a run that reports no items, so such
    // figures are read through counters instead.
    struct Figure
    {
        double nsPerFrame = 0.0; // from items per second, where a run counts frames
        std::map<std::string, double> counters;
    };

    // The library calls this with each finished batch of runs. The base class prints them first,
    // so the console output stays as usual, and the figures are stored afterwards for printRatios.
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            // Repeated benchmarks deliver several aggregates, of which only the median passes; a
            // benchmark run once delivers a plain iteration run, which passes too. A failed run
            // stores nothing, so find later returns null for it.
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median"))
                continue;
            Figure figure;
            for (const auto& [name, counter] : run.counters)
                figure.counters[name] = counter.value;
            // Inverts the rate: 50 million frames per second becomes 1e9 / 5e7 = 20 ns per frame.
            // The check for a positive rate keeps the division defined.
            if (const auto items = figure.counters.find ("items_per_second"); items != figure.counters.end() && items->second > 0.0)
                figure.nsPerFrame = 1e9 / items->second;
            // Keyed by name and arguments only, without the repetition and iteration settings.
            const auto& name = run.run_name;
            // Arguments are joined to give keys such as process_block/channels:2/block:512.
            // Benchmarks that carry such a suffix in their registered name have no arguments and
            // end up with the same form of key.
            figures[name.function_name + (name.args.empty() ? "" : "/" + name.args)] = figure;
        }
    }

    // The pointer refers into the map and is null when the benchmark did not run or failed.
    const Figure* find (const std::string& name) const
    {
        const auto it = figures.find (name);
        return it == figures.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Figure> figures;
};

// Reads only what the reporter has stored, so it has to follow the benchmark run. The names looked
// up here must match the registered ones exactly, since a mismatch reads as 0 rather than failing.
void printRatios (const RatioReporter& r)
{
    const auto ns = [&] (const std::string& name) { const auto* f = r.find (name); return f != nullptr ? f->nsPerFrame : 0.0; };
    const auto counter = [&] (const std::string& name, const std::string& key) {
        const auto* f = r.find (name);
        return f != nullptr && f->counters.count (key) != 0 ? f->counters.at (key) : 0.0;
    };
    // Values from 100 up print without decimals, smaller ones with two: 250.4 shows as 250, 1.5 as
    // 1.50.
    const auto line = [] (const std::string& what, double value, const std::string& unit, const std::string& target) {
        std::cout << "  " << std::left << std::setw (58) << what << std::right << std::setw (10) << std::fixed
                  << std::setprecision (value >= 100.0 ? 0 : 2) << value << " " << std::left << std::setw (13) << unit << target << "\n";
    };

    const double ours = ns ("process_block/channels:2/block:512");
    std::cout << "\nprocessBlock, ns per sample frame (median of repeated runs, 60 s of music at 48 kHz):\n";
    for (const char* channels : { "2", "1" })
        for (const char* block : { "32", "512", "4096" })
            line (std::string (channels[0] == '2' ? "stereo" : "mono") + ", block " + block,
                  ns (std::string ("process_block/channels:") + channels + "/block:" + block),
                  "ns",
                  "");

    std::cout << "\nRatios, measured side by side in this run:\n";
    // Without the stereo 512 figure, for instance when a filter left it out, ours is 0 and would
    // be a divisor below, so the whole group is skipped.
    if (ours > 0.0)
    {
        // Cost over cost: 30 ns against 20 ns prints 1.50, and lower is better. The two libebur128
        // lines turn the fraction round, so there higher is better.
        line ("processBlock stereo 512 / bare two-section loop", ours / ns ("bare_two_sections/channels:2/block:512"), "x", "target: at most 1.5");
        line ("libebur128 add_frames / processBlock (our speed-up)", ns ("libebur128_add_frames/channels:2/block:512") / ours, "x", "target: at least 1.5");
        line ("libebur128 add_frames + both readings / processBlock", ns ("libebur128_add_frames_and_read/channels:2/block:512") / ours, "x", "target: at least 50");
        line ("decaying into silence / music (denormal guard)", ns ("process_block_decaying/channels:2/block:512") / ours, "x", "target: at most 1.1");
        line ("  the same for the bare loop without the guard", ns ("bare_two_sections_unguarded_decaying/channels:2/block:512") / ns ("bare_two_sections_unguarded/channels:2/block:512"), "x", "(what the guard saves)");
        line ("processBlock stereo 512 / bare loop with paired channels", ours / ns ("bare_two_sections_paired/channels:2/block:512"), "x", "(the filters' own share)");
    }
    line ("editor's share of one core, real window, 10 s", counter ("editor_share_of_core_10s", "core_share_percent"), "%", "target: at most 5 (0: no display)");
    line ("render host, 10-minute stereo 48 kHz file, figures, table, plot", counter ("render_host_10min_stereo/editor_picture:0", "realtime_factor"), "x real time", "target: at least 200");
    line ("  the same with the editor's picture at the end", counter ("render_host_10min_stereo/editor_picture:1", "realtime_factor"), "x real time", "(kiv_render's default)");
    line ("  of which libebur128's figures alone, same 10 minutes", counter ("programme_loudness_10min_stereo", "realtime_factor"), "x real time", "(the library's own ceiling)");
    // The counter is in bytes, and dividing by 1e6 gives decimal megabytes.
    line ("memory of one instance after prepare, 48 kHz", counter ("instance_memory/rate:48000", "bytes") / 1e6, "MB", "");
    line ("memory of one instance after prepare, 192 kHz", counter ("instance_memory/rate:192000", "bytes") / 1e6, "MB", "");
}
} // namespace

int main (int argc, char** argv)
{
    // The window figure needs the display it was given; the framework opens it as it starts,
    // and Xlib would wait without end on a server that does not answer.
    constexpr int displayAnswerMs = 10000;
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
    {
        if (const auto problem = displayaccess::problemReaching (displayAnswerMs); problem.isNotEmpty())
        {
            std::cerr << "kiv_bench: " << problem << "\n";
            return 1;
        }
    }
    const juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    printRatios (reporter);
    benchmark::Shutdown();
    return 0;
}
