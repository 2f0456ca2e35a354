/*
 * Turns a feed's measured tenths into the rows of its day's tables. Each tenth passes in turn
 * through the alarms, the second under way, the open hour, day and programme, and the record of
 * tenths. Nothing here writes the tables itself: rows queue in one batch, which takeBatch hands to
 * the caller, now and then with a checkpoint of the periods under way. A new run calls resume
 * before its first add, to rebuild those periods from the checkpoint or the record; finish closes
 * the run and returns its last batch. The last second and the open periods also feed the live
 * snapshot and the status line, which change nothing.
 */
#include "FeedLog.h"

#include "Checkpoint.h"
#include "FeedTime.h"
#include "TenthJournal.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace
{
constexpr juce::int64 msPerHour = 3600 * 1000;
constexpr juce::int64 tenthMs = Tenth::lengthMs;

using daytables::numberCell;
using daytables::textCell;

// A reading's energy as LUFS: -infinity for silence, NaN where there is no reading.
double lufsOf (const std::optional<double>& energyValue)
{
    return energyValue.has_value() ? energy::toLufs (*energyValue) : FeedNow::none;
}

// Silence (-infinity) and no reading (NaN) both come out as an empty cell, since numberCell leaves
// out whatever is not finite. Where the two must be told apart, use lufsOf.
juce::String lufsCell (const std::optional<double>& energyValue)
{
    return numberCell (lufsOf (energyValue), 2);
}

juce::String dbCell (double linear)
{
    return numberCell (energy::peakDb (linear), 2);
}

using daytables::jsonNumber;


} // namespace

FeedLog::FeedLog (const juce::File& outputFolder, const ChannelLayout& channelLayout, const AlarmSettings& alarms, std::optional<DeliveryTarget> periodTarget, std::optional<juce::File> scheduleFile)
    : folder (outputFolder)
    , layout (channelLayout)
    , secondsHeader (daytables::secondsHeaderFor (ChannelLayout::monoOrStereo (2))) // the writer's own to start with
    , seconds (channelLayout.size())
    , alarmWatch (alarms)
    , target (std::move (periodTarget))
{
    // The header set above is the stereo one, which mono shares, so for those layouts this queues
    // no header line. A larger layout gets its own header queued here, ahead of its first row.
    setLayout (channelLayout);
    if (target.has_value())
    {
        // A file delivery's criteria that a feed's periods are not measured for.
        target->minRmsDb.reset();
        target->maxRmsDb.reset();
        target->maxNoiseFloorDb.reset();
    }
    if (scheduleFile.has_value())
        schedule.emplace (*scheduleFile);
}

// Returns lines for the log, none when there is nothing to tell. A problem can be told whether or
// not the schedule was read anew.
juce::StringArray FeedLog::refreshSchedule()
{
    juce::StringArray lines;
    if (! schedule.has_value())
        return lines;
    juce::String problem;
    const auto skippedBefore = schedule->skippedLines();
    if (schedule->refresh (problem))
    {
        juce::String line ("the schedule holds " + juce::String (schedule->size()) + " programmes");
        if (schedule->size() > 0)
            line << ", the last from " << feedtime::iso (schedule->last().startMs) << ": " << schedule->last().title;
        lines.add (line);
        // The skipped lines are told again only when their number changes: 3 before and 3 after
        // stays quiet, 3 and then 4 is told.
        if (schedule->skippedLines() > 0 && schedule->skippedLines() != skippedBefore)
            lines.add ("the schedule has " + juce::String (schedule->skippedLines()) + " lines that are not a time and a title; they are skipped");
    }
    if (problem.isNotEmpty())
        lines.add (problem);
    return lines;
}

// The kind stays as it was, since each Period object serves one kind for its whole life. An end of
// -1 stands for one not known yet, and a start and end of -1 for no period at all.
void FeedLog::Period::restart (juce::int64 startMs, juce::int64 endMs, const juce::String& programmeTitle)
{
    loudness.clear();
    truePeak = samplePeak = 0.0;
    nonFinite = 0;
    start = startMs;
    end = endMs;
    title = programmeTitle;
}

