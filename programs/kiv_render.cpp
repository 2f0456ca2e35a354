// kiv_render: the analyser offline, on any machine, without a DAW or a display. See --help.

#include "BatchRun.h"
#include "RenderOptions.h"
#include "hosting/RenderSession.h"
#include "hosting/SourceLayout.h"
#include "input/DemoSignal.h"
#include "input/SourceAudio.h"
#include "measuring/StereoDownmix.h"
#include "process/DisplayAccess.h"
#include "process/Interruption.h"
#include "reporting/HtmlReport.h"
#include "reporting/LoudnessPlot.h"
#include "reporting/OutputFolder.h"
#include "reporting/PngEncoder.h"
#include "reporting/ReadingTables.h"
#include "reporting/ReportFormatting.h"
#include "reporting/RunJson.h"
#include "reporting/SummaryText.h"

#include <algorithm>
#include <array>
#include <future>
#include <iostream>
#include <unistd.h>

namespace
{
constexpr double demoSampleRate = 48000.0;
constexpr double progressBarMinSeconds = 5.0; // shorter runs finish before a bar helps

struct Picture
{
    double time;
    juce::String path; // relative to the output folder
};

/** One line on stderr and the exit status; an interrupted run exits as the signal asks. */
int fail (const juce::String& message, int status = RenderOptions::exitError)
{
    std::cerr << "kiv_render: " << renderreport::printable (message) << "\n";
    return interruption::requested() ? interruption::exitStatus() : status;
}

/** A progress bar on stderr with the time taken and an estimate of the time left; after the
    audio, it says what is being written until the run ends. */
class ProgressBar
{
public:
    void show (double fraction)
    {
        constexpr int barWidth = 40;
        const int filled = juce::roundToInt (fraction * barWidth);
        const double elapsed = secondsSinceStart();
        std::cerr << "\r[" << std::string (static_cast<size_t> (filled), '#') << std::string (static_cast<size_t> (barWidth - filled), '-')
                  << "] " << juce::roundToInt (fraction * 100.0) << " %, " << clock (elapsed);
        if (fraction > 0.0 && fraction < 1.0)
            std::cerr << ", about " << clock (elapsed * (1.0 - fraction) / fraction) << " left";
        std::cerr << "      " << std::flush;
    }

    void writing (const juce::String& what) { std::cerr << "\r" << clock (secondsSinceStart()) << ": writing " << what << std::string (40, ' ') << std::flush; }

    void finish() { std::cerr << "\r" << clock (secondsSinceStart()) << ": done" << std::string (60, ' ') << "\n"; }

private:
    double secondsSinceStart() const { return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0; }

    // The plot's time labels: m:ss, h:mm:ss past an hour.
    static juce::String clock (double seconds) { return renderreport::timeLabel (seconds, juce::jmax (seconds, 60.0)); }

