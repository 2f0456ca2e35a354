#include "FeedLogger.h"

#include "feeds/FeedTime.h"
#include "feeds/OldDays.h"
#include "feeds/StatusJson.h"
#include "process/Interruption.h"

#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>

namespace
{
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
    , log (outFolder, ChannelLayout::monoOrStereo (2), options.alarms, options.delivery, options.schedule.empty() ? std::nullopt : std::optional<juce::File> (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options.schedule))))
    , timeline (startMs)
    , feedName (printableName (options.name))
    , inputLostAfter (options.alarms.inputLostSeconds)
    , programs (alarmProgram)
    , keepDays (options.keepDays)
    , writer (outFolder)
    , reports (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(), reportArguments (options))
{
}

std::optional<ChannelLayout> FeedLogger::layoutOf (int channels, juce::uint32 waveMask, const juce::String& channelOrder, juce::String& why)
{
    if (why = FeedMeter::checkChannels (channels); why.isNotEmpty())
        return std::nullopt;
    if (channelOrder.isNotEmpty())
        return ChannelLayout::given (channelOrder, channels, why);
    if (waveMask != 0)
        return ChannelLayout::ofWaveMask (waveMask, channels, why);
    if (channels >= 1 && channels <= 2)
        return ChannelLayout::monoOrStereo (channels);
    why = "its " + juce::String (channels) + " channels come in an order nothing says (a stream without a channel mask, or JACK ports): give it with --channel-order (5.1, or L,R,C,LFE,Ls,Rs)";
    return std::nullopt;
}

juce::String FeedLogger::begin (const ChannelLayout& layout, double rate, const juce::String& inputName, const juce::String& restartReason, bool ownBuffer)
{
    if (const auto problem = FeedMeter::checkFormat (layout.size(), rate); problem.isNotEmpty())
        return inputName + " " + problem;
    // The first start follows the log an earlier run left; a writer that started again has
    // audio that does not continue the last.
    const bool first = meter == nullptr;
    meter = std::make_unique<FeedMeter> (layout, rate);
    log.setLayout (layout);
    if (first)
        takeUp();
    // A stream's burst may come in pieces: a stall is a loss once a second of audio has come at
    // the pace of real time. A ring of the logger's own is read empty each time.
    constexpr juce::int64 streamConfirmMs = 1000, ownBufferConfirmMs = 0;
    timeline.start (rate, meter->samplesPerTenth(), log.loggedUntil(), ownBuffer ? ownBufferConfirmMs : streamConfirmMs, first ? log.restartReason() : restartReason);
    return {};
}

void FeedLogger::takeUp()
{
    // A record read whole (no checkpoint) can take a while: systemd is told the start goes on.
    const auto stillStarting = [] { sd_notify (0, "EXTEND_TIMEOUT_USEC=20000000"); };
    if (const auto resumed = log.resume (timeline.logNow (FeedTimeline::read()), timeline.isReplay(), stillStarting); resumed.isNotEmpty())
        tell (resumed);
    // Under systemd: the unit is up once the feed has begun and the log is taken up (a no-op
    // elsewhere). The restart's gap ends where the feed's first audio begins.
    sd_notify (0, "READY=1");
}

void FeedLogger::write (const FeedTimeline::Gap& gap)
{
    if (FeedTimeline::breaks (gap))
        meter->gap();
    log.gap (gap.fromMs, gap.toMs, gap.reason);
}

void FeedLogger::lose (juce::int64 frames)
{
    if (meter == nullptr || frames <= 0)
        return;
    write (timeline.lose (frames));
}

void FeedLogger::markXruns (int count)
{
    const auto now = std::chrono::steady_clock::now();
    if (count <= 0 || now - lastXrunMark < std::chrono::seconds (1) || log.loggedUntil() < 0)
        return;
    lastXrunMark = now;
    log.mark (log.loggedUntil(), "xrun");
}

void FeedLogger::add (const float* const* channels, int frames, bool drained)
{
    auto now = FeedTimeline::read();
    if (const auto gap = timeline.arrive (now, frames, drained))
        write (*gap);
    if (const auto note = timeline.takeNote(); note.isNotEmpty())
        tell (note);
    tenths.clear();
    meter->add (channels, frames, tenths);
    for (const auto& tenth : tenths)
    {
        log.add (timeline.stampTenth(), tenth, changes);
        if (log.currentDay() != loggingDay)
        {
            if (loggingDay.isNotEmpty())
                endedDays.add (loggingDay);
            loggingDay = log.currentDay();
            reportedLoggingDay = false;
        }
    }
    lastAudio = std::chrono::steady_clock::now();
    lastAudioLogMs = timeline.logNow (now);
    if (frames > 0)
        log.setAlarm (Alarm::inputLost, false, lastAudioLogMs, lastAudioLogMs, 0.0, changes);
    chores();
    // Audio that came faster than real time waits for the wall clock: it is late audio, not
    // new time.
    for (auto hold = timeline.holdMs (now); hold > 0 && ! interruption::requested(); hold = timeline.holdMs (now))
    {
        constexpr juce::int64 longestNap = 100;
        std::this_thread::sleep_for (std::chrono::milliseconds (juce::jmin (hold, longestNap)));
        chores();
        now = FeedTimeline::read();
    }
}

