#include "Schedule.h"

#include "FeedTime.h"

#include <algorithm>
#include <cstring>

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
        timeEnd = text.length(); // a time alone: a programme without a title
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
    // Read as bytes: a line that is not UTF-8, or holds a NUL, is skipped alone, and the lines
    // after it are still read.
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
    {
        problem = "cannot read " + file.getFullPathName();
        return false;
    }
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto total = bytes.getSize();
    // A last line without its newline may be one automation is still writing: read it next time.
    const bool lastIsWhole = total == 0 || data[total - 1] == '\n';
    std::vector<Entry> read;
    skipped = 0;
    for (size_t start = 0; start < total;)
    {
        const auto* end = static_cast<const char*> (std::memchr (data + start, '\n', total - start));
        if (end == nullptr)
            break; // torn: read once whole
        const auto length = static_cast<size_t> (end - (data + start));
        const auto* line = data + start;
        start += length + 1;
        const bool text = std::memchr (line, 0, length) == nullptr && juce::CharPointer_UTF8::isValidString (line, static_cast<int> (length));
        const auto lineText = text ? juce::String::fromUTF8 (line, static_cast<int> (length)).trim() : juce::String();
        if (auto entry = parseLine (lineText))
            read.push_back (std::move (*entry));
        else if (! text || (lineText.isNotEmpty() && ! lineText.startsWithChar ('#')))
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
