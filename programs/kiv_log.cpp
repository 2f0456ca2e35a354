// kiv_log: a loudness log of one feed, kept for as long as it runs. Each second, hour and local
// day of the feed is written as rows into a folder per day under --out.

#include "feeds/FeedLog.h"
#include "feeds/FeedMeter.h"
#include "feeds/FeedTime.h"
#include "input/SourceAudio.h"
#include "process/Interruption.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>

namespace
{
constexpr int exitFailure = 1, exitUsage = 2;
constexpr juce::int64 tenthMs = 100;

int fail (const juce::String& problem, int status = exitFailure)
{
    std::cerr << "kiv_log: " << problem << '\n';
    return status;
}

struct Options
{
    std::string recording; // replayed as a feed
    std::string start;     // the time the recording's first sample was played
    std::string out;
};

/** Replays a recording as the feed it was, stamped by its own clock from the start given:
    the same recording gives the same log, as fast as it can be measured. */
int replay (const Options& options, juce::int64 startMs)
{
    SourceAudio source;
    if (const auto problem = source.open (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options.recording))); problem.isNotEmpty())
        return fail (problem);
    const auto channels = source.getNumChannels();
    const auto rate = source.getSampleRate();
    if (const auto problem = FeedMeter::checkFormat (channels, rate); problem.isNotEmpty())
        return fail (juce::String (options.recording) + " " + problem);

    const auto outFolder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options.out));
    if (! outFolder.isDirectory() && ! outFolder.createDirectory())
        return fail ("cannot create " + outFolder.getFullPathName());

    FeedMeter meter (channels, rate);
    FeedLog log (outFolder, channels);
    if (const auto resumed = log.resume (startMs); resumed.isNotEmpty())
        std::cerr << "kiv_log: " << resumed << '\n';
    const auto blockLength = meter.samplesPerTenth() * 10;
    juce::AudioBuffer<float> block (channels, blockLength);
    std::vector<Tenth> tenths;
    juce::int64 tenthIndex = 0;
    auto lastFlush = std::chrono::steady_clock::now();
    for (juce::int64 position = 0; position < source.getLengthInSamples() && ! interruption::requested(); position += blockLength)
    {
        const auto n = static_cast<int> (juce::jmin<juce::int64> (blockLength, source.getLengthInSamples() - position));
        if (! source.read (block, position, n))
            return fail (source.getReadProblem());
        tenths.clear();
        meter.add (block.getArrayOfReadPointers(), n, tenths);
        for (const auto& tenth : tenths)
            log.add (startMs + tenthIndex++ * tenthMs, tenth);
        if (interruption::takeHangUp())
            log.reopen();
        // The disk once a second of the wall clock, however fast the replay runs.
        if (const auto now = std::chrono::steady_clock::now(); now - lastFlush >= std::chrono::seconds (1))
        {
            lastFlush = now;
            if (const auto problem = log.flush(); problem.isNotEmpty())
                std::cerr << "kiv_log: " << problem << '\n';
        }
    }
    if (const auto problem = log.finish(); problem.isNotEmpty())
        return fail (problem);
    return interruption::requested() ? interruption::exitStatus() : 0;
}
} // namespace

int main (int argc, char** argv)
{
    interruption::install();
    interruption::reopenOnHangUp();
    CLI::App app { "kiv_log: a loudness log of one feed, a folder of rows per local day." };
    Options options;
    app.add_option ("recording", options.recording, "A recording replayed as a feed (WAV, RF64, W64, FLAC, ...)")->required();
    app.add_option ("--start", options.start, "When the recording's first sample was played, ISO 8601 (2026-12-14T06:00:00+01:00); "
                                              "rows are stamped by the recording's own clock from it")
        ->required();
    app.add_option ("--out", options.out, "The folder of the log: a folder per local day (TZ) in it")->required();
    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        return app.exit (e) == 0 ? 0 : exitUsage;
    }
    const auto startMs = feedtime::parseIso (juce::String (options.start));
    if (! startMs.has_value())
        return fail ("--start takes an ISO 8601 time that exists, such as 2026-12-14T06:00:00 or 2026-12-14T06:00:00+01:00; not \"" + juce::String (options.start) + "\"",
                     exitUsage);
    return replay (options, *startMs);
}
