// kiv_log: a loudness log of one feed, kept for as long as it runs. Each second, hour and local
// day of the feed is written as rows into a folder per day under --out.

#include "feeds/FeedLog.h"
#include "feeds/FeedMeter.h"
#include "feeds/FeedTime.h"
#include "feeds/LiveClock.h"
#include "feeds/OldDays.h"
#include "feeds/SnapshotFile.h"
#include "input/JackInput.h"
#include "input/SourceAudio.h"
#include "input/WavStream.h"
#include "measuring/DeliveryTarget.h"
#include "process/ChildRun.h"
#include "process/Interruption.h"

#include <CLI/CLI.hpp>
#include <systemd/sd-daemon.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <list>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr int exitFailure = 1, exitUsage = 2;
constexpr juce::int64 tenthMs = 100;

int fail (const juce::String& problem, int status = exitFailure)
{
    std::cerr << "kiv_log: " << problem << '\n';
    return status;
}

void tell (const juce::String& line)
{
    std::cerr << "kiv_log: " << line << '\n';
}

struct Options
{
    std::string input;             // a recording, a named pipe, or - for standard input
    std::vector<std::string> jack; // or the JACK ports to take the feed from
    std::string start;             // when the input's first sample was played; none: live
    std::string out = "log";
    std::string name;   // the feed's, for alarms
    std::string target; // a preset or a target file
    std::string onAlarm;
    std::string schedule;
    int keepDays = 0; // none: all
    AlarmSettings alarms;
    std::optional<DeliveryTarget> delivery; // read from `target`
};

/** The user's program told of each alarm: run without a shell, with the alarm's facts as
    arguments, never waited for by the measurement; a few at a time, each for a minute at most. */
class AlarmPrograms
{
public:
    explicit AlarmPrograms (juce::String programPath)
        : program (std::move (programPath))
    {
    }

    void tell (const AlarmChange& change, const juce::String& feedName)
    {
        if (program.isEmpty())
            return;
        update();
        if (running.size() >= maxRunning)
        {
            std::cerr << "kiv_log: " << maxRunning << " alarm programs still run; not told of " << alarmName (change.alarm) << '\n';
            return;
        }
        auto& child = running.emplace_back();
        const juce::StringArray arguments { program, alarmName (change.alarm), change.raised ? "raised" : "cleared", feedtime::iso (change.atMs, true), feedtime::iso (change.sinceMs, true), juce::String (change.value, 2), feedName };
        if (const auto problem = child.start (program, arguments); problem.isNotEmpty())
        {
            std::cerr << "kiv_log: " << problem << '\n';
            running.pop_back();
        }
    }

    /** Collects the programs that ended and stops those that run too long; never blocks. */
    void update()
    {
        for (auto it = running.begin(); it != running.end();)
        {
            if (it->isRunning() && it->secondsRunning() > maxSeconds)
                it->stop (SIGTERM);
            if (! it->update())
                it = running.erase (it);
            else
                ++it;
        }
    }

    /** At the end: gives the programs still running a few seconds to finish. */
    void finish()
    {
        constexpr double graceSeconds = 10.0;
        const auto start = std::chrono::steady_clock::now();
        for (update(); ! running.empty(); update())
        {
            if (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() > graceSeconds)
                for (auto& child : running)
                    child.stop (SIGTERM);
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

private:
    static constexpr size_t maxRunning = 4;
    static constexpr double maxSeconds = 60.0;
    const juce::String program;
    std::list<ChildRun> running;
};

/** A program named on the command line as the path execv takes: as given when it holds a
    slash, otherwise found on PATH; empty when there is no such executable. */
juce::String executablePath (const std::string& given)
{
    const auto name = juce::String (given);
    if (name.containsChar ('/'))
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name);
        return ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0 && file.existsAsFile() ? file.getFullPathName() : juce::String();
    }
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", ""))
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (folder).getChildFile (name);
        if (folder.isNotEmpty() && file.existsAsFile() && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0)
            return file.getFullPathName();
    }
    return {};
}

/** The feed's name as the logger shows and passes it on: one line of at most 100 characters
    (a line break in it would start another field of systemd's status), "feed" when none. */