// One peak is kept for the whole period, the highest of its channels, as the period tables have no
// column per channel. The count used is the larger of the feed's and the tenth's own: a stereo
// feed taking up a six-channel tenth reads all six.
void FeedLog::Period::add (const Tenth& tenth, int numChannels)
{
    loudness.add (tenth);
    // A tenth taken up from the record has the channels of the run that logged it.
    const auto channels = juce::jlimit (numChannels, Tenth::maxChannels, tenth.channels);
    for (size_t ch = 0; ch < static_cast<size_t> (channels); ++ch)
    {
        truePeak = juce::jmax (truePeak, tenth.truePeak[ch]);
        samplePeak = juce::jmax (samplePeak, tenth.samplePeak[ch]);
    }
    nonFinite += tenth.nonFinite;
}

// Feeds the logged tenths through the same steps as add, but writes no rows. It tries the
// checkpoint first and falls back to whole days of the record. The text returned tells what was
// taken up and is empty when there is nothing to say. keepAlive may be empty; otherwise it is
// called now and then during a long read.
juce::String FeedLog::resume (juce::int64 firstMs, bool replay, const std::function<void()>& keepAlive)
{
    // What an earlier run logged, in order. A tenth that does not follow the one before (a log
    // another run wrote into) is left out.
    juce::int64 taken = 0, later = 0;
    constexpr juce::int64 keepAliveEvery = 100'000; // tenths: a few seconds of a day's record
    // An end line counts only when it is not older than the audio taken so far, and the next tenth
    // taken wipes it. So endedBecause is left non-empty only when the log's last word was an
    // orderly end.
    const auto take = [&] (const tenthjournal::Entry& entry) {
        if (entry.ended.isNotEmpty())
        {
            endedBecause = entry.startMs >= lastEnd ? entry.ended : juce::String();
            return;
        }
        // This also drops what was read before: the checkpoint already holds the tenth at
        // lastStart, and a day read twice adds nothing the second time.
        if (entry.startMs <= lastStart)
            return;
        // A replay will add the tenths from firstMs on itself, so taking them here would count
        // that audio twice. They are only counted, for the message.
        if (replay && entry.startMs >= firstMs)
        {
            ++later;
            return;
        }
        // Periods that ended while the earlier run still logged had their rows written by it.
        follow (hour, entry.startMs, entry.tenth, false);
        follow (day, entry.startMs, entry.tenth, false);
        followProgramme (entry.startMs, entry.tenth, false);
        remember (entry.startMs, entry.tenth);
        endedBecause = {};
        if (++taken % keepAliveEvery == 0 && keepAlive)
            keepAlive();
    };
    // This must come before any tenth is read: followProgramme looks each one up in the schedule
    // to find its programme.
    const auto scheduleLines = refreshSchedule();
    const auto today = feedtime::dayStart (firstMs);
    int damaged = 0;
    const auto readDay = [&] (juce::int64 moment, juce::int64 fromMs) { damaged += tenthjournal::read (folder, feedtime::dayName (moment), take, fromMs); };

    // The checkpoint and what came after it, when it is of today or yesterday: the periods it
    // holds are those under way. A replay that starts before it cannot use it.
    juce::String found;
    bool fromCheckpoint = false;
    // restore has already overwritten the members when it succeeds, so a checkpoint that turns out
    // to be too old, or to reach past a replay's start, has to be undone with forget before the
    // record is read from the beginning.
    if (const auto state = checkpoint::load (folder); state.has_value() && restore (*state))
    {
        const auto lastDay = feedtime::dayStart (lastStart);
        // today - 1 is the last millisecond of yesterday, so its dayStart is right even when the
        // clocks change and yesterday had 23 or 25 hours. For a replay from 10:00, a checkpoint
        // that ends at 10:05 is refused: its sums cannot have five minutes taken out again.
        fromCheckpoint = lastDay >= feedtime::dayStart (today - 1) && lastDay <= today && ! (replay && lastEnd > firstMs);
        if (fromCheckpoint)
        {
            // Kept in a constant because lastStart moves on with each tenth taken, and both days
            // are to be read from the checkpoint's own place.
            const auto fromMs = lastStart;
            for (auto moment = lastDay; moment <= today; moment = feedtime::nextDayStart (moment))
                readDay (moment, fromMs);
        }
        else
            forget();
    }
    if (! fromCheckpoint)
    {
        // The day's record, or when today has none yet, yesterday's, whose hour and day may not
        // have been closed; yesterday's too when the programme under way began before today.
        const auto running = schedule.has_value() ? schedule->at (firstMs) : std::nullopt;
        // Yesterday goes first: take drops what is older than the last tenth it took, so once
        // today's record was read, yesterday's would be ignored.
        if (running.has_value() && running->startMs < today)
            readDay (today - 1, -1);
        const auto takenBefore = taken;
        readDay (firstMs, -1);
        if (taken == takenBefore && takenBefore == 0)
            readDay (today - 1, -1);
    }

    // A run that was killed never wrote the row of its last second: the second is taken up
    // as it was, and this run's audio in it joins it.
    if (endedBecause.isEmpty())
        for (const auto& [startMs, tenth] : lastTenths)
        {
            // The earlier tenths go in as well as those of the last second, so that readings over
            // a longer window have their past. The rows they finish are dropped below, and only
            // the unfinished second stays in the builder.
            seconds.add (startMs, tenth);
            while (seconds.takeFinished())
                ; // written by the earlier run
        }

    if (taken > 0 || fromCheckpoint)
        found << "took up the hour and the day from the log" << (fromCheckpoint ? " (its checkpoint and " + juce::String (taken) + " tenths after it)" : juce::String())
              << ", which ends at " << feedtime::iso (lastEnd, true);
    if (later > 0)
        found << (found.isEmpty() ? "" : "; ") << "the log already holds " << later << " tenths from " << feedtime::iso (firstMs)
              << " on, which this replay's rows follow";
    if (damaged > 0)
        found << (found.isEmpty() ? "" : "; ") << damaged << " damaged lines in " << tenthjournal::fileName << " were left out";
    for (const auto& line : scheduleLines)
        found << (found.isEmpty() ? "" : "; ") << line;
    return found;
}