    const double start = juce::Time::getMillisecondCounterHiRes();
};

/** Opens what the options name: standard input, a file, or the demo (with its pictures). */
juce::String openSource (RenderOptions& options, SourceAudio& source)
{
    if (options.standardInput)
    {
        // Typing is no audio: someone who meant to pipe a file in should see what it waits for.
        if (isatty (STDIN_FILENO) != 0)
            std::cerr << "kiv_render: waiting for audio on standard input, which is a terminal (pipe a file in: kiv_render - < mix.wav; Ctrl-C stops)\n";
        // A long stream takes a while to arrive: a person watching sees that it does.
        const bool onTerminal = isatty (STDERR_FILENO) != 0;
        double shownMs = 0.0;
        const auto showBytes = [&] (juce::int64 bytes) {
            constexpr double intervalMs = 250.0;
            if (const auto now = juce::Time::getMillisecondCounterHiRes(); now - shownMs >= intervalMs)
            {
                shownMs = now;
                std::cerr << "\rreading standard input: " << juce::String (static_cast<double> (bytes) / 1.0e6, 1) << " MB" << std::flush;
            }
        };
        const auto problem = source.openStandardInput (onTerminal ? SourceAudio::CopyProgress (showBytes) : nullptr);
        if (onTerminal && shownMs > 0.0)
            std::cerr << "\r" << std::string (40, ' ') << "\r" << std::flush;
        return problem.isEmpty() ? problem : "standard input: " + problem;
    }
    if (options.input == juce::File())
    {
        source.openDemo (demoSampleRate);
        if (options.pictureTimes.empty())
            options.pictureTimes.assign (demosignal::pictureTimes.begin(), demosignal::pictureTimes.end());
        return {};
    }
    const auto problem = source.open (options.input);
    return problem.isEmpty() ? problem : options.input.getFullPathName() + ": " + problem;
}

/** Every picture the options ask for, in time order; a problem when one is past the end. */
std::vector<Picture> planPictures (const RenderOptions& options, double duration, juce::String& problem)
{
    std::vector<Picture> pictures;
    for (double t : options.pictureTimes)
    {
        if (t > duration)
        {
            problem = "--at " + juce::String (t) + " is past the end of the audio (" + juce::String (duration, 3) + " s)";
            return {};
        }
        pictures.push_back ({ t, "editor-at-" + juce::String (t, 2) + "s.png" });
    }
    if (options.pictureAtEnd)
        pictures.push_back ({ duration, "editor.png" });
    if (options.frameRate > 0.0)
        for (juce::int64 k = 0; static_cast<double> (k) / options.frameRate <= duration; ++k)
            pictures.push_back ({ static_cast<double> (k) / options.frameRate, "frames/frame-" + juce::String (k).paddedLeft ('0', 6) + ".png" });
    std::stable_sort (pictures.begin(), pictures.end(), [] (const Picture& a, const Picture& b) { return a.time < b.time; });
    return pictures;
}

juce::String prepareOutput (OutputFolder& out, const RenderOptions& options)
{
    if (const auto problem = out.prepare(); problem.isNotEmpty())
        return problem;
    if (options.frameRate <= 0.0)
        return {};
    // The earlier run's frames go when this one commits: a longer sequence would run on past
    // this one in a video.
    return out.prepare ("frames");
}

/** The name the run goes by in its report and its JSON: "-", "demo" or the path given. */
juce::String inputName (const RenderOptions& options)
{
    return options.standardInput ? juce::String ("-") : options.input == juce::File() ? juce::String ("demo")
                                                                                      : options.input.getFullPathName();
}

/** The editor as it showed the loudest moment, the end of the loudest 400 ms (the end of the
    audio where there is none), and what the meter read there. The run itself took no picture
    there, since where it lies is known only at its end: the seconds before it are run again
    through a new instance, long enough for every reading to hold what it held then (the
    3 s window with a second to spare; the meters, the spectrum and the correlation settle
    within one). */
juce::String editorAtLoudest (SourceAudio& source, const RenderOptions& options, const RenderSummary& summary, htmlreport::Report& report)
{
    const auto& figures = summary.programme;
    constexpr double windowSeconds = 0.4, replaySeconds = 4.0;
    const auto rate = source.getSampleRate();
    const auto length = source.getLengthInSamples();
    const bool loudest = figures.maxMomentaryStart >= 0;
    const auto end = loudest ? juce::jmin (length, figures.maxMomentaryStart + std::llround (windowSeconds * rate)) : length;
    const auto start = juce::jmax<juce::int64> (0, end - std::llround (replaySeconds * rate));

    RenderSession::Settings settings;
    settings.blockSize = options.blockSize;
    settings.measureOnThreads = false;
    settings.span = { start, end };
    settings.layout = summary.layout;
    settings.pictureTimes = { static_cast<double> (end - start) / rate };
    RenderSession replay (source, settings);
    const auto problem = replay.run (
        [&] (size_t, const juce::Image& screen) {
            report.editorPng = pngencoder::encode (screen);
            return report.editorPng.isEmpty() ? juce::String ("the editor's picture for the report could not be encoded") : juce::String();
        },
        nullptr);
    if (problem.isNotEmpty())
        return problem;
    report.editorTime = static_cast<double> (end) / rate;
    report.editorMoment = loudest ? "the end of the loudest 400 ms" : "the end";
    if (! replay.getFrames().empty())
        report.meterThere = replay.getFrames().back();
    return {};
}

/** The source file's SHA-256 for the report, or why there is none. */
struct Checksum
{
    juce::String hex, problem;
};

juce::String htmlReport (const RenderOptions& options, SourceAudio& source, const RenderSession& session, const RunRecord& record, std::shared_future<juce::MemoryBlock> plotPng, const Checksum& checksum, juce::String& problem)
{
    htmlreport::Report report;
    report.record = record;
    report.format = source.getDescription();
    report.sha256 = checksum.hex;
    report.sha256Problem = checksum.problem;
    problem = editorAtLoudest (source, options, session.getSummary(), report);
    report.plotPng = plotPng.get();
    return problem.isEmpty() ? htmlreport::reportPage (report) : juce::String();
}

/** The readings table and the plot, as the options ask; each file written is added to written. */
juce::String writeReports (OutputFolder& out, const RenderOptions& options, SourceAudio& source, const RenderSession& session, const RunRecord& record, const Checksum& checksum, ProgressBar* progress, juce::StringArray& written)
{
    // The tables' text and the plot's PNG are made on threads of their own while the report's
    // editor is replayed here; the files are written in the order they always were.
    const auto rate = source.getSampleRate();
    std::future<std::array<juce::String, 3>> tables;
    if (options.csv)
        tables = std::async (std::launch::async, [&session, &record, &options, rate] {
            return std::array<juce::String, 3> { renderreport::readingsCsv (session.getFrames()),
                                                 renderreport::eventsCsv (session.getSummary(), rate, options.target),
                                                 renderreport::channelsCsv (record) };
        });
    std::shared_future<juce::MemoryBlock> plotPng;
    if (options.plot || options.html)
    {
        if (progress != nullptr)
            progress->writing ("the plot");
        // The plot draws the meter's readings, which are of the plug-in's input: for a larger
        // layout, its front pair, said so on the plot itself.
        const auto& summary = session.getSummary();
        const auto pair = summary.layout.has_value() && source.getNumChannels() > 2
                              ? juce::String (" (of ") + (*summary.layout)[summary.pluginChannels[0]].name + " and " + (*summary.layout)[summary.pluginChannels[1]].name + ", the plug-in's input)"
                              : juce::String();
        const auto title = "Loudness and correlation" + pair + ": " + source.getDescription();
        const auto plot = renderreport::loudnessPlot (session.getFrames(), source.getLengthInSeconds(), title, renderreport::plotMarks (summary.programme, rate, options.target));
        // Encoded once, for the file and the report.
        plotPng = std::async (std::launch::async, [plot] { return pngencoder::encode (plot); }).share();
    }
    juce::String report;
    if (options.html)
    {
        if (progress != nullptr)
            progress->writing ("the report");
        juce::String problem;
        report = htmlReport (options, source, session, record, plotPng, checksum, problem);
        if (problem.isNotEmpty())
            return problem;
    }

    if (options.csv)
    {
        const auto texts = tables.get();
        const char* names[] = { "readings.csv", "events.csv", "channels.csv" };
        for (size_t i = 0; i < texts.size(); ++i)
        {
            if (const auto error = out.writeText (names[i], texts[i]); error.isNotEmpty())
                return error;
            written.add (out.fileFor (names[i]).getFullPathName());
        }
    }
    if (options.plot)
    {
        if (plotPng.get().isEmpty())
            return "cannot write " + out.fileFor ("loudness.png").getFullPathName() + ": the plot could not be encoded";
        if (const auto error = out.writeBytes ("loudness.png", plotPng.get()); error.isNotEmpty())
            return error;
        written.add (out.fileFor ("loudness.png").getFullPathName());
    }
    if (options.html)
    {
        if (const auto error = out.writeText ("report.html", report); error.isNotEmpty())
            return error;
        written.add (out.fileFor ("report.html").getFullPathName());
    }
    return {};
}

void printSummary (const RenderOptions& options, const SourceAudio& source, const RenderSummary& summary, const RunRecord& record, const juce::StringArray& written)
{
    if (options.json)
    {
        std::cout << renderreport::runJson (record) << "\n";
        return;
    }
    std::cout << renderreport::summaryText (source, summary, options.target);
    if (options.target.has_value())
        std::cout << renderreport::verdictText (summary.programme, *options.target, source.getSampleRate());
    for (const auto& file : written)
        std::cout << "wrote:          " << file << "\n";
}

/** Changed audio is an error; a missed target its own status. */
int exitStatus (const RunRecord& record)
{
    if (! record.bitIdentical)
        return RenderOptions::exitError;
    if (record.target.has_value() && ! record.target->verdict.passes())
        return RenderOptions::exitTargetMissed;
    return RenderOptions::exitPass;
}
} // namespace

