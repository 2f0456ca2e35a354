#include "FeedLog.h"

#include "FeedTime.h"
#include "TenthJournal.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace
{
constexpr juce::int64 msPerHour = 3600 * 1000;
constexpr juce::int64 tenthMs = 100;

using daytables::numberCell;
using daytables::textCell;

// A reading's energy as LUFS: -infinity for silence, NaN where there is no reading.
double lufsOf (const std::optional<double>& energyValue)
{
    return energyValue.has_value() ? energy::toLufs (*energyValue) : FeedNow::none;
}

juce::String lufsCell (const std::optional<double>& energyValue)
{
    return numberCell (lufsOf (energyValue), 2);
}

juce::String dbCell (double linear)
{
    return numberCell (energy::peakDb (linear), 2);
}

using daytables::jsonNumber;

nlohmann::ordered_json jsonDb (double linear)
{
    return jsonNumber (energy::peakDb (linear), 2);
}

juce::String secondsCell (juce::int64 ms)
{
    return numberCell (static_cast<double> (ms) / 1000.0, 1);
}
} // namespace

FeedLog::FeedLog (const juce::File& outputFolder, int numChannels, const AlarmSettings& alarms, std::optional<DeliveryTarget> periodTarget, std::optional<juce::File> scheduleFile)
    : folder (outputFolder)
    , channels (numChannels)
    , seconds (numChannels)
    , secondsFile (outputFolder, daytables::secondsFile, daytables::secondsHeader)
    , periodsFile (outputFolder, daytables::periodsFile, daytables::periodsHeader)
    , periodsJsonFile (outputFolder, daytables::periodsJsonFile, {})
    , gapsFile (outputFolder, daytables::gapsFile, daytables::gapsHeader)
    , alarmsFile (outputFolder, daytables::alarmsFile, daytables::alarmsHeader)
    , tenthsFile (outputFolder, tenthjournal::fileName, tenthjournal::header())
    , alarmWatch (alarms)
    , target (std::move (periodTarget))
{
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
        if (schedule->skippedLines() > 0 && schedule->skippedLines() != skippedBefore)
            lines.add ("the schedule has " + juce::String (schedule->skippedLines()) + " lines that are not a time and a title; they are skipped");
    }
    if (problem.isNotEmpty())
        lines.add (problem);
    return lines;
}

void FeedLog::Period::restart (juce::int64 startMs, juce::int64 endMs, const juce::String& programmeTitle)
{
    loudness.clear();
    truePeak = samplePeak = 0.0;
    nonFinite = 0;
    start = startMs;
    end = endMs;
    title = programmeTitle;
}

void FeedLog::Period::add (const Tenth& tenth, int numChannels)
{
    loudness.add (tenth);
    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
    {
        truePeak = juce::jmax (truePeak, tenth.truePeak[ch]);
        samplePeak = juce::jmax (samplePeak, tenth.samplePeak[ch]);
    }
    nonFinite += tenth.nonFinite;
}