// Called last for each tenth, since it moves lastStart and lastEnd, which tell how far the log
// reaches.
void FeedLog::remember (juce::int64 startMs, const Tenth& tenth)
{
    // A start up to one tenth late still counts as following on. With tenths of 100 ms and a
    // lastEnd of 10,000, a start at 10,100 keeps the earlier tenths and one at 10,101 clears them.
    if (lastEnd >= 0 && startMs > lastEnd + tenthMs)
        lastTenths.clear(); // a gap: the windows start again
    lastTenths.emplace_back (startMs, tenth);
    if (lastTenths.size() > windowTenths)
        lastTenths.pop_front();
    lastStart = startMs;
    lastEnd = startMs + tenthMs;
}

namespace
{
// 2: a tenth holds as many channels as its feed, and the surround pair's correlation.
constexpr juce::int64 stateVersion = 2;

// The channel count goes first because the reader needs it to know how many levels follow. The
// order must match loadTenth's field for field; a change to either needs a new stateVersion, or
// older checkpoints would be read askew.
void saveTenth (checkpoint::Writer& out, const Tenth& t)
{
    const auto channels = t.recordedChannels();
    out.integer (channels);
    out.number (t.energy);
    for (const auto step : t.stepEnergy)
        out.number (step);
    for (const auto* levels : { &t.samplePeak, &t.truePeak, &t.meanSquare })
        for (size_t ch = 0; ch < static_cast<size_t> (channels); ++ch)
            out.number ((*levels)[ch]);
    for (const auto* sums : { &t.correlation, &t.surroundCorrelation })
    {
        out.number (sums->leftRight);
        out.number (sums->leftLeft);
        out.number (sums->rightRight);
    }
    out.integer (t.nonFinite);
}

Tenth loadTenth (checkpoint::Reader& in)
{
    Tenth t;
    // This count bounds the loop over the level arrays below, so the range asked for ends at their
    // size.
    t.channels = static_cast<int> (in.integer (2, Tenth::maxChannels));
    t.energy = in.number();
    for (auto& step : t.stepEnergy)
        step = in.number();
    for (auto* levels : { &t.samplePeak, &t.truePeak, &t.meanSquare })
        for (size_t ch = 0; ch < static_cast<size_t> (t.channels); ++ch)
            (*levels)[ch] = in.number();
    for (auto* sums : { &t.correlation, &t.surroundCorrelation })
    {
        sums->leftRight = in.number();
        sums->leftLeft = in.number();
        sums->rightRight = in.number();
    }
    t.nonFinite = in.integer (0, std::numeric_limits<juce::int64>::max());
    return t;
}
} // namespace

