// kiv_log: a loudness log of one feed, kept for as long as it runs. Each second, hour and local
// day of the feed is written as rows into a folder per day under --out.

#include "AlarmPrograms.h"
#include "FeedLogger.h"
#include "LogOptions.h"
#include "feeds/FeedTime.h"
#include "hosting/SourceLayout.h"
#include "input/JackInput.h"
#include "input/SourceAudio.h"
#include "input/WavStream.h"
#include "process/DisplayAccess.h"
#include "process/ErrnoText.h"
#include "process/FolderLock.h"
#include "process/Interruption.h"
#include "reporting/DayReport.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr int exitFailure = 1, exitUsage = 2;
constexpr const char* lockFileName = ".kiv_log.lock";

int fail (const juce::String& problem, int status = exitFailure)
{
    tellUser (problem);
    return status;
}

void tell (const juce::String& line)
{
    tellUser (line);
}

const char* stopReason()
{
    return interruption::requested() ? "stopped" : "stream ended";
}

/** A recording replayed as the feed it was: as fast as it can be measured. */
int replay (const juce::File& file, const juce::String& channelOrder, FeedLogger& logger)
{
    SourceAudio source;
    if (const auto problem = source.open (file); problem.isNotEmpty())
        return fail (problem);
    juce::String why;
    const auto layout = sourcelayout::of (source, channelOrder, why);
    if (! layout.has_value())
        return fail (file.getFileName() + ": " + why);
    if (const auto problem = logger.begin (*layout, source.getSampleRate(), file.getFileName()); problem.isNotEmpty())
        return fail (problem);
    constexpr int blockLength = 48000;
    juce::AudioBuffer<float> block (source.getNumChannels(), blockLength);
    for (juce::int64 position = 0; position < source.getLengthInSamples() && ! interruption::requested(); position += blockLength)
    {
        const auto n = static_cast<int> (juce::jmin<juce::int64> (blockLength, source.getLengthInSamples() - position));
        if (! source.read (block, position, n))
        {
            tell (source.getReadProblem());
            break;
        }
        logger.add (block.getArrayOfReadPointers(), n, false);
    }
    return logger.end (stopReason());
}

/** A WAV stream as it comes, until it ends. */
int stream (int descriptor, const juce::String& name, const juce::String& channelOrder, FeedLogger& logger)
{
    WavStream input (descriptor);
    juce::AudioBuffer<float> block (Tenth::maxChannels, 4800);
    bool started = false;
    while (! interruption::requested())
    {
        int frames = 0;
        const auto event = input.next (block, frames);
        if (event == WavStream::Event::format)
        {
            const auto& format = input.format();
            juce::String why;
            const auto layout = FeedLogger::layoutOf (format.channels, format.channelMask, channelOrder, why);
            if (const auto problem = layout.has_value() ? logger.begin (*layout, format.sampleRate, name) : name + ": " + why; problem.isNotEmpty())
            {
                if (! started)
                    return fail (problem);
                tell (problem);
                return logger.end ("stream unreadable");
            }
            started = true;
        }
        else if (event == WavStream::Event::audio)
        {
            if (frames > 0)
                logger.add (block.getArrayOfReadPointers(), frames, input.drained());
            else
                logger.chores();
        }
        else if (event == WavStream::Event::failed)
        {
            if (! started)
                return fail (name + ": " + input.problem());
            tell (name + ": " + input.problem());
            return logger.end ("stream unreadable");
        }
        else
            break;
    }
    if (! started)
        return interruption::requested() ? interruption::exitStatus() : fail (name + ": the stream ended before its header");
    return logger.end (stopReason());
}
/** A JACK server's feed, for as long as the logger runs: a server that goes away is joined
    again when one is back, a source that goes away is connected again when it is back. */
