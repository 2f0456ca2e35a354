/*
 * Turns blocks of audio into a log of tenths of a second and keeps alarms, reports, a status file
 * and a live server up to date beside it. begin() has to succeed before add(), which meters the
 * frames, stamps and logs each finished tenth, and ends in chores(). That does a little on every
 * call and the rest at most once a second. Both collect alarm changes in one list, which
 * announce() empties. Gaps, marks and a replay's time are placed by lastEnd, the end of the last
 * tenth logged.
 */
#include "FeedLogger.h"

#include "feeds/FeedTime.h"
#include "feeds/OldDays.h"
#include "feeds/SnapshotFile.h"
#include "process/Interruption.h"

#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sys/statvfs.h>

namespace
{
juce::int64 wallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

void tell (const juce::String& line)
{
    tellUser (line);
}

/** What a day's report needs of the feed, as the report's process takes it. */
juce::StringArray reportArguments (const LogOptions& options)
{
    juce::StringArray arguments { "--name", printableName (options.name) };
    if (! options.target.empty())
        arguments.addArray ({ "--target", juce::String (options.target) });
    return arguments;
}
} // namespace

void tellUser (const juce::String& line)
{
    std::cerr << "kiv_log: " << line << '\n';
}

juce::String printableName (const std::string& given)
{
    juce::String name;
    for (const auto c : juce::String::fromUTF8 (given.c_str()))
        name += c < 0x20 || c == 0x7f ? juce::juce_wchar (' ') : c;
    // Control characters are spaces by now, so a name made only of line breaks trims to nothing
    // and becomes "feed".
    name = name.trim().substring (0, 100);
    return name.isEmpty() ? juce::String ("feed") : name;
}

FeedLogger::FeedLogger (const juce::File& outFolder, std::optional<juce::int64> startMs, const LogOptions& options, const juce::String& alarmProgram)
    : folder (outFolder)
    , log (outFolder, Tenth::maxChannels, options.alarms, options.delivery, options.schedule.empty() ? std::nullopt : std::optional<juce::File> (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options.schedule))))
    , audioClockStart (startMs)
    , feedName (printableName (options.name))
    , inputLostAfter (options.alarms.inputLostSeconds)
    , programs (alarmProgram)
    , keepDays (options.keepDays)
    , reports (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(), reportArguments (options))
{
}

juce::int64 FeedLogger::logNow() const
{
    // A replay that has not logged a tenth yet stands at its start time.
    return audioClockStart.has_value() ? lastEnd.value_or (*audioClockStart) : wallClockMs();
}

juce::String FeedLogger::begin (int channels, double rate, const juce::String& inputName, const juce::String& restartReason)
{
    if (const auto problem = FeedMeter::checkFormat (channels, rate); problem.isNotEmpty())
        return inputName + " " + problem;
    // A meter from an earlier begin() is what tells a restart from the first start. A refused
    // format has returned above, which leaves that meter in place.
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
        // The jmax keeps the gap from ending before it starts, as it would if the wall clock had
        // been set back behind lastEnd. On a replay both ends are equal, since its next tenth
        // starts where the last one ended.
        log.gap (lastEnd.value_or (now), juce::jmax (now, lastEnd.value_or (now)), restartReason);
        clock.restart();
    }
    return {};
}

void FeedLogger::breakOff (const juce::String& reason)
{
    if (meter == nullptr)
        return;
    meter->gap();
    // Start and end are the same: the entry marks where the audio broke, not how much was lost.
    const auto at = lastEnd.value_or (wallClockMs());
    log.gap (at, at, reason);
}

void FeedLogger::markXruns (int count)
{
    const auto now = std::chrono::steady_clock::now();
    // Xruns within a second of the last mark are dropped, not saved up for the next one.
    if (count <= 0 || now - lastXrunMark < std::chrono::seconds (1))
        return;
    lastXrunMark = now;
    log.mark (lastEnd.value_or (wallClockMs()), "xrun");
}