// Same order as load. The kind is written first so that load can tell whether it stands at the
// right period.
void FeedLog::Period::save (checkpoint::Writer& out) const
{
    out.integer (static_cast<juce::int64> (kind));
    out.integer (start);
    out.integer (end);
    out.text (title);
    loudness.save (out);
    out.number (truePeak);
    out.number (samplePeak);
    out.integer (nonFinite);
}

bool FeedLog::Period::load (checkpoint::Reader& in)
{
    // The kind is a check, not a value to take over: an hour's bytes read into the day's place
    // mark the whole checkpoint as failed. Reading then runs on, and the caller learns of it from
    // ok().
    if (in.integer() != static_cast<juce::int64> (kind))
        in.fail();
    // Times a calendar can name (-1: none), so that a checkpoint someone wrote into the folder
    // cannot take the clock's arithmetic out of its range.
    constexpr juce::int64 lastMs = 253'402'300'799'999; // 9999-12-31T23:59:59.999Z
    start = in.integer (-1, lastMs);
    end = in.integer (-1, lastMs);
    title = in.text();
    loudness.load (in);
    truePeak = in.number();
    samplePeak = in.number();
    nonFinite = in.integer (0, std::numeric_limits<juce::int64>::max());
    return in.ok();
}

// Holds the periods and the latest tenths, but not the alarms, the counters or the second under
// way. resume rebuilds that second from lastTenths; the alarms and counters start afresh with each
// run.
std::string FeedLog::state() const
{
    checkpoint::Writer out;
    out.integer (stateVersion);
    out.integer (lastStart);
    out.integer (lastEnd);
    out.text (dayFolder);
    out.text (endedBecause);
    for (const auto* period : { &hour, &day, &programme })
        period->save (out);
    out.integer (static_cast<juce::int64> (lastTenths.size()));
    for (const auto& [startMs, tenth] : lastTenths)
    {
        out.integer (startMs);
        saveTenth (out, tenth);
    }
    return out.bytes();
}

bool FeedLog::restore (const std::string& saved)
{
    checkpoint::Reader in (saved);
    // Another version is turned down before a member is touched, so this return needs no forget.
    if (in.integer() != stateVersion)
        return false;
    lastStart = in.integer (0, 253'402'300'799'999);
    lastEnd = in.integer();
    dayFolder = in.text();
    endedBecause = in.text();
    for (auto* period : { &hour, &day, &programme })
        period->load (in);
    // No more tenths than the window keeps are accepted, and the loop stops at the first failed
    // read, so a damaged count cannot make it run on.
    const auto count = in.integer (0, static_cast<juce::int64> (windowTenths));
    lastTenths.clear();
    for (juce::int64 i = 0; i < count && in.ok(); ++i)
    {
        const auto startMs = in.integer (0, lastStart);
        lastTenths.emplace_back (startMs, loadTenth (in));
    }
    // Reading to the very end shows that no bytes are left over, and the two times must lie
    // exactly one tenth apart. dayFolder must name a day because rows are filed under it.
    if (in.ok() && in.atEnd() && lastStart >= 0 && lastEnd == lastStart + tenthMs && feedtime::dayMoment (dayFolder).has_value())
    {
        // What was just loaded is already on disk, so the next regular checkpoint is due five
        // minutes of log after this point.
        savedUntil = lastEnd;
        return true;
    }
    // By now the members hold a mixture of old and half-read values, which must not reach the
    // fallback reading of the record.
    forget();
    return false;
}

// An end of -1 lies before any real time, so the next tenth falls outside the hour and the day and
// opens both anew. The alarms and counters are left alone.
void FeedLog::forget()
{
    for (auto* period : { &hour, &day, &programme })
        period->restart (-1, -1, {});
    lastStart = lastEnd = -1;
    dayFolder = {};
    endedBecause = {};
    lastTenths.clear();
    savedUntil = -1;
}

juce::String FeedLog::restartReason() const
{
    // The earlier run said why it ended; one that did not say was killed or crashed.
    return endedBecause.isNotEmpty() ? endedBecause : juce::String ("restart");
}