juce::String printableName (const std::string& given)
{
    juce::String name;
    for (const auto c : juce::String::fromUTF8 (given.c_str()))
        name += c < 0x20 || c == 0x7f ? juce::juce_wchar (' ') : c;
    name = name.trim().substring (0, 100);
    return name.isEmpty() ? juce::String ("feed") : name;
}

juce::int64 wallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

/** What every input shares: the meter, the log, the clock that stamps the tenths, and the
    chores of the wall clock's seconds (flushing, reopening on SIGHUP). */
class Logger
{
public:
    Logger (const juce::File& outFolder, std::optional<juce::int64> startMs, const Options& options, const juce::String& alarmProgram)
        : folder (outFolder)
        , log (outFolder, Tenth::maxChannels, options.alarms, options.delivery, options.schedule.empty() ? std::nullopt : std::optional<juce::File> (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options.schedule))))
        , audioClockStart (startMs)
        , feedName (printableName (options.name))
        , inputLostAfter (options.alarms.inputLostSeconds)
        , programs (alarmProgram)
        , keepDays (options.keepDays)
    {
    }

    /** The feed's format, at its start and whenever it starts again (for the reason given: the
        gap's); empty or why it cannot be measured. */
    juce::String begin (int channels, double rate, const juce::String& inputName, const juce::String& restartReason = "stream restarted")
    {
        if (const auto problem = FeedMeter::checkFormat (channels, rate); problem.isNotEmpty())
            return inputName + " " + problem;
        const bool first = meter == nullptr;
        meter = std::make_unique<FeedMeter> (channels, rate);
        log.setChannels (channels);
        if (first)
        {
            // Under systemd: the unit is started once the feed is (a no-op elsewhere).
            sd_notify (0, "READY=1");
            if (const auto resumed = log.resume (audioClockStart.value_or (wallClockMs())); resumed.isNotEmpty())
                tell (resumed);
        }
        else
        {
            // A writer that started again: its audio does not continue the last.
            const auto now = audioClockStart.has_value() ? nextAudioStart() : wallClockMs();
            log.gap (lastEnd.value_or (now), juce::jmax (now, lastEnd.value_or (now)), restartReason);
            clock.restart();
        }
        return {};
    }

    /** Audio was lost on the way in (the ring had no room): no window or tenth spans the
        break, and the log marks it. */
    void breakOff (const juce::String& reason)
    {
        if (meter == nullptr)
            return;
        meter->gap();
        const auto at = lastEnd.value_or (wallClockMs());
        log.gap (at, at, reason);
    }

    /** The server missed cycles (xruns): marked in the log, at most once a second, while the
        measurement goes on over the audio that came. */
    void markXruns (int count)
    {
        const auto now = std::chrono::steady_clock::now();
        if (count <= 0 || now - lastXrunMark < std::chrono::seconds (1))
            return;
        lastXrunMark = now;
        log.mark (lastEnd.value_or (wallClockMs()), "xrun");
    }

    void add (const float* const* channels, int frames)
    {
        tenths.clear();
        meter->add (channels, frames, tenths);
        const auto now = wallClockMs();
        for (size_t i = 0; i < tenths.size(); ++i)
        {
            juce::int64 start = 0;
            if (audioClockStart.has_value())
                start = nextAudioStart();
            else
            {
                const auto stamp = clock.next (now, static_cast<int> (tenths.size() - 1 - i));
                if (stamp.gapFrom.has_value())
                    log.gap (*stamp.gapFrom, stamp.startMs, "feed stalled");
                start = stamp.startMs;
            }
            log.add (start, tenths[i], changes);
            lastEnd = start + tenthMs;
            ++stamped;
        }
        lastAudio = std::chrono::steady_clock::now();
        if (! tenths.empty())
            log.setAlarm (Alarm::inputLost, false, lastEnd.value_or (now), 0.0, changes);
        chores();
    }

    /** Once a second of the wall clock, however fast the audio comes: flushes, and reopens the
        files after a SIGHUP. */
    void chores()
    {
        if (interruption::takeHangUp())
            log.reopen();
        const auto now = std::chrono::steady_clock::now();
        const auto silentFor = std::chrono::duration<double> (now - lastAudio).count();
        if (silentFor >= inputLostAfter)
            log.setAlarm (Alarm::inputLost, true, logNow(), silentFor, changes);
        announce();
        if (now - lastFlush < std::chrono::seconds (1))
            return;
        removeOldDays();
        lastFlush = now;
        tellSystemd();
        for (const auto& line : log.refreshSchedule())
            tell (line);
        const auto problem = log.flush();
        if (problem.isNotEmpty())
            tell (problem);
        // For monitoring systems: the feed now, whole, every second.
        if (const auto statusProblem = snapshotfile::replace (folder.getChildFile ("status.json"), log.statusJson (feedName, wallClockMs()));
            statusProblem.isNotEmpty() && problem.isEmpty())
            tell (statusProblem);
        // The disk: less than a twentieth free, or 1 GiB, or a write that found no space.
        if (++flushes % 10 == 1 || problem.isNotEmpty())
        {
            struct statvfs disk
            {
            };
            if (::statvfs (folder.getFullPathName().toRawUTF8(), &disk) == 0)
            {
                const auto freeBytes = static_cast<double> (disk.f_bavail) * static_cast<double> (disk.f_frsize);
                const auto size = static_cast<double> (disk.f_blocks) * static_cast<double> (disk.f_frsize);
                constexpr double keptFree = 1024.0 * 1024.0 * 1024.0, keptShare = 0.05;
                const bool full = freeBytes < juce::jmin (keptFree, size * keptShare) || problem.contains (std::strerror (ENOSPC));
                log.setAlarm (Alarm::diskFull, full, logNow(), freeBytes / 1.0e6, changes);
            }
        }
        announce();
    }

    /** Under systemd, once a second: alive (the unit's watchdog restarts a logger that stops
        saying so), and a line of the feed now for `systemctl status`. */
    void tellSystemd()
    {
        juce::String state ("WATCHDOG=1\nSTATUS=");
        state << feedName << ": " << log.statusLine();
        sd_notify (0, state.toRawUTF8());
    }

    /** Once a day of the log's clock: the restart records no restart needs, and the days past
        keeping, go. */
    void removeOldDays()
    {
        if (! lastEnd.has_value())
            return;
        const auto today = feedtime::dayName (*lastEnd);
        if (today == keptUntil)
            return;
        keptUntil = today;
        olddays::removeRestartRecords (folder, today);
        if (keepDays < 1)
            return;
        juce::String problem;
        if (const auto removed = olddays::remove (folder, today, keepDays, problem); removed > 0)
            tell ("removed the log of " + juce::String (removed) + " days older than " + juce::String (keepDays) + " days");
        if (problem.isNotEmpty())
            tell (problem);
    }

    /** The alarms raised or cleared: on standard error, which the journal keeps, and to the
        user's program. */
    void announce()
    {
        for (const auto& change : changes)
        {
            std::cerr << "kiv_log: " << feedName << ": alarm " << alarmName (change.alarm) << (change.raised ? " raised at " : " cleared at ")
                      << feedtime::iso (change.atMs) << " (since " << feedtime::iso (change.sinceMs) << ")\n";
            programs.tell (change, feedName);
        }
        changes.clear();
        programs.update();
    }

    int end (const juce::String& reason)
    {
        sd_notify (0, "STOPPING=1");
        announce();
        removeOldDays();
        const auto problem = log.finish (reason);
        snapshotfile::replace (folder.getChildFile ("status.json"), log.statusJson (feedName, wallClockMs()));
        programs.finish();
        if (problem.isNotEmpty())
            return fail (problem);
        return interruption::requested() ? interruption::exitStatus() : 0;
    }