void FeedLogger::chores()
{
    // On every pass (each read of the input, each wait for one): the input-lost alarm, and the
    // alarms announced as soon as they change.
    if (interruption::takeHangUp())
        reopenFiles = true;
    const auto now = std::chrono::steady_clock::now();
    const auto silentFor = std::chrono::duration<double> (now - lastAudio).count();
    if (silentFor >= inputLostAfter)
        log.setAlarm (Alarm::inputLost, true, logNow(), lastAudioLogMs >= 0 ? lastAudioLogMs : logNow(), silentFor, changes);
    announce();
    if (now - lastFlush < std::chrono::seconds (1))
        return;
    lastFlush = now;

    // Once a second of the wall clock, in this order: systemd told the feed is alive; the
    // schedule read again (its programmes rule the rows that follow); the second's lines,
    // status.json and a new day's removals to the writer, which writes them on its own
    // thread; what the writer says, and the disk-full alarm from it; the day's report asked
    // for; the feed now to the server.
    tellSystemd();
    for (const auto& line : log.refreshSchedule())
        tell (line);
    hand (log.takeBatch());
    for (const auto& day : log.takeEarlierDays())
        endedDays.addIfNotAlreadyThere (day);
    takeWriterHealth();
    requestReports (false);
    reports.update();
    if (server != nullptr)
        server->publish (feedNow());
    announce();
}

FeedNow FeedLogger::feedNow() const
{
    auto now = log.now (feedName, FeedTimeline::read().wallMs);
    now.droppedMs = writerHealth.droppedMs;
    now.backlogBytes = static_cast<juce::int64> (writerHealth.backlogBytes);
    return now;
}

void FeedLogger::hand (TableWriter::Batch batch)
{
    batch.reopen = std::exchange (reopenFiles, false);
    // For monitoring systems: the feed now, whole, every second.
    batch.status = statusjson::render (feedNow());
    removeOldDays (batch);
    writer.hand (std::move (batch));
}

void FeedLogger::takeWriterHealth()
{
    writerHealth = writer.health();
    for (const auto& line : writerHealth.told)
        tell (line);
    // The disk: less than a twentieth free, or 1 GiB, or a write that found no space.
    constexpr double keptFree = 1024.0 * 1024.0 * 1024.0, keptShare = 0.05;
    const auto& h = writerHealth;
    if (h.freeBytes < 0.0 && ! h.noSpace)
        return;
    const bool full = h.noSpace || h.freeBytes < juce::jmin (keptFree, h.diskBytes * keptShare);
    const auto at = logNow();
    log.setAlarm (Alarm::diskFull, full, at, at, juce::jmax (0.0, h.freeBytes) / 1.0e6, changes);
}

void FeedLogger::tellSystemd()
{
    juce::String state ("WATCHDOG=1\nSTATUS=");
    state << feedName << ": " << log.statusLine();
    sd_notify (0, state.toRawUTF8());
}

void FeedLogger::removeOldDays (TableWriter::Batch& batch)
{
    if (log.loggedUntil() < 0)
        return;
    // Today by the log, by the wall clock and by the time this run has run, the earliest: a
    // replay dated years ahead, or a clock that jumps, never takes the days that are kept.
    const auto ranMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - startedAt).count();
    if (firstLoggedMs < 0)
        firstLoggedMs = log.loggedUntil();
    const auto todayMs = juce::jmin (log.loggedUntil(), FeedTimeline::read().wallMs, firstLoggedMs + ranMs);
    const auto today = feedtime::dayName (todayMs);
    if (today == keptUntil)
        return;
    keptUntil = today;
    batch.jobs.push_back ([folder = folder, today, days = keepDays]() -> juce::String {
        olddays::removeRestartRecords (folder, today);
        if (days < 1)
            return {};
        juce::String problem;
        if (const auto removed = olddays::remove (folder, today, days, problem); removed > 0)
            return "removed the log of " + juce::String (removed) + " days older than " + juce::String (days) + " days" + (problem.isNotEmpty() ? "; " + problem : juce::String());
        return problem;
    });
}

void FeedLogger::requestReports (bool ending)
{
    if (loggingDay.isEmpty())
        return;
    // A day's page is drawn from its tables: asked for once the writer has written them (all of
    // an ended day's, some of the day under way's).
    const auto written = writerHealth.writtenUntilMs;
    const auto isWritten = [&] (const juce::String& day, bool whole) {
        const auto moment = feedtime::dayMoment (day);
        return ending || (moment.has_value() && written >= (whole ? feedtime::nextDayStart (*moment) : feedtime::dayStart (*moment)));
    };
    for (int i = 0; i < endedDays.size();)
        if (isWritten (endedDays[i], true))
        {
            reports.request (folder.getChildFile (endedDays[i]), {});
            endedDays.remove (i);
        }
        else
            ++i;
    const auto now = std::chrono::steady_clock::now();
    if (isWritten (loggingDay, false) && (ending || ! reportedLoggingDay || now - lastReport >= std::chrono::minutes (1)))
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
    hand (log.finish (reason));
    for (const auto& day : log.takeEarlierDays())
        endedDays.addIfNotAlreadyThere (day);
    // Within systemd's 20 s to stop, whatever the disk does.
    constexpr auto patience = std::chrono::seconds (10);
    const auto problem = writer.finish (patience);
    takeWriterHealth();
    requestReports (true);
    reports.finish();
    if (server != nullptr)
        server->publish (feedNow());
    programs.finish();
    if (problem.isNotEmpty())
    {
        tell ("the log's last lines were not written: " + problem);
        return 1;
    }
    return interruption::requested() ? interruption::exitStatus() : 0;
}