// The order matters. The day is followed before the tenth is queued, because that sets the folder
// the tenth's line goes into, and remember comes last. The changes are added to the caller's list,
// which need not be empty.
void FeedLog::add (juce::int64 startMs, const Tenth& tenth, std::vector<AlarmChange>& changes)
{
    // The caller's list may already hold changes with rows of their own; only those from this
    // place on are written.
    const auto before = changes.size();
    alarmWatch.add (startMs, tenth, layout, changes);
    writeAlarms (changes, before);
    seconds.add (startMs, tenth);
    while (const auto row = seconds.takeFinished())
        writeSecond (*row);
    follow (hour, startMs, tenth, true);
    follow (day, startMs, tenth, true);
    followProgramme (startMs, tenth, true);
    // The day's folder is the day period's, just followed: no clock reading a tenth.
    append (Table::tenths, dayFolder, tenthjournal::line (startMs, tenth));
    remember (startMs, tenth);
}

// For an alarm whose state the caller judges. Its changes get their rows just as those found in
// the audio do.
void FeedLog::setAlarm (Alarm alarm, bool holds, juce::int64 nowMs, juce::int64 sinceMs, double value, std::vector<AlarmChange>& changes)
{
    const auto before = changes.size();
    alarmWatch.set (alarm, holds, nowMs, sinceMs, value, changes);
    writeAlarms (changes, before);
}

void FeedLog::writeAlarms (const std::vector<AlarmChange>& changes, size_t from)
{
    for (auto i = from; i < changes.size(); ++i)
    {
        const auto& c = changes[i];
        const auto [places, unit] = [&]() -> std::pair<int, const char*> {
            switch (c.alarm)
            {
                case Alarm::silence:
                case Alarm::channelSilent:
                    return { 2, "dBFS" };
                case Alarm::loud:
                    return { 2, "LUFS" };
                case Alarm::truePeak:
                    return { 2, "dBTP" };
                case Alarm::phase:
                    return { 3, "" };
                case Alarm::nonFinite:
                    return { 0, "samples" };
                case Alarm::inputLost:
                    return { 1, "s" };
                case Alarm::diskFull:
                    return { 0, "MB free" };
            }
            return { 2, "" };
        }();
        // Counts how often each alarm was raised; a clearing adds nothing.
        if (c.raised)
            ++alarmsRaised[static_cast<size_t> (c.alarm)];
        juce::String line;
        line << feedtime::iso (c.atMs, true) << ',' << alarmName (c.alarm) << ',' << (c.raised ? "raised" : "cleared") << ',' << feedtime::iso (c.sinceMs, true)
             << ',' << numberCell (c.value, places) << ',' << unit << ',' << textCell (c.channel);
        // The row belongs to the day of the change, not of its cause: an alarm raised at 00:00:03
        // for something that began at 23:59:58 stands in the new day's table.
        append (Table::alarms, feedtime::dayName (c.atMs), line);
    }
}

// Unlike gap, this leaves the alarms' and the second's windows running, since no stretch of audio
// is taken to be missing.
void FeedLog::mark (juce::int64 atMs, const juce::String& reason)
{
    writeGap (atMs, atMs, reason);
}

// The open hour, day and programme are not closed by a gap; they just measure less. An hour with
// 60 seconds missing ends with 3540 measured seconds.
void FeedLog::gap (juce::int64 startMs, juce::int64 endMs, const juce::String& reason)
{
    alarmWatch.gap();
    seconds.gap();
    writeGap (startMs, endMs, reason);
}

// A gap across midnight has a single row, in the day it began. Xruns are told by this exact text
// and counted apart from the other reasons.
void FeedLog::writeGap (juce::int64 startMs, juce::int64 endMs, const juce::String& reason)
{
    if (reason == "xrun")
        ++xruns;
    else
        ++gapsByReason[reason];
    append (Table::gaps, feedtime::dayName (startMs), daytables::gapLine (startMs, endMs, reason));
}

// A period takes the tenths from its start up to, but not including, its end: a tenth that starts
// at 11:00:00.0 closes the hour from 10:00 and opens the next. A tenth counts wholly where it
// starts. An hour without any audio is never opened and so has no row.
void FeedLog::follow (Period& period, juce::int64 startMs, const Tenth& tenth, bool writeEnded)
{
    if (startMs < period.start || startMs >= period.end)
    {
        if (writeEnded && period.isOpen())
            writePeriod (period, "complete");
        const bool hourly = period.kind == Period::Kind::hour;
        const auto start = hourly ? feedtime::hourStart (startMs) : feedtime::dayStart (startMs);
        // An hour has a fixed length, but a day's end is asked of the calendar, as a day on which
        // the clocks change is not 24 hours long.
        period.restart (start, hourly ? start + msPerHour : feedtime::nextDayStart (startMs), {});
        if (! hourly)
            dayFolder = feedtime::dayName (start);
    }
    period.add (tenth, layout.size());
}

