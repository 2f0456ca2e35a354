#include "Schedule.h"

#include "FeedTime.h"

#include <algorithm>

namespace
{
// A title is one line of text of a sensible length; the rest of a longer one is cut off.
constexpr int maxTitleLength = 200;
// A schedule is a few lines a programme; a file larger than this is not one.
constexpr juce::int64 maxScheduleBytes = 16 * 1024 * 1024;
} // namespace

Schedule::Schedule (juce::File scheduleFile)
    : file (std::move (scheduleFile))
{
}

std::optional<Schedule::Entry> Schedule::parseLine (const juce::String& line)
{
    const auto text = line.trim();
    if (text.isEmpty() || text.startsWithChar ('#'))
        return std::nullopt;
    // The time ends at the first space after the date ("2026-12-14 06:00:00" has one inside).
    const auto firstSpace = text.indexOfAnyOf (" \t");
    auto timeEnd = firstSpace;
    if (firstSpace == 10)
        timeEnd = text.indexOfAnyOf (" \t", 11);
    if (timeEnd < 0)
        return std::nullopt;
    const auto start = feedtime::parseIso (text.substring (0, timeEnd));
    if (! start.has_value())
        return std::nullopt;
    // Control characters have no place in a title, whatever automation wrote.
    juce::String title;
    for (const auto c : text.substring (timeEnd).trim())
        title += c < 0x20 || c == 0x7f ? juce::juce_wchar (' ') : c;
    return Entry { *start, title.substring (0, maxTitleLength) };
}

bool Schedule::refresh (juce::String& problem)
{
    problem = {};
    if (! file.existsAsFile())
    {
        const bool had = ! entries.empty();
        entries.clear();
        readSize = -1;
        return had;
    }
    const auto size = file.getSize();
    const auto modified = file.getLastModificationTime();
    if (size == readSize && modified == readModified)
        return false;
    if (size > maxScheduleBytes)
    {
        problem = file.getFullPathName() + " holds " + juce::String (size) + " bytes; a schedule of more than 16 MiB is not read";
        readSize = size; // told once, until it changes
        readModified = modified;
        return false;
    }
    const auto text = file.loadFileAsString();
    const auto lines = juce::StringArray::fromLines (text);
    // A last line without its newline may be one automation is still writing: read it next time.
    const bool lastIsWhole = text.isEmpty() || text.endsWithChar ('\n');
    std::vector<Entry> read;
    skipped = 0;
    for (int i = 0; i < lines.size(); ++i)
    {
        if (i == lines.size() - 1 && ! lastIsWhole)
            break;
        if (auto entry = parseLine (lines[i]))
            read.push_back (std::move (*entry));
        else if (lines[i].trim().isNotEmpty() && ! lines[i].trim().startsWithChar ('#'))
            ++skipped;
    }
    std::stable_sort (read.begin(), read.end(), [] (const Entry& a, const Entry& b) { return a.startMs < b.startMs; });
    const bool changed = read.size() != entries.size()
                         || ! std::equal (read.begin(), read.end(), entries.begin(), [] (const Entry& a, const Entry& b) { return a.startMs == b.startMs && a.title == b.title; });
    entries = std::move (read);
    readSize = lastIsWhole ? size : -1;
    readModified = modified;
    return changed;
}

std::optional<Schedule::Entry> Schedule::at (juce::int64 momentMs) const
{
    const auto after = std::upper_bound (entries.begin(), entries.end(), momentMs, [] (juce::int64 t, const Entry& e) { return t < e.startMs; });
    if (after == entries.begin())
        return std::nullopt;
    return *std::prev (after);
}
