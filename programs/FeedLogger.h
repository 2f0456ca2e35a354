#pragma once

#include "AlarmPrograms.h"
#include "DayReports.h"
#include "LogOptions.h"
#include "feeds/FeedLog.h"
#include "feeds/FeedMeter.h"
#include "feeds/FeedTimeline.h"
#include "serving/LiveServer.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

/** What every input of kiv_log shares: the meter, the log, the clock that stamps the tenths,
    the alarms announced, and the chores of the wall clock's seconds (flushing, the status file,
    systemd's watchdog, the schedule read again, old days removed, reopening on SIGHUP). */
class FeedLogger
{
public:
    /** Logs into the folder; a replay (startMs given) is stamped by the audio's clock from then,
        a live feed by the wall clock. */
    FeedLogger (const juce::File& outFolder, std::optional<juce::int64> startMs, const LogOptions& options, const juce::String& alarmProgram);

    /** The feed's format, at its start and whenever it starts again (for the reason given: the
        gap's); empty or why it cannot be measured. An input whose only buffer is the logger's
        own (JACK's ring) says so, so that a stall is told from a burst at once. */
    juce::String begin (const ChannelLayout& layout, double rate, const juce::String& inputName, const juce::String& restartReason = "stream restarted", bool ownBuffer = false);

    /** Where a live input's channels play: as --channel-order gives them, else as a stream's
        header mask says (0: it says not), else mono or stereo; none, with why, for more
        channels in an order nothing says. */
    static std::optional<ChannelLayout> layoutOf (int channels, juce::uint32 waveMask, const juce::String& channelOrder, juce::String& why);

    /** The input lost that many frames after those it gave (its ring had no room): a gap of
        their length there, and no window or tenth spans it. */
    void lose (juce::int64 frames);

    /** The server missed cycles (xruns): marked in the log, at most once a second, while the
        measurement goes on over the audio that came. */
    void markXruns (int count);

    /** The next frames of the feed, a pointer a channel; `drained` when the input had no more
        at hand. A live feed that comes faster than real time is held here until the wall clock
        has caught up with it (the chores go on meanwhile). */
    void add (const float* const* channels, int frames, bool drained);

    /** Once a second of the wall clock, however fast the audio comes: flushes, and reopens the
        files after a SIGHUP. */
    void chores();

    /** Hands the feed now to the server once a second, from the next second on. */
    void serveOn (LiveServer& liveServer) { server = &liveServer; }

    /** The feed has ended, or the logger stops, for the reason given: writes what it owes and
        returns the exit status (a failure to write said on standard error). */
    int end (const juce::String& reason);

private:
    /** Under systemd, once a second: alive (the unit's watchdog restarts a logger that stops
        saying so), and a line of the feed now for `systemctl status`. */
    void tellSystemd();

    /** Once a day: the restart records no restart needs, and the days past keeping, go (on
        the writer's thread, with the batch). */
    void removeOldDays (TableWriter::Batch& batch);

    /** The batch to the writer, with status.json and the files reopened after a SIGHUP. */
    void hand (TableWriter::Batch batch);

    /** What the writer says: told, and the disk-full alarm raised or cleared by it. */
    void takeWriterHealth();

    /** The feed now for the server, with the writer's figures. */
    FeedNow feedNow() const;

    /** The day's report.html, once a minute of the wall clock while the day runs, after the
        tables it is read from were flushed; a day that has just ended gets its last. */
    void requestReports (bool ending);

    /** The alarms raised or cleared: on standard error, which the journal keeps, and to the
        user's program. */
    void announce();

    /** The log's time now, for what happens outside the audio (input lost, disk full): the wall
        clock's as the timeline follows it for a live feed, where the audio has got to for one
        on its own clock, so that a replay's log keeps to one clock. */
    juce::int64 logNow() const { return timeline.logNow (FeedTimeline::read()); }

    /** The feed has begun: the log so far is taken up, and systemd told the unit is up. */
    void takeUp();

    /** Writes the gap the timeline found; one that breaks the audio drops the part tenth. */
    void write (const FeedTimeline::Gap& gap);

    const juce::File folder;
    FeedLog log;
    std::unique_ptr<FeedMeter> meter;
    std::vector<Tenth> tenths;
    FeedTimeline timeline;
    std::chrono::steady_clock::time_point lastFlush = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastAudio = std::chrono::steady_clock::now();
    juce::int64 lastAudioLogMs = -1; // when audio last came, on the log's clock
    std::chrono::steady_clock::time_point lastXrunMark {};
    std::vector<AlarmChange> changes; // not yet announced
    const juce::String feedName;
    const double inputLostAfter;
    AlarmPrograms programs;
    const int keepDays;
    juce::String keptUntil; // the day old days were last removed for
    const std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
    juce::int64 firstLoggedMs = -1; // the log's time when old days were first looked at
    bool reopenFiles = false;       // a SIGHUP came: the next batch reopens the files
    TableWriter writer;
    TableWriter::Health writerHealth;
    std::chrono::steady_clock::time_point lastReport {};
    juce::String loggingDay;         // the day the last tenth went into
    juce::StringArray endedDays;     // the days that ended since the last reports were asked for
    bool reportedLoggingDay = false; // whether loggingDay's report was asked for yet
    DayReports reports;
    LiveServer* server = nullptr; // none: not serving

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FeedLogger)
};

/** A line for the user on standard error: "kiv_log: <line>". */
void tellUser (const juce::String& line);

/** The feed's name as the logger shows and passes it on: one line of at most 100 characters
    (a line break in it would start another field of systemd's status), "feed" when none. */
juce::String printableName (const std::string& given);