// Without a schedule there are no programmes. The end is not known while one runs, so it is judged
// by whether the schedule's entry for this moment still has the same start.
void FeedLog::followProgramme (juce::int64 startMs, const Tenth& tenth, bool writeEnded)
{
    if (! schedule.has_value())
        return;
    const auto entry = schedule->at (startMs);
    // A programme ends where the next begins; before the schedule's first, there is none. A
    // title corrected in the schedule while its programme runs renames it: the same start is
    // the same programme.
    if (entry.has_value() && entry->startMs == programme.start && programme.start >= 0)
        programme.title = entry->title;
    else
    {
        if (writeEnded && programme.isOpen())
        {
            // The end is the start of the entry now found, which can lie before this tenth when
            // the feed had a gap. It must be set before the row is written, which would otherwise
            // show none.
            programme.end = entry.has_value() ? entry->startMs : startMs;
            writePeriod (programme, "complete");
        }
        if (entry.has_value())
            programme.restart (entry->startMs, -1, entry->title);
        else
            programme.restart (-1, -1, {});
    }
    if (entry.has_value())
        programme.add (tenth, layout.size());
}

void FeedLog::writeSecond (const SecondRow& row)
{
    // Kept for the snapshot and the status line, which therefore show the last finished second and
    // not the one under way.
    lastSecond = row;
    ++secondsWritten;
    if (recent.size() == FeedNow::recentSeconds)
        recent.pop_front();
    recent.push_back ({ row.startMs, lufsOf (row.maxMomentaryEnergy), lufsOf (row.shortTermEnergy) });
    const auto channels = static_cast<size_t> (layout.size());
    const auto correlationCell = [] (const std::optional<double>& c) { return c.has_value() ? numberCell (*c, 3) : juce::String(); };
    juce::String line;
    // The cells must keep the order of secondsHeaderFor. A mono or stereo row has 10: four here,
    // two true peaks, two sample peaks, the correlation and the count. Six channels with a
    // surround pair make 19.
    line << feedtime::iso (row.startMs) << ',' << row.tenths << ',' << lufsCell (row.maxMomentaryEnergy) << ',' << lufsCell (row.shortTermEnergy);
    // Mono and stereo fill the header's left and right (mono's right empty); a larger layout
    // has a column per channel, and its surround pair's correlation.
    for (const auto* levels : { &row.truePeak, &row.samplePeak })
        for (size_t ch = 0; ch < juce::jmax<size_t> (channels, 2); ++ch)
            line << ',' << (ch < channels ? dbCell ((*levels)[ch]) : juce::String());
    line << ',' << correlationCell (row.minCorrelation);
    if (channels > 2 && layout.surroundPair().has_value())
        line << ',' << correlationCell (row.minSurroundCorrelation);
    line << ',' << row.nonFinite;
    append (Table::seconds, feedtime::dayName (row.startMs), line);
}

// Builds written rows and those still under way alike, so both show the same figures. Without a
// target, the target and verdict cells stay empty.
daytables::PeriodRecord FeedLog::record (const Period& period, const char* status) const
{
    const auto& l = period.loudness;
    daytables::PeriodRecord r;
    r.kind = period.kind == Period::Kind::hour ? "hour" : period.kind == Period::Kind::day ? "day"
                                                                                           : "programme";
    r.startMs = period.start;
    r.endMs = period.end;
    r.title = period.title;
    r.status = status;
    // The audio really measured, not the span from start to end: 36,000 tenths of 100 ms make 3600
    // seconds.
    r.measuredSeconds = static_cast<double> (l.tenths() * tenthMs) / 1000.0;
    r.integratedLufs = l.integratedLufs();
    r.loudnessRangeLu = l.loudnessRangeLu();
    r.maxMomentaryLufs = l.maxMomentaryLufs();
    r.maxShortTermLufs = l.maxShortTermLufs();
    r.truePeakDbtp = energy::peakDb (period.truePeak);
    r.samplePeakDbfs = energy::peakDb (period.samplePeak);
    r.nonFiniteSamples = period.nonFinite;
    if (target.has_value())
    {
        // Only these four figures are handed over. The RMS and noise floor criteria were taken out
        // of the target in the constructor, as nothing here measures them.
        ProgrammeFigures figures;
        figures.integratedLufs = r.integratedLufs;
        figures.maxShortTermLufs = r.maxShortTermLufs;
        figures.truePeakDbtp = r.truePeakDbtp;
        figures.nonFinite = { NonFiniteSamples { period.nonFinite, period.nonFinite > 0 ? 0 : -1 } };
        const auto verdict = target->judge (figures);
        r.target = target->name;
        r.verdict = verdict.passes() ? "pass" : "fail";
        if (const auto* deciding = verdict.decidingCheck())
            r.decidedBy = DeliveryTarget::criterionKey (deciding->criterion);
    }
    return r;
}

