#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** An as-run schedule: a line per programme, its start as an ISO 8601 time and its title,
    "2026-12-14T06:00:00+01:00 Morning news", which automation appends to while the logger
    runs. The file is read again whenever it has grown or changed; lines that are not an entry
    (blank, "#" comments, a torn last line) are skipped, and a programme lasts until the next
    entry's start. */
class Schedule
{
public:
    struct Entry
    {
        juce::int64 startMs = 0;
        juce::String title;
    };

    explicit Schedule (juce::File file);

    /** Reads the file again if it changed since the last call, and says whether it did. An empty
        problem, or why it could not be read (it may not exist yet: then it has no entries). */
    bool refresh (juce::String& problem);

    int size() const noexcept { return static_cast<int> (entries.size()); }
    const Entry& last() const { return entries.back(); }

    /** The entry in force at the moment (the latest that starts at or before it), if any. */
    std::optional<Entry> at (juce::int64 momentMs) const;

    /** Lines skipped in the last reading, with the first of them, for the user. */
    int skippedLines() const noexcept { return skipped; }

    /** An entry read from a line; none when the line is not one. */
    static std::optional<Entry> parseLine (const juce::String& line);

private:
    const juce::File file;
    juce::int64 readSize = -1;
    juce::Time readModified;
    std::vector<Entry> entries; // by start, the last of equal starts winning
    int skipped = 0;
};
