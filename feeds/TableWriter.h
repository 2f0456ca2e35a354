#pragma once

#include "DayFile.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

/** Writes the log's tables, its checkpoint and status.json on a thread of its own, so that the
    measurement never waits on the disk: the log hands it a batch of lines about once a second
    and goes on. Batches are written in order, each table's lines flushed to the disk before the
    checkpoint that relies on them.
    While the disk refuses writes (full, or gone), batches wait in one backlog of at most
    `defaultBacklogBytes`; beyond it, the oldest are dropped whole, and once writing works again
    the time they covered is written as a gap ("log dropped"), counted in health(). */
class TableWriter
{
public:
    enum class Table
    {
        seconds,
        periods,
        periodsJson,
        gaps,
        alarms,
        tenths
    };
    static constexpr size_t tableCount = 6;

    /** Some 40 minutes of every table's lines, and the checkpoints among them. */
    static constexpr size_t defaultBacklogBytes = 64 * 1024 * 1024;

    /** A line of a table, for the file of the day named. */
    struct Line
    {
        Table table;
        juce::String day;
        juce::String text;     // without its newline
        bool isHeader = false; // the table's header from here on (DayFile::setHeader), not a row
    };

    /** What the log wrote in about a second of it. */
    struct Batch
    {
        std::vector<Line> lines;
        juce::int64 fromMs = -1, untilMs = -1;   // the log's time its lines cover (for a gap, if dropped)
        std::optional<std::string> checkpoint;   // saved once its lines are on the disk
        std::optional<std::string> status;       // status.json, replaced after them
        std::vector<std::function<juce::String()>> jobs; // more work on the disk (old days removed), in order; each returns a line for the user or none
        bool reopen = false;                     // the files closed first, to be opened again by name (SIGHUP)

        size_t bytes() const noexcept;
        bool isEmpty() const noexcept { return lines.empty() && ! checkpoint && ! status && jobs.empty() && ! reopen; }
    };

    explicit TableWriter (const juce::File& outputFolder, size_t backlogLimitBytes = defaultBacklogBytes);
    /** Writes what is left, as finish() with a short patience. */
    ~TableWriter();

    /** Queues the batch for writing. Never waits on the disk. */
    void hand (Batch batch);

    /** How the writing goes, for monitoring; `told` holds the lines for the user since the last
        call (a problem when it starts or changes, writing again, a torn line cut), once each. */
    struct Health
    {
        bool failing = false; // the last write was refused
        bool noSpace = false; // ... for want of space
        juce::int64 droppedBatches = 0, droppedMs = 0;
        size_t backlogBytes = 0;
        double freeBytes = -1.0, diskBytes = -1.0; // the log's file system, read every 10 s; -1 before
        juce::int64 writtenUntilMs = -1;            // the end of the log's time in the last batch written
        juce::StringArray told;
    };
    Health health();

    /** Writes everything handed so far and stops the thread; waits at most `patience` for a disk
        that refuses. Returns an empty string, or what could not be written and why. */
    juce::String finish (std::chrono::milliseconds patience);

private:
    void run();
    bool write (Batch& batch);
    juce::String flushAll();
    void tell (const juce::String& line);

    const juce::File folder;
    const size_t backlogLimit;
    std::array<std::unique_ptr<DayFile>, tableCount> files;

    // Shared between the log's thread (hand, health, finish) and the writer's, under `lock`.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Batch> queue;
    size_t queuedBytes = 0;
    bool stopping = false;
    std::chrono::steady_clock::time_point giveUpAt {};
    Health state;
    std::optional<std::pair<juce::int64, juce::int64>> dropped; // the span dropped, not yet written as a gap
    juce::String lastProblem;
    std::chrono::steady_clock::time_point lastDiskCheck {};

    std::thread thread; // last: started once everything it uses is there

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TableWriter)
};