// When the day changes, the hour and the day are written before dayFolder moves on, so they do not
// count as earlier days. A programme from 23:00 to 01:00 does: its row goes to the day it began,
// and that day is noted.
void FeedLog::writePeriod (const Period& period, const char* status)
{
    // A programme that began on an earlier day has its row there, whose page then needs it.
    if (const auto startDay = feedtime::dayName (period.start); startDay != dayFolder)
        earlierDays.addIfNotAlreadyThere (startDay);
    const auto r = record (period, status);
    append (Table::periods, feedtime::dayName (period.start), r.csvLine());
    append (Table::periodsJson, feedtime::dayName (period.start), juce::String (r.jsonLine()));
}

std::vector<daytables::PeriodRecord> FeedLog::periodsSoFar() const
{
    std::vector<daytables::PeriodRecord> open;
    for (const auto* period : { &hour, &day, &programme })
        if (period->isOpen())
            open.push_back (record (*period, "so far"));
    return open;
}

void FeedLog::setLayout (const ChannelLayout& channelLayout)
{
    // The row under way must be written while the old layout still stands, because writeSecond
    // takes its columns from the layout.
    if (const auto row = seconds.finishRow())
        writeSecond (*row);
    layout = channelLayout;
    seconds.setChannels (layout.size(), layout.size() > 2 && layout.surroundPair().has_value());
    if (const auto header = daytables::secondsHeaderFor (layout); header != secondsHeader)
    {
        secondsHeader = header;
        // The header travels in the batch like a row, so the rows queued before it stay under the
        // old header and those after it come under the new one.
        batch.lines.push_back ({ Table::seconds, {}, header, true });
    }
}

// The open periods get rows but are not cleared, so the checkpoint still holds them and a later
// run can take them up.
TableWriter::Batch FeedLog::finish (const juce::String& reason)
{
    if (const auto row = seconds.finishRow())
        writeSecond (*row);
    // Filed by the last tenth's start, not its end: when that tenth ends exactly at midnight,
    // lastEnd already belongs to the next day, while the record it closes is the old day's.
    if (lastEnd >= 0)
        append (Table::tenths, feedtime::dayName (lastStart), tenthjournal::endLine (lastEnd, reason));
    // A period whose audio reached its end is complete, however the input ended.
    for (auto* period : { &hour, &day, &programme })
        if (period->isOpen())
            writePeriod (*period, period->end >= 0 && lastEnd >= period->end ? "complete" : "stopped");
    // Set before the batch is taken, so that the checkpoint in it carries the reason too.
    endedBecause = reason;
    return takeBatch (true);
}

void FeedLog::append (Table table, const juce::String& dayName, const juce::String& line)
{
    batch.lines.push_back ({ table, dayName, line });
}

TableWriter::Batch FeedLog::takeBatch (bool checkpointNow)
{
    // The checkpoint after the record it shortens, every few minutes of the log: a restart
    // reads the record from there on.
    constexpr juce::int64 checkpointEveryMs = 5 * 60 * 1000;
    // After forget, savedUntil is -1, so the first batch with audio in it already carries a
    // checkpoint. Before any audio there is nothing to save, even when one is asked for.
    if (lastEnd >= 0 && (checkpointNow || lastEnd - savedUntil >= checkpointEveryMs))
    {
        savedUntil = lastEnd;
        batch.checkpoint = state();
    }
    // Each batch starts where the last one ended, so together they cover the log without a break.
    batch.fromMs = batchFrom;
    batch.untilMs = lastEnd;
    batchFrom = lastEnd;
    // Hands the lines over and leaves an empty batch behind, so no line is given out twice.
    return std::exchange (batch, {});
}