int jack (const std::vector<std::string>& ports, const ChannelLayout& layout, const juce::String& feedName, FeedLogger& logger)
{
    juce::StringArray sources;
    for (const auto& port : ports)
        sources.add (juce::String (port));
    // A client name the server takes: letters, digits and a few marks.
    const auto clientName = ("kiv_log-" + feedName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-")).substring (0, 48);
    JackInput input (clientName, sources);
    juce::AudioBuffer<float> block (Tenth::maxChannels, 8192);
    constexpr auto retry = std::chrono::seconds (2), reconnect = std::chrono::seconds (1);
    auto lastOpen = std::chrono::steady_clock::now() - retry, lastConnect = lastOpen;
    bool started = false, toldWaiting = false;
    juce::String lostReason;
    juce::StringArray toldMissing; // the sources last told missing
    while (! interruption::requested())
    {
        const auto now = std::chrono::steady_clock::now();
        if (! input.isOpen())
        {
            if (now - lastOpen >= retry)
            {
                lastOpen = now;
                if (const auto problem = input.open(); problem.isNotEmpty())
                {
                    if (! toldWaiting)
                        tell (problem + "; trying again every 2 s");
                    toldWaiting = true;
                }
                else
                {
                    if (const auto unusable = logger.begin (layout, input.getSampleRate(), "the JACK server", lostReason, true);
                        unusable.isNotEmpty())
                    {
                        input.close();
                        return started ? (tell (unusable), logger.end ("stream unreadable")) : fail (unusable);
                    }
                    tell ("joined the JACK server as " + clientName + " at " + juce::String (input.getSampleRate()) + " Hz");
                    started = true;
                    toldWaiting = false;
                }
            }
            logger.chores();
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            continue;
        }
        if (input.takeServerLost())
        {
            tell ("the JACK server went away");
            input.close();
            lostReason = "server lost";
            continue;
        }
        logger.markXruns (input.takeXruns());
        if (now - lastConnect >= reconnect)
        {
            lastConnect = now;
            input.connectSources();
            // A source that is not there is told once, with the ports there are to choose from.
            if (const auto missing = input.missingSources(); missing != toldMissing)
            {
                toldMissing = missing;
                if (! missing.isEmpty())
                    tell ("the JACK server has no port " + missing.joinIntoString (", ") + " yet: connected as soon as it has (jack_lsp lists the ports there are)");
            }
        }
        const auto frames = input.read (block);
        // What the ring had no room for came after all it holds: taken once it is empty.
        const bool drained = input.drained();
        const auto lost = drained ? input.takeOverrunFrames() : 0;
        if (frames > 0)
            logger.add (block.getArrayOfReadPointers(), frames, drained && lost == 0);
        logger.lose (lost);
        if (frames == 0)
        {
            logger.chores();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }
    input.close();
    return logger.end (stopReason());
}
} // namespace

/** --day-report: the day's page, drawn with the framework's graphics (no window, no display),
    in a process of its own. */
int writeDayReport (const juce::File& dayFolder, const LogOptions& options)
{
    const auto moment = feedtime::dayMoment (dayFolder.getFileName());
    if (! moment.has_value() || ! dayFolder.isDirectory())
        return fail ("--day-report takes a day's folder of a log, named as the day (2026-12-14): not " + dayFolder.getFullPathName(), exitUsage);
    dayreport::Feed feed { printableName (options.name), options.delivery, {} };
    for (const auto& row : options.soFar)
    {
        const auto period = daytables::PeriodRecord::fromCsvLine (juce::String::fromUTF8 (row.c_str()));
        if (! period.has_value())
            return fail ("--so-far takes a row of periods.csv, not \"" + juce::String::fromUTF8 (row.c_str()) + "\"", exitUsage);
        feed.soFar.push_back (*period);
    }
    // The logger's own environment stays whole for the programs it tells of alarms; this
    // process only draws, and no thread runs yet.
    displayaccess::withoutDisplay();
    const juce::ScopedJuceInitialiser_GUI framework;
    if (const auto problem = dayreport::write (dayFolder, *moment, feed); problem.isNotEmpty())
        return fail (problem);
    return 0;
}

int main (int argc, char** argv)
{
    interruption::install();
    interruption::reopenOnHangUp();
    CLI::App app { "kiv_log: a loudness log of one feed, a folder of rows per local day (TZ).", "kiv_log" };
    LogOptions options;
    auto* inputOption = app.add_option ("input", options.input, "What to log: - for a WAV, RF64 or Wave64 stream on standard input, a named pipe for one, or a recording (WAV, FLAC, "
                                                                "...) replayed with --start");
    auto* jackOption = app.add_option ("--jack", options.jack, "Or a JACK server's feed (PipeWire's too): the ports to take it from, one a channel "
                                                               "(system:capture_1,system:capture_2); more than two in --channel-order's order")
                           ->delimiter (',')
                           ->expected (1, JackInput::maxPorts)
                           ->excludes (inputOption);
    app.add_option ("--channel-order", options.channelOrder, "Where the channels play, in the input's order: a layout (5.1, 7.1, 7.1.4, ...) or the channels' "
                                                             "names (L,R,C,LFE,Ls,Rs); needed for more than two channels where the input says no order (JACK ports, a "
                                                             "stream without a channel mask), and overrides what it says")
        ->check ([] (const std::string& text) {
            juce::String why;
            return ChannelLayout::parse (juce::String (text), why).has_value() ? std::string() : why.toStdString();
        });
    inputOption->excludes (jackOption);
    app.add_option ("--start", options.start, "When the input's first sample was played, ISO 8601 (2026-12-14T06:00:00+01:00); rows are stamped by the audio's own clock "
                                              "from it. Without it a stream is live, stamped by the wall clock");
    app.add_option ("--out", options.out, "The log's folder, a folder per local day in it (default: log)");
    app.add_option ("--name", options.name, "The feed's name, given to the alarm program (default: feed)");
    app.add_option ("--target", options.target, "A delivery preset (ebu-r128, atsc-a85, op-59, ...) or a target file: the loudness and true-peak alarms' limits "
                                                "and the periods' verdicts");
    app.add_option ("--schedule", options.schedule, "An as-run schedule, a line per programme: its start (ISO 8601) and its title; read again as it grows. Each programme gets a "
                                                    "row with its figures and, with --target, its verdict");
    app.add_option ("--keep-days", options.keepDays, "Days of the log kept: today and the days before it; older days' files of the log are removed (default: all kept)")
        ->check (CLI::Range (1, 100000));
    auto* dayReportOption = app.add_option ("--day-report", options.dayReport, "Instead of logging: write the report.html of a day's folder (log/2026-12-14) from "
                                                                               "its tables, with --name and --target as the log had them. The logger runs this itself "
                                                                               "each minute and when a day ends")
                                ->excludes (inputOption)
                                ->excludes (jackOption);
    app.add_option ("--so-far", options.soFar, "With --day-report: a period under way, as a row of periods.csv (the logger gives the hour, the day and the programme)")
        ->needs (dayReportOption);
    app.add_option ("--listen", options.listen, "Serve the live page, now.json, Prometheus metrics (/metrics) and the days' reports over HTTP, read-only: "
                                                "PORT on the loopback address (127.0.0.1), or ADDRESS:PORT ([::1]:9810, 0.0.0.0:9810 for every network: anyone "
                                                "who reaches it sees the feed's readings and reports). Off by default");
    app.add_option ("--on-alarm", options.onAlarm, "A program run, without a shell, when an alarm is raised or cleared: PROGRAM ALARM raised|cleared TIME SINCE VALUE FEED CHANNEL (the channels it is of, or empty)");
    app.add_option ("--silence-below", options.alarms.silenceBelowDbfs, "dBFS RMS below which every channel is silence (default -60)")
        ->check (CLI::Range (-200.0, 0.0));
    app.add_option ("--silence-for", options.alarms.silenceSeconds, "Seconds of silence that raise the dead-air alarm (default 10)")
        ->check (CLI::Range (0.1, 86400.0));
    app.add_option ("--loud-above", options.alarms.loudAboveLufs, "LUFS short-term above which the feed is loud (default: from the target)")
        ->check (CLI::Range (-100.0, 30.0));
    app.add_option ("--loud-for", options.alarms.loudSeconds, "Seconds loud that raise the loudness alarm (default 30)")
        ->check (CLI::Range (0.1, 86400.0));
    app.add_option ("--true-peak-above", options.alarms.truePeakAboveDbtp, "dBTP above which a true peak raises an alarm (default: the target's ceiling, or 0)")
        ->check (CLI::Range (-100.0, 30.0));
    app.add_option ("--phase-below", options.alarms.phaseBelow, "Correlation below which the feed is out of phase (default -0.5)")
        ->check (CLI::Range (-1.0, 1.0));
    app.add_option ("--phase-for", options.alarms.phaseSeconds, "Seconds out of phase that raise the phase alarm (default 5)")
        ->check (CLI::Range (0.1, 86400.0));
    app.add_option ("--input-lost-after", options.alarms.inputLostSeconds, "Seconds without audio that raise the input-lost alarm (default 5)")
        ->check (CLI::Range (1.0, 86400.0));
    app.add_option ("--clear-after", options.alarms.clearSeconds, "Seconds a condition must be gone to clear its alarm (default 5)")
        ->check (CLI::Range (0.1, 86400.0));
    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        return app.exit (e) == 0 ? 0 : exitUsage;
    }

    // A range check lets "nan" through: no comparison with it fails.
    for (const auto value : { options.alarms.silenceBelowDbfs, options.alarms.silenceSeconds, options.alarms.loudAboveLufs, options.alarms.loudSeconds, options.alarms.truePeakAboveDbtp, options.alarms.phaseBelow, options.alarms.phaseSeconds, options.alarms.inputLostSeconds, options.alarms.clearSeconds })
        if (std::isnan (value))
            return fail ("an alarm's option takes a number, not nan", exitUsage);

    std::optional<juce::int64> startMs;
    if (! options.start.empty())
    {
        startMs = feedtime::parseIso (juce::String (options.start));
        if (! startMs.has_value())
            return fail ("--start takes an ISO 8601 time that exists, such as 2026-12-14T06:00:00 or 2026-12-14T06:00:00+01:00; not \""
                             + juce::String (options.start) + "\"",
                         exitUsage);
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    // The target's limits are the loudness and true-peak alarms', where not given.
    if (! options.target.empty())
    {
        juce::String problem;
        auto target = DeliveryTarget::parse (juce::String (options.target));
        if (! target.has_value())
            target = DeliveryTarget::load (cwd.getChildFile (juce::String (options.target)), problem);
        if (! target.has_value())
            return fail ("--target " + juce::String (options.target) + ": " + (problem.isNotEmpty() ? problem : juce::String ("not a preset or a target file")), exitUsage);
        options.delivery = target;
        constexpr double loudMarginLu = 5.0;
        if (std::isinf (options.alarms.loudAboveLufs))
            options.alarms.loudAboveLufs = target->maxShortTermLufs.value_or (target->integratedLufs.has_value() ? *target->integratedLufs + loudMarginLu : AlarmSettings::none);
        if (std::isinf (options.alarms.truePeakAboveDbtp))
            options.alarms.truePeakAboveDbtp = target->maxTruePeakDbtp.value_or (0.0);
    }
    else if (std::isinf (options.alarms.truePeakAboveDbtp))
        options.alarms.truePeakAboveDbtp = 0.0;
    juce::String alarmProgram;
    if (! options.onAlarm.empty())
    {
        alarmProgram = AlarmPrograms::executablePath (juce::String (options.onAlarm));
        if (alarmProgram.isEmpty())
            return fail ("--on-alarm " + juce::String (options.onAlarm) + ": no such executable program", exitUsage);
    }

    if (! options.dayReport.empty())
        return writeDayReport (cwd.getChildFile (juce::String (options.dayReport)), options);

    if (options.input.empty() && options.jack.empty())
        return fail ("name an input, or --jack with the ports to take a feed from", exitUsage);
    if (! options.jack.empty() && startMs.has_value())
        return fail ("a JACK feed is live: it takes no --start", exitUsage);

    std::optional<LiveServer::Address> listenAddress;
    if (! options.listen.empty())
    {
        listenAddress = LiveServer::parseAddress (options.listen);
        if (! listenAddress.has_value())
            return fail ("--listen takes PORT or ADDRESS:PORT (9810, 127.0.0.1:9810, [::1]:9810), not \"" + juce::String (options.listen) + "\"", exitUsage);
    }

    // JACK's ports say no positions: one or two are mono or stereo, more need their order.
    std::optional<ChannelLayout> jackLayout;
    if (! options.jack.empty())
    {
        juce::String why;
        jackLayout = FeedLogger::layoutOf (static_cast<int> (options.jack.size()), 0, juce::String (options.channelOrder), why);
        if (! jackLayout.has_value())
            return fail ("--jack: " + why, exitUsage);
    }

    const auto outFolder = cwd.getChildFile (juce::String (options.out));
    if (! outFolder.isDirectory())
        if (const auto created = outFolder.createDirectory(); created.failed() || ! outFolder.isDirectory())
            return fail ("cannot create " + outFolder.getFullPathName() + ": " + (created.failed() ? created.getErrorMessage() : juce::String ("it is not a folder")));
    // Two loggers on one folder would write every table twice, interleaved.
    const FolderLock lock (outFolder, lockFileName);
    if (lock.problem().isNotEmpty())
        return fail ("another kiv_log logs into " + outFolder.getFullPathName() + " (" + lock.problem() + "): one logger per --out");
    FeedLogger logger (outFolder, startMs, options, alarmProgram);
    std::optional<LiveServer> server;
    if (listenAddress.has_value())
    {
        server.emplace (outFolder, printableName (options.name));
        if (const auto problem = server->start (*listenAddress); problem.isNotEmpty())
            return fail (problem);
        const auto host = listenAddress->host.find (':') != std::string::npos ? "[" + listenAddress->host + "]" : listenAddress->host;
        tellUser ("serving the live page and metrics on http://" + juce::String (host) + ":" + juce::String (server->port()) + "/");
        logger.serveOn (*server);
    }
    if (jackLayout.has_value())
        return jack (options.jack, *jackLayout, printableName (options.name), logger);
    if (options.input == "-")
        return stream (STDIN_FILENO, "standard input", juce::String (options.channelOrder), logger);

    const auto file = cwd.getChildFile (juce::String (options.input));
    struct stat status
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0)
        return fail (file.getFullPathName() + ": no such file");
    if (S_ISREG (status.st_mode))
    {
        if (! startMs.has_value())
            return fail (file.getFileName() + " is a recording: give --start, the time its first sample was played", exitUsage);
        return replay (file, juce::String (options.channelOrder), logger);
    }
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return interruption::requested() ? interruption::exitStatus() : fail ("cannot open " + file.getFullPathName() + ": " + errnoText());
    const auto status2 = stream (descriptor, file.getFileName(), juce::String (options.channelOrder), logger);
    ::close (descriptor);
    return status2;
}