private:
    juce::int64 nextAudioStart() const { return *audioClockStart + stamped * tenthMs; }

    /** The log's time now, for what happens outside the audio (input lost, disk full): the wall
        clock's for a live feed, where the audio has got to for one on its own clock, so that a
        replay's log keeps to one clock. */
    juce::int64 logNow() const { return audioClockStart.has_value() ? lastEnd.value_or (*audioClockStart) : wallClockMs(); }

    const juce::File folder;
    FeedLog log;
    std::unique_ptr<FeedMeter> meter;
    std::vector<Tenth> tenths;
    const std::optional<juce::int64> audioClockStart; // a replay: stamped by the audio's clock from then
    LiveClock clock;                                  // otherwise by the wall clock's
    juce::int64 stamped = 0;
    std::optional<juce::int64> lastEnd;
    std::chrono::steady_clock::time_point lastFlush = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastAudio = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastXrunMark {};
    std::vector<AlarmChange> changes; // not yet announced
    const juce::String feedName;
    const double inputLostAfter;
    AlarmPrograms programs;
    int flushes = 0;
    const int keepDays;
    juce::String keptUntil; // the day old days were last removed for
};

const char* stopReason()
{
    return interruption::requested() ? "stopped" : "stream ended";
}

/** A recording replayed as the feed it was: as fast as it can be measured. */
int replay (const juce::File& file, Logger& logger)
{
    SourceAudio source;
    if (const auto problem = source.open (file); problem.isNotEmpty())
        return fail (problem);
    if (const auto problem = logger.begin (source.getNumChannels(), source.getSampleRate(), file.getFileName()); problem.isNotEmpty())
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
        logger.add (block.getArrayOfReadPointers(), n);
    }
    return logger.end (stopReason());
}