juce::String FeedLog::resume (juce::int64 firstMs, bool replay)
{
    // What an earlier run logged, in order: the day's file, or when today has none yet,
    // yesterday's, whose hour and day may not have been closed. A tenth that does not follow
    // the one before (a log another run wrote into) is left out.
    juce::int64 taken = 0, later = 0;
    std::deque<tenthjournal::Entry> lastTenths; // the windows of the last second under way
    constexpr size_t windowTenths = 30;
    const auto take = [&] (const tenthjournal::Entry& entry) {
        if (entry.ended.isNotEmpty())
        {
            endedBecause = entry.startMs >= lastEnd ? entry.ended : juce::String();
            return;
        }
        if (entry.startMs < lastEnd - tenthMs)
            return;
        if (replay && entry.startMs >= firstMs)
        {
            ++later;
            return;
        }
        // Periods that ended while the earlier run still logged had their rows written by it.
        follow (hour, entry.startMs, entry.tenth, false);
        follow (day, entry.startMs, entry.tenth, false);
        followProgramme (entry.startMs, entry.tenth, false);
        if (lastEnd >= 0 && entry.startMs > lastEnd + tenthMs)
            lastTenths.clear();
        lastTenths.push_back (entry);
        if (lastTenths.size() > windowTenths)
            lastTenths.pop_front();
        lastEnd = entry.startMs + tenthMs;
        endedBecause = {};
        ++taken;
    };
    // Yesterday's too when the programme under way began before today, or today has nothing.
    const auto scheduleLines = refreshSchedule();
    const auto today = feedtime::dayStart (firstMs);
    const auto running = schedule.has_value() ? schedule->at (firstMs) : std::nullopt;
    int damaged = 0;
    const auto yesterday = [&] { damaged += tenthjournal::read (folder, feedtime::dayName (today - 1), take); };
    if (running.has_value() && running->startMs < today)
        yesterday();
    const auto takenBefore = taken;
    damaged += tenthjournal::read (folder, feedtime::dayName (firstMs), take);
    if (taken == takenBefore && takenBefore == 0)
        yesterday();

    // A run that was killed never wrote the row of its last second: the second is taken up
    // as it was, and written when this run's first gap ends it.
    if (endedBecause.isEmpty() && ! lastTenths.empty())
    {
        for (const auto& entry : lastTenths)
        {
            seconds.add (entry.startMs, entry.tenth);
            while (seconds.takeFinished())
                ; // written by the earlier run
        }
    }

    juce::String found;
    if (taken > 0)
        found << "took up the hour and the day from the log, which ends at " << feedtime::iso (lastEnd, true);
    if (later > 0)
        found << (found.isEmpty() ? "" : "; ") << "the log already holds " << later << " tenths from " << feedtime::iso (firstMs)
              << " on, which this replay's rows follow";
    if (damaged > 0)
        found << (found.isEmpty() ? "" : "; ") << damaged << " damaged lines in " << tenthjournal::fileName << " were left out";
    for (const auto& line : scheduleLines)
        found << (found.isEmpty() ? "" : "; ") << line;
    return found;
}

juce::String FeedLog::restartReason() const
{
    // The earlier run said why it ended; one that did not say was killed or crashed.
    return endedBecause.isNotEmpty() ? endedBecause : juce::String ("restart");
}

void FeedLog::add (juce::int64 startMs, const Tenth& tenth, std::vector<AlarmChange>& changes)
{
    const auto before = changes.size();
    alarmWatch.add (startMs, tenth, channels, changes);
    writeAlarms (changes, before);
    seconds.add (startMs, tenth);
    while (const auto row = seconds.takeFinished())
        writeSecond (*row);
    follow (hour, startMs, tenth, true);
    follow (day, startMs, tenth, true);
    followProgramme (startMs, tenth, true);
    // The day's folder is the day period's, just followed: no clock reading a tenth.
    tenthsFile.append (dayFolder, tenthjournal::line (startMs, tenth));
    lastEnd = startMs + tenthMs;
}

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
        if (c.raised)
            ++alarmsRaised[static_cast<size_t> (c.alarm)];
        juce::String line;
        line << feedtime::iso (c.atMs, true) << ',' << alarmName (c.alarm) << ',' << (c.raised ? "raised" : "cleared") << ',' << feedtime::iso (c.sinceMs, true)
             << ',' << numberCell (c.value, places) << ',' << unit;
        alarmsFile.append (feedtime::dayName (c.atMs), line);
    }
}

void FeedLog::mark (juce::int64 atMs, const juce::String& reason)
{
    writeGap (atMs, atMs, reason);
}

void FeedLog::gap (juce::int64 startMs, juce::int64 endMs, const juce::String& reason)
{
    alarmWatch.gap();
    if (const auto row = seconds.gap())
        writeSecond (*row);
    writeGap (startMs, endMs, reason);
}

void FeedLog::writeGap (juce::int64 startMs, juce::int64 endMs, const juce::String& reason)
{
    if (reason == "xrun")
        ++xruns;
    else
        ++gapsByReason[reason];
    juce::String line;
    line << feedtime::iso (startMs, true) << ',' << feedtime::iso (endMs, true) << ',' << secondsCell (endMs - startMs) << ',' << textCell (reason);
    gapsFile.append (feedtime::dayName (startMs), line);
}

void FeedLog::follow (Period& period, juce::int64 startMs, const Tenth& tenth, bool writeEnded)
{
    if (startMs < period.start || startMs >= period.end)
    {
        if (writeEnded && period.isOpen())
            writePeriod (period, "complete");
        const bool hourly = period.kind == Period::Kind::hour;
        const auto start = hourly ? feedtime::hourStart (startMs) : feedtime::dayStart (startMs);
        period.restart (start, hourly ? start + msPerHour : feedtime::nextDayStart (startMs), {});
        if (! hourly)
            dayFolder = feedtime::dayName (start);
    }
    period.add (tenth, channels);
}