void FeedLogger::add (const float* const* channels, int frames)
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
            // The tenths of one block share a single arrival time, so the clock is also told how
            // many follow each: 2, 1 and 0 for a block that finished three.
            const auto stamp = clock.next (now, static_cast<int> (tenths.size() - 1 - i));
            if (stamp.gapFrom.has_value())
                log.gap (*stamp.gapFrom, stamp.startMs, "feed stalled");
            start = stamp.startMs;
        }
        log.add (start, tenths[i], changes);
        // The day is read back after the tenth went in, so it is the log that decides where a day
        // ends. The empty name before the first tenth is not a day that ended.
        if (log.currentDay() != loggingDay)
        {
            if (loggingDay.isNotEmpty())
                endedDays.add (loggingDay);
            loggingDay = log.currentDay();
            reportedLoggingDay = false;
        }
        lastEnd = start + tenthMs;
        ++stamped;
    }
    // A block too short to finish a tenth still restarts the silence timer, but the alarm is
    // cleared only by a whole tenth.
    lastAudio = std::chrono::steady_clock::now();
    if (! tenths.empty())
        log.setAlarm (Alarm::inputLost, false, lastEnd.value_or (now), 0.0, changes);
    chores();
}

void FeedLogger::chores()
{
    if (interruption::takeHangUp())
        log.reopen();
    const auto now = std::chrono::steady_clock::now();
    const auto silentFor = std::chrono::duration<double> (now - lastAudio).count();
    // Straight after add() the silence is close to zero, so this alarm depends on chores() being
    // called while no audio comes.
    if (silentFor >= inputLostAfter)
        log.setAlarm (Alarm::inputLost, true, logNow(), silentFor, changes);
    announce();
    // A replay can call this far more often than once a second; everything below is held to that
    // pace.
    if (now - lastFlush < std::chrono::seconds (1))
        return;
    removeOldDays();
    lastFlush = now;
    tellSystemd();
    for (const auto& line : log.refreshSchedule())
        tell (line);
    // The problem is kept for the rest of the pass: it holds back a second message about the
    // status file and brings the disk check forward.
    const auto problem = log.flush();
    if (problem.isNotEmpty())
        tell (problem);
    // For monitoring systems: the feed now, whole, every second.
    if (const auto statusProblem = snapshotfile::replace (folder.getChildFile ("status.json"), log.statusJson (feedName, wallClockMs()));
        statusProblem.isNotEmpty() && problem.isEmpty())
        tell (statusProblem);
    requestReports (false);
    reports.update();
    if (server != nullptr)
        server->publish (log.now (feedName, wallClockMs()));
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
            // The smaller limit counts: 1 GiB on a disk of 100 GiB, whose twentieth is 5 GiB, but
            // 0.5 GiB on one of 10 GiB.
            const bool full = freeBytes < juce::jmin (keptFree, size * keptShare) || problem.contains (std::strerror (ENOSPC));
            log.setAlarm (Alarm::diskFull, full, logNow(), freeBytes / 1.0e6, changes);
        }
    }
    // Announces a disk alarm changed just above in this same pass.
    announce();
}

void FeedLogger::tellSystemd()
{
    juce::String state ("WATCHDOG=1\nSTATUS=");
    state << feedName << ": " << log.statusLine();
    sd_notify (0, state.toRawUTF8());
}

void FeedLogger::removeOldDays()
{
    if (! lastEnd.has_value())
        return;
    // Age is judged by the log's own date, so replaying an old recording does not measure its days
    // against today.
    const auto today = feedtime::dayName (*lastEnd);
    if (today == keptUntil)
        return;
    // Noted before the work is done, so a removal that fails is reported once and tried again when
    // the log's day changes.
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

void FeedLogger::requestReports (bool ending)
{
    if (loggingDay.isEmpty())
        return;
    for (const auto& day : endedDays)
        reports.request (folder.getChildFile (day), {});
    endedDays.clear();
    const auto now = std::chrono::steady_clock::now();
    // A new day's first report does not wait for the minute since the last request to pass.
    if (ending || ! reportedLoggingDay || now - lastReport >= std::chrono::minutes (1))
    {
        reports.request (folder.getChildFile (loggingDay), ending ? std::vector<daytables::PeriodRecord>() : log.periodsSoFar());
        lastReport = now;
        reportedLoggingDay = true;
    }
}

void FeedLogger::announce()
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

int FeedLogger::end (const juce::String& reason)
{
    sd_notify (0, "STOPPING=1");
    announce();
    removeOldDays();
    // The log is finished before the last status and reports, so that both are made from its final
    // state.
    const auto problem = log.finish (reason);
    snapshotfile::replace (folder.getChildFile ("status.json"), log.statusJson (feedName, wallClockMs()));
    requestReports (true);
    reports.finish();
    if (server != nullptr)
        server->publish (log.now (feedName, wallClockMs()));
    programs.finish();
    if (problem.isNotEmpty())
    {
        tell (problem);
        return 1;
    }
    // A failure to write has already returned 1, even when a signal ended the run.
    return interruption::requested() ? interruption::exitStatus() : 0;
}
