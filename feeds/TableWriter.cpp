/*
 * Moves batches from the log's thread to a writer thread through a queue under one lock, which is
 * not held while the disk is touched. hand() queues, run() takes batches out in order and write()
 * puts each on the disk: its lines first, retried until they are flushed, then a gap for what was
 * dropped, the checkpoint, the status and the jobs. Problems come back as lines that health()
 * hands over once. finish() sets a deadline, lets the queue drain and joins the thread.
 */
#include "TableWriter.h"

#include "Checkpoint.h"
#include "DayTables.h"
#include "FeedTime.h"
#include "SnapshotFile.h"
#include "TenthJournal.h"

#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>

namespace
{
constexpr auto retryEvery = std::chrono::seconds (1);
constexpr const char* droppedReason = "log dropped";
} // namespace

size_t TableWriter::Batch::bytes() const noexcept
{
    size_t total = (checkpoint ? checkpoint->size() : 0) + (status ? status->size() : 0);
    for (const auto& line : lines)
        total += line.text.getNumBytesAsUTF8() + 1;
    return total;
}

TableWriter::TableWriter (const juce::File& outputFolder, size_t backlogLimitBytes)
    : folder (outputFolder)
    , backlogLimit (backlogLimitBytes)
{
    // In the order of Table, whose values index `files`; the tenths must stay last for flushAll().
    const std::pair<const char*, juce::String> tables[tableCount] = {
        { daytables::secondsFile, daytables::secondsHeaderFor (*ChannelLayout::named ("stereo")) },
        { daytables::periodsFile, daytables::periodsHeader },
        { daytables::periodsJsonFile, {} },
        { daytables::gapsFile, daytables::gapsHeader },
        { daytables::alarmsFile, daytables::alarmsHeader },
        { tenthjournal::fileName, tenthjournal::header() },
    };
    for (size_t t = 0; t < tableCount; ++t)
        files[t] = std::make_unique<DayFile> (folder, tables[t].first, tables[t].second);
    thread = std::thread ([this] { run(); });
}

TableWriter::~TableWriter()
{
    finish (std::chrono::seconds (2));
}

void TableWriter::hand (Batch batch)
{
    if (batch.isEmpty())
        return;
    {
        const std::scoped_lock held (lock);
        queuedBytes += batch.bytes();
        queue.push_back (std::move (batch));
        // A disk that refuses writes for long: the oldest batches make room for the newest,
        // and the time they covered becomes a gap once writing works again.
        while (queuedBytes > backlogLimit && queue.size() > 1)
        {
            auto& oldest = queue.front();
            if (oldest.fromMs >= 0 && oldest.untilMs > oldest.fromMs)
            {
                // Spans merge into one: 1000 to 2000, then 2000 to 3000, make a single gap of 1000
                // to 3000, while droppedMs grows by 1000 each time.
                dropped = dropped.has_value() ? std::pair (juce::jmin (dropped->first, oldest.fromMs), juce::jmax (dropped->second, oldest.untilMs))
                                              : std::pair (oldest.fromMs, oldest.untilMs);
                state.droppedMs += oldest.untilMs - oldest.fromMs;
            }
            ++state.droppedBatches;
            // What the next batch needs of the one dropped: the files closed, the jobs done.
            auto& next = queue[1];
            next.reopen = next.reopen || oldest.reopen;
            std::vector<Line> headers; // the rows after them go under them still
            for (const auto& line : oldest.lines)
                if (line.isHeader)
                    headers.push_back (line);
            next.lines.insert (next.lines.begin(), headers.begin(), headers.end());
            // In front of the next batch's own, so that jobs still run in the order they were
            // handed over. The dropped checkpoint and status are not passed on.
            next.jobs.insert (next.jobs.begin(), oldest.jobs.begin(), oldest.jobs.end());
            queuedBytes -= oldest.bytes();
            queue.pop_front();
        }
        state.backlogBytes = queuedBytes;
    }
    wake.notify_one();
}

TableWriter::Health TableWriter::health()
{
    const std::scoped_lock held (lock);
    auto taken = state;
    state.told.clear();
    return taken;
}

void TableWriter::tell (const juce::String& line)
{
    const std::scoped_lock held (lock);
    state.told.add (line);
}

juce::String TableWriter::flushAll()
{
    // The tenths last: a restart never takes up more than the rows show.
    juce::String problem;
    // Each file is flushed even after another has failed; the first problem is the one returned.
    for (auto& file : files)
        if (auto failed = file->flush(); problem.isEmpty())
            problem = failed;
    for (size_t t = 0; t < tableCount; ++t)
        if (const auto repaired = files[t]->takeRepair(); repaired.bytes > 0)
            tell ("cut a line torn by a crash (" + juce::String (repaired.bytes) + " bytes) from the end of " + repaired.day + "'s " + files[t]->fileName());
    return problem;
}