void FeedLog::followProgramme (juce::int64 startMs, const Tenth& tenth, bool writeEnded)
{
    if (! schedule.has_value())
        return;
    const auto entry = schedule->at (startMs);
    // A programme ends where the next begins; before the schedule's first, there is none.
    if (! entry.has_value() || entry->startMs != programme.start || entry->title != programme.title)
    {
        if (writeEnded && programme.isOpen())
        {
            programme.end = entry.has_value() ? entry->startMs : startMs;
            writePeriod (programme, "complete");
        }
        if (entry.has_value())
            programme.restart (entry->startMs, -1, entry->title);
        else
            programme.restart (-1, -1, {});
    }
    if (entry.has_value())
        programme.add (tenth, channels);
}

void FeedLog::writeSecond (const SecondRow& row)
{
    lastSecond = row;
    ++secondsWritten;
    if (recent.size() == FeedNow::recentSeconds)
        recent.pop_front();
    recent.push_back ({ row.startMs, lufsOf (row.maxMomentaryEnergy), lufsOf (row.shortTermEnergy) });
    const auto channelCell = [&] (const auto& values, size_t ch) { return ch < static_cast<size_t> (channels) ? dbCell (values[ch]) : juce::String(); };
    juce::String line;
    line << feedtime::iso (row.startMs) << ',' << row.tenths << ',' << lufsCell (row.maxMomentaryEnergy) << ',' << lufsCell (row.shortTermEnergy) << ','
         << channelCell (row.truePeak, 0) << ',' << channelCell (row.truePeak, 1) << ',' << channelCell (row.samplePeak, 0) << ','
         << channelCell (row.samplePeak, 1) << ',' << (row.minCorrelation.has_value() ? numberCell (*row.minCorrelation, 3) : juce::String()) << ','
         << row.nonFinite;
    secondsFile.append (feedtime::dayName (row.startMs), line);
}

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

void FeedLog::writePeriod (const Period& period, const char* status)
{
    const auto r = record (period, status);
    periodsFile.append (feedtime::dayName (period.start), r.csvLine());
    periodsJsonFile.append (feedtime::dayName (period.start), juce::String (r.jsonLine()));
}

std::vector<daytables::PeriodRecord> FeedLog::periodsSoFar() const
{
    std::vector<daytables::PeriodRecord> open;
    for (const auto* period : { &hour, &day, &programme })
        if (period->isOpen())
            open.push_back (record (*period, "so far"));
    return open;
}

void FeedLog::setChannels (int numChannels)
{
    if (const auto row = seconds.gap())
        writeSecond (*row);
    channels = numChannels;
    seconds.setChannels (numChannels);
}

juce::String FeedLog::finish (const juce::String& reason)
{
    if (const auto row = seconds.gap())
        writeSecond (*row);
    if (lastEnd >= 0)
        tenthsFile.append (feedtime::dayName (lastEnd - tenthMs), tenthjournal::endLine (lastEnd, reason));
    for (auto* period : { &hour, &day, &programme })
        if (period->isOpen())
            writePeriod (*period, "stopped");
    return flush();
}

juce::String FeedLog::flush()
{
    // The tenths last: a restart never takes up more than the rows show.
    return flushAll ({ &secondsFile, &periodsFile, &periodsJsonFile, &gapsFile, &alarmsFile, &tenthsFile });
}

juce::String FeedLog::flushAll (std::initializer_list<DayFile*> files)
{
    juce::String problem;
    for (auto* file : files)
        if (auto failed = file->flush(); problem.isEmpty())
            problem = failed;
    return problem;
}

void FeedLog::reopen()
{
    for (auto* file : { &secondsFile, &periodsFile, &periodsJsonFile, &gapsFile, &alarmsFile, &tenthsFile })
        file->reopen();
}