// A copy of the current state that changes nothing in the log; nowMs serves only as the time of
// the update.
FeedNow FeedLog::now (const juce::String& feedName, juce::int64 nowMs) const
{
    FeedNow n;
    n.feedName = feedName;
    n.updatedMs = nowMs;
    n.loggedUntilMs = lastEnd;
    n.day = dayFolder;
    n.channels = layout.size();
    n.layout = layout.name();
    for (int ch = 0; ch < layout.size(); ++ch)
        n.channelNames.add (layout.size() == 1 ? juce::String ("mono") : layout.size() == 2 ? juce::String (ch == 0 ? "left" : "right")
                                                                                            : juce::String (layout[ch].name));
    if (const auto pair = layout.surroundPair(); layout.size() > 2 && pair.has_value())
        n.surroundPair = juce::String (layout[(*pair)[0]].name) + "," + layout[(*pair)[1]].name;
    if (lastSecond.has_value())
    {
        const auto& r = *lastSecond;
        n.secondMs = r.startMs;
        n.momentaryLufs = lufsOf (r.maxMomentaryEnergy);
        n.shortTermLufs = lufsOf (r.shortTermEnergy);
        n.correlation = r.minCorrelation.value_or (FeedNow::none);
        n.surroundCorrelation = r.minSurroundCorrelation.value_or (FeedNow::none);
        for (size_t ch = 0; ch < static_cast<size_t> (layout.size()); ++ch)
        {
            n.truePeakDbtp.push_back (energy::peakDb (r.truePeak[ch]));
            n.samplePeakDbfs.push_back (energy::peakDb (r.samplePeak[ch]));
        }
    }
    for (const auto& [kind, period] : { std::pair { FeedNow::hourPeriod, &hour }, std::pair { FeedNow::dayPeriod, &day }, std::pair { FeedNow::programmePeriod, &programme } })
    {
        auto& p = n.periods[kind];
        p.open = period->isOpen();
        // A period that is not open keeps its default figures, so look at open before using them.
        if (! p.open)
            continue;
        p.startMs = period->start;
        p.title = period->title;
        p.measuredSeconds = static_cast<double> (period->loudness.tenths() * tenthMs) / 1000.0;
        p.integratedLufs = period->loudness.integratedLufs();
        p.loudnessRangeLu = period->loudness.loudnessRangeLu();
        p.truePeakDbtp = energy::peakDb (period->truePeak);
    }
    for (int a = 0; a < alarmCount; ++a)
    {
        const auto alarm = static_cast<Alarm> (a);
        n.alarmRaised[static_cast<size_t> (a)] = alarmWatch.isRaised (alarm);
        n.alarmSinceMs[static_cast<size_t> (a)] = alarmWatch.isRaised (alarm) ? alarmWatch.raisedSince (alarm) : -1;
    }
    n.alarmsRaisedCount = alarmsRaised;
    n.gapsCount = gapsByReason;
    n.xrunCount = xruns;
    n.secondsLogged = secondsWritten;
    n.recent.assign (recent.begin(), recent.end());
    return n;
}

juce::String FeedLog::statusLine() const
{
    // Whatever is not finite reads as silence here, so a missing short-term reading is left out
    // before it gets this far.
    const auto level = [] (double lufs) { return std::isfinite (lufs) ? juce::String (lufs, 1) + " LUFS" : juce::String ("silence"); };
    juce::String line;
    if (lastSecond.has_value() && lastSecond->shortTermEnergy.has_value())
        line << "short-term " << level (energy::toLufs (*lastSecond->shortTermEnergy)) << ", ";
    if (hour.isOpen())
        line << "hour " << level (hour.loudness.integratedLufs()) << ", ";
    juce::StringArray raised;
    for (int a = 0; a < alarmCount; ++a)
        if (alarmWatch.isRaised (static_cast<Alarm> (a)))
            raised.add (alarmName (static_cast<Alarm> (a)));
    // The alarms end every line, so it is not empty even before the first second: "alarms: none".
    line << "alarms: " << (raised.isEmpty() ? juce::String ("none") : raised.joinIntoString (", "));
    return line;
}