bool TableWriter::write (Batch& batch)
{
    if (batch.reopen)
        for (auto& file : files)
            file->reopen();
    for (auto& line : batch.lines)
    {
        auto& file = *files[static_cast<size_t> (line.table)];
        if (line.isHeader)
            file.setHeader (line.text);
        else
            file.append (line.day, line.text);
    }
    // The files have the lines now: a retry below repeats the flush and must not append them
    // twice.
    batch.lines.clear();
    batch.reopen = false;

    // Written once before it is given up: a disk that refuses keeps the batch here, and the
    // later ones wait in the backlog.
    for (auto problem = flushAll(); problem.isNotEmpty(); problem = flushAll())
    {
        {
            std::unique_lock held (lock);
            // Told from other failures by its text alone, so a problem must carry the system's own
            // message for ENOSPC.
            const bool noSpace = problem.contains (std::strerror (ENOSPC));
            // A retry that fails with the same text adds nothing, so a full disk gives one line
            // and not one a second.
            if (! state.failing || problem != lastProblem)
                state.told.add (problem + (noSpace ? "; the log waits for space, the newest " + juce::String (static_cast<juce::int64> (backlogLimit >> 20)) + " MiB of it kept" : juce::String()));
            state.failing = true;
            state.noSpace = noSpace;
            lastProblem = problem;
            if (stopping && std::chrono::steady_clock::now() >= giveUpAt)
                return false;
            // Sleeps without the lock, so hand() goes on queueing. Its notify does not cut the
            // pause short; a passed deadline does, and that is checked before the wait too, for a
            // finish() with no patience.
            wake.wait_for (held, retryEvery, [this] { return stopping && std::chrono::steady_clock::now() >= giveUpAt; });
            if (stopping && std::chrono::steady_clock::now() >= giveUpAt)
                return false;
        }
    }
    std::optional<std::pair<juce::int64, juce::int64>> gap;
    {
        const std::scoped_lock held (lock);
        if (state.failing)
            state.told.add ("writing the log again" + juce::String (dropped.has_value() ? ": what did not fit meanwhile is a \"log dropped\" gap" : ""));
        state.failing = state.noSpace = false;
        lastProblem = {};
        // Taken out under the lock and written after it is released: a batch dropped from now on
        // starts a new span.
        gap = std::exchange (dropped, std::nullopt);
    }
    if (gap.has_value())
    {
        const auto gapsIndex = static_cast<size_t> (Table::gaps);
        files[gapsIndex]->append (feedtime::dayName (gap->first), daytables::gapLine (gap->first, gap->second, droppedReason));
        files[gapsIndex]->flush();
    }
    // Reached once flushAll() has returned no problem, so the checkpoint never runs ahead of its
    // lines. A failed save is told, not retried.
    if (batch.checkpoint.has_value())
        if (const auto problem = checkpoint::save (folder, *batch.checkpoint); problem.isNotEmpty())
            tell (problem);
    if (batch.status.has_value())
        snapshotfile::replace (folder.getChildFile ("status.json"), *batch.status);
    for (const auto& job : batch.jobs)
        if (const auto line = job(); line.isNotEmpty())
            tell (line);
    if (batch.untilMs >= 0)
    {
        const std::scoped_lock held (lock);
        state.writtenUntilMs = juce::jmax (state.writtenUntilMs, batch.untilMs);
    }
    if (const auto now = std::chrono::steady_clock::now(); now - lastDiskCheck >= std::chrono::seconds (10))
    {
        lastDiskCheck = now;
        struct statvfs disk
        {
        };
        if (::statvfs (folder.getFullPathName().toRawUTF8(), &disk) == 0)
        {
            const std::scoped_lock held (lock);
            // f_bavail leaves out blocks reserved for root, so this is what an ordinary process
            // can still write. The reading follows a finished batch and stays at its last value
            // while the disk refuses.
            state.freeBytes = static_cast<double> (disk.f_bavail) * static_cast<double> (disk.f_frsize);
            state.diskBytes = static_cast<double> (disk.f_blocks) * static_cast<double> (disk.f_frsize);
        }
    }
    return true;
}

void TableWriter::run()
{
    while (true)
    {
        Batch batch;
        {
            std::unique_lock held (lock);
            wake.wait (held, [this] { return stopping || ! queue.empty(); });
            // The wait ends with an empty queue only when stopping, so what was handed before is
            // written first.
            if (queue.empty())
                return;
            batch = std::move (queue.front());
            queue.pop_front();
            queuedBytes -= batch.bytes();
            state.backlogBytes = queuedBytes;
        }
        if (! write (batch))
        {
            // The deadline passed: the batches left are given up. `failing` stays set, and
            // finish() returns its problem.
            const std::scoped_lock held (lock);
            queue.clear();
            queuedBytes = 0;
            return;
        }
    }
}

juce::String TableWriter::finish (std::chrono::milliseconds patience)
{
    {
        const std::scoped_lock held (lock);
        // A second call, as from the destructor after finish(), keeps the first deadline.
        if (! stopping)
            giveUpAt = std::chrono::steady_clock::now() + patience;
        stopping = true;
    }
    wake.notify_all();
    // A batch handed after this is not written, as the thread has ended.
    if (thread.joinable())
        thread.join();
    const std::scoped_lock held (lock);
    return state.failing ? lastProblem : juce::String();
}