std::string FeedLog::statusJson (const juce::String& feedName, juce::int64 nowMs) const
{
    using Json = nlohmann::ordered_json;
    const auto& number = jsonNumber;
    const auto& db = jsonDb;
    const auto lufs = [&] (const std::optional<double>& energyValue) { return number (lufsOf (energyValue), 2); };
    const auto time = [] (juce::int64 ms) { return ms >= 0 ? Json (feedtime::iso (ms, true).toStdString()) : Json (nullptr); };

    Json status;
    status["feed"] = feedName.toStdString();
    status["updated"] = time (nowMs);
    status["audio_until"] = time (lastEnd);
    Json second = nullptr;
    if (lastSecond.has_value())
    {
        const auto& r = *lastSecond;
        second = Json::object();
        second["time"] = time (r.startMs);
        second["momentary_max_lufs"] = lufs (r.maxMomentaryEnergy);
        second["short_term_lufs"] = lufs (r.shortTermEnergy);
        second["true_peak_dbtp"] = Json::array();
        second["sample_peak_dbfs"] = Json::array();
        for (size_t ch = 0; ch < static_cast<size_t> (channels); ++ch)
        {
            second["true_peak_dbtp"].push_back (db (r.truePeak[ch]));
            second["sample_peak_dbfs"].push_back (db (r.samplePeak[ch]));
        }
        second["correlation_min"] = r.minCorrelation.has_value() ? number (*r.minCorrelation, 3) : Json (nullptr);
    }
    status["second"] = second;
    for (const auto* period : { &hour, &day, &programme })
    {
        const char* key = period->kind == Period::Kind::hour ? "hour" : period->kind == Period::Kind::day ? "day"
                                                                                                          : "programme";
        if (! period->isOpen())
        {
            status[key] = nullptr;
            continue;
        }
        Json p;
        p["start"] = time (period->start);
        if (period->kind == Period::Kind::programme)
            p["title"] = period->title.toStdString();
        p["measured_s"] = number (static_cast<double> (period->loudness.tenths() * tenthMs) / 1000.0, 1);
        p["integrated_lufs"] = number (period->loudness.integratedLufs(), 2);
        p["loudness_range_lu"] = number (period->loudness.loudnessRangeLu(), 2);
        p["true_peak_dbtp"] = db (period->truePeak);
        status[key] = p;
    }
    Json alarms = Json::object();
    for (int a = 0; a < alarmCount; ++a)
    {
        const auto alarm = static_cast<Alarm> (a);
        Json state;
        state["raised"] = alarmWatch.isRaised (alarm);
        state["since"] = alarmWatch.isRaised (alarm) ? time (alarmWatch.raisedSince (alarm)) : Json (nullptr);
        alarms[alarmName (alarm)] = state;
    }
    status["alarms"] = alarms;
    return status.dump (2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

FeedNow FeedLog::now (const juce::String& feedName, juce::int64 nowMs) const
{
    FeedNow n;
    n.feedName = feedName;
    n.updatedMs = nowMs;
    n.loggedUntilMs = lastEnd;
    n.day = dayFolder;
    n.channels = channels;
    if (lastSecond.has_value())
    {
        const auto& r = *lastSecond;
        n.momentaryLufs = lufsOf (r.maxMomentaryEnergy);
        n.shortTermLufs = lufsOf (r.shortTermEnergy);
        n.correlation = r.minCorrelation.value_or (FeedNow::none);
        for (size_t ch = 0; ch < static_cast<size_t> (juce::jmin (channels, 2)); ++ch)
        {
            n.truePeakDbtp[ch] = energy::peakDb (r.truePeak[ch]);
            n.samplePeakDbfs[ch] = energy::peakDb (r.samplePeak[ch]);
        }
    }
    const auto integrated = [] (const Period& p) { return p.isOpen() ? p.loudness.integratedLufs() : FeedNow::none; };
    n.hourIntegratedLufs = integrated (hour);
    n.dayIntegratedLufs = integrated (day);
    n.programmeIntegratedLufs = integrated (programme);
    n.programmeTitle = programme.isOpen() ? programme.title : juce::String();
    for (int a = 0; a < alarmCount; ++a)
        n.alarmRaised[static_cast<size_t> (a)] = alarmWatch.isRaised (static_cast<Alarm> (a));
    n.alarmsRaisedCount = alarmsRaised;
    n.gapsCount = gapsByReason;
    n.xrunCount = xruns;
    n.secondsLogged = secondsWritten;
    n.recent.assign (recent.begin(), recent.end());
    return n;
}

juce::String FeedLog::statusLine() const
{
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
    line << "alarms: " << (raised.isEmpty() ? juce::String ("none") : raised.joinIntoString (", "));
    return line;
}
