#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <string>

/** One of the log's tables, a file of that name in each local day's folder under the output
    folder ("2026-12-14/seconds.csv"), appended a line at a time. Lines are kept until flush()
    writes them and flushes them to the disk, which the logger does once a second of the wall
    clock, so a crash or a power cut loses at most the last second. A line that a crash tore is
    cut off when the file is opened again, and a disk that fills up keeps the lines waiting
    until there is room (the writer that owns the file bounds how many): a file never holds
    half a line. A day's file whose first line is another header than the one its lines are
    written under (a feed's channels changed, or a version of the logger wrote other columns)
    is moved aside whole as "seconds.1.csv" (the first number free) and a new one begun: a
    table never holds rows of two headers. */
class DayFile
{
public:
    /** The header is the file's first line, written when the file is created; none when empty. */
    DayFile (juce::File outputFolder, juce::String fileName, juce::String header);
    ~DayFile();

    /** Appends a line (without its newline) to the file of the day named. */
    void append (const juce::String& day, const juce::String& line);

    /** The header of the lines appended from now on; those waiting keep theirs. */
    void setHeader (const juce::String& header);

    /** Writes what is waiting and flushes it to the disk. Returns an empty string, or why it
        could not ("No space left on device"); what was not written waits for the next call. */
    juce::String flush();

    /** Closes the file, so that the next flush opens it again by name: after a log shipper
        moved it away (SIGHUP). */
    void reopen();

    const juce::String& fileName() const noexcept { return name; }

    /** What a torn last line was, when opening a file cut one off: its length in bytes, and
        the day; 0 when none was. Read once by the logger, which writes a gap row for it. */
    struct Repaired
    {
        juce::String day;
        juce::int64 bytes = 0;
    };
    Repaired takeRepair();

private:
    juce::String open (const juce::String& day, const std::string& header);
    void close();
    int beginUnder (int folderFd, int fd, const std::string& header); // the descriptor to write to, or -1 with errno
    juce::String pathOf (const juce::String& day) const;

    const juce::File folder;
    const juce::String name;
    std::string headerLine; // of the lines appended now, with its newline; empty for none
    int descriptor = -1;
    bool needsHeader = false; // the open file is empty
    juce::String openDay;     // the day of the open file
    std::string openHeader;   // and the header it has
    /** Lines waiting for one day's file, each with its newline; the first may be the rest of a
        line whose start is already in the file, which is never dropped. */
    struct Waiting
    {
        juce::String day;
        std::string lines;
        bool startsWithRest = false;
        std::string header; // the header they were appended under
    };
    std::deque<Waiting> pending; // in the order written
    Repaired repaired;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DayFile)
};