int main (int argc, char** argv)
{
    interruption::install();
    // A check for servers and batches: it draws its pictures in memory and shows no window.
    displayaccess::withoutDisplay();
    const juce::ScopedJuceInitialiser_GUI framework;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    RenderOptions options;
    if (const auto problem = options.parse (args, juce::File::getCurrentWorkingDirectory()); problem.isNotEmpty())
        return fail (problem, RenderOptions::exitUsage);
    if (options.help)
    {
        std::cout << RenderOptions::helpText();
        return 0;
    }
    if (options.isBatch())
        return BatchRun::run (options);

    SourceAudio source;
    if (const auto problem = openSource (options, source); problem.isNotEmpty())
        return fail (problem);
    // The report's checksum is taken from the measuring's own reads of the file.
    if (options.html)
        source.checksumWhileReading();
    const double duration = source.getLengthInSeconds();
    juce::String pictureProblem;
    const auto pictures = planPictures (options, duration, pictureProblem);
    if (pictureProblem.isNotEmpty())
        return fail (pictureProblem, RenderOptions::exitUsage);
    OutputFolder out (options.outputFolder);
    if (const auto problem = prepareOutput (out, options); problem.isNotEmpty())
        return fail (problem);

    juce::String layoutProblem;
    const auto layout = sourcelayout::of (source, options.channelOrder, layoutProblem);
    if (! layout.has_value())
        return fail (inputName (options) + ": " + layoutProblem);
    if (juce::String why; options.downmix && ! StereoDownmix::of (*layout, why).has_value())
        return fail (inputName (options) + ": --downmix: " + why);

    RenderSession::Settings settings;
    settings.blockSize = options.blockSize;
    settings.measureOnThreads = options.jobs > 1;
    settings.dualMono = options.dualMono;
    settings.loudnessByLibrary = options.referenceLoudness;
    settings.layout = layout;
    settings.downmix = options.downmix;
    settings.eventLimits = options.eventLimits;
    for (const auto& p : pictures)
        settings.pictureTimes.push_back (p.time);
    RenderSession session (source, settings);

    const bool showProgress = isatty (STDERR_FILENO) != 0 && duration > progressBarMinSeconds;
    ProgressBar progress;
    juce::StringArray written;
    const auto keepPicture = [&] (size_t index, const juce::Image& screen) {
        const auto& picture = pictures[index];
        const auto error = out.writePng (picture.path, screen);
        if (error.isEmpty() && ! picture.path.startsWith ("frames/"))
            written.add (out.fileFor (picture.path).getFullPathName());
        return error;
    };
    const auto showFraction = [&] (double fraction) { progress.show (fraction); };
    if (const auto problem = session.run (keepPicture, showProgress ? RenderSession::ProgressCallback (showFraction) : nullptr); problem.isNotEmpty())
        return fail (source.getReadProblem().isNotEmpty() ? source.getReadProblem() : problem);

    if (interruption::requested())
        return fail ("interrupted");
    if (options.frameRate > 0.0)
        written.add (out.fileFor ("frames").getFullPathName() + "/frame-*.png (" + juce::String (options.frameRate) + " per second)");
    const auto record = RunRecord::of (inputName (options), source.getSampleRate(), source.getNumChannels(), session.getSummary(), options.target);
    Checksum checksum;
    if (options.html)
        checksum.problem = source.sha256 (checksum.hex);
    auto writeProblem = writeReports (out, options, source, session, record, checksum, showProgress ? &progress : nullptr, written);
    // Figures of a file written to meanwhile describe no one file: neither the old nor the new.
    if (source.changedSinceOpened())
        return fail (inputName (options) + ": changed while it was measured; nothing was written");
    // Only now do this run's files replace the earlier run's; any failure above leaves none.
    if (interruption::requested())
        return fail ("interrupted");
    if (writeProblem.isEmpty())
        writeProblem = out.commit();
    if (showProgress)
        progress.finish();
    // The audio was measured whole: its figures are shown even when its files could not be
    // written, which is then the last line and the exit status.
    if (writeProblem.isNotEmpty())
    {
        printSummary (options, source, session.getSummary(), record, {});
        std::cout << std::flush;
        return fail (writeProblem);
    }

    printSummary (options, source, session.getSummary(), record, written);
    return exitStatus (record);
}
