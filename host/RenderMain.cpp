// kiv_render: the analyser offline, on any machine, without a DAW or a display. See --help.

#include "BatchRun.h"
#include "OutputFolder.h"
#include "RenderOptions.h"
#include "RenderReport.h"
#include "RenderSession.h"
#include "SourceAudio.h"

#include <algorithm>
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

int fail (const juce::String& message, int status = RenderOptions::exitError)
{
    std::cerr << "kiv_render: " << message << "\n";
    return status;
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
} // namespace

int main (int argc, char** argv)
{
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
    if (options.standardInput)
    {
        if (const auto problem = source.openStandardInput(); problem.isNotEmpty())
            return fail ("standard input: " + problem);
    }
    else if (options.input == juce::File())
    {
        source.openDemo (demoSampleRate);
        if (options.pictureTimes.empty())
            options.pictureTimes = { 2.5, 4.5, 6.5, 8.5 };
    }
    else if (const auto problem = source.open (options.input); problem.isNotEmpty())
        return fail (options.input.getFullPathName() + ": " + problem);

    const double duration = source.getLengthInSeconds();
    std::vector<Picture> pictures;
    for (double t : options.pictureTimes)
    {
        if (t > duration)
            return fail ("--at " + juce::String (t) + " is past the end of the audio (" + juce::String (duration, 3) + " s)", RenderOptions::exitUsage);
        pictures.push_back ({ t, "editor-at-" + juce::String (t, 2) + "s.png" });
    }
    if (options.pictureAtEnd)
        pictures.push_back ({ duration, "editor.png" });
    if (options.frameRate > 0.0)
        for (juce::int64 k = 0; static_cast<double> (k) / options.frameRate <= duration; ++k)
            pictures.push_back ({ static_cast<double> (k) / options.frameRate, "frames/frame-" + juce::String (k).paddedLeft ('0', 6) + ".png" });
    std::stable_sort (pictures.begin(), pictures.end(), [] (const Picture& a, const Picture& b) { return a.time < b.time; });

    OutputFolder out (options.outputFolder);
    if (const auto problem = out.prepare(); problem.isNotEmpty())
        return fail (problem);
    if (options.frameRate > 0.0)
    {
        if (const auto problem = out.prepare ("frames"); problem.isNotEmpty())
            return fail (problem);
        // A longer sequence from an earlier run would run on past this one in a video.
        for (const auto& stale : out.fileFor ("frames").findChildFiles (juce::File::findFiles, false, "frame-*.png"))
            stale.deleteFile();
    }

    RenderSession::Settings settings;
    settings.blockSize = options.blockSize;
    for (const auto& p : pictures)
        settings.pictureTimes.push_back (p.time);
    RenderSession session (source, settings);

    const bool showProgress = isatty (STDERR_FILENO) != 0 && duration > progressBarMinSeconds;
    ProgressBar progress;
    juce::StringArray written;
    const auto problem = session.run (
        [&] (size_t index, const juce::Image& screen) {
            const auto& picture = pictures[index];
            const auto error = out.writePng (picture.path, screen);
            if (error.isEmpty() && ! picture.path.startsWith ("frames/"))
                written.add (out.fileFor (picture.path).getFullPathName());
            return error;
        },
        showProgress ? RenderSession::ProgressCallback ([&] (double fraction) { progress.show (fraction); }) : nullptr);
    if (problem.isNotEmpty())
        return fail (problem);

    if (options.frameRate > 0.0)
        written.add (out.fileFor ("frames").getFullPathName() + "/frame-*.png (" + juce::String (options.frameRate) + " per second)");
    if (options.csv)
    {
        if (showProgress)
            progress.writing ("the readings table");
        if (const auto error = out.writeText ("readings.csv", renderreport::readingsCsv (session.getFrames())); error.isNotEmpty())
            return fail (error);
        written.add (out.fileFor ("readings.csv").getFullPathName());
    }
    if (options.plot)
    {
        if (showProgress)
            progress.writing ("the plot");
        const auto title = "Loudness and correlation: " + source.getDescription();
        if (const auto error = out.writePng ("loudness.png", renderreport::loudnessPlot (session.getFrames(), duration, title, { session.getSummary().programme.integratedLufs, options.target })); error.isNotEmpty())
            return fail (error);
        written.add (out.fileFor ("loudness.png").getFullPathName());
    }

    if (showProgress)
        progress.finish();

    const auto& summary = session.getSummary();
    if (options.json)
    {
        const auto file = options.standardInput           ? juce::String ("-")
                          : options.input == juce::File() ? juce::String ("demo")
                                                          : options.input.getFullPathName();
        std::cout << renderreport::summaryJson (file, source, summary, options.target) << "\n";
    }
    else
    {
        std::cout << renderreport::summaryText (source, summary);
        if (options.target.has_value())
            std::cout << renderreport::verdictText (summary.programme, *options.target);
        for (const auto& file : written)
            std::cout << "wrote:          " << file << "\n";
    }

    if (summary.differingSamples != 0)
        return RenderOptions::exitError;
    if (options.target.has_value() && ! options.target->judge (summary.programme).passes())
        return RenderOptions::exitTargetMissed;
    return RenderOptions::exitPass;
}