/** A WAV stream as it comes, until it ends. */
int stream (int descriptor, const juce::String& name, Logger& logger)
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
            if (const auto problem = logger.begin (format.channels, format.sampleRate, name); problem.isNotEmpty())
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
                logger.add (block.getArrayOfReadPointers(), frames);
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
int jack (const std::vector<std::string>& ports, const juce::String& feedName, Logger& logger)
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
                    if (const auto unusable = logger.begin (input.getNumChannels(), input.getSampleRate(), "the JACK server", lostReason);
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
        if (input.takeOverrunFrames() > 0)
            logger.breakOff ("overrun");
        if (now - lastConnect >= reconnect)
        {
            lastConnect = now;
            input.connectSources();
        }
        if (const auto frames = input.read (block); frames > 0)
            logger.add (block.getArrayOfReadPointers(), frames);
        else
        {
            logger.chores();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }
    input.close();
    return logger.end (stopReason());
}
} // namespace

int main (int argc, char** argv)
{
    interruption::install();
    interruption::reopenOnHangUp();
    CLI::App app { "kiv_log: a loudness log of one feed, a folder of rows per local day (TZ)." };
    Options options;
    auto* inputOption = app.add_option ("input", options.input, "What to log: - for a WAV, RF64 or Wave64 stream on standard input, a named pipe for one, or a recording (WAV, FLAC, "
                                                                "...) replayed with --start");
    auto* jackOption = app.add_option ("--jack", options.jack, "Or a JACK server's feed (PipeWire's too): the port or the two ports to take it from, "
                                                               "system:capture_1,system:capture_2")
                           ->delimiter (',')
                           ->expected (1, 2)
                           ->excludes (inputOption);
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
    app.add_option ("--on-alarm", options.onAlarm, "A program run, without a shell, when an alarm is raised or cleared: PROGRAM ALARM raised|cleared TIME SINCE VALUE FEED");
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
    const auto outFolder = cwd.getChildFile (juce::String (options.out));
    if (! outFolder.isDirectory() && ! outFolder.createDirectory())
        return fail ("cannot create " + outFolder.getFullPathName());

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
        alarmProgram = executablePath (options.onAlarm);
        if (alarmProgram.isEmpty())
            return fail ("--on-alarm " + juce::String (options.onAlarm) + ": no such executable program", exitUsage);
    }

    if (options.input.empty() && options.jack.empty())
        return fail ("name an input, or --jack with the ports to take a feed from", exitUsage);
    if (! options.jack.empty() && startMs.has_value())
        return fail ("a JACK feed is live: it takes no --start", exitUsage);

    Logger logger (outFolder, startMs, options, alarmProgram);
    if (! options.jack.empty())
        return jack (options.jack, printableName (options.name), logger);
    if (options.input == "-")
        return stream (STDIN_FILENO, "standard input", logger);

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
        return replay (file, logger);
    }
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return fail ("cannot open " + file.getFullPathName());
    const auto status2 = stream (descriptor, file.getFileName(), logger);
    ::close (descriptor);
    return status2;
}
